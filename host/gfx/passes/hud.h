// HUD placement for widescreen: groups the game's HUD rectangles of each graphics task and anchors every group to
// the left edge, the right edge or the centre of the wide screen through the renderer's rectangle and scissor
// alignment; a two-view split screen gets anchors per half.
#pragma once

#include "host/core/host_state.h"
#include "host/gfx/passes/dl_walk.h"
#include "kiln/public/Renderer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::hud
{

// Sides of a group; an origin is in 1024ths of the wide screen's width, -1 for none (the centred 4:3 area).
enum Side : int
{
  centre = 0,
  left = 1,
  right = 2,
};

// One group of HUD rectangles found by the walk: the words of its first rectangle, its side and origin and the
// x range the decision was made on (game pixels).
struct Group
{
  std::uint32_t w0 = 0;
  std::uint32_t w1 = 0;
  int side = centre;
  std::int32_t origin = -1;
  float x0 = 0.0f;
  float x1 = 0.0f;
};

bool is_supported();
// From the graphics settings: placement is on in widescreen unless the hud setting is "original".
void set_mode(bool placement, bool widescreen);
bool placement_on();
bool widescreen_on();
// The hud setting's text (shown by the statistics) and the split setting (true for "wide").
void set_settings(std::string_view hud_text, bool split);
// The live split setting; the command channel switches it without saving.
void set_split(bool split);
bool split_on();

// A rectangle's extent in game pixels.
struct Box
{
  float x0 = 0.0f;
  float x1 = 0.0f;
  float y0 = 0.0f;
  float y1 = 0.0f;

  bool near(const Box& r, float dx, float dy) const
  {
    return r.x0 <= x1 + dx && r.x1 >= x0 - dx && r.y0 <= y1 + dy && r.y1 >= y0 - dy;
  }
  void grow(const Box& r)
  {
    x0 = std::min(x0, r.x0);
    x1 = std::max(x1, r.x1);
    y0 = std::min(y0, r.y0);
    y1 = std::max(y1, r.y1);
  }
};

// The walk's part: groups the list's HUD rectangles, stopping at a full-width texture rectangle (an overlay).
class RectGrouping final : public gfx::DisplayListVisitor
{
public:
  // Return addresses the grouping follows.
  static constexpr std::uint32_t walk_depth = 18;

  void begin(const std::uint8_t* rdram);
  std::uint32_t depth_limit() const override { return walk_depth; }
  Opcodes opcodes() const override;
  bool visit(const gfx::DisplayListWalk& walk) override;
  void finish(gfx::DisplayListWalk::Stop) override {}
  // After the walk: the groups with their sides and origins; split tells whether a left and a right half view
  // were seen. True for an overlay, with no groups.
  bool result(std::vector<Group>& groups, bool& split);

private:
  const std::uint8_t* m_rdram = nullptr;
  std::vector<Box> m_boxes;
  std::vector<Group> m_groups;
  // Scratch of result, kept between tasks.
  std::vector<int> m_parent;
  std::vector<Box> m_sets;
  std::uint32_t m_width = 320;
  bool m_projection = false;
  int m_halves = 0;
  bool m_overlay = false;
};

// The placement's counters, shared with the command channel.
struct Statistics
{
  using Counter = std::atomic<std::uint64_t>;

  Counter tasks_anchored{0};
  std::array<Counter, 3> groups{};
  std::array<Counter, 3> fills{};
  std::array<Counter, 3> last_task{};
  Counter overlay_tasks{0};
  Counter hud_tasks{0};
  Counter kept{0};
  std::array<Counter, 5> quarters{};
  Counter centred{0};
};

// The HUD placement of graphics tasks, in three steps on the thread that hands tasks to the renderer: a pass of
// the task's walk (the rectangles are grouped during the walk and the task's alignment set at its end), then each
// rectangle the interpreter draws, then the task's end.
class TaskPass final : public gfx::DisplayListVisitor
{
public:
  explicit TaskPass(const HudSettings& options = HudSettings()) : m_options(options) {}

  // The pass for a new task, or null while neither placement nor widescreen is on.
  gfx::DisplayListVisitor* begin(Kiln::TaskView& view, const std::uint8_t* rdram);
  std::uint32_t depth_limit() const override { return m_grouping.depth_limit(); }
  Opcodes opcodes() const override { return m_grouping.opcodes(); }
  bool visit(const gfx::DisplayListWalk& walk) override { return m_grouping.visit(walk); }
  void finish(gfx::DisplayListWalk::Stop stop) override;

  void on_rect_command(Kiln::TaskView& view, std::uint32_t w0, std::uint32_t w1);
  void mark_overlay(Kiln::TaskView& view);
  void set_origin(Kiln::TaskView& view, std::int32_t origin);

  // Shared with the command channel, whose reply may outlast the pass.
  const std::shared_ptr<Statistics>& statistics() const { return m_statistics; }

private:
  // One task's state.
  struct TaskState
  {
    bool projection_seen = false;
    bool overlay = false;
    bool split_task = false;
    bool skip_task = false;
    std::int32_t current_origin = -1;
    bool open = false;
    Box box;
    int side = centre;
    std::int32_t origin = -1;
    std::size_t match = 0;
    std::array<std::uint64_t, 3> counts{};
  };

  HudSettings m_options;
  std::shared_ptr<Statistics> m_statistics = std::make_shared<Statistics>();
  Kiln::TaskView* m_view = nullptr;
  RectGrouping m_grouping;
  TaskState m_task;
  // The task's groups, outside the task's state so that their storage outlives it.
  std::vector<Group> m_groups;
};

// The grouping alone over one list.
bool group_rects(std::uint8_t* rdram, std::uint32_t dl_address, std::vector<Group>& groups, bool& split);
int classify_span(float x0, float x1, float y0, float width, float height);
std::int32_t split_origin(float x0, float x1, float y0, float width, int& side);
std::int32_t origin_for_side(int side);

// The side of a name ("centre", "left", "right", as --hud-force takes them), -1 (none) for any other word.
int side_named(std::string_view name);

// The replies of the "hud" and "split" commands.
std::string stats_line(const Statistics& statistics);
std::string widescreen_stats_line(const Statistics& statistics);

// The graphics settings' placement, widescreen, hud text and split back to the start (tests).
void reset();

} // namespace vesk::hud
