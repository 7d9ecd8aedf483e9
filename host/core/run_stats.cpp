/*
 * Holds the process's run counters, zeroes each group of them, and prints a one-line summary of
 * selected counters. Each reset names its counters by hand, and the size checks tie those lists to
 * the struct definitions.
 */
#include "host/core/run_stats.h"

#include "common/console.h"
#include "common/platform.h"
#include "host/core/host_state.h"

#include <cstdio>

namespace vesk
{

RunCounters g_run_counters;

// Adding a counter changes a struct's size, so these checks fail until the count and the matching
// reset list are updated. In BorderFillCounters the atomic<bool>, with its padding, takes one of
// the seven slots.
static_assert(sizeof(RunCounters) ==
                  20 * sizeof(std::atomic<std::uint64_t>) + sizeof(BridgeCounters) + sizeof(BorderFillCounters),
              "reset() lists every counter");
static_assert(sizeof(BorderFillCounters) == 7 * sizeof(std::atomic<std::uint64_t>), "reset() lists every counter");
static_assert(sizeof(BridgeCounters) == 10 * sizeof(std::atomic<std::uint64_t>), "reset() lists every counter");

void RunCounters::reset()
{
  for (std::atomic<std::uint64_t>* counter :
       {&presented,  &dummy,   &gfx_tasks,     &audio_tasks,  &unexpected_rsp_tasks, &pio,        &erz,
        &erz_errors, &raw_dma, &raw_dma_bytes, &input_reads,  &input_active,         &mem_bytes,  &erz_ns,
        &erz_max_ns, &dma_ns,  &overlay_loads, &tail_repairs, &ride_reads_played,    &game_frames})
    counter->store(0);
  // The nested groups reset through their own lists, which the checks below cover separately.
  bridge.reset();
  border_fill.reset();
}

void BorderFillCounters::reset()
{
  for (std::atomic<std::uint64_t>* counter : {&tasks, &scissors, &fills, &bands, &clips, &halves})
    counter->store(0);
  // Cleared so that the first filled task after a reset is logged again.
  first_logged.store(false);
}

void BridgeCounters::reset()
{
  for (std::atomic<std::uint64_t>* counter :
       {&vi_updates, &skipped_presents, &window_presents, &present_dumps, &ring_clear, &edge_fix, &send_dl_us,
        &send_dl_max_us, &update_screen_us, &update_screen_max_us})
    counter->store(0);
}

double seconds_since_window()
{
  const std::int64_t now = static_cast<std::int64_t>(platform::monotonic_ns());
  // window_created_ns is 0 before a window exists, so the result is then the raw monotonic clock
  // in seconds. A window created at 2e9 ns and read at 5.5e9 ns gives 3.5.
  return static_cast<double>(now - g_host_state.window_created_ns) / 1e9;
}

void print_run_stats(const char* label, double seconds)
{
  const RunCounters& c = g_run_counters;
  // Only some counters appear; raw_dma_bytes is floored to KiB (3000 bytes shows 2), and input
  // prints active reads over all reads.
  print_flush("[vesk] %s t=%.1fs presented=%llu gfx_tasks=%llu audio_tasks=%llu dummy=%llu pio=%llu erz=%llu(err "
              "%llu) raw_dma=%llu (%llu KiB) input=%llu/%llu entry=%d\n",
              label, seconds, static_cast<unsigned long long>(c.presented.load()),
              static_cast<unsigned long long>(c.gfx_tasks.load()),
              static_cast<unsigned long long>(c.audio_tasks.load()), static_cast<unsigned long long>(c.dummy.load()),
              static_cast<unsigned long long>(c.pio.load()), static_cast<unsigned long long>(c.erz.load()),
              static_cast<unsigned long long>(c.erz_errors.load()), static_cast<unsigned long long>(c.raw_dma.load()),
              static_cast<unsigned long long>(c.raw_dma_bytes.load() / 1024),
              static_cast<unsigned long long>(c.input_active.load()),
              static_cast<unsigned long long>(c.input_reads.load()), static_cast<int>(g_host_state.entry_state.load()));
}

} // namespace vesk
