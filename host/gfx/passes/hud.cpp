/*
 * Finds the HUD rectangles of each graphics task and anchors each group of them to the left edge,
 * the right edge or the centre of a wide screen, with split-screen tasks anchored per half.
 * TaskPass::begin starts a task, and RectGrouping does the pre-pass over the display list.
 * TaskPass::finish then decides whether the task is placed, skipped or left alone. While the task
 * is interpreted, on_rect_command matches each drawn rectangle to a pre-pass group and sets the
 * renderer's rectangle and scissor alignment, and mark_overlay restores the defaults at the task's
 * end. The settings are atomics, except hud_text, which is under a mutex, so other threads can
 * read and change them.
 */
#include "host/gfx/passes/hud.h"

#include "common/console.h"
#include "host/core/run_stats.h"
#include "host/gfx/passes/dl_commands.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <numeric>
#include <string_view>

namespace vesk::hud
{
namespace
{

// Indexed by Side (centre 0, left 1, right 2); side_named and the log lines rely on this order.
constexpr const char* s_side_names[] = {"centre", "left", "right"};

// The box of a texture or fill rectangle command, in pixels.
Box rect_box(std::uint32_t w0, std::uint32_t w1)
{
  // Coordinates are in quarter pixels, so a raw 1280 gives 320. x0/y0 come from w1 and x1/y1 from
  // w0.
  return {float(gbi::coord_x(w1)) / 4.0f, float(gbi::coord_x(w0)) / 4.0f, float(gbi::coord_y(w1)) / 4.0f,
          float(gbi::coord_y(w0)) / 4.0f};
}

bool full_width(const Box& box, float width)
{
  // On a 320-wide image, a box at least 272 pixels wide counts as full width.
  return box.x1 - box.x0 >= 0.85f * width;
}

bool is_rect(std::uint8_t opcode)
{
  return opcode == RDP::TextureRectangle || opcode == RDP::FillRectangle;
}

struct Settings
{
  std::atomic<bool> placement{false};
  std::atomic<bool> widescreen{false};
  std::atomic<bool> split{true};
  std::mutex mutex;
  // A string cannot be atomic, so hud_text is read and written only under mutex.
  std::string hud_text = "expand";
};

Settings s_settings;

unsigned long long ull(std::uint64_t value)
{
  return static_cast<unsigned long long>(value);
}

std::uint64_t task_number()
{
  return g_run_counters.gfx_tasks.load();
}

int find(std::vector<int>& parent, int i)
{
  // Path halving: each step points i at its grandparent, which shortens later lookups.
  while (parent[i] != i)
    i = parent[i] = parent[parent[i]];
  return i;
}

// Two groups of a split screen that belong together: same half, neither across the divide, close to each other.
bool same_set(const Box& a, const Box& b)
{
  // A box crosses the divide when it spans x 158 to 162, around the middle of 320.
  auto crosses = [](const Box& box) { return box.x0 < 158.0f && box.x1 > 162.0f; };
  if (crosses(a) || crosses(b))
    return false;
  // Compares which half each box's horizontal centre lies in.
  if (((a.x0 + a.x1) / 2.0f < 160.0f) != ((b.x0 + b.x1) / 2.0f < 160.0f))
    return false;
  return a.near(b, 8.0f, 8.0f);
}

// Whether a viewport is the left (1) or right (2) half of a 320-wide screen, else 0.
int viewport_half(const std::uint8_t* rdram, std::uint32_t address)
{
  // The viewport's scale words are at address and its translate words at address + 8, each as
  // signed 16-bit halves in quarter pixels. sx and sy are therefore half the viewport's width and
  // height.
  const std::uint32_t scale = gbi::word_at(rdram, address);
  const std::uint32_t translate = gbi::word_at(rdram, address + 8);
  const float sx = std::fabs(float(std::int16_t(scale >> 16))) / 4.0f;
  const float sy = std::fabs(float(std::int16_t(scale & 0xFFFF))) / 4.0f;
  const float tx = float(std::int16_t(translate >> 16)) / 4.0f;
  // Only a full-height viewport (at least 180 tall) about 160 wide (within 10) is a half.
  if (2.0f * sy < 180.0f || std::fabs(2.0f * sx - 160.0f) > 10.0f)
    return 0;
  // Returns bit values, so OR-ing both halves into m_halves gives 3. For example, sx 80 with tx 80
  // has its left edge at 0 (1), and tx 240 has its right edge at 320 (2).
  if (tx - sx <= 10.0f)
    return 1;
  return tx + sx >= 310.0f ? 2 : 0;
}

Kiln::EdgeAlignment default_alignment()
{
  return Kiln::EdgeAlignment();
}

} // namespace

bool is_supported()
{
  return true;
}

void set_mode(bool placement, bool widescreen)
{
  s_settings.placement.store(placement);
  s_settings.widescreen.store(widescreen);
}

bool placement_on()
{
  return s_settings.placement.load();
}

bool widescreen_on()
{
  return s_settings.widescreen.load();
}

void set_settings(std::string_view hud_text, bool split)
{
  {
    std::lock_guard lock(s_settings.mutex);
    s_settings.hud_text.assign(hud_text);
  }
  s_settings.split.store(split);
}

void set_split(bool split)
{
  s_settings.split.store(split);
}

bool split_on()
{
  return s_settings.split.load();
}

int classify_span(float x0, float x1, float y0, float width, float height)
{
  // Anything starting in the bottom 22% is centre. Otherwise, on 320 wide, a box starting before
  // 48 and ending by 272 is left, one starting at 48 or later and ending past 272 is right, and a
  // box spanning both limits or neither is centre.
  if (y0 >= 0.78f * height)
    return centre;
  if (x0 < 0.15f * width && x1 <= 0.85f * width)
    return left;
  if (x0 >= 0.15f * width && x1 > 0.85f * width)
    return right;
  return centre;
}

// Gives an origin in 1024ths of the screen, or -1 for a box crossing the middle (within 2 pixels).
// side is relative to the box's own half.
std::int32_t split_origin(float x0, float x1, float y0, float width, int& side)
{
  side = centre;
  const float half = width / 2.0f;
  if (x0 < half - 2.0f && x1 > half + 2.0f)
    return -1;
  const bool right_half = (x0 + x1) / 2.0f >= half;
  std::int32_t base = 256;
  // Uses 4:3 height times 78%, which is 187.2 for width 320. Lower boxes keep base 256, the centre
  // of their half.
  if (y0 < width * 0.75f * 0.78f)
  {
    if (right_half)
    {
      x0 -= half;
      x1 -= half;
    }
    const float m = (x0 + x1) / 2.0f;
    // Example on 320: box 250 to 300 is in the right half and becomes 90 to 140 after the shift.
    // Its midpoint 115 is past 80 and x1 140 is past 120, so base is 512 and the return value is
    // 1024 with side right.
    if (x0 < 0.25f * half && m < 0.5f * half)
    {
      base = 0;
      side = left;
    }
    else if (x1 > 0.75f * half && m > 0.5f * half)
    {
      base = 512;
      side = right;
    }
  }
  return right_half ? base + 512 : base;
}

std::int32_t origin_for_side(int side)
{
  // left gives 0, right gives 1024, and any other value gives -1 (no anchor).
  return side == left ? 0 : side == right ? 1024 : -1;
}

void RectGrouping::begin(const std::uint8_t* rdram)
{
  m_rdram = rdram;
  m_boxes.clear();
  m_groups.clear();
  // The width is assumed to be 320 until a SetColorImage command says otherwise.
  m_width = 320;
  m_projection = false;
  m_halves = 0;
  m_overlay = false;
}

gfx::DisplayListVisitor::Opcodes RectGrouping::opcodes() const
{
  // The walk hands this visitor only these commands.
  static const Opcodes read =
      gfx::opcode_set({F3DEX2::Matrix, F3DEX2::MoveMem, RDP::SetColorImage, RDP::TextureRectangle, RDP::FillRectangle});
  return read;
}

bool RectGrouping::visit(const gfx::DisplayListWalk& walk)
{
  const std::uint8_t opcode = walk.opcode();
  const std::uint32_t w0 = walk.w0();
  const std::uint32_t w1 = walk.w1();
  // Rectangles before the first projection matrix are not grouped (see the check further down),
  // and viewports count only at width 320.
  if (opcode == F3DEX2::Matrix && gbi::is_projection(w0))
    m_projection = true;
  else if (opcode == F3DEX2::MoveMem && gbi::move_mem_index(w0) == gbi::MoveMemViewport && m_width == 320)
    m_halves |= viewport_half(m_rdram, walk.resolve(w1));
  else if (opcode == RDP::SetColorImage)
    m_width = gbi::image_width(w0);
  else if (is_rect(opcode) && m_width <= 320)
  {
    const Box box = rect_box(w0, w1);
    // A full-width fill is skipped and the walk goes on. A full-width texture rectangle marks an
    // overlay and returns false, which ends the walk.
    if (full_width(box, float(m_width)))
    {
      if (opcode == RDP::FillRectangle)
        return true;
      m_overlay = true;
      return false;
    }
    if (!m_projection || m_width != 320)
      return true;
    // A box merges only into the previous group, with 6 pixels of horizontal and 3 of vertical
    // slack. m_boxes and m_groups stay index-parallel, and each group keeps the words of its first
    // rectangle.
    if (!m_boxes.empty() && m_boxes.back().near(box, 6.0f, 3.0f))
      m_boxes.back().grow(box);
    else
    {
      m_boxes.push_back(box);
      m_groups.push_back({w0, w1});
    }
  }
  return true;
}

bool RectGrouping::result(std::vector<Group>& groups, bool& split)
{
  split = m_halves == 3;
  // groups is cleared before the swap, so m_groups comes back empty and reuses the caller's
  // storage.
  groups.clear();
  if (m_overlay)
    return true;
  groups.swap(m_groups);
  const std::vector<Box>& boxes = m_boxes;

  const int n = int(boxes.size());
  std::vector<int>& parent = m_parent;
  parent.resize(n);
  std::iota(parent.begin(), parent.end(), 0);
  // Groups are joined only on a split screen; otherwise each box stays its own set. Every pair is
  // compared, so the cost grows with the square of the count.
  if (split)
  {
    for (int i = 0; i < n; ++i)
    {
      for (int j = i + 1; j < n; ++j)
      {
        if (same_set(boxes[i], boxes[j]))
          parent[find(parent, j)] = find(parent, i);
      }
    }
  }
  std::vector<Box>& sets = m_sets;
  sets.assign(boxes.begin(), boxes.end());
  // Only a root's entry grows over its members; entries at non-root indexes are never read.
  for (int i = 0; i < n; ++i)
  {
    const int root = find(parent, i);
    if (root != i)
      sets[root].grow(boxes[i]);
  }
  for (int i = 0; i < n; ++i)
  {
    Group& g = groups[i];
    const Box& own = boxes[i];
    // The side from the box alone, always judged on 320x240. On a split screen, split_origin then
    // overwrites it with the side of the box's whole set.
    g.side = classify_span(own.x0, own.x1, own.y0, 320.0f, 240.0f);
    if (split)
    {
      const Box& set = sets[find(parent, i)];
      g.origin = split_origin(set.x0, set.x1, set.y0, 320.0f, g.side);
      g.x0 = set.x0;
      g.x1 = set.x1;
    }
    else
    {
      g.origin = origin_for_side(g.side);
      g.x0 = own.x0;
      g.x1 = own.x1;
    }
  }
  return false;
}

bool group_rects(std::uint8_t* rdram, std::uint32_t dl_address, std::vector<Group>& groups, bool& split)
{
  // Runs the grouping alone over one list, outside any task.
  RectGrouping grouping;
  grouping.begin(rdram);
  gfx::walk_display_list(rdram, dl_address, {&grouping});
  return grouping.result(groups, split);
}

gfx::DisplayListVisitor* TaskPass::begin(Kiln::TaskView& view, const std::uint8_t* rdram)
{
  m_task = TaskState();
  m_groups.clear();
  // The host widescreen state is set for every task, even one that gets no pass.
  view.setHostWidescreen(split_on(), true);
  if (!placement_on() && !widescreen_on())
    return nullptr;
  m_view = &view;
  m_grouping.begin(rdram);
  return this;
}

void TaskPass::finish(gfx::DisplayListWalk::Stop)
{
  Kiln::TaskView& view = *m_view;
  m_view = nullptr;
  const bool placement = placement_on();
  const bool widescreen = widescreen_on();
  bool split = false;
  const bool overlay = m_grouping.result(m_groups, split);
  // A split screen is placed only when the split setting and widescreen are both on. Any other
  // split task is skipped, counted as kept, and gets no placement.
  const bool marked = split && split_on() && widescreen;
  if (split && !marked)
  {
    m_groups.clear();
    m_task.skip_task = true;
    m_statistics->kept.fetch_add(1);
    return;
  }
  if (!placement && !marked)
  {
    m_groups.clear();
    return;
  }
  m_task.overlay = overlay;
  m_task.split_task = marked;
  if (marked)
    m_statistics->hud_tasks.fetch_add(1);
  // Starts the task at the default alignment, which matches current_origin -1.
  view.setRectAlign(default_alignment());
  view.setScissorAlign(default_alignment(), false);
}

void TaskPass::set_origin(Kiln::TaskView& view, std::int32_t origin)
{
  // Skips renderer calls while the origin has not changed.
  if (origin == m_task.current_origin)
    return;
  m_task.current_origin = origin;
  const std::int32_t width = std::int32_t(view.colorImageWidth());
  Kiln::EdgeAlignment rect = default_alignment();
  Kiln::EdgeAlignment scissor = default_alignment();
  if (origin != -1)
  {
    rect.leftOrigin = rect.rightOrigin = static_cast<std::uint16_t>(origin);
    // The offset is -(origin/1024) of the image width in quarter pixels. For width 320, origin 512
    // gives -640 and origin 1024 gives -1280.
    rect.leftOffset = rect.rightOffset = -(width * origin * 4 / 1024);
    scissor.leftOrigin = 0;
    scissor.rightOrigin = 1024;
    scissor.rightOffset = -(width * 4);
  }
  view.setRectAlign(rect);
  view.setScissorAlign(scissor, true);
}

void TaskPass::on_rect_command(Kiln::TaskView& view, std::uint32_t w0, std::uint32_t w1)
{
  if (!(placement_on() || m_task.split_task) || m_task.skip_task)
    return;
  const std::uint8_t opcode = gbi::opcode(w0);
  // Matrix commands only record whether a projection has been seen.
  if (opcode == F3DEX2::Matrix)
  {
    if (gbi::is_projection(w0))
      m_task.projection_seen = true;
    return;
  }
  if (!is_rect(opcode))
    return;
  const float width = float(view.colorImageWidth());
  // With no projection yet, a width other than 320, or an overlay, rectangles stay unanchored.
  if (!m_task.projection_seen || width != 320.0f || m_task.overlay)
    return set_origin(view, -1);
  const Box box = rect_box(w0, w1);
  if (full_width(box, width))
  {
    // A full-width texture rectangle makes the rest of the task an overlay; a full-width fill
    // unanchors only itself.
    if (opcode == RDP::TextureRectangle)
      m_task.overlay = true;
    return set_origin(view, -1);
  }
  const std::int32_t rects = m_options.rects;
  if (rects > 0)
    print_flush("[vesk] hud %s task %llu %.2f-%.2f x %.2f-%.2f\n", opcode == RDP::FillRectangle ? "fillrect" : "rect",
                ull(task_number()), box.x0, box.x1, box.y0, box.y1);
  // Uses the same merge rule as the walk, so groups start at the same rectangles the walk found,
  // and a group's later rectangles reuse its origin.
  if (m_task.open && m_task.box.near(box, 6.0f, 3.0f))
    m_task.box.grow(box);
  else
  {
    int side = classify_span(box.x0, box.x1, box.y0, width, 0.75f * width);
    std::int32_t origin = m_task.split_task ? split_origin(box.x0, box.x1, box.y0, width, side) : origin_for_side(side);
    // Takes the first pre-pass group, from match on, whose words equal this rectangle's. Advancing
    // match pairs groups with repeated words in order, and a rectangle with no match keeps its own
    // classification.
    for (std::size_t i = m_task.match; i < m_groups.size(); ++i)
    {
      const Group& g = m_groups[i];
      if (g.w0 != w0 || g.w1 != w1)
        continue;
      if (rects > 0 && g.side != side)
        print_flush("[vesk] hud task %llu group %.2f-%.2f x %.2f-%.2f first rect says %s, whole group (%.2f-%.2f) "
                    "says %s\n",
                    ull(task_number()), box.x0, box.x1, box.y0, box.y1, s_side_names[side], g.x0, g.x1,
                    s_side_names[g.side]);
      side = g.side;
      origin = g.origin;
      m_task.match = i + 1;
      break;
    }
    const std::int32_t force = m_options.force;
    // The force option overrides every decision.
    if (force >= 0)
    {
      side = force;
      origin = origin_for_side(force);
    }
    ++m_task.counts[side];
    Statistics& c = *m_statistics;
    c.groups[side].fetch_add(1);
    if (m_task.split_task)
    {
      if (origin == -1)
        c.centred.fetch_add(1);
      else
        c.quarters[std::min(origin / 256, 4)].fetch_add(1);
    }
    // The total spans every task, so only the first `rects` groups ever are logged.
    const std::uint64_t total = c.groups[0].load() + c.groups[1].load() + c.groups[2].load();
    if (rects > 0 && total <= std::uint64_t(rects))
      print_flush("[vesk] hud task %llu group %.2f-%.2f x %.2f-%.2f -> %s%s origin %d\n", ull(task_number()), box.x0,
                  box.x1, box.y0, box.y1, m_task.split_task ? "split " : "", s_side_names[side], origin);
    m_task.open = true;
    m_task.box = box;
    m_task.side = side;
    m_task.origin = origin;
  }
  if (opcode == RDP::FillRectangle)
    m_statistics->fills[m_task.side].fetch_add(1);
  set_origin(view, m_task.origin);
}

void TaskPass::mark_overlay(Kiln::TaskView& view)
{
  // Returns only when nothing needs undoing: the origin is already -1 and placement is off or the
  // task is skipped.
  if ((!placement_on() || m_task.skip_task) && m_task.current_origin == -1)
    return;
  view.setRectAlign(default_alignment());
  view.setScissorAlign(default_alignment(), false);
  m_task.current_origin = -1;
  // Tasks with no left or right group leave last_task as it was.
  if (m_task.counts[left] != 0 || m_task.counts[right] != 0)
  {
    m_statistics->tasks_anchored.fetch_add(1);
    for (int side = 0; side < 3; ++side)
      m_statistics->last_task[side].store(m_task.counts[side]);
  }
  if (m_task.overlay)
  {
    m_statistics->overlay_tasks.fetch_add(1);
    if (m_options.debug > 0)
      print_flush("[vesk] hud task %llu overlay\n", ull(task_number()));
  }
}

int side_named(std::string_view name)
{
  const auto* named = std::find(std::begin(s_side_names), std::end(s_side_names), name);
  return named == std::end(s_side_names) ? -1 : static_cast<int>(named - std::begin(s_side_names));
}

std::string stats_line(const Statistics& c)
{
  std::string mode;
  {
    std::lock_guard lock(s_settings.mutex);
    // The text is copied under the lock, so the mutex is not held while formatting; the output is
    // truncated at 400 characters.
    mode = s_settings.hud_text;
  }
  char text[400];
  std::snprintf(text, sizeof(text),
                "mode=%s supported=%d tasks_anchored=%llu groups left=%llu centre=%llu right=%llu overlay_tasks=%llu "
                "last_task left=%llu centre=%llu right=%llu fills left=%llu centre=%llu right=%llu enabled=%d "
                "split_enabled=%d",
                mode.c_str(), is_supported() ? 1 : 0, ull(c.tasks_anchored.load()), ull(c.groups[left].load()),
                ull(c.groups[centre].load()), ull(c.groups[right].load()), ull(c.overlay_tasks.load()),
                ull(c.last_task[left].load()), ull(c.last_task[centre].load()), ull(c.last_task[right].load()),
                ull(c.fills[left].load()), ull(c.fills[centre].load()), ull(c.fills[right].load()),
                placement_on() ? 1 : 0, widescreen_on() ? 1 : 0);
  return text;
}

std::string widescreen_stats_line(const Statistics& c)
{
  // These counters come from the renderer, not from this pass.
  const Kiln::Renderer::WidescreenCounters shared = Kiln::Renderer::widescreenCounters();
  char text[300];
  std::snprintf(text, sizeof(text),
                "wide=%d views=%llu fills=%llu hud_tasks=%llu groups q0=%llu q1=%llu q2=%llu q3=%llu q4=%llu "
                "centred=%llu kept=%llu bands=%llu",
                split_on() ? 1 : 0, ull(shared.splitViews), ull(shared.splitFills), ull(c.hud_tasks.load()),
                ull(c.quarters[0].load()), ull(c.quarters[1].load()), ull(c.quarters[2].load()),
                ull(c.quarters[3].load()), ull(c.quarters[4].load()), ull(c.centred.load()), ull(c.kept.load()),
                ull(shared.bandFills));
  return text;
}

void reset()
{
  // Returns the settings to the values of Settings' initializers.
  set_mode(false, false);
  set_settings("expand", true);
}

} // namespace vesk::hud
