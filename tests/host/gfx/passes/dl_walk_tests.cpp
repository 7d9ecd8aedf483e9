// One walk carrying several passes: the order each pass sees commands and edits in, where the walk ends for each,
// and the host's passes giving the same lists and trace in one walk as one after another.
#include "host/core/host_state.h"
#include "host/core/run_stats.h"
#include "host/dl_tracer.h"
#include "host/gfx/bridge.h"
#include "host/gfx/passes/dl_walk.h"
#include "host/gfx/passes/fog.h"
#include "host/gfx/passes/screen_edges.h"
#include "host/harness/command_channel.h"
#include "tests/host/gfx/fake_rdram.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vesk
{
namespace
{

using Stop = gfx::DisplayListWalk::Stop;

struct Seen
{
  std::uint32_t address;
  std::uint32_t w0;
  std::uint32_t w1;
  bool operator==(const Seen&) const = default;
};

// Records what it is shown; with an edit hook that may rewrite RDRAM at a command.
class Recorder final : public gfx::DisplayListVisitor
{
public:
  explicit Recorder(std::uint32_t commands = gfx::DisplayListWalk::max_commands,
                    std::uint32_t depth = gfx::DisplayListWalk::max_depth)
      : m_commands(commands), m_depth(depth)
  {
  }
  std::uint32_t command_limit() const override { return m_commands; }
  std::uint32_t depth_limit() const override { return m_depth; }
  bool visit(const gfx::DisplayListWalk& walk) override
  {
    seen.push_back({walk.address(), walk.w0(), walk.w1()});
    if (edit)
      edit(walk);
    return seen.size() != leave_after;
  }
  void finish(Stop s) override
  {
    ++finished;
    stop = s;
  }

  std::vector<Seen> seen;
  std::function<void(const gfx::DisplayListWalk&)> edit;
  std::size_t leave_after = 0;
  int finished = 0;
  Stop stop = Stop::Walking;

private:
  std::uint32_t m_commands;
  std::uint32_t m_depth;
};

constexpr std::pair<std::uint32_t, std::uint32_t> end_list{0xDF000000, 0};
constexpr std::pair<std::uint32_t, std::uint32_t> pipe_sync{0xE7000000, 0};
constexpr std::pair<std::uint32_t, std::uint32_t> short_scissor{0xED000000, 0x004FC3BC};

TEST(DisplayListVisitors, EachPassSeesACommandAfterThePassesBeforeItEditedIt)
{
  test::FakeRdram rdram;
  rdram.list(0x2000, {short_scissor, pipe_sync, end_list});
  g_host_options.edge_fix = true;
  Recorder before;
  gfx::ScreenEdgeFix fix;
  Recorder after;
  gfx::walk_display_list(rdram.data(), 0x2000, {&before, fix.begin(rdram.data()), &after});
  g_host_options.edge_fix = HostOptions().edge_fix;
  ASSERT_EQ(before.seen.size(), 3u);
  EXPECT_EQ(before.seen[0], (Seen{0x2000, 0xED000000, 0x004FC3BC}));
  EXPECT_EQ(after.seen[0], (Seen{0x2000, 0xED000000, 0x005003C0}));
  EXPECT_EQ(before.stop, Stop::End);
  EXPECT_EQ(after.stop, Stop::End);
}

TEST(DisplayListVisitors, TheWalkFollowsAControlWordAPassRewrote)
{
  // A pass turns the pipe sync into a branch and the next into an end: the later pass and the walk follow both.
  test::FakeRdram rdram;
  rdram.list(0x2000, {pipe_sync, pipe_sync, end_list});
  rdram.list(0x3000, {pipe_sync, pipe_sync, end_list});
  Recorder editor;
  editor.edit = [&](const gfx::DisplayListWalk& walk)
  {
    if (walk.address() == 0x2000)
    {
      gbi::write_word(rdram.data(), 0x2000, 0xDE010000);
      gbi::write_word(rdram.data(), 0x2004, 0x3000);
      gbi::write_word(rdram.data(), 0x3008, 0xDF000000);
    }
  };
  Recorder reader;
  gfx::walk_display_list(rdram.data(), 0x2000, {&editor, &reader});
  EXPECT_EQ(reader.seen,
            (std::vector<Seen>{{0x2000, 0xDE010000, 0x3000}, {0x3000, 0xE7000000, 0}, {0x3008, 0xDF000000, 0}}));
  EXPECT_EQ(reader.stop, Stop::End);
}

TEST(DisplayListVisitors, APassThatLeavesEarlyEndsAloneAndNoPassesMeansNoWalk)
{
  test::FakeRdram rdram;
  rdram.list(0x2000, {pipe_sync, pipe_sync, pipe_sync, end_list});
  Recorder leaver;
  leaver.leave_after = 2;
  Recorder stayer;
  gfx::walk_display_list(rdram.data(), 0x2000, {nullptr, &leaver, &stayer});
  EXPECT_EQ(leaver.seen.size(), 2u);
  EXPECT_EQ(leaver.finished, 1);
  EXPECT_EQ(leaver.stop, Stop::Walking);
  EXPECT_EQ(stayer.seen.size(), 4u);
  EXPECT_EQ(stayer.finished, 1);
  EXPECT_EQ(stayer.stop, Stop::End);

  Recorder unused;
  gfx::walk_display_list(rdram.data(), 0x2000, {nullptr, nullptr});
  EXPECT_EQ(unused.finished, 0);
}

TEST(DisplayListVisitors, MorePassesThanAWalkUsuallyCarriesAllSeeEveryCommand)
{
  test::FakeRdram rdram;
  rdram.list(0x2000, {pipe_sync, pipe_sync, end_list});
  std::vector<Recorder> passes(12);
  Recorder& last = passes.back();
  last.leave_after = 1;
  gfx::walk_display_list(rdram.data(), 0x2000,
                         {&passes[0], &passes[1], &passes[2], &passes[3], &passes[4], &passes[5], &passes[6],
                          &passes[7], &passes[8], &passes[9], &passes[10], &last});
  for (std::size_t i = 0; i + 1 < passes.size(); ++i)
  {
    EXPECT_EQ(passes[i].seen.size(), 3u) << i;
    EXPECT_EQ(passes[i].stop, Stop::End) << i;
  }
  EXPECT_EQ(last.seen.size(), 1u);
  EXPECT_EQ(last.stop, Stop::Walking);
}

TEST(DisplayListVisitors, EachPassEndsWhereAWalkOfItsOwnLimitsWould)
{
  // Passes of different limits share a walk (the HUD grouping follows 18 return addresses, the ids scan 400,000
  // commands); each sees what a DisplayListWalk of its own limits reads and stops for the same reason.
  const auto nested = [](std::uint32_t calls, std::uint32_t tail)
  {
    return [=](test::FakeRdram& r)
    {
      for (std::uint32_t i = 0; i < calls; ++i)
        r.list(0x10000 + i * 0x100, {{0xDE000000, 0x10000 + (i + 1) * 0x100}, pipe_sync, end_list});
      r.list(0x10000 + calls * 0x100, {{tail, 0}, end_list});
      return 0x10000u;
    };
  };
  const auto long_list = [](std::uint32_t commands)
  {
    return [=](test::FakeRdram& r)
    {
      for (std::uint32_t i = 0; i < commands; ++i)
        r.list(0x100000 + i * 8, {pipe_sync});
      r.list(0x100000 + commands * 8, {end_list});
      return 0x100000u;
    };
  };
  const struct
  {
    const char* name;
    std::function<std::uint32_t(test::FakeRdram&)> build;
  } lists[] = {
      {"18 nested calls", nested(18, 0xE7000000)}, {"19 nested calls", nested(19, 0xE7000000)},
      {"20 nested calls", nested(20, 0xE7000000)}, {"call past 8 MiB at depth 18", nested(18, 0xDE000000)},
      {"200,000 commands", long_list(199999)},     {"200,001 commands", long_list(200000)},
      {"400,001 commands", long_list(400000)},
  };
  const struct
  {
    std::uint32_t commands;
    std::uint32_t depth;
  } limits[] = {{200000, 19}, {200000, 18}, {400000, 19}, {5, 19}};
  for (const auto& list : lists)
  {
    SCOPED_TRACE(list.name);
    test::FakeRdram rdram;
    const std::uint32_t address = list.build(rdram);
    if (std::string(list.name) == "call past 8 MiB at depth 18")
      rdram.put(0x10000 + 18 * 0x100 + 4, 0x00900000);
    std::vector<Recorder> passes;
    for (const auto& l : limits)
      passes.emplace_back(l.commands, l.depth);
    gfx::walk_display_list(rdram.data(), address, {&passes[0], &passes[1], &passes[2], &passes[3]});
    for (std::size_t i = 0; i < std::size(limits); ++i)
    {
      SCOPED_TRACE(i);
      gfx::DisplayListWalk own(rdram.data(), address, limits[i].commands, limits[i].depth);
      std::vector<Seen> seen;
      while (own.next())
        seen.push_back({own.address(), own.w0(), own.w1()});
      EXPECT_EQ(passes[i].seen.size(), seen.size());
      EXPECT_TRUE(passes[i].seen == seen);
      EXPECT_EQ(passes[i].stop, own.stop());
      EXPECT_EQ(passes[i].finished, 1);
    }
  }
}

// The host's editing passes one after another and in one walk, then the tracer's trace of the result.
class HostPassesInOneWalk : public testing::Test
{
protected:
  void SetUp() override
  {
    gfx::reset_gfx();
    ctl::reset();
    g_host_options = HostOptions();
    g_host_options.edge_fix = true;
    g_host_options.dl_trace = 0;
    g_host_options.dl_log = 1;
    border::set_fill(true);
  }
  void TearDown() override
  {
    gfx::reset_gfx();
    g_host_options = HostOptions();
    ctl::reset();
  }

  // A depth clear, a 320-wide colour image with the pattern the edge fix turns into a black clear, a short
  // scissor, the game's 8-pixel inset scissor and fill, the clip ratio, a projection and fogged triangles under
  // the game's fog word, a texture rectangle with its halves, in a called list.
  static void write_list(test::FakeRdram& r)
  {
    const std::int32_t fixed[16] = {65536, 0, 0, 0, 0, 65536, 0, 0, 0, 0, -66858, -65536, 0, 0, -5253, 0};
    for (int k = 0; k < 8; ++k)
    {
      r.put(0x30000 + 4 * k, (std::uint32_t(fixed[2 * k]) & 0xFFFF0000) | (std::uint32_t(fixed[2 * k + 1]) >> 16));
      r.put(0x30020 + 4 * k, (std::uint32_t(fixed[2 * k]) << 16) | (std::uint32_t(fixed[2 * k + 1]) & 0xFFFF));
    }
    r.list(0x2000, {{0xFE000000, 0x00200000},
                    {0xFF10013F, 0x00200000},
                    {0xF64FC3BC, 0},
                    short_scissor,
                    {0xFF10013F, 0x00100000},
                    pipe_sync,
                    {0xE3000A01, 0x00100000},
                    pipe_sync,
                    {0xDE000000, 0x4000},
                    end_list});
    r.list(0x4000, {{0xED020020, 0x004E03A0},
                    {0xF64E03A0, 0x00020020},
                    {0xDB040004, 1},
                    {0xD9FFFFFF, 0x00010000},
                    {0xDB080000, fog::s_game_word},
                    {0xDA380007, 0x30000},
                    {0x05000204, 0},
                    {0x06000204, 0x00060402},
                    {0xE4050050, 0x00010010},
                    {0xE1000000, 0},
                    {0xF1000000, 0x04000400},
                    end_list});
  }

  std::string run(test::FakeRdram& r, bool one_walk)
  {
    fog::reset();
    fog::set_mode("soft", 0.5f);
    g_run_counters.border_fill.reset();
    testing::internal::CaptureStdout();
    if (one_walk)
    {
      gfx::ScreenEdgeFix fix;
      border::BorderFill fill;
      fog::FogPass fog;
      dltrace::TaskTracer tracer;
      gfx::walk_display_list(r.data(), 0x2000, {fix.begin(r.data()), fill.begin(r.data()), fog.begin(r.data())});
      gfx::walk_display_list(r.data(), 0x2000, {tracer.begin(r.data(), 0, 0, 0x2000)});
    }
    else
    {
      gfx::fix_screen_edges(r.data(), 0x2000);
      border::fill_task(r.data(), 0x2000);
      fog::FogPass fog;
      gfx::walk_display_list(r.data(), 0x2000, {fog.begin(r.data())});
      dltrace::trace_task(r.data(), 0, 0, 0x2000);
    }
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(HostPassesInOneWalk, ListAndTraceAreThoseOfThePassesOneAfterAnother)
{
  test::FakeRdram apart;
  write_list(apart);
  const std::string apart_trace = run(apart, false);
  test::FakeRdram together;
  write_list(together);
  const std::string together_trace = run(together, true);

  EXPECT_EQ(together_trace, apart_trace);
  EXPECT_TRUE(together.bytes() == apart.bytes());
  // Every pass edited the list, and the tracer saw the edits.
  EXPECT_EQ(together.word(0x201C), 0x005003C0u);                                 // edge fix: the widened scissor
  EXPECT_EQ(together.command(0x2028), std::make_pair(0xF7000000u, 0x00010001u)); // edge fix: the black clear
  EXPECT_EQ(together.command(0x4000), std::make_pair(0xED000000u, 0x005003C0u)); // border fill: inset scissor
  EXPECT_EQ(together.command(0x4010), std::make_pair(0xDB040004u, 2u));          // border fill: clip ratio
  EXPECT_NE(together.word(0x4024), fog::s_game_word);                            // fog
  for (const char* line : {"002018: ED000000 005003C0", "002028: F7000000 00010001", "004000: ED000000 005003C0",
                           "004010: DB040004 00000002"})
    EXPECT_NE(together_trace.find(line), std::string::npos) << line;
  EXPECT_EQ(together_trace.find("004048: E1000000"), std::string::npos); // texture rectangle halves read with it
}

} // namespace
} // namespace vesk
