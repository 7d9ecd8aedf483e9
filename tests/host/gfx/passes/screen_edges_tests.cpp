// The display-list walk and the screen-edge and border-fill passes on small lists in a fake RDRAM.
#include "host/core/host_state.h"
#include "host/core/run_stats.h"
#include "host/gfx/bridge.h"
#include "host/gfx/passes/dl_walk.h"
#include "host/gfx/passes/screen_edges.h"
#include "tests/host/gfx/fake_rdram.h"

#include <functional>
#include <gtest/gtest.h>

namespace vesk
{
namespace
{

using Command = std::pair<std::uint32_t, std::uint32_t>;

// Scissor and rectangle commands from pixel corners (10.2 fields).
constexpr std::uint32_t fields(std::uint32_t x, std::uint32_t y)
{
  // Packs a pixel corner into two 12-bit fields of quarter pixels, x in bits 12 to 23 and y in
  // bits 0 to 11. For example, (320, 240) gives 1280 << 12 | 960 = 0x005003C0, the lower-right
  // word of full_scissor.
  return ((x * 4) << 12) | (y * 4);
}
constexpr Command scissor(std::uint32_t ulx, std::uint32_t uly, std::uint32_t lrx, std::uint32_t lry)
{
  // The scissor keeps its upper-left corner in the first word and its lower-right corner in the
  // second. scissor(0, 0, 319, 239) gives a second word of 0x004FC3BC, one pixel short of 320 x
  // 240 on both axes, which is the form the edge fix widens.
  return {0xED000000 | fields(ulx, uly), fields(lrx, lry)};
}
// Fill rectangles are inclusive: lrx, lry are the last pixel drawn.
constexpr Command fill(std::uint32_t ulx, std::uint32_t uly, std::uint32_t lrx, std::uint32_t lry)
{
  // Unlike the scissor, the lower-right corner goes in the first word and the upper-left corner in
  // the second, so fill(0, 0, 319, 239) is {0xF64FC3BC, 0}.
  return {0xF6000000 | fields(lrx, lry), fields(ulx, uly)};
}
constexpr Command texrect(std::uint32_t ulx, std::uint32_t uly, std::uint32_t lrx, std::uint32_t lry)
{
  // Uses the same corner order as fill.
  return {0xE4000000 | fields(lrx, lry), fields(ulx, uly)};
}
constexpr Command colour_320(std::uint32_t address)
{
  // The low 12 bits 0x13F are 319; the 640-wide cases below use 0x27F (639) in the same place.
  return {0xFF10013F, address};
}
constexpr Command end_list{0xDF000000, 0};
constexpr Command pipe_sync{0xE7000000, 0};
// The widened scissor: (0, 0) to (320, 240) in the same 10.2 layout.
constexpr Command full_scissor{0xED000000, 0x005003C0};

class ScreenEdges : public testing::Test
{
protected:
  void SetUp() override
  {
    // Clears the gfx passes' shared state and counters so that nothing carries over from another
    // test, then turns both passes on; cases that need a pass off switch it off themselves.
    gfx::reset_gfx();
    g_host_options.edge_fix = true;
    border::set_fill(true);
  }
  void TearDown() override { gfx::reset_gfx(); }

