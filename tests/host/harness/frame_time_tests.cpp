// The frame-time recorder: interval statistics and histograms of event lists, and "ftime" start, stop with
// a CSV file, and shaders, over the run counters and a stand-in renderer.
#include "common/output_files.h"
#include "common/platform.h"
#include "host/core/frame_time.h"
#include "host/core/host_state.h"
#include "host/core/run_stats.h"
#include "host/harness/command_channel.h"
#include "host/harness/frame_time_recorder.h"
#include "host/harness/harness.h"
#include "tests/host/harness/fake_renderer.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/test_files.h"

#include <future>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <sys/stat.h>

namespace vesk
{
namespace
{

std::vector<double> evenly(std::size_t count, double step)
{
  std::vector<double> events;
  for (std::size_t i = 0; i < count; ++i)
    events.push_back(static_cast<double>(i) * step);
  return events;
}

TEST(FrameTimeSummary, IntervalsPercentilesAndOverCounts)
{
  EXPECT_EQ(ftime::summarize("presented", {}, 1.0, 20.0), " presented_n=0");
  EXPECT_EQ(ftime::summarize("game", {0.1, 0.2}, 1.0, 40.0), " game_n=2");
  EXPECT_EQ(ftime::histogram("game", {0.1, 0.2}), "");

  // Evenly spaced events: every percentile and the maximum are the one interval; fps counts over the
  // whole recording, not between the first and the last event.
  EXPECT_EQ(ftime::summarize("presented", evenly(5, 0.010), 2.0, 20.0),
            " presented_fps=2.50 presented_ms_p50=10.00 presented_ms_p95=10.00 presented_ms_p99=10.00 "
            "presented_ms_max=10.0 presented_over20ms=0 presented_over50ms=0 presented_over100ms=0");

  // Intervals 10, 10, 30, 60, 120 ms: p50 = index 2, p95 and p99 = index 4.
  const std::vector<double> events = {0.0, 0.010, 0.020, 0.050, 0.110, 0.230};
  EXPECT_EQ(ftime::summarize("game", events, 1.0, 40.0),
            " game_fps=6.00 game_ms_p50=30.00 game_ms_p95=120.00 game_ms_p99=120.00 game_ms_max=120.0 "
            "game_over40ms=2 game_over50ms=2 game_over100ms=1");
}

TEST(FrameTimeSummary, HistogramBinsAreHalfMilliseconds)
{
  EXPECT_EQ(ftime::histogram("presented", {0.0, 0.0167, 0.0334, 0.3334, 2.0}), " presented_hist=33:2,600:2");
  EXPECT_EQ(ftime::histogram("game", {0.0, 0.0001, 0.0011, 0.0012}), " game_hist=0:2,2:1");
}

TEST(FrameTimeSummary, TheLongestTaskNamesItsOwnSplit)
{
  EXPECT_EQ(ftime::task_split({}), "");
  EXPECT_EQ(ftime::task_split({{"update_screen", 1.0, 80.0}, {"task_fence", 1.0, 70.0}}), "") << "no task";

  // Two tasks: the longer one's split is the spans that start with it; the totals add both tasks' spans.
  const std::vector<ftime::Span> spans = {
      {"send_dl", 1.0, 12.0},           {"task_interpretation", 1.0, 2.0}, {"task_upload", 1.0, 1.0},
      {"task_render_to_ram", 1.0, 3.0}, {"task_fence", 1.0, 6.0},          {"update_screen", 1.5, 900.0},
      {"send_dl", 2.0, 500.0},          {"task_interpretation", 2.0, 4.0}, {"task_upload", 2.0, 1.5},
      {"task_render_to_ram", 2.0, 2.5}, {"task_fence", 2.0, 490.0}};
  EXPECT_EQ(ftime::task_split(spans),
            " longest_task_ms=500.0 longest_task_at=2.00 longest_task_split=interpretation:4.0,upload:1.5,"
            "render_to_ram:2.5,fence:490.0 task_split_ms=interpretation:6.0,upload:2.5,render_to_ram:5.5,fence:496.0");
}

class FrameTime : public ::testing::Test
{
protected:
  void SetUp() override
  {
    reset_host_core();
    reset_harness();
  }
  void TearDown() override
  {
    reset_harness();
    reset_host_core();
  }
  std::string command(const std::string& line)
  {
    testing::internal::CaptureStdout();
    ctl::dispatch(line);
    // The CSV file, and the reply after it, come from the output thread.
    finish_background_writes();
    return testing::internal::GetCapturedStdout();
  }

