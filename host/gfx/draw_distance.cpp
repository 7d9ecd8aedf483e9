/*
 * Holds the single draw-distance state shared by the game hooks and derives from it, and from the
 * mode target set in enhancements, the factors the hooks use. Writers that move the ceiling or the
 * applied factor take the state's mutex and finish through bump_locked, which advances the
 * governor generation and sets settle to 3; readers load the atomics without the lock.
 * note_dl_budget and raise_max only touch atomic counters.
 */
#include "host/gfx/draw_distance.h"

#include "common/console.h"
#include "host/core/host_state.h"
#include "host/gfx/enhancements.h"

#include <algorithm>
#include <cstdio>

namespace vesk::dd
{
namespace
{

DrawDistanceState s_state;

// Callers hold s_state.lock; the generation and settle change together with the factors they
// guard.
void bump_locked()
{
  s_state.governor_generation.fetch_add(1);
  s_state.settle = 3;
}

} // namespace

DrawDistanceState& state()
{
  return s_state;
}

void apply_target(float factor)
{
  std::lock_guard lock(s_state.lock);
  s_state.ceiling.store(factor);
  s_state.in_use.store(factor);
  bump_locked();
}

float target()
{
  return far_plane_factor();
}

float current_factor()
{
  return s_state.in_use.load();
}

float far_factor()
{
  // With target 4 and ceiling 2.5 this gives 2.5; with target 1 it gives 1 whatever the ceiling.
  return std::max(1.0f, std::min(s_state.ceiling.load(), target()));
}

bool is_extended()
{
  return target() > 1.0001f;
}

float ceiling_factor()
{
  const float game_far = s_state.game_far.load();
  // With game_far 3000 the bound is 18000 / 3000 = 6; a far plane of 18000 or more gives 1, and
  // before any far plane is stored (0) the bound is 64.
  const float far_bound = game_far > 0.0f ? std::max(18000.0f / game_far, 1.0f) : 64.0f;
  return std::min({target(), s_state.ceiling.load(), far_bound});
}

float extra_factor()
{
  const float in_use = s_state.in_use.load();
  // Within 0.1% of the ceiling the allowance is effectively unlimited; below it, in_use 2.5 under
  // ceiling 4 gives 1.5, and never less than 0.
  if (in_use >= 0.999f * ceiling_factor())
  {
    return 1e30f;
  }
  return std::max(in_use - 1.0f, 0.0f);
}

bool show_far_items()
{
  const std::int32_t show_all = s_state.show_all.load();
  // 0, 1 or 2 from the command channel override; -1 is automatic: only in full mode with the
  // ceiling no more than 0.1% below the target.
  if (show_all >= 0)
  {
    return show_all != 0;
  }
  return is_full() && s_state.ceiling.load() >= 0.999f * target();
}

bool show_all_items()
{
  return s_state.show_all.load() == 2;
}

bool bigger_buffers()
{
  return buffers_name() == "bigger";
}

void set_far_scale(float value)
{
  s_state.far_scale.store(std::max(value, 1.0f));
}

void set_game_far(float value)
{
  s_state.game_far.store(value);
}

void bump_governor_generation()
{
  std::lock_guard lock(s_state.lock);
  bump_locked();
}

void reset_governor()
{
  std::lock_guard lock(s_state.lock);
  // course_starts is what generation() returns, so each course set-up starts a new generation;
  // in_use starts at the target but not below 1.
  s_state.course_starts.fetch_add(1);
  const float t = target();
  s_state.ceiling.store(t);
  s_state.in_use.store(std::max(t, 1.0f));
  bump_locked();
}

std::uint64_t generation()
{
  return s_state.course_starts.load();
}

DlBudget read_dlbudget()
{
  return {s_state.dlbudget[0].load(), s_state.dlbudget[1].load(), s_state.dlbudget[2].load(),
          s_state.dlbudget[3].load()};
}

void note_dl_budget(std::uint32_t items_cut, std::uint32_t bytes_before, std::uint32_t buffer_bytes, bool late)
{
  // fetch_add returns the count before this cut, so verbose logging prints the first 20 cuts and
  // then every 300th, numbered from 1.
  const std::uint64_t n = s_state.cuts.fetch_add(1);
  s_state.cut_items.fetch_add(items_cut);
  if (late)
  {
    s_state.late_cuts.fetch_add(1);
  }
  if (g_host_options.verbose && (n < 20 || n % 300 == 0))
  {
    print_flush("[vesk] draw distance: display list budget: %u extra items left out (%s), %u of %u bytes used before "
                "them (cut %llu)\n",
                items_cut, late ? "LATE: nearer ones, a pass went past its bound" : "the farthest", bytes_before,
                buffer_bytes, static_cast<unsigned long long>(n + 1));
  }
}

void raise_max(std::atomic<std::uint32_t>& stored, std::uint32_t value)
{
  std::uint32_t current = stored.load();
  // A failed compare_exchange_weak reloads current, so the loop ends once the stored value is at
  // least value, whether this thread or another stored it.
  while (value > current && !stored.compare_exchange_weak(current, value))
  {
  }
}

void reset_state()
{
  // The counters (governor_generation, course_starts, cuts and the like) keep their values.
  std::lock_guard lock(s_state.lock);
  s_state.ceiling.store(64.0f);
  s_state.in_use.store(64.0f);
  s_state.in_use_min.store(64.0f);
  s_state.show_all.store(-1);
  s_state.far_scale.store(1.0f);
  s_state.game_far.store(0.0f);
  s_state.last_far_factor = 1.0f;
  s_state.last_scaled_far = 0.0f;
  s_state.scaled_far.store(0.0f);
  s_state.settle = 0;
  for (auto& value : s_state.dlbudget)
  {
    value.store(0);
  }
}

} // namespace vesk::dd
