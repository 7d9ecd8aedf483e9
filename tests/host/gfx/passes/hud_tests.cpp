// HUD placement: the side and origin decisions, the walk's grouping on fixture display lists, and the task steps
// on a Kiln State (alignment records, scissor origins, counters, logs and options).
#include "host/core/run_stats.h"
#include "host/gfx/passes/hud.h"
#include "kiln/base/WideScreen.h"
#include "kiln/hle/RDP.h"
#include "tests/host/gfx/passes/kiln_side.h"
#include "tests/support/allocation_counter.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vesk::test
{
namespace
{

// Every list in these tests is written at this rdram address, and both walk and run_task read it
// from here, so each new writer() overwrites whatever list the previous step left.
constexpr std::uint32_t s_list = 0x10000;
// Holds the viewport records that split_viewports writes and that its two viewport commands point
// at. They sit apart from s_list, so rewriting a list leaves them intact.
constexpr std::uint32_t s_viewports = 0x30000;
// The value leftOrigin holds while no origin is set. run_task turns it into -1, and the tests also
// expect it back in place once a task has ended.
constexpr std::uint32_t s_no_origin = 2048;

// Packs a point as two fields in quarter pixels: x*4 shifted up 12 bits, and y*4 in the low 12.
// For (10, 20), 40 << 12 is 0x28000 and 80 is 0x50, giving 0x28050. Nothing masks y, so it must
// stay under 1024 pixels to keep out of x's bits; the largest y used here, 240, gives 960.
std::uint32_t coords(float x, float y)
{
  return (std::uint32_t(x * 4.0f) << 12) | std::uint32_t(y * 4.0f);
}

// One display-list command as its two 32-bit words, the form that both the list writer and
// on_rect_command take.
struct Rect
{
  std::uint32_t w0;
  std::uint32_t w1;
};

// A texture rectangle: the first word holds the opcode with the lower-right corner (x1, y1), and
// the second holds the upper-left corner (x0, y0). So texrect(4, 10, 60, 20) yields 0xE4000000 |
// coords(60, 20) and coords(4, 10).
Rect texrect(float x0, float y0, float x1, float y1)
{
  return {0xE4000000u | coords(x1, y1), coords(x0, y0)};
}

// A fill rectangle, laid out like texrect but with the 0xF6 opcode. The statistics keep fills
// apart, as the fills counts in CountsGroupsAndFillsPerSide show.
Rect fillrect(float x0, float y0, float x1, float y1)
{
  return {0xF6000000u | coords(x1, y1), coords(x0, y0)};
}

class HudTest : public testing::Test
{
protected:
  // The hud module, the host options and the run counters are process-wide, so each test starts
  // from their defaults. The shared widescreen flags start false, so the tests that expect them
  // true see the pass set them.
  void SetUp() override
  {
    hud::reset();
    g_host_options.hud = HudSettings();
    g_run_counters.reset();
    Kiln::wideScreenShared().hostWidescreen = false;
    Kiln::wideScreenShared().hostHudPassActive = false;
    // Gives Kiln's RDP a colour image at 0x100000 before any task runs; this is the same address
    // that the list command marked back to 320 in WalkSkipsWhatIsNotHud names.
    kiln.state.rdp->setColorImage(0, 2, 320, 0x100000);
  }
  // Resets the same globals again, so a test's mode, split or forced side cannot reach the next
  // test.
  void TearDown() override
  {
    hud::reset();
    g_host_options.hud = HudSettings();
  }

  // The pass made again with the command line's settings.
  void remake_pass(const HudSettings& settings)
  {
    // The pass is built from the global copy just stored, not from the argument itself.
    g_host_options.hud = settings;
    pass = hud::TaskPass(g_host_options.hud);
  }
  std::string stats() const { return hud::stats_line(*pass.statistics()); }
  std::string widescreen_stats() const { return hud::widescreen_stats_line(*pass.statistics()); }

  // Each call starts a fresh writer at s_list, so whatever it writes replaces the list from its
  // first command on.
  ListWriter writer() { return ListWriter(rdram, s_list); }
  static void add(ListWriter& w, const Rect& r) { w.cmd(r.w0, r.w1); }

  // Two 160-wide full-height viewports: the left and the right half.
  void split_viewports(ListWriter& w)
  {
    // Each viewport is two words in quarter pixels: a scale pair, then at +8 a translation pair.
    // 320 is 80 pixels, so each view is 160 wide, with centres at 80 and (from 960) 240. 480 is
    // 120, half of the 240-line height.
    rdram.word(s_viewports, (320u << 16) | 480u);
    rdram.word(s_viewports + 8, (320u << 16) | 480u);
    rdram.word(s_viewports + 16, (320u << 16) | 480u);
    rdram.word(s_viewports + 24, (960u << 16) | 480u);
    // Both viewport loads go first in the list, ahead of the projection load that the tests add
    // after them.
    w.cmd(0xDC080008u, s_viewports).cmd(0xDC080008u, s_viewports + 16);
  }

  // Runs only the grouping over the list at s_list, with no pass involved. The split flag and the
  // overlay result come out through the optional pointers, either of which may be null.
  std::vector<hud::Group> walk(bool* split_out = nullptr, bool* overlay_out = nullptr)
  {
    std::vector<hud::Group> groups;
    bool split = false;
    const bool overlay = hud::group_rects(rdram.bytes.data(), s_list, groups, split);
    if (split_out)
      *split_out = split;
    if (overlay_out)
      *overlay_out = overlay;
    return groups;
  }

  // Runs a task over the list's commands as the interpreter would, recording the rectangle origin after each.
  std::vector<std::int32_t> run_task(const std::vector<Rect>& commands)
  {
    // Writes the commands as one list ended by s_end, so the walk sees exactly what is replayed
    // below.
    ListWriter w = writer();
    for (const Rect& c : commands)
      add(w, c);
    w.cmd(gbi::s_end, 0);
    // Counted before the walk: the pass's log lines name each task by this counter, so the first
    // task after SetUp is task 1.
    g_run_counters.gfx_tasks.fetch_add(1);
    // The walk reads the whole list first, so the groups and their origins are decided before any
    // on_rect_command below asks for them.
    gfx::walk_display_list(rdram.bytes.data(), s_list, {pass.begin(kiln.view, rdram.bytes.data())});
    std::vector<std::int32_t> origins;
    for (const Rect& c : commands)
    {
      // Every entry is replayed, including the projection load at the head of hud_frame. The
      // returned origins therefore have one entry per command, and the first one belongs to that
      // load.
      pass.on_rect_command(kiln.view, c.w0, c.w1);
      const std::uint16_t o = kiln.state.rdp->rectAlign.leftOrigin;
      origins.push_back(o == s_no_origin ? -1 : o);
    }
    // Ends the task; TaskAnchorsGroupsByTheSettings expects leftOrigin back at s_no_origin after
    // this call.
    pass.mark_overlay(kiln.view);
    return origins;
  }

  // The emulated memory that the lists, the viewports and Kiln's state share. kiln is built on it,
  // so it must be declared first.
  Rdram rdram;
  KilnSide kiln{rdram};
  // Default-built; remake_pass replaces it when a test needs other settings.
  hud::TaskPass pass;
};

// Each case is a span x0-x1 at top y0 in a 320x240 frame. The pair 47-60 and 48-300 pins the
// boundary between left and right. A span at y 200 lies in the bottom band, which is centred
// whatever its x.
TEST_F(HudTest, ClassifiesSpans)
{
  struct Case
  {
    float x0, x1, y0;
    int side;
  };
  const Case cases[] = {
      {4, 60, 10, hud::left},      {270, 316, 10, hud::right},
      {100, 220, 10, hud::centre}, {4, 60, 200, hud::centre}, // the bottom band is centred
      {4, 300, 10, hud::centre},                              // spans both edges
      {47, 60, 10, hud::left},     {48, 300, 10, hud::right},
  };
  for (const Case& c : cases)
    EXPECT_EQ(hud::classify_span(c.x0, c.x1, c.y0, 320, 240), c.side) << c.x0 << "-" << c.x1 << " y " << c.y0;
  // Left maps to origin 0 and right to 1024. Centre, and any value that is not a side (such as 7),
  // give -1, meaning no origin.
  EXPECT_EQ(hud::origin_for_side(hud::left), 0);
  EXPECT_EQ(hud::origin_for_side(hud::right), 1024);
  EXPECT_EQ(hud::origin_for_side(hud::centre), -1);
  EXPECT_EQ(hud::origin_for_side(7), -1);
}

// With two halves, each side gets its own origin. The left half's left, middle and right are 0,
// 256 and 512; the right half's are 512, 768 and 1024. A span across x 160 gets -1, and a
// bottom-band span gets the middle of its own half.
TEST_F(HudTest, SplitOriginsByHalfAndSide)
{
  struct Case
  {
    float x0, x1, y0;
    std::int32_t origin;
    int side;
  };
  const Case cases[] = {
      {4, 40, 10, 0, hud::left},         {60, 100, 10, 256, hud::centre},  {130, 156, 10, 512, hud::right},
      {164, 200, 10, 512, hud::left},    {220, 260, 10, 768, hud::centre}, {284, 316, 10, 1024, hud::right},
      {150, 170, 10, -1, hud::centre}, // across the divide
      {4, 40, 200, 256, hud::centre},  // bottom band: the middle of its half
      {290, 316, 200, 768, hud::centre},
  };
  for (const Case& c : cases)
  {
    // Preset to a value no side has, so each case proves that split_origin writes the side.
    int side = -5;
    EXPECT_EQ(hud::split_origin(c.x0, c.x1, c.y0, 320, side), c.origin) << c.x0 << "-" << c.x1 << " y " << c.y0;
    EXPECT_EQ(side, c.side) << c.x0 << "-" << c.x1;
  }
}

// The first rectangle ends at x 40 and y 20. A second one starting 5 or 6 pixels to its right
// joins its group, while one starting 7 pixels away starts a new group. Below it, a gap of 3 joins
// and a gap of 4 does not, so the vertical reach is smaller than the horizontal one.
TEST_F(HudTest, WalkGroupsNearbyRectangles)
{
  struct Case
  {
    Rect second;
    std::size_t groups;
  };
  const Case cases[] = {
      {texrect(45, 10, 80, 20), 1},  // 5 pixels to the right
      {texrect(46, 10, 80, 20), 1},  // 6
      {texrect(47, 10, 80, 20), 2},  // 7
      {fillrect(10, 23, 40, 30), 1}, // 3 below
      {fillrect(10, 24, 40, 30), 2}, // 4 below
  };
  for (const Case& c : cases)
  {
    ListWriter w = writer();
    // The projection load comes first because the walk takes no rectangle before one, as
    // WalkSkipsWhatIsNotHud shows.
    w.cmd(gbi::s_mtx_projection_load, 0);
    add(w, texrect(10, 10, 40, 20));
    add(w, c.second);
    w.cmd(gbi::s_end, 0);
    const std::vector<hud::Group> groups = walk();
    ASSERT_EQ(groups.size(), c.groups) << std::hex << c.second.w0 << " " << c.second.w1;
    // Whatever the second rectangle does, the first group begins with the first rectangle's
    // command and stays on the left with origin 0.
    EXPECT_EQ(groups[0].w0, texrect(10, 10, 40, 20).w0);
    EXPECT_EQ(groups[0].side, hud::left);
    EXPECT_EQ(groups[0].origin, 0);
  }
}

TEST_F(HudTest, WalkSkipsWhatIsNotHud)
{
  ListWriter w = writer();
  add(w, texrect(4, 10, 60, 20)); // before any projection: part of the 3D frame's set-up
  w.cmd(gbi::s_mtx_projection_load, 0);
  w.cmd(0xFF10027Fu, 0x200000); // a 640-wide colour image
  add(w, texrect(4, 10, 60, 20));
  w.cmd(0xFF10013Fu, 0x100000);     // back to 320
  add(w, fillrect(0, 0, 320, 240)); // a full-width fill is not an overlay
  add(w, texrect(270, 10, 316, 30));
  w.cmd(gbi::s_end, 0);
  // Preset to true, so the expectation proves that the walk writes false.
  bool overlay = true;
  std::vector<hud::Group> groups = walk(nullptr, &overlay);
  EXPECT_FALSE(overlay);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].side, hud::right);
  EXPECT_EQ(groups[0].origin, 1024);
  EXPECT_FLOAT_EQ(groups[0].x0, 270.0f);
  EXPECT_FLOAT_EQ(groups[0].x1, 316.0f);

  // A full-width texture rectangle is an overlay: the walk ends with no groups.
  ListWriter overlay_list = writer();
  overlay_list.cmd(gbi::s_mtx_projection_load, 0);
  add(overlay_list, texrect(4, 10, 60, 20));
  // 300 of the frame's 320 pixels wide. With this in the list, even the small left rectangle
  // before it yields no group.
  add(overlay_list, texrect(0, 0, 300, 240));
  overlay_list.cmd(gbi::s_end, 0);
  groups = walk(nullptr, &overlay);
  EXPECT_TRUE(overlay);
  EXPECT_TRUE(groups.empty());
}

