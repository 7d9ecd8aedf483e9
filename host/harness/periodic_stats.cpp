/*
 * Prints the periodic audio and performance lines. Each call loads the cumulative atomic counters
 * of the audio output and the run statistics. Their growth since the previous call becomes
 * per-second rates and per-interval counts, and the readings become the next baseline. A few
 * values are read with exchange(0) and so restart from zero at each print: the audio peak, the
 * FIFO-full count and the longest send_dl and update_screen times. The file's only state is the
 * Previous snapshot, which reset clears.
 */
#include "host/harness/periodic_stats.h"

#include "common/console.h"
#include "host/core/run_stats.h"
#include "host/gfx/bridge.h"
#include "host/gfx/passes/hfr.h"
#include "host/harness/renderer_view.h"
#include "host/input/audio_output.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace vesk::stats
{
namespace
{

// The readings of the previous print, used as the baseline for every delta; t is the run time of
// that print in seconds.
struct Previous
{
  double t = 0.0;
  std::uint64_t audio_frames = 0;
  std::uint64_t nonsilent_buffers = 0;
  std::uint64_t skipped_presents = 0;
  std::uint64_t presented = 0;
  std::uint64_t window_presents = 0;
  std::uint64_t game_frames = 0;
  std::uint64_t gfx_tasks = 0;
  std::uint64_t audio_tasks = 0;
  std::uint64_t vi_updates = 0;
  std::uint64_t send_dl_us = 0;
  std::uint64_t update_screen_us = 0;
};

Previous s_previous;

unsigned long long ull(std::uint64_t value)
{
  return static_cast<unsigned long long>(value);
}

// Growth of a cumulative counter per second over d seconds; for example, 600 more frames over d =
// 2.0 gives 300.
double per_second(std::uint64_t now, std::uint64_t before, double d)
{
  return static_cast<double>(now - before) / d;
}

} // namespace

void print_periodic(double t)
{
  Previous& p = s_previous;
  // Elapsed seconds since the last print; the first call after start or reset measures from t = 0
  // and from zero counters.
  const double d = t - p.t;
  // A repeated or backward t would divide by zero or give negative rates, so nothing is printed
  // and the baseline stays.
  if (d <= 0.0)
    return;

  // The interpolation line appears only once a renderer view is published and its statistics yield
  // a non-empty line; passing true also takes the longest render time.
  if (ctl::RendererView* renderer = ctl::renderer_view())
  {
    if (const std::string_view hfr_line = hfr::stats_line(renderer->statistics(true)); !hfr_line.empty())
      print_flush("%.*s\n", int(hfr_line.size()), hfr_line.data());
  }

  audio::Counters& a = audio::counters();
  const std::uint64_t audio_frames = a.frames.load();
  const std::uint64_t nonsilent = a.nonsilent_buffers.load();
  // Peak and fifo_full restart from zero here, so they cover only this interval, while queued,
  // ucode_errors, underruns and starved_frames print as running totals.
  const std::uint64_t peak = a.peak.exchange(0);
  const std::uint64_t fifo_full = a.fifo_full.exchange(0);
  print_flush("[vesk] audio t=%.1fs frames/s=%.0f nonsilent_buffers=%llu peak=%llu queued=%llu fifo_full=%llu "
              "ucode_errors=%llu underruns=%llu starved_frames=%llu\n",
              t, per_second(audio_frames, p.audio_frames, d), ull(nonsilent - p.nonsilent_buffers), ull(peak),
              ull(a.queued.load()), ull(fifo_full), ull(a.ucode_errors.load()), ull(a.underruns.load()),
              ull(a.starved_frames.load()));
  // The audio baseline is stored at once; the rest of it is stored after the perf line.
  p.audio_frames = audio_frames;
  p.nonsilent_buffers = nonsilent;

  BridgeCounters& b = g_run_counters.bridge;
  const std::uint64_t skipped = b.skipped_presents.load();
  const std::uint64_t presented = g_run_counters.presented.load();
  const std::uint64_t window = b.window_presents.load();
  const std::uint64_t frames = g_run_counters.game_frames.load();
  const std::uint64_t gfx_tasks = g_run_counters.gfx_tasks.load();
  const std::uint64_t audio_tasks = g_run_counters.audio_tasks.load();
  const std::uint64_t vi = b.vi_updates.load();
  const std::uint64_t send_dl = b.send_dl_us.load();
  const std::uint64_t update_screen = b.update_screen_us.load();
  // Longest times since the last print, converted from microseconds to milliseconds.
  const double send_dl_max = static_cast<double>(b.send_dl_max_us.exchange(0)) / 1000.0;
  const double update_screen_max = static_cast<double>(b.update_screen_max_us.exchange(0)) / 1000.0;
  const std::uint64_t tasks = gfx_tasks - p.gfx_tasks;
  const std::uint64_t updates = vi - p.vi_updates;
  // Mean milliseconds per graphics task; for example, send_dl_us growing by 30000 over 20 tasks
  // gives 30000 / 1000 / 20 = 1.5 ms, and no new tasks gives 0.
  const double send_dl_avg =
      tasks != 0 ? static_cast<double>(send_dl - p.send_dl_us) / 1000.0 / static_cast<double>(tasks) : 0.0;
  // Mean per VI update, in the same way, falling back to 0 when no update came.
  const double update_screen_avg =
      updates != 0 ? static_cast<double>(update_screen - p.update_screen_us) / 1000.0 / static_cast<double>(updates)
                   : 0.0;
  print_flush("[vesk] perf t=%.1fs skipped_presents=%llu fps=%.1f presented/s=%.1f window/s=%.1f "
              "presented_total=%llu present_dumps=%llu gfx/s=%.1f audio/s=%.1f vi/s=%.1f send_dl avg %.2f ms max "
              "%.2f | update_screen avg %.2f ms max %.2f\n",
              t, ull(skipped - p.skipped_presents), per_second(frames, p.game_frames, d),
              per_second(presented, p.presented, d), per_second(window, p.window_presents, d), ull(presented),
              ull(b.present_dumps.load()), per_second(gfx_tasks, p.gfx_tasks, d),
              per_second(audio_tasks, p.audio_tasks, d), per_second(vi, p.vi_updates, d), send_dl_avg, send_dl_max,
              update_screen_avg, update_screen_max);

  // t is stored last, so the next call's d spans exactly from this print.
  p.t = t;
  p.skipped_presents = skipped;
  p.presented = presented;
  p.window_presents = window;
  p.game_frames = frames;
  p.gfx_tasks = gfx_tasks;
  p.audio_tasks = audio_tasks;
  p.vi_updates = vi;
  p.send_dl_us = send_dl;
  p.update_screen_us = update_screen;
}

void reset()
{
  // The next print then measures every delta from zero, with d equal to its t.
  s_previous = {};
}

} // namespace vesk::stats
