// The periodic audio and performance lines: rates over the interval, peaks and maxima reset per block.
#include "host/core/run_stats.h"
#include "host/gfx/bridge.h"
#include "host/harness/periodic_stats.h"
#include "host/input/audio_output.h"

#include <gtest/gtest.h>

namespace
{

// Runs one periodic print at time t and returns what it wrote to stdout, so an empty string means
// no block was printed.
std::string block(double t)
{
  ::testing::internal::CaptureStdout();
  vesk::stats::print_periodic(t);
  return ::testing::internal::GetCapturedStdout();
}

class PeriodicStatsTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The counters are process-wide, so each one the two lines read is zeroed here; otherwise
    // values from an earlier test would show up in the rates.
    vesk::stats::reset();
    for (auto* counter :
         {&m_audio.frames, &m_audio.nonsilent_buffers, &m_audio.peak, &m_audio.peak_since_query, &m_audio.queued,
          &m_audio.fifo_full, &m_audio.ucode_errors, &m_audio.underruns, &m_audio.starved_frames})
      counter->store(0);
    for (auto* counter :
         {&m_bridge.vi_updates, &m_bridge.skipped_presents, &m_bridge.window_presents, &m_bridge.present_dumps,
          &m_bridge.send_dl_us, &m_bridge.send_dl_max_us, &m_bridge.update_screen_us, &m_bridge.update_screen_max_us})
      counter->store(0);
    vesk::g_run_counters.gfx_tasks.store(0);
    vesk::g_run_counters.presented.store(0);
    vesk::g_run_counters.audio_tasks.store(0);
    vesk::g_run_counters.game_frames.store(0);
  }

  // References to the shared counters: storing into them sets what print_periodic reads.
  vesk::audio::Counters& m_audio = vesk::audio::counters();
  vesk::BridgeCounters& m_bridge = vesk::g_run_counters.bridge;
};

TEST_F(PeriodicStatsTest, FirstBlockCoversTheTimeSinceStart)
{
  m_audio.frames.store(64000);
  m_audio.nonsilent_buffers.store(5);
  m_audio.peak.store(1234);
  m_audio.peak_since_query.store(777);
  m_audio.queued.store(800);
  m_audio.fifo_full.store(2);
  m_audio.underruns.store(1);
  m_audio.starved_frames.store(512);
  vesk::g_run_counters.game_frames.store(60);
  vesk::g_run_counters.gfx_tasks.store(40);
  vesk::g_run_counters.audio_tasks.store(20);
  m_bridge.vi_updates.store(120);
  m_bridge.skipped_presents.store(3);
  vesk::g_run_counters.presented.store(100);
  m_bridge.window_presents.store(80);
  m_bridge.present_dumps.store(4);
  m_bridge.send_dl_us.store(40000);
  m_bridge.send_dl_max_us.store(2500);
  m_bridge.update_screen_us.store(24000);
  m_bridge.update_screen_max_us.store(900);
  // Rates divide by the 2.0 s since start: 64000 frames give 32000/s and 60 game frames give
  // fps=30.0. The averages match 40000 us over 40 gfx tasks (1.00 ms) and 24000 us over 120 vi
  // updates (0.20 ms).
  EXPECT_EQ(block(2.0),
            "[vesk] audio t=2.0s frames/s=32000 nonsilent_buffers=5 peak=1234 queued=800 fifo_full=2 ucode_errors=0 "
            "underruns=1 starved_frames=512\n"
            "[vesk] perf t=2.0s skipped_presents=3 fps=30.0 presented/s=50.0 window/s=40.0 presented_total=100 "
            "present_dumps=4 gfx/s=20.0 audio/s=10.0 vi/s=60.0 send_dl avg 1.00 ms max 2.50 | update_screen avg 0.20 "
            "ms max 0.90\n");
  // After a block, peak and fifo_full start again from zero.
  EXPECT_EQ(m_audio.peak.load(), 0u);
  EXPECT_EQ(m_audio.peak_since_query.load(), 777u) << "the audio command's peak is its own";
  EXPECT_EQ(m_audio.fifo_full.load(), 0u);

  // A time equal to or before the last block prints nothing.
  EXPECT_EQ(block(2.0), "") << "no time passed";
  EXPECT_EQ(block(1.5), "");

  // Over the 1.0 s since the last block, the frame and game-frame increases give 32000/s and
  // fps=30.0. presented_total, underruns and starved_frames keep their totals while the per-second
  // rates drop to zero.
  m_audio.frames.store(96000);
  vesk::g_run_counters.game_frames.store(90);
  EXPECT_EQ(block(3.0),
            "[vesk] audio t=3.0s frames/s=32000 nonsilent_buffers=0 peak=0 queued=800 fifo_full=0 ucode_errors=0 "
            "underruns=1 starved_frames=512\n"
            "[vesk] perf t=3.0s skipped_presents=0 fps=30.0 presented/s=0.0 window/s=0.0 presented_total=100 "
            "present_dumps=4 gfx/s=0.0 audio/s=0.0 vi/s=0.0 send_dl avg 0.00 ms max 0.00 | update_screen avg 0.00 "
            "ms max 0.00\n");
}

} // namespace