// The main list calls the first sublist, and each sublist calls the next one 0x100 further on, so
// a depth of N puts the rectangle N calls deep. A depth of 18 still yields its group; 19 yields
// none.
TEST_F(HudTest, WalkEndsAtTheNineteenthNestedCall)
{
  for (const std::uint32_t depth : {18u, 19u})
  {
    // Clears rdram so that no list from the previous depth stays behind.
    std::fill(rdram.bytes.begin(), rdram.bytes.end(), 0);
    ListWriter w = writer();
    w.cmd(gbi::s_mtx_projection_load, 0);
    std::uint32_t at = s_list + 0x1000;
    w.cmd(gbi::s_call, at);
    w.cmd(gbi::s_end, 0);
    for (std::uint32_t i = 1; i < depth; ++i, at += 0x100)
      ListWriter(rdram, at).cmd(gbi::s_call, at + 0x100).cmd(gbi::s_end, 0);
    ListWriter last(rdram, at);
    add(last, texrect(4, 10, 60, 20));
    last.cmd(gbi::s_end, 0);
    EXPECT_EQ(walk().size(), depth == 18u ? 1u : 0u) << depth;
  }
}

TEST_F(HudTest, WalkPlacesSplitScreenGroupsPerHalf)
{
  ListWriter w = writer();
  split_viewports(w);
  w.cmd(gbi::s_mtx_projection_load, 0);
  add(w, texrect(4, 10, 36, 20));      // left half, left
  add(w, texrect(44, 26, 110, 36));    // alone a middle, with the one above it the left side of its half
  add(w, texrect(284, 10, 316, 20));   // right half, right
  add(w, texrect(150, 100, 170, 110)); // across the divide
  w.cmd(gbi::s_end, 0);
  bool split = false;
  const std::vector<hud::Group> groups = walk(&split);
  EXPECT_TRUE(split);
  // Four groups come back in list order. The second spans 4 to 110 and takes origin 0, like the
  // first, while the rectangle across the divide gets -1.
  ASSERT_EQ(groups.size(), 4u);
  const std::int32_t origins[] = {0, 0, 1024, -1};
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(groups[i].origin, origins[i]) << i;
  EXPECT_FLOAT_EQ(groups[1].x0, 4.0f);
  EXPECT_FLOAT_EQ(groups[1].x1, 110.0f);

  // One half view alone is no split screen.
  writer().cmd(0xDC080008u, s_viewports).cmd(gbi::s_end, 0);
  walk(&split);
  EXPECT_FALSE(split);
}

