// The renderer bridge's services that start-up and the graphics settings use: border mode and the
// game-frame counter.
#pragma once

#include <atomic>
#include <cstdint>

namespace vesk::border
{

void set_fill(bool fill);
bool is_fill();

} // namespace vesk::border

namespace vesk::gfx
{

// Game frames shown so far (a new VI origin per screen update).
extern std::atomic<std::uint64_t> game_frames;

// The renderer context's screen update: counts a game frame when the VI shows another origin than before;
// true when it did.
bool count_screen_update(std::uint32_t vi_origin);

// Every module of the render enhancements back to its process-start state, for tests: the frame count,
// the border, fog, HUD placement, draw distance and its governor, the display-list measure, the item pass, pools, zones
// and the widescreen hooks, the bridge counters and the border fill's counters.
void reset_gfx();

// Counters of the renderer context's screen updates and tasks, read by the statistics lines.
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
};
extern BridgeCounters bridge_counters;

// Adds the microseconds since start_ns (monotonic) to total and raises maximum.
void add_duration_us(std::uint64_t start_ns, std::atomic<std::uint64_t>& total, std::atomic<std::uint64_t>& maximum);

} // namespace vesk::gfx
