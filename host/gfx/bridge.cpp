/*
 * Holds the renderer bridge's shared services. add_duration_us adds an elapsed span to atomic
 * total and maximum counters. reset_gfx returns each render-enhancement module to its start state.
 * count_screen_update counts a game frame each time the VI origin differs from the last one seen.
 * That last origin is a plain static, not an atomic, so count_screen_update relies on being called
 * from one thread only.
 */
#include "host/gfx/bridge.h"

#include "common/console.h"
#include "common/platform.h"
#include "host/core/host_state.h"
#include "host/core/run_stats.h"
#include "host/gfx/hooks/dd_diagnostics.h"
#include "host/gfx/hooks/dl_measure.h"
#include "host/gfx/hooks/draw_distance.h"
#include "host/gfx/hooks/item_pass.h"
#include "host/gfx/hooks/pools.h"
#include "host/gfx/hooks/widescreen.h"
#include "host/gfx/hooks/zones.h"
#include "host/gfx/passes/fog.h"
#include "host/gfx/passes/hud.h"
#include "host/gfx/passes/screen_edges.h"

#include <cstdio>

namespace vesk
{

void gfx::add_duration_us(std::uint64_t start_ns, std::atomic<std::uint64_t>& total,
                          std::atomic<std::uint64_t>& maximum)
{
  // Integer division truncates, so 1999 ns adds 1 us.
  const std::uint64_t us = (platform::monotonic_ns() - start_ns) / 1000;
  total.fetch_add(us);
  std::uint64_t seen = maximum.load();
  // On failure compare_exchange_weak reloads seen with the current maximum. The loop ends once us
  // is stored, or once another thread has stored a value at least as large.
  while (us > seen && !maximum.compare_exchange_weak(seen, us))
  {
  }
}

namespace
{

// VI origin of the last screen update; only the Gfx Thread updates the screen.
std::uint32_t s_last_origin = 0;

} // namespace

void gfx::reset_gfx()
{
  g_run_counters.game_frames.store(0);
  g_run_counters.bridge.reset();
  border::reset();
  dd::reset_state();
  fog::reset();
  hud::reset();
  dd::reset_governor();
  dd::reset_measure();
  dd::reset_diagnostics();
  dd::reset_item_pass();
  dd::reset_pools();
  dd::reset_zones();
  widescreen::reset();
}

bool gfx::count_screen_update(std::uint32_t vi_origin)
{
  // A repeated origin is not a new frame. Only a change counts and moves s_last_origin on.
  if (vi_origin == s_last_origin)
    return false;
  s_last_origin = vi_origin;
  g_run_counters.game_frames.fetch_add(1);
  return true;
}

} // namespace vesk