// A frame's HUD: a left block, a right block, a centred fill and a bottom line, after the 3D view.
std::vector<Rect> hud_frame()
{
  // The projection load is given as a Rect so the frame can be written and replayed like the rest;
  // run_task's origin list therefore starts with an entry for it.
  return {{gbi::s_mtx_projection_load, 0},
          texrect(4, 10, 60, 30),
          texrect(270, 10, 316, 30),
          fillrect(100, 10, 220, 20),
          texrect(4, 200, 60, 220)};
}

// The five origins in each case follow hud_frame's entries: the projection load, the left block,
// the right block, the centred fill and the bottom line. Placement off gives -1 throughout, a
// forced left side puts every rectangle at 0, and "middle" behaves as no force at all.
TEST_F(HudTest, TaskAnchorsGroupsByTheSettings)
{
  struct Case
  {
    const char* what;
    bool placement;
    bool widescreen;
    const char* force;
    std::vector<std::int32_t> origins;
  };
  const Case cases[] = {
      {"placement on", true, true, nullptr, {-1, 0, 1024, -1, -1}},
      {"hud original", false, true, nullptr, {-1, -1, -1, -1, -1}},
      {"aspect original", false, false, nullptr, {-1, -1, -1, -1, -1}},
      {"forced left", true, true, "left", {-1, 0, 0, 0, 0}},
      {"forced middle is no force", true, true, "middle", {-1, 0, 1024, -1, -1}},
  };
  for (const Case& c : cases)
  {
    hud::reset();
    hud::set_mode(c.placement, c.widescreen);
    // The first two fields turn on the overlay log and the per-rectangle log, as
    // OverlayTasksKeepTheCentreAndAreLogged and RectsOptionLogsRectanglesAndDecisions show; the
    // third field is the forced side.
    remake_pass({0, 0, hud::side_named(c.force ? c.force : "none")});
    EXPECT_EQ(run_task(hud_frame()), c.origins) << c.what;
    EXPECT_EQ(kiln.state.rdp->rectAlign.leftOrigin, s_no_origin) << c.what << ": reset at the task's end";
    // Every case, including those with placement or widescreen off, expects both shared flags to
    // be set once the task has run.
    EXPECT_TRUE(Kiln::wideScreenShared().hostHudPassActive.load());
    EXPECT_TRUE(Kiln::wideScreenShared().hostWidescreen.load());
  }
}

