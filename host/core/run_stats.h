// Run counters shared by the host's callbacks, its boot overrides and the renderer bridge, and the
// run-statistics line.
#pragma once

#include <atomic>
#include <cstdint>

namespace vesk
{

// Counters of the renderer context's screen updates and tasks and of the screen-edge fix, read by the statistics
// lines.
struct BridgeCounters
{
  std::atomic<std::uint64_t> vi_updates{0};
  std::atomic<std::uint64_t> skipped_presents{0};
  std::atomic<std::uint64_t> window_presents{0};
  std::atomic<std::uint64_t> present_dumps{0};
  std::atomic<std::uint64_t> ring_clear{0};
  std::atomic<std::uint64_t> edge_fix{0};
  std::atomic<std::uint64_t> send_dl_us{0};
  std::atomic<std::uint64_t> send_dl_max_us{0};
  std::atomic<std::uint64_t> update_screen_us{0};
  std::atomic<std::uint64_t> update_screen_max_us{0};

  void reset();
};

// The border fill's totals, and whether its first filled task was logged.
struct BorderFillCounters
{
  std::atomic<std::uint64_t> tasks{0};
  std::atomic<std::uint64_t> scissors{0};
  std::atomic<std::uint64_t> fills{0};
  std::atomic<std::uint64_t> bands{0};
  std::atomic<std::uint64_t> clips{0};
  std::atomic<std::uint64_t> halves{0};
  std::atomic<bool> first_logged{false};

  void reset();
};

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
  // Game frames shown so far (a new VI origin per screen update); the crash report reads it too.
  std::atomic<std::uint64_t> game_frames{0};
  BridgeCounters bridge;
  BorderFillCounters border_fill;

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
