/*
 * Supplies the one game profile the draw-distance code reads, draws the game's deferred items
 * between item batches, and keeps a high-water of the deferred-item count for sampling.
 * vesk_world_draw_deferred only raises that high-water, and sample_deferred hands it out and
 * resets it. vesk_scene_objects_draw raises the game's model distance scale by the square of the
 * factor for one call of SceneObjects_Draw, with a thread-local flag set so that a nested call
 * returns false. It restores the old scale when the call ends.
 */
#include "host/gfx/hooks/game_profile.h"

#include "host/gfx/hooks/dd_diagnostics.h"
#include "host/gfx/hooks/draw_distance.h"
#include "host/gfx/hooks/game_hooks.h"

#include <cmath>
#include <cstdio>

namespace vesk::dd
{
namespace
{

// The last two fields point at this file's own deferred functions, so a profile user reaches them
// without naming them.
const GameProfile s_profile = {0x369C, 845, 0x3FA8, 96, 0x3FB0, 1, draw_deferred_items, sample_deferred};
// Raised by every vesk_world_draw_deferred call and reset to zero by each sample_deferred.
std::atomic<std::uint32_t> s_deferred_hw{0};
// Set only while this thread's scene hook runs the game's SceneObjects_Draw, so a nested call
// leaves the scale alone.
thread_local bool t_inside_scene = false;

} // namespace

const GameProfile& game_profile()
{
  return s_profile;
}

std::atomic<std::uint32_t>& deferred_hw()
{
  return s_deferred_hw;
}

void draw_deferred_items(std::uint8_t* rdram, xrt_context* ctx, std::uint64_t draw_argument, std::int32_t pass_argument,
                         HookTimer* timer, std::vector<std::uint32_t>* probe)
{
  const std::uint32_t count = xrt::load_u32(rdram, hooks::symbol(GameSymbol::gDeferredItemCount));
  // With no deferred items there is nothing to draw, so the mesh pass is not ended and begun again
  // either.
  if (count == 0)
    return;
  if (probe)
    probe->push_back(0xDEF00000u | (count & 0xFFFFFu));
  const InnerTime inner(timer);
  ctx->r4 = draw_argument;
  hooks::call_game(rdram, ctx, GameSymbol::World_DrawDeferredItems);
  // The 32-bit pass argument is sign-extended into the 64-bit register, as the game's own word
  // would be.
  ctx->r4 = static_cast<gpr>(static_cast<std::int64_t>(pass_argument));
  hooks::call_game(rdram, ctx, GameSymbol::Mesh_PassEnd);
  ctx->r4 = static_cast<gpr>(static_cast<std::int64_t>(pass_argument));
  hooks::call_game(rdram, ctx, GameSymbol::Mesh_PassBegin);
}

void sample_deferred(PoolSample& sample)
{
  // exchange reads and zeroes in one step, so each sample covers only the counts seen since the
  // previous one.
  sample.defer_used = s_deferred_hw.exchange(0);
  sample.defer_cap = 64;
}

} // namespace vesk::dd

extern "C" void vesk_world_draw_deferred(std::uint8_t* rdram, xrt_context*)
{
  using namespace vesk;
  const dd::HookTimer timer;
  dd::raise_max(dd::deferred_hw(), xrt::load_u32(rdram, hooks::symbol(GameSymbol::gDeferredItemCount)));
}

namespace
{

// The scene hook's digest record: "took", "left (scale)" or "left (factor)".
void record_scene(const char* word, float f, float s, float n, bool result)
{
  using namespace vesk;
  char text[96];
  std::snprintf(text, sizeof(text), "%s factor=%.3f restored=%d", word, static_cast<double>(f), 1);
  dd::DigestHash hash;
  hash.add_float(f).add_float(s).add_float(n).add(result ? 1 : 0).add(1);
  dd::digest_record('O', 0, hash.value(), text);
}

} // namespace

extern "C" bool vesk_scene_objects_draw(std::uint8_t* rdram, xrt_context* ctx)
{
  using namespace vesk;
  dd::HookTimer timer;
  const float f = dd::current_factor();
  const bool digest = dd::digest_enabled();
  const std::uint32_t scale_word = hooks::symbol(GameSymbol::gModelDistanceScale);
  // The comparison is written so that a NaN factor also fails. A factor of 1 or below leaves the
  // game's scale as it is. A nested call returns false without a digest record.
  if (!(f > 1.0f) || dd::t_inside_scene)
  {
    if (!dd::t_inside_scene && digest)
      record_scene("left (factor)", f, hooks::load_f32(rdram, scale_word), 0.0f, false);
    return false;
  }
  const float s = hooks::load_f32(rdram, scale_word);
  // Example: f = 2 and s = 1.5 give n = 6, which is the scale times f squared.
  const float n = f * s * f;
  // A scale that is not positive, or a product that overflows, leaves the game's value untouched.
  if (!(s > 0.0f) || !std::isfinite(n))
  {
    if (digest)
      record_scene("left (scale)", f, s, 0.0f, false);
    return false;
  }
  hooks::store_f32(rdram, scale_word, n);
  {
    // Declared before InsideScope, so on exit the flag is cleared first and the original scale is
    // written back after it. Both happen even if the game call unwinds.
    hooks::OnExit restore([&] { hooks::store_f32(rdram, scale_word, s); });
    hooks::InsideScope inside(dd::t_inside_scene);
    const dd::InnerTime inner(&timer);
    hooks::call_game(rdram, ctx, GameSymbol::SceneObjects_Draw);
  }
  if (digest)
    record_scene("took", f, s, n, true);
  return true;
}