TEST_F(HudTest, OriginMovesRectanglesAndOpensTheScissor)
{
  hud::set_mode(true, true);
  kiln.state.rdp->pushScissor();
  // The change mask is cleared, so the scissor bit checked below can only come from set_origin.
  kiln.state.recorder.changeMask = 0;
  pass.set_origin(kiln.view, 1024);
  const Kiln::RDP& rdp = *kiln.state.rdp;
  EXPECT_EQ(rdp.rectAlign.leftOrigin, 1024);
  EXPECT_EQ(rdp.rectAlign.rightOrigin, 1024);
  // The offset is -1.25 times the origin: 1024 gives -1280, and 512 below gives -640.
  EXPECT_EQ(rdp.rectAlign.leftOffset, -1280);
  EXPECT_EQ(rdp.rectAlign.rightOffset, -1280);
  EXPECT_EQ(rdp.rectAlign.topOffset, 0);
  EXPECT_EQ(rdp.rectAlign.leftBound, INT32_MIN);
  // The scissor keeps its left edge where it was (origin 0, offset 0) and moves only its right
  // edge.
  EXPECT_EQ(rdp.scissorAlign.leftOrigin, 0);
  EXPECT_EQ(rdp.scissorAlign.rightOrigin, 1024);
  EXPECT_EQ(rdp.scissorAlign.leftOffset, 0);
  EXPECT_EQ(rdp.scissorAlign.rightOffset, -1280);
  EXPECT_EQ(rdp.scissorLeftOrigin[1], 0);
  EXPECT_EQ(rdp.scissorRightOrigin[1], 1024);
  // After pushScissor the last entry is index 1, and only that entry takes the origin; index 0
  // keeps s_no_origin.
  EXPECT_EQ(rdp.scissorLeftOrigin[0], s_no_origin) << "only the last entry";
  EXPECT_NE(kiln.state.recorder.changeMask & (1u << Kiln::Change::Scissor), 0u);

  pass.set_origin(kiln.view, 512);
  EXPECT_EQ(rdp.rectAlign.leftOffset, -640);
  // An origin of -1 clears the rectangle origin, its offset and the scissor origin alike.
  pass.set_origin(kiln.view, -1);
  EXPECT_EQ(rdp.rectAlign.leftOrigin, s_no_origin);
  EXPECT_EQ(rdp.rectAlign.leftOffset, 0);
  EXPECT_EQ(rdp.scissorLeftOrigin[1], s_no_origin);

  // The same origin again touches nothing.
  kiln.state.recorder.changeMask = 0;
  pass.set_origin(kiln.view, -1);
  EXPECT_EQ(kiln.state.recorder.changeMask, 0u);
}