  test::TempFolder m_folder;
  test::FakeRenderer m_renderer;
};

TEST_F(FrameTime, StartStopAndTheCsvFile)
{
  EXPECT_EQ(command("ftime stop"), "[ctl] err ftime not running\n");
  EXPECT_EQ(command("ftime"), "[ctl] err ftime start|stop|shaders\n");
  ftime::record_span("send_dl", platform::monotonic_ns());
  ctl::set_renderer_view(&m_renderer);

  EXPECT_EQ(command("ftime start"), "[ctl] ok ftime started\n");
  EXPECT_TRUE(ftime::is_running());
  EXPECT_EQ(command("ftime start"), "[ctl] err ftime already running\n");
  // The sampler takes its first counter values once it runs, and sees each change before the next.
  ASSERT_TRUE(m_renderer.wait_for_reads(1));
  for (int i = 0; i < 4; ++i)
  {
    const std::uint64_t start = platform::monotonic_ns();
    g_run_counters.gfx_tasks.fetch_add(1);
    m_renderer.presented.fetch_add(1);
    ftime::record_span("send_dl", start);
    ASSERT_TRUE(m_renderer.wait_for_reads(2));
  }
  m_renderer.render_us.store(6000);
  m_renderer.workloads.store(2);
  ASSERT_TRUE(m_renderer.wait_for_reads(2));

  const auto csv = m_folder / "frames.csv";
  const std::string reply = command("ftime stop  " + csv.string());
  EXPECT_FALSE(ftime::is_running());
  EXPECT_TRUE(std::regex_match(
      reply, std::regex("\\[ctl\\] ok ftime seconds=[0-9.]+ presented_fps=[0-9.]+ .* presented_over100ms=0 "
                        "composited_n=0 game_fps=[0-9.]+ .* game_over100ms=0 presented_hist=[0-9:,]+ "
                        "game_hist=[0-9:,]+ ids_tasks=0 ids_walk_us_avg=0.0 ids_walk_us_max=0.0 ids_cpu_us_avg=0.0 "
                        "ids_cpu_us_max=0.0 ids_hook_us_avg=0.0 ids_budget_clock=wall erz_n=0 erz_ms=0.0 "
                        "erz_ms_max=0.00 dma_ms=0.0 mem_kb=0 dd_hook_us_per_task=0.00 dd_hook_us_max=0.0 "
                        "dd_hook_calls=0 dd_task_us_avg=0.00 dd_task_us_max=0.0 longest_task_ms=[0-9.]+ "
                        "longest_task_at=[0-9.]+ longest_task_split=interpretation:0.0,upload:0.0,"
                        "render_to_ram:0.0,fence:0.0 task_split_ms=interpretation:0.0,upload:0.0,render_to_ram:0.0,"
                        "fence:0.0\n")))
      << reply;

  std::istringstream lines(test::read_file(csv));
  std::string line;
  std::vector<std::string> kinds;
  while (std::getline(lines, line))
    kinds.push_back(line.substr(0, line.find(',', line.find(',') + 1)));
  ASSERT_FALSE(kinds.empty());
  EXPECT_EQ(kinds.front(), "kind,seconds");
  const auto count = [&](const std::string& kind)
  { return std::count_if(kinds.begin(), kinds.end(), [&](const std::string& k) { return k.rfind(kind, 0) == 0; }); };
  EXPECT_EQ(count("presented,"), 4);
  EXPECT_EQ(count("game,"), 4);
  EXPECT_EQ(count("span,send_dl"), 4) << "the span before the start is not kept";
  EXPECT_EQ(count("span,workload"), 2);
  // Events first, in the order presented, composited, game, erz, dma; spans last.
  EXPECT_TRUE(std::is_sorted(kinds.begin() + 1, kinds.end(),
                             [](const std::string& a, const std::string& b)
                             {
                               const auto rank = [](const std::string& k) {
                                 return k.rfind("presented", 0) == 0 ? 0 : k.rfind("game", 0) == 0 ? 1 : 2;
                               };
                               return rank(a) < rank(b);
                             }));
  EXPECT_NE(test::read_file(csv).find("span,workload,"), std::string::npos);
  EXPECT_TRUE(std::regex_search(test::read_file(csv), std::regex("span,workload,[0-9.-]+,3\\.000\n")));

  // A file that cannot be created, or a FIFO, is refused at once and the recording goes on for another stop.
  EXPECT_EQ(command("ftime start"), "[ctl] ok ftime started\n");
  const std::string missing = (m_folder / "no/such/folder.csv").string();
  EXPECT_EQ(command("ftime stop " + missing),
            "[ctl] err ftime cannot open " + missing + " (No such file or directory)\n");
  ASSERT_EQ(mkfifo((m_folder / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(command("ftime stop " + (m_folder / "fifo").string()),
            "[ctl] err ftime cannot open " + (m_folder / "fifo").string() + " (not a regular file)\n");
  EXPECT_TRUE(ftime::is_running());
  EXPECT_EQ(command("ftime stop").rfind("[ctl] ok ftime seconds=", 0), 0u);
}

// A stop whose file is not written answers once, with the reason: the recording has ended and its figures are not
// in the file.
TEST_F(FrameTime, AStopWhoseFileIsNotWrittenAnswersOnce)
{
  ctl::set_renderer_view(&m_renderer);
  const std::string csv = (m_folder / "frames.csv").string();
  test::write_file(csv, "user data");

  // Busy: the output thread holds a write, and what waits leaves no room for more.
  EXPECT_EQ(command("ftime start"), "[ctl] ok ftime started\n");
  ftime::record_span("send_dl", platform::monotonic_ns());
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(write_in_background([released] { released.wait(); }, std::size_t(256) << 20));
  testing::internal::CaptureStdout();
  ctl::dispatch("ftime stop " + csv);
  const std::string busy = testing::internal::GetCapturedStdout();
  release.set_value();
  EXPECT_EQ(busy + command(""),
            "[ctl] err ftime not written " + csv + " (busy: earlier outputs are still being written)\n");

  // A write that fails (the disk full).
  EXPECT_EQ(command("ftime start"), "[ctl] ok ftime started\n");
  for (int i = 0; i < 2000; ++i)
    ftime::record_span("send_dl", platform::monotonic_ns());
  {
    // The captured reply goes to a file too: room for it, not for the CSV.
    const test::FileSizeLimit limit(4096);
    EXPECT_EQ(command("ftime stop " + csv), "[ctl] err ftime not written " + csv + " (File too large)\n");
  }
  EXPECT_EQ(test::read_file(csv), "user data");
  EXPECT_FALSE(ftime::is_running());
}

TEST_F(FrameTime, PresentsAreRecordedFromTheRendererThatIsUpNow)
{
  // The recorder started while one renderer was published; it goes, and another comes up (as the first one does
  // when "ftime start" comes before the renderer's set-up).
  ctl::set_renderer_view(&m_renderer);
  EXPECT_EQ(command("ftime start"), "[ctl] ok ftime started\n");
  ASSERT_TRUE(m_renderer.wait_for_reads(1));
  ctl::set_renderer_view(nullptr);
  test::FakeRenderer next;
  ctl::set_renderer_view(&next);
  ASSERT_TRUE(next.wait_for_reads(1));
  for (int i = 0; i < 2; ++i)
  {
    next.presented.fetch_add(1);
    ASSERT_TRUE(next.wait_for_reads(2));
  }
  const std::string reply = command("ftime stop");
  ctl::set_renderer_view(nullptr);
  EXPECT_NE(reply.find(" presented_n=2 "), std::string::npos) << reply;
}

TEST_F(FrameTime, ShadersNeedTheRenderer)
{
  EXPECT_EQ(command("ftime shaders"), "[ctl] err ftime shaders: renderer not up\n");
  ctl::set_renderer_view(&m_renderer);
  EXPECT_EQ(command("ftime shaders"), "[ctl] ok ftime shaders submitted=12 compiled=10 queued=2 threads=3\n");
  m_renderer.shader_cache = false;
  EXPECT_EQ(command("ftime shaders"), "[ctl] err ftime shaders: renderer not up\n");
}

TEST_F(FrameTime, TheSourcesTimingIsTakenSinceTheStart)
{
  static ftime::IdsTiming s_ids;
  static ftime::DrawDistanceTiming s_dd;
  static int s_maxima_resets = 0;
  s_ids = {10, 5000, 0, 0, 0, 0};
  s_dd = {1000, 4, 0, 0, 0};
  ftime::TimingSources sources;
  sources.take_ids_timing = [] { return s_ids; };
  sources.draw_distance_timing = [] { return s_dd; };
  sources.reset_draw_distance_maxima = [] { ++s_maxima_resets; };
  ftime::set_timing_sources(sources);
  g_run_counters.erz_max_ns.store(9000000);
  EXPECT_EQ(command("ftime start"), "[ctl] ok ftime started\n");
  EXPECT_EQ(s_maxima_resets, 1);
  EXPECT_EQ(g_run_counters.erz_max_ns.load(), 0u);
  s_ids = {14, 13000, 2500, 400, 0, 0};
  s_dd = {9000, 10, 700, 0, 0};
  g_run_counters.gfx_tasks.fetch_add(4);
  g_run_counters.erz.fetch_add(2);
  g_run_counters.mem_bytes.fetch_add(4096);
  const std::string reply = command("ftime stop");
  EXPECT_NE(reply.find(" ids_tasks=4 ids_walk_us_avg=2.0 ids_walk_us_max=2.5 "), std::string::npos) << reply;
  EXPECT_NE(reply.find(" ids_hook_us_avg=0.1 "), std::string::npos) << reply;
  EXPECT_NE(reply.find(" erz_n=2 "), std::string::npos) << reply;
  EXPECT_NE(reply.find(" mem_kb=4 "), std::string::npos) << reply;
  EXPECT_NE(reply.find(" dd_hook_us_per_task=2.00 dd_hook_us_max=0.7 dd_hook_calls=6 "), std::string::npos) << reply;
}

} // namespace
} // namespace vesk
