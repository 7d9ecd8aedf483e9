// The fog pass: rewrites the game's fixed fog word in each graphics task's display lists before the renderer
// reads them. "soft" starts the fog at a fraction of the projection's depth, "off" turns it off and "original"
// puts back the words the pass changed.
#pragma once

#include "host/gfx/passes/dl_walk.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::fog
{

// The game's own fog word: multiplier 32000, offset -31744 (fog from 996 to 1000).
constexpr std::uint32_t s_game_word = 0x7D008400;

bool is_valid_mode(std::string_view mode);
// "off" 2, "soft" 1, anything else 0 (the game's own fog); 0 < start < 1 also sets the soft-fog start.
void set_mode(std::string_view mode, float start);
std::string mode_name();
float soft_start();

// The pass's counters, whether its edits may still stand and its last edit, shared with the command channel.
struct Statistics
{
  std::atomic<bool> dirty{false};
  std::atomic<std::uint32_t> outstanding{0};
  std::atomic<std::uint64_t> walks{0};
  std::atomic<std::uint64_t> tasks{0};
  std::atomic<std::uint64_t> found{0};
  std::atomic<std::uint64_t> edits{0};

  mutable std::mutex mutex;
  std::string last_edit;
};

// "fog=... start=... tasks=..." with the last edit.
std::string stats_line(const Statistics& statistics);

// The pass over each graphics task's display list (Gfx Thread, before the renderer interprets it). The fog
// words are rewritten at the end of the walk: the projection that draws the most fogged triangles is known only
// then. The pass remembers its edits across tasks, to put the game's word back when the mode returns to
// "original".
class FogPass final : public gfx::DisplayListVisitor
{
public:
  // The pass for a new task, or null when the mode leaves the list as it is.
  gfx::DisplayListVisitor* begin(std::uint8_t* rdram);
  Opcodes opcodes() const override;
  bool visit(const gfx::DisplayListWalk& walk) override;
  // Writes the fog words.
  void finish(gfx::DisplayListWalk::Stop) override;

  // Forgets remembered edits whose word no longer holds; true when none is left and none was ever lost.
  bool prune_edits(const std::uint8_t* rdram);
  bool is_known_word(std::uint32_t word) const;
  // Shared with the command channel, whose reply may outlast the pass.
  const std::shared_ptr<Statistics>& statistics() const { return m_statistics; }

  // One projection of the walked list and the fogged triangles drawn under it.
  struct ProjectionUse
  {
    double ratio = 0.0;
    std::uint64_t fog_triangles = 0;
  };

private:
  struct Edit
  {
    std::uint32_t address;
    std::uint32_t word;
  };

  void remember(std::uint32_t address, std::uint32_t word);

  std::shared_ptr<Statistics> m_statistics = std::make_shared<Statistics>();
  std::uint8_t* m_rdram = nullptr;
  int m_mode = 0;
  std::uint32_t m_geometry = 0;
  std::vector<ProjectionUse> m_projections;
  std::vector<std::uint32_t> m_fog_commands;
  std::vector<Edit> m_remembered;
  bool m_overflow = false;
  std::deque<std::uint32_t> m_known;
};
// The fog word that starts the fog at start x far for a projection of far / near = ratio.
std::uint32_t fog_word_for_ratio(double ratio, float start);
// far / near of an N64 projection matrix (m[r][c] at m[4r + c]); 0 for an orthographic one.
double projection_ratio(const float m[16]);

// Mode and start back to the start (tests).
void reset();

} // namespace vesk::fog