// hud_frame holds a left block, a right block, a centred fill and a bottom line. The bottom line
// counts as centre, which gives centre=2, and the fill is also counted under fills as centre=1.
TEST_F(HudTest, CountsGroupsAndFillsPerSide)
{
  hud::set_mode(true, true);
  // This setting shows up in the stats line as mode=expand with supported=1.
  hud::set_settings("expand", true);
  run_task(hud_frame());
  EXPECT_EQ(stats(), "mode=expand supported=1 tasks_anchored=1 groups left=1 centre=2 right=1 "
                     "overlay_tasks=0 last_task left=1 centre=2 right=1 fills left=0 centre=1 right=0 "
                     "enabled=1 split_enabled=1");
}

TEST_F(HudTest, OverlayTasksKeepTheCentreAndAreLogged)
{
  hud::set_mode(true, true);
  remake_pass({1, 0, -1});
  testing::internal::CaptureStdout();
  const std::vector<std::int32_t> origins =
      run_task({{gbi::s_mtx_projection_load, 0}, texrect(4, 10, 60, 30), texrect(0, 0, 320, 240)});
  const std::string out = testing::internal::GetCapturedStdout();
  // The full-screen rectangle makes the whole task an overlay. No rectangle gets an origin, not
  // even the left block; the task is logged once and counted under overlay_tasks rather than
  // tasks_anchored.
  EXPECT_EQ(origins, (std::vector<std::int32_t>{-1, -1, -1}));
  EXPECT_EQ(out, "[vesk] hud task 1 overlay\n");
  EXPECT_NE(stats().find("tasks_anchored=0 groups left=0 centre=0 right=0 overlay_tasks=1"), std::string::npos);
}

