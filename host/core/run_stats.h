// Run counters shared by the host's callbacks, its boot overrides and the renderer bridge, and the
// run-statistics line.
#pragma once

#include <atomic>
#include <cstdint>

namespace vesk
{

struct RunCounters
{
  std::atomic<std::uint64_t> presented{0};
  std::atomic<std::uint64_t> dummy{0};
  std::atomic<std::uint64_t> gfx_tasks{0};
  std::atomic<std::uint64_t> audio_tasks{0};
  std::atomic<std::uint64_t> unexpected_rsp_tasks{0};
  std::atomic<std::uint64_t> pio{0};
  std::atomic<std::uint64_t> erz{0};
  std::atomic<std::uint64_t> erz_errors{0};
  std::atomic<std::uint64_t> raw_dma{0};
  std::atomic<std::uint64_t> raw_dma_bytes{0};
  std::atomic<std::uint64_t> input_reads{0};
  std::atomic<std::uint64_t> input_active{0};
  std::atomic<std::uint64_t> mem_bytes{0};
  std::atomic<std::uint64_t> erz_ns{0};
  std::atomic<std::uint64_t> erz_max_ns{0};
  std::atomic<std::uint64_t> dma_ns{0};
  std::atomic<std::uint64_t> overlay_loads{0};
  std::atomic<std::uint64_t> tail_repairs{0};
  // Recorded reads played so far by the ride playback (its position, which the draw-distance digest reads).
  std::atomic<std::uint64_t> ride_reads_played{0};

  // Every counter back to 0.
  void reset();
};

extern RunCounters g_run_counters;

inline std::uint64_t read_counter(const std::atomic<std::uint64_t>& counter)
{
  return counter.load();
}

// Seconds since the game window was created (the machine's uptime before that).
double seconds_since_window();

// One statistics line on standard output, flushed.
void print_run_stats(const char* label, double seconds);

} // namespace vesk
