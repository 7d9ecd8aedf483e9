/*
 * Holds the aspect values that decide horizontal widening and hooks two game view routines.
 * vesk_widen_cull_planes scales the left and right frustum values by the widescreen factor, lets
 * the game compute its cull planes from them and restores the originals. vesk_view_set_frustum
 * replaces the far value on the stack with the draw-distance far plane for the duration of the
 * game's View_SetFrustum. Each hook uses a thread-local flag so its own call into the game passes
 * through unhooked, and the cull hook stamps the frame so cull_view_recent can report whether the
 * 3D view is being drawn.
 */
#include "host/gfx/hooks/widescreen.h"

#include "common/console.h"
#include "host/core/host_state.h"
#include "host/core/run_stats.h"
#include "host/gfx/hooks/draw_distance.h"
#include "host/gfx/hooks/game_hooks.h"
#include "host/gfx/hooks/pools.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vesk::gfx_settings
{

namespace
{

struct Aspects
{
  std::atomic<float> live{0.0f};
  std::atomic<float> window{1.3333334f};
};
Aspects s_aspects;

} // namespace

void set_live_aspect(float aspect)
{
  s_aspects.live.store(aspect);
}

float live_aspect()
{
  return s_aspects.live.load();
}

void set_window_aspect(float aspect)
{
  s_aspects.window.store(aspect);
}

// A negative live aspect means follow the window. Example: 16:9 (1.7778) gives 1.7778 / 1.3333 =
// 1.333, while 4:3 or narrower, or the start value 0, gives 1.
float widescreen_factor()
{
  float aspect = s_aspects.live.load();
  if (aspect < 0.0f)
    aspect = s_aspects.window.load();
  return std::max(aspect / 1.3333334f, 1.0f);
}

} // namespace vesk::gfx_settings

namespace vesk
{
namespace
{

struct WidescreenState
{
  // Game frame count plus one at the last cull hook, so 0 means the hook has not run.
  std::atomic<std::uint64_t> last_cull_stamp{0};
  std::atomic<std::uint64_t> cull_logged{0};
  std::once_flag frustum_log_once;
  // Verbose View_SetFrustum lines to print; VESK_FRUSTUM_LOG replaces it once per process.
  std::uint64_t frustum_log_limit = 40;
  std::atomic<std::uint64_t> frustum_logged{0};
};

WidescreenState s_state;
thread_local bool t_inside_cull = false;
thread_local bool t_inside_frustum = false;

float stack_float(std::uint8_t* rdram, xrt_context* ctx, unsigned index)
{
  return hooks::bits_to_f32(xrt::stack_argument_u32(rdram, ctx, index));
}

} // namespace

void widescreen::reset()
{
  s_state.last_cull_stamp.store(0);
  s_state.cull_logged.store(0);
  s_state.frustum_logged.store(0);
  gfx_settings::set_live_aspect(0.0f);
  gfx_settings::set_window_aspect(1.3333334f);
}

// Example: a hook at frame 10 stores 11, so this is true through frame 15.
bool widescreen::cull_view_recent()
{
  const std::uint64_t stamp = s_state.last_cull_stamp.load();
  return stamp != 0 && g_run_counters.game_frames.load() <= stamp + 4;
}

// A change of far_factor zeroes gWorldFarCache. Only the world far plane gFarPlane, or the value
// last returned, is scaled; any other far value, or a gFarPlane that is not positive, passes
// through. Example: g = 10000, k = 3 gives min(18000, 30000) = 18000. g = 20000, k = 1 gives g
// itself, and last_scaled_far becomes 0.
float dd::scale_far_plane(std::uint8_t* rdram, float far)
{
  DrawDistanceState& dd = state();
  const float k = far_factor();
  if (k != dd.last_far_factor)
  {
    dd.last_far_factor = k;
    xrt::store_u32(rdram, hooks::symbol(GameSymbol::gWorldFarCache), 0);
  }
  sync_mtx_cap(rdram);
  const float g = hooks::load_f32(rdram, hooks::symbol(GameSymbol::gFarPlane));
  if (!(g > 0.0f))
  {
    return far;
  }
  // A far equal to the last scaled value is scaled again from g, which returns the same result.
  if (far != g && far != dd.last_scaled_far)
  {
    return far;
  }
  set_game_far(g);
  const float s = std::min(std::max(18000.0f, g), k * g);
  dd.last_scaled_far = s == g ? 0.0f : s;
  set_far_scale(s / g);
  return s;
}

// Counts only calls whose far changed and keeps the last scaled value.
float dd::frustum_far(std::uint8_t* rdram, float far)
{
  const HookTimer timer;
  const float result = scale_far_plane(rdram, far);
  if (result != far)
  {
    state().scaled_calls.fetch_add(1);
    state().scaled_far.store(result);
  }
  return result;
}

} // namespace vesk