TEST_F(HudTest, RectsOptionLogsRectanglesAndDecisions)
{
  hud::set_mode(true, true);
  remake_pass({0, 1, -1});
  testing::internal::CaptureStdout();
  run_task({{gbi::s_mtx_projection_load, 0}, texrect(4, 10, 60, 30), texrect(270, 10, 316, 30)});
  // Each rectangle is logged as it is replayed, with the left group's decision right after it. The
  // expected output holds no decision line for the right group.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[vesk] hud rect task 1 4.00-60.00 x 10.00-30.00\n"
            "[vesk] hud task 1 group 4.00-60.00 x 10.00-30.00 -> left origin 0\n"
            "[vesk] hud rect task 1 270.00-316.00 x 10.00-30.00\n");
}

TEST_F(HudTest, SplitScreenTasksFollowTheSplitSetting)
{
  ListWriter w = writer();
  split_viewports(w);
  // One list serves both settings: the viewports come first and these entries follow them.
  const std::vector<Rect> frame = {
      {gbi::s_mtx_projection_load, 0}, texrect(4, 10, 20, 20), texrect(284, 10, 316, 20), texrect(150, 100, 170, 110)};
  for (const Rect& r : frame)
    add(w, r);
  w.cmd(gbi::s_end, 0);
  hud::set_mode(true, true);

  // The walk reads the list in RDRAM; the interpreter's commands are replayed by hand below.
  auto task = [&]
  {
    gfx::walk_display_list(rdram.bytes.data(), s_list, {pass.begin(kiln.view, rdram.bytes.data())});
    std::vector<std::int32_t> origins;
    for (const Rect& r : frame)
    {
      pass.on_rect_command(kiln.view, r.w0, r.w1);
      const std::uint16_t o = kiln.state.rdp->rectAlign.leftOrigin;
      origins.push_back(o == s_no_origin ? -1 : o);
    }
    pass.mark_overlay(kiln.view);
    return origins;
  };
  // With split off the pass anchors nothing and clears hostWidescreen, and the widescreen stats
  // show no HUD task.
  hud::set_split(false);
  EXPECT_EQ(task(), (std::vector<std::int32_t>{-1, -1, -1, -1}));
  EXPECT_FALSE(Kiln::wideScreenShared().hostWidescreen.load());
  EXPECT_NE(widescreen_stats().find("hud_tasks=0 groups q0=0 q1=0 q2=0 q3=0 q4=0 centred=0 kept=1"), std::string::npos)
      << widescreen_stats();

  // With split on, the left block gets 0, the right block 1024 and the rectangle across the divide
  // -1. The stats count one group in q0, one in q4 and one centred.
  hud::set_split(true);
  EXPECT_EQ(task(), (std::vector<std::int32_t>{-1, 0, 1024, -1}));
  EXPECT_TRUE(Kiln::wideScreenShared().hostWidescreen.load());
  EXPECT_EQ(widescreen_stats(),
            "wide=1 views=0 fills=0 hud_tasks=1 groups q0=1 q1=0 q2=0 q3=0 q4=1 centred=1 kept=1 bands=0");
}

