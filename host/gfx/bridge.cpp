#include "host/gfx/bridge.h"

#include "common/console.h"
#include "common/platform.h"
#include "host/core/host_state.h"
#include "host/core/run_stats.h"
#include "host/gfx/dd_diagnostics.h"
#include "host/gfx/dl_measure.h"
#include "host/gfx/draw_distance.h"
#include "host/gfx/fog.h"
#include "host/gfx/hud.h"
#include "host/gfx/item_pass.h"
#include "host/gfx/pools.h"
#include "host/gfx/screen_edges.h"
#include "host/gfx/widescreen.h"
#include "host/gfx/zones.h"

#include <cstdio>

namespace vesk
{

void gfx::add_duration_us(std::uint64_t start_ns, std::atomic<std::uint64_t>& total,
                          std::atomic<std::uint64_t>& maximum)
{
  const std::uint64_t us = (platform::monotonic_ns() - start_ns) / 1000;
  total.fetch_add(us);
  std::uint64_t seen = maximum.load();
  while (us > seen && !maximum.compare_exchange_weak(seen, us))
  {
  }
}

namespace
{

std::atomic<bool> s_border_fill{false};
// VI origin of the last screen update; only the Gfx Thread updates the screen.
std::uint32_t s_last_origin = 0;

} // namespace

void gfx::reset_gfx()
{
  g_run_counters.game_frames.store(0);
  g_run_counters.bridge.reset();
  s_border_fill.store(false);
  g_run_counters.border_fill.reset();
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

void border::set_fill(bool fill)
{
  const bool before = s_border_fill.exchange(fill);
  if (before != fill && g_host_options.verbose)
  {
    print_flush("[vesk] border: %s\n", fill ? "fill" : "original");
  }
}

bool border::is_fill()
{
  return s_border_fill.load();
}

bool gfx::count_screen_update(std::uint32_t vi_origin)
{
  if (vi_origin == s_last_origin)
    return false;
  s_last_origin = vi_origin;
  g_run_counters.game_frames.fetch_add(1);
  return true;
}

} // namespace vesk
