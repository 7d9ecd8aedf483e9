// The two display-list passes that let the picture reach the screen edges, run on every graphics task
// before the renderer reads its list: the screen-edge fix (scissors one pixel short, a clear after the
// depth clear) and the border fill (inset scissors and fills, black bands, clip ratio, split screen).
#pragma once

#include "host/gfx/passes/dl_walk.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace vesk::gfx
{

// Widens full-screen scissors that are one pixel short and inserts a black clear of a new 320-wide
// colour image drawn right after a depth clear, as it reaches them. Runs while the edge-fix option is on.
class ScreenEdgeFix final : public DisplayListVisitor
{
public:
  // The pass for a new task, or null while the option is off.
  DisplayListVisitor* begin(std::uint8_t* rdram);
  Opcodes opcodes() const override;
  bool visit(const DisplayListWalk& walk) override;
  void finish(DisplayListWalk::Stop) override {}

private:
  std::uint8_t* m_rdram = nullptr;
  std::uint32_t m_depth_image = 0;
  std::uint32_t m_colour_image = 0;
  std::uint32_t m_scissor = 0;
  bool m_depth_cleared = false;
};

// The fix alone over one list.
void fix_screen_edges(std::uint8_t* rdram, std::uint32_t dl_address);

} // namespace vesk::gfx

namespace vesk::border
{

// The border setting: "fill" (true) or "original".
void set_fill(bool fill);
bool is_fill();
// The setting and the run's border-fill totals back to the start (tests).
void reset();

// Turns the 8-pixel frame of a 320 x 240 picture into full-screen scissors and fills, removes thin
// black edge bands, widens the clip ratio and keeps a left/right split screen. Runs while the border
// fill is on. Its edits wait for the end of the walk: whether the list draws an inset picture at all and
// whether it is a split screen are known only then.
class BorderFill final : public gfx::DisplayListVisitor
{
public:
  // The pass for a new task, or null while the fill is off.
  gfx::DisplayListVisitor* begin(std::uint8_t* rdram);
  Opcodes opcodes() const override;
  bool visit(const gfx::DisplayListWalk& walk) override;
  // Writes the edits.
  void finish(gfx::DisplayListWalk::Stop) override;

  struct Edit
  {
    std::uint32_t address;
    std::uint32_t w0;
    std::uint32_t w1;
    std::uint32_t half; // 0 none, 1 left, 2 right
  };

  struct Counts
  {
    std::uint64_t scissors = 0;
    std::uint64_t fills = 0;
    std::uint64_t texrect_bands = 0;
    std::uint64_t fill_bands = 0;
    std::uint64_t clips = 0;
    std::uint64_t halves = 0;
  };

private:
  static constexpr std::size_t no_record = static_cast<std::size_t>(-1);
  // A pending half scissor stays a half only if triangles were drawn under it.
  void settle_pending_half();

  std::uint8_t* m_rdram = nullptr;
  std::uint32_t m_width = 0; // of the colour image, 0 before one is set
  std::uint32_t m_half = 0;
  bool m_left_seen = false;
  bool m_right_seen = false;
  std::size_t m_pending_half = no_record;
  bool m_triangles = false;
  std::vector<Edit> m_edits;
  Counts m_counts;
};

// The fill alone over one list.
void fill_task(std::uint8_t* rdram, std::uint32_t dl_address);

// The game's inset rectangle (8, 8)-(312, 232), give or take a pixel; pixels, lower-right exclusive.
bool is_inset_rect(std::uint32_t ulx, std::uint32_t uly, std::uint32_t lrx, std::uint32_t lry);
// 1 for the left and 2 for the right half of an inset split screen, else 0.
int half_rect_side(std::uint32_t ulx, std::uint32_t uly, std::uint32_t lrx, std::uint32_t lry);

// "crop=... crop_tasks=..." for the command channel, from the run's totals (g_run_counters.border_fill).
std::string stats_line();

} // namespace vesk::border