  // Shared by the single-list tests; looping tests build a fresh FakeRdram per case so that one
  // case's edits cannot leak into the next.
  test::FakeRdram m_rdram;
};

// --- the walk ---

TEST_F(ScreenEdges, WalkStopsAtItsLimits)
{
  // Each case: a list that reaches a short scissor (widened by the edge fix) or stops before it, and why the
  // walk ends.
  using Stop = gfx::DisplayListWalk::Stop;
  struct Case
  {
    const char* name;
    std::function<std::uint32_t(test::FakeRdram&)> build; // returns the list address
    bool reached;
    Stop stop;
  };
  // Chains calls + 1 lists 0x100 apart, each sending call_w0 to the next, with the short scissor
  // in the last. With 0xDE000000 every link nests one level, so 19 links fit and 20 stop as
  // TooDeep; 0xDE010000 pushes nothing, so 25 links still end normally.
  const auto nested = [](std::uint32_t calls, std::uint32_t call_w0)
  {
    return [=](test::FakeRdram& r)
    {
      for (std::uint32_t i = 0; i < calls; ++i)
        r.list(0x10000 + i * 0x100, {{call_w0, 0x10000 + (i + 1) * 0x100}, end_list});
      r.list(0x10000 + calls * 0x100, {scissor(0, 0, 319, 239), end_list});
      return 0x10000u;
    };
  };
  // Writes `before` pipe syncs 8 bytes apart, then the scissor, so the scissor is command number
  // before + 1. With 199999 it is the 200,000th and still gets fixed, but the limit stops the walk
  // before end_list; with 200000 the walk stops before the scissor.
  const auto long_list = [](std::uint32_t before)
  {
    return [=](test::FakeRdram& r)
    {
      for (std::uint32_t i = 0; i < before; ++i)
        r.list(0x100000 + i * 8, {pipe_sync});
      r.list(0x100000 + before * 8, {scissor(0, 0, 319, 239), end_list});
      return 0x100000u;
    };
  };
  const Case cases[] = {
      {"19 nested calls", nested(19, 0xDE000000), true, Stop::End},
      {"20 nested calls", nested(20, 0xDE000000), false, Stop::TooDeep},
      {"25 branches push nothing", nested(25, 0xDE010000), true, Stop::End},
      {"200,000th command", long_list(199999), true, Stop::CommandLimit},
      {"200,001st command", long_list(200000), false, Stop::CommandLimit},
      {"last command of RDRAM",
       [](test::FakeRdram& r)
       {
         // With no end_list, the scissor fills the last 8 bytes below 0x800000, so the walk fixes
         // it and then leaves RDRAM.
         r.list(0x7FFFF8, {scissor(0, 0, 319, 239)});
         return 0x7FFFF8u;
       },
       true, Stop::LeftRDRAM},
      {"KSEG0 list address",
       [](test::FakeRdram& r)
       {
         r.list(0x2000, {scissor(0, 0, 319, 239), end_list});
         // The KSEG0 address 0x80002000 must resolve to physical 0x2000, where the list sits.
         return 0x80002000u;
       },
       true, Stop::End},
      {"list address past 8 MiB",
       [](test::FakeRdram& r)
       {
         r.list(0x2000, {scissor(0, 0, 319, 239), end_list});
         // With the KSEG0 bit removed this is 0x802000, which is past the 8 MiB image.
         return 0x80802000u;
       },
       false, Stop::LeftRDRAM},
      {"call past 8 MiB",
       [](test::FakeRdram& r)
       {
         // The call target 0x900000 is outside RDRAM, so the walk stops before reaching the
         // scissor that follows.
         r.list(0x2000, {{0xDE000000, 0x00900000}, scissor(0, 0, 319, 239), end_list});
         return 0x2000u;
       },
       false, Stop::LeftRDRAM},
      {"segmented call",
       [](test::FakeRdram& r)
       {
         // The segment command sets base 0x80003000 for the segment that the call's top byte 0x01
         // selects, so the call lands on 0x3000 + 0x100 = 0x3100.
         r.list(0x2000, {{0xDB060004, 0x80003000}, {0xDE000000, 0x01000100}, end_list});
         r.list(0x3100, {scissor(0, 0, 319, 239), end_list});
         return 0x2000u;
       },
       true, Stop::End},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    test::FakeRdram rdram;
    g_run_counters.bridge.edge_fix.store(0);
    const std::uint32_t address = c.build(rdram);
    // The counter shows whether the pass reached the scissor. A second, separate walk over the
    // same image then reports why the walk ends.
    gfx::fix_screen_edges(rdram.data(), address);
    EXPECT_EQ(g_run_counters.bridge.edge_fix.load(), c.reached ? 1u : 0u);
    gfx::DisplayListWalk walk(rdram.data(), address);
    while (walk.next())
    {
    }
    EXPECT_EQ(walk.stop(), c.stop);
    EXPECT_FALSE(walk.next()); // a stopped walk stays stopped
  }
}

// Both the call command and the end commands are visited. Because the walk rereads RDRAM at each
// step, an end written into the called list while the walk is inside it cuts that list short at
// 0x3008, and the walk resumes after the call at 0x2008.
TEST_F(ScreenEdges, WalkReturnsAfterACallAndFollowsEdits)
{
  m_rdram.list(0x2000, {{0xDE000000, 0x3000}, scissor(0, 0, 639, 479), end_list});
  m_rdram.list(0x3000, {pipe_sync, pipe_sync, end_list});
  gfx::DisplayListWalk walk(m_rdram.data(), 0x2000);
  std::vector<std::uint32_t> visited;
  std::vector<std::uint32_t> list_starts;
  while (walk.next())
  {
    visited.push_back(walk.address());
    list_starts.push_back(walk.list_start());
    if (walk.address() == 0x3000)
      gbi::write_word(m_rdram.data(), 0x3008, 0xDF000000); // the next command becomes the list's end
  }
  EXPECT_EQ(visited, (std::vector<std::uint32_t>{0x2000, 0x3000, 0x3008, 0x2008, 0x2010}));
  EXPECT_EQ(list_starts, (std::vector<std::uint32_t>{0x2000, 0x3000, 0x3000, 0x2000, 0x2000}));
}

// --- screen-edge fix ---

TEST_F(ScreenEdges, OnlyScissorsExactlyOnePixelShortAreWidened)
{
  // Only a zero upper-left corner whose lower-right corner is exactly one pixel short (320 x 240
  // or 640 x 480) is widened. Cases one quarter pixel short or over, or with x = 1 quarter pixel
  // in the first word, keep their word; a scissor that is already full stays as it is.
  const struct
  {
    Command in;
    std::uint32_t w1_after;
  } cases[] = {
      {{0xED000000, 0x004FC3BC}, 0x005003C0}, {{0xED000000, 0x009FC77C}, 0x00A00780},
      {{0xED000000, 0x004FC3BB}, 0x004FC3BB},                                         // a quarter pixel off
      {{0xED000000, 0x004FC3BD}, 0x004FC3BD}, {{0xED001000, 0x004FC3BC}, 0x004FC3BC}, // not at the origin
      {{0xED000000, 0x005003C0}, 0x005003C0},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(testing::Message() << std::hex << c.in.first << " " << c.in.second);
    g_run_counters.bridge.edge_fix.store(0);
    m_rdram.list(0x1000, {c.in, end_list});
    gfx::fix_screen_edges(m_rdram.data(), 0x1000);
    EXPECT_EQ(m_rdram.command(0x1000), (Command{c.in.first, c.w1_after}));
    // The counter counts a scissor only when its word changed.
    EXPECT_EQ(g_run_counters.bridge.edge_fix.load(), c.in.second == c.w1_after ? 0u : 1u);
  }

  // With the option off, even the qualifying 320 x 240 scissor stays one pixel short.
  g_host_options.edge_fix = false;
  m_rdram.list(0x1000, {{0xED000000, 0x004FC3BC}, end_list});
  gfx::fix_screen_edges(m_rdram.data(), 0x1000);
  EXPECT_EQ(m_rdram.word(0x1004), 0x004FC3BCu);
}

TEST_F(ScreenEdges, NewColourImageAfterADepthClearIsClearedToBlack)
{
  constexpr std::uint32_t depth = 0x100000;
  constexpr std::uint32_t colour = 0x200000;
  constexpr std::uint32_t next_image = 0x1020;
  const auto base = [&](test::FakeRdram& r)
  {
    // The depth image is set and then targeted as a colour image and filled completely (a depth
    // clear); then a new 320-wide colour image starts at next_image, followed by sync, cycle type
    // and sync.
    r.list(0x1000, {{0xFE000000, depth},
                    colour_320(depth),
                    scissor(0, 0, 319, 239),
                    fill(0, 0, 319, 239),
                    colour_320(colour),
                    pipe_sync,
                    {0xE3000A01, 0x00100000},
                    pipe_sync,
                    end_list});
  };

  base(m_rdram);
  gfx::fix_screen_edges(m_rdram.data(), 0x1000);
  // Fill colour black, a fill of the widened scissor's area, then the cycle-type change.
  EXPECT_EQ(m_rdram.command(next_image + 8), (Command{0xF7000000, 0x00010001}));
  EXPECT_EQ(m_rdram.command(next_image + 16), (Command{0xF64FC3BC, 0}));
  EXPECT_EQ(m_rdram.command(next_image + 24), (Command{0xE3000A01, 0x00100000}));
  EXPECT_EQ(m_rdram.command(next_image + 32), end_list);
  EXPECT_EQ(g_run_counters.bridge.ring_clear.load(), 1u);

  // Each case breaks one condition of the pattern above, and the pass must then leave everything
  // but the scissor widening unchanged.
  const struct
  {
    const char* name;
    std::uint32_t address;
    Command replacement;
  } untouched[] = {
      {"depth not cleared", 0x1018, pipe_sync},
      {"fill into another image", 0x1008, colour_320(0x300000)},
      {"next image is the depth image", next_image, colour_320(depth)},
      {"640-wide next image", next_image, {0xFF10027F, colour}},
      {"no scissor", 0x1010, pipe_sync},
      {"other commands follow", next_image + 16, {0xE3000A01, 0}},
  };
  for (const auto& c : untouched)
  {
    SCOPED_TRACE(c.name);
    test::FakeRdram rdram;
    base(rdram);
    rdram.list(c.address, {c.replacement});
    test::FakeRdram expected;
    base(expected);
    expected.list(c.address, {c.replacement});
    // The edge fix still widens the scissor at 0x1010 unless the case replaced it with a pipe
    // sync.
    expected.list(0x1010, {rdram.command(0x1010) == pipe_sync ? pipe_sync : full_scissor});
    g_run_counters.bridge.ring_clear.store(0);
    gfx::fix_screen_edges(rdram.data(), 0x1000);
    EXPECT_EQ(g_run_counters.bridge.ring_clear.load(), 0u);
    EXPECT_TRUE(rdram.bytes() == expected.bytes());
  }
}

// --- border fill ---

TEST_F(ScreenEdges, InsetFrameBandsAndClipRatioOfASingleViewFillTheScreen)
{
  const Command list[] = {
      colour_320(0x100000),
      {0xDB040004, 1},           // clip ratio
      {0xDB040014, 0xFFFF},      // clip ratio, negative
      scissor(8, 8, 312, 232),   // inset
      fill(8, 8, 311, 231),      // inset fill
      fill(0, 0, 319, 8),        // black band at the top
      texrect(0, 0, 320, 1),     // horizontal band
      texrect(318, 0, 320, 240), // vertical band
      scissor(160, 8, 312, 232), // right half
      fill(0, 0, 100, 100),      // ordinary fill
      end_list,
  };
  std::uint32_t address = 0x1000;
  for (const Command& c : list)
    address = m_rdram.list(address, {c});
  // The first task that gets filled prints one line, which is captured here and checked below.
  testing::internal::CaptureStdout();
  border::fill_task(m_rdram.data(), 0x1000);
  const std::string out = testing::internal::GetCapturedStdout();

  // The clip ratios are doubled (1 to 2 and the negative 0xFFFF to 0xFFFE). The inset scissor
  // becomes full screen and the inset fill becomes a full-screen fill. The top band fill and both
  // texrect bands become pipe syncs. The right-half scissor keeps x = 160 (0x280 quarter pixels)
  // but stretches to the full right and bottom edges.
  const Command expected[] = {
      colour_320(0x100000),
      {0xDB040004, 2},
      {0xDB040014, 0xFFFE},
      full_scissor,
      {0xF64FC3BC, 0},
      pipe_sync,
      pipe_sync,
      pipe_sync,
      {0xED280000, 0x005003C0},
      fill(0, 0, 100, 100),
      end_list,
  };
  for (std::uint32_t i = 0; i < std::size(expected); ++i)
    EXPECT_EQ(m_rdram.command(0x1000 + i * 8), expected[i]) << "command " << i;
  EXPECT_EQ(border::stats_line(),
            "crop=1 crop_tasks=1 crop_scissors=1 crop_fills=1 crop_bands=3 crop_clips=2 crop_halves=1");
  EXPECT_EQ(out, "[vesk] border fill: first task filled (1 inset scissors, 1 inset fills, 1 black bands)\n");
}

TEST_F(ScreenEdges, ListsWithoutAnInsetScissorOrOffScreenAreNotEdited)
{
  const struct
  {
    const char* name;
    std::vector<Command> list;
    // Each list lacks either an inset scissor or a 320-wide colour image in place before it, or
    // has the border fill turned off; the image must then stay byte-for-byte the same and no task
    // is counted.
    bool fill_on;
  } cases[] = {
      {"black bands alone", {colour_320(0x100000), fill(0, 0, 319, 8), texrect(0, 239, 320, 240), end_list}, true},
      {"640-wide image", {{0xFF10027F, 0x100000}, scissor(8, 8, 312, 232), fill(8, 8, 311, 231), end_list}, true},
      {"no colour image yet", {scissor(8, 8, 312, 232), end_list}, true},
      {"border original", {colour_320(0x100000), scissor(8, 8, 312, 232), end_list}, false},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    border::set_fill(c.fill_on);
    test::FakeRdram rdram;
    std::uint32_t address = 0x1000;
    for (const Command& command : c.list)
      address = rdram.list(address, {command});
    const std::vector<std::uint8_t> before = rdram.bytes();
    border::fill_task(rdram.data(), 0x1000);
    EXPECT_TRUE(rdram.bytes() == before);
    EXPECT_EQ(g_run_counters.border_fill.tasks.load(), 0u);
  }
}

TEST_F(ScreenEdges, SplitScreenInsetScissorsBecomeHalves)
{
  constexpr std::uint32_t left_viewport = 0x3000;
  constexpr std::uint32_t right_viewport = 0x3010;
  // Scale 320 x 480 and translation 320 (left) or 960 (right), in quarter pixels.
  m_rdram.put(left_viewport, (320u << 16) | 480);
  m_rdram.put(left_viewport + 8, (320u << 16) | 480);
  m_rdram.put(right_viewport, (320u << 16) | 480);
  m_rdram.put(right_viewport + 8, (960u << 16) | 480);
  const Command left{0xDC080008, left_viewport};
  const Command right{0xDC080008, right_viewport};
  const Command triangle{0x05000000, 0};

  const struct
  {
    const char* name;
    std::vector<Command> list;
    std::vector<Command> scissors_after; // the inset scissors, in order
    const char* stats;
  } cases[] = {
      {"both halves",
       {colour_320(0x100000), left, scissor(8, 8, 312, 232), triangle, right, scissor(8, 8, 312, 232), triangle,
        scissor(8, 8, 312, 232), scissor(0, 0, 100, 100), triangle, end_list},
       {{0xED000000, 0x002803C0}, {0xED280000, 0x005003C0}, full_scissor},
       "crop=1 crop_tasks=1 crop_scissors=1 crop_fills=0 crop_bands=0 crop_clips=0 crop_halves=2"},
      {"one half seen",
       {colour_320(0x100000), left, scissor(8, 8, 312, 232), triangle, end_list},
       {full_scissor},
       "crop=1 crop_tasks=1 crop_scissors=1 crop_fills=0 crop_bands=0 crop_clips=0 crop_halves=0"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    g_run_counters.border_fill.reset();
    test::FakeRdram rdram;
    // Copies both viewports into the fresh image; 0x20 bytes reach past the right viewport's
    // second word at 0x3018.
    std::memcpy(rdram.data() + left_viewport, m_rdram.data() + left_viewport, 0x20);
    std::uint32_t address = 0x1000;
    std::vector<std::uint32_t> inset_at;
    for (const Command& command : c.list)
    {
      // Records where each inset scissor was written, so it can be read back after the pass edits
      // it.
      if (command == scissor(8, 8, 312, 232))
        inset_at.push_back(address);
      address = rdram.list(address, {command});
    }
    testing::internal::CaptureStdout();
    border::fill_task(rdram.data(), 0x1000);
    testing::internal::GetCapturedStdout();
    // Stops the case here if the counts differ, so that the loop below never indexes past
    // scissors_after.
    ASSERT_EQ(inset_at.size(), c.scissors_after.size());
    for (std::size_t i = 0; i < inset_at.size(); ++i)
      EXPECT_EQ(rdram.command(inset_at[i]), c.scissors_after[i]) << "inset scissor " << i;
    EXPECT_EQ(border::stats_line(), c.stats);
  }
}

} // namespace
} // namespace vesk