using namespace vesk;

extern "C" bool vesk_widen_cull_planes(std::uint8_t* rdram, xrt_context* ctx)
{
  // Stamped before the re-entry check, so nested calls also mark the frame.
  s_state.last_cull_stamp.exchange(g_run_counters.game_frames.load() + 1);
  if (t_inside_cull)
  {
    return false;
  }
  const float factor = gfx_settings::widescreen_factor() * g_host_options.cull_extra;
  // At or near factor 1 the game runs its routine unmodified.
  if (factor <= 1.0001f)
  {
    return false;
  }
  const std::uint32_t view = xrt::first_argument_u32(rdram, ctx);
  const std::uint32_t frustum = view + hooks::symbol(GameSymbol::View_Frustum);
  const float l = hooks::load_f32(rdram, frustum);
  const float r = hooks::load_f32(rdram, frustum + 4);
  // The widened values stay only for the nested call, then the originals go back so the frustum
  // itself is unchanged.
  hooks::store_f32(rdram, frustum, l * factor);
  hooks::store_f32(rdram, frustum + 4, r * factor);
  {
    hooks::InsideScope inside(t_inside_cull);
    hooks::call_game(rdram, ctx, GameSymbol::View_ComputeCullPlanes);
  }
  hooks::store_f32(rdram, frustum, l);
  hooks::store_f32(rdram, frustum + 4, r);
  if (s_state.cull_logged.fetch_add(1) == 0)
  {
    print_flush("[vesk] widescreen: cull planes widened x%.3f (view 0x%08X, frustum l %.3f r %.3f b %.3f t %.3f n %.3f "
                "f %.1f)\n",
                factor, view, l, r, hooks::load_f32(rdram, frustum + 8), hooks::load_f32(rdram, frustum + 12),
                hooks::load_f32(rdram, frustum + 16), hooks::load_f32(rdram, frustum + 20));
  }
  return true;
}

extern "C" bool vesk_view_set_frustum(std::uint8_t* rdram, xrt_context* ctx)
{
  if (t_inside_frustum)
  {
    return false;
  }
  std::call_once(s_state.frustum_log_once,
                 []
                 {
                   if (const char* value = std::getenv("VESK_FRUSTUM_LOG"))
                   {
                     s_state.frustum_log_limit = std::strtoull(value, nullptr, 10);
                   }
                 });
  if (g_host_options.verbose && s_state.frustum_logged.fetch_add(1) < s_state.frustum_log_limit)
  {
    print_flush("[vesk] View_SetFrustum view 0x%08X l %.3f r %.3f b %.3f t %.3f n %.3f f %.1f\n",
                xrt::first_argument_u32(rdram, ctx), hooks::bits_to_f32(xrt::second_argument_u32(rdram, ctx)),
                hooks::bits_to_f32(xrt::third_argument_u32(rdram, ctx)),
                hooks::bits_to_f32(xrt::fourth_argument_u32(rdram, ctx)), stack_float(rdram, ctx, 0),
                stack_float(rdram, ctx, 1), stack_float(rdram, ctx, 2));
  }
  // The far value is the word 0x18 above the stack pointer r29. It is overwritten for the nested
  // call and restored afterwards.
  const std::uint32_t far_slot = static_cast<std::uint32_t>(ctx->r29) + 0x18;
  const float far = hooks::load_f32(rdram, far_slot);
  const float scaled = dd::frustum_far(rdram, far);
  // Unchanged far returns false, so the game runs View_SetFrustum itself.
  if (scaled == far)
  {
    return false;
  }
  hooks::store_f32(rdram, far_slot, scaled);
  {
    hooks::InsideScope inside(t_inside_frustum);
    hooks::call_game(rdram, ctx, GameSymbol::View_SetFrustum);
  }
  hooks::store_f32(rdram, far_slot, far);
  return true;
}