// Once the pass has seen tasks of a shape, another allocates nothing: walk, rectangles and end, one screen or split.
TEST_F(HudTest, SteadyTasksAllocateNothing)
{
  for (const bool split : {false, true})
  {
    SCOPED_TRACE(split ? "split" : "one screen");
    ListWriter w = writer();
    if (split)
      split_viewports(w);
    const std::vector<Rect> frame = hud_frame();
    for (const Rect& r : frame)
      add(w, r);
    w.cmd(gbi::s_end, 0);
    hud::set_mode(true, true);
    hud::set_split(split);
    // Three warm-up tasks let the pass reach its steady shape. Counting starts with the fourth, so
    // only that task's allocations are checked.
    for (int task = 0; task < 4; task++)
    {
      if (task == 3)
        start_counting_allocations();
      gfx::walk_display_list(rdram.bytes.data(), s_list, {pass.begin(kiln.view, rdram.bytes.data())});
      for (const Rect& r : frame)
        pass.on_rect_command(kiln.view, r.w0, r.w1);
      pass.mark_overlay(kiln.view);
    }
    EXPECT_EQ(stop_counting_allocations(), 0u);
    // The last task, too, leaves the origin reset, in both layouts.
    EXPECT_EQ(kiln.state.rdp->rectAlign.leftOrigin, s_no_origin);
  }
}

} // namespace
} // namespace vesk::test
