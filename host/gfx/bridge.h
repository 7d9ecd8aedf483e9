// The renderer bridge's services that start-up and the renderer context use: the game-frame count (kept with the
// run's counters, g_run_counters.game_frames), the render enhancements' reset and the timing counters.
#pragma once

#include <atomic>
#include <cstdint>

namespace vesk::gfx
{

// The renderer context's screen update: counts a game frame when the VI shows another origin than before;
// true when it did.
bool count_screen_update(std::uint32_t vi_origin);

// Every module of the render enhancements back to its process-start state, for tests: the frame count,
// the border, fog, HUD placement, draw distance and its governor, the display-list measure, the item pass, pools, zones
// and the widescreen hooks, the bridge counters and the border fill's counters.
void reset_gfx();

// Adds the microseconds since start_ns (monotonic) to total and raises maximum.
void add_duration_us(std::uint64_t start_ns, std::atomic<std::uint64_t>& total, std::atomic<std::uint64_t>& maximum);

} // namespace vesk::gfx
