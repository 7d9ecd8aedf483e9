/*
 * Holds the single DrawDistanceState and every operation on it. The mode sets a target factor;
 * set_mode, set_factor and reset_governor write target, ceiling and applied factor under lock and
 * start a new governor generation, which also holds off the next three steps. on_task runs for
 * every graphics task: it notes the generation before measuring, updates the high-water marks and
 * capacities, and when the target exceeds 1 turns the sample into a load for govern. govern then
 * halves, cuts by 20% or grows by 15% the applied factor. The timing helpers add up hook and task
 * times while the frame-time recorder runs.
 */
#include "host/gfx/hooks/draw_distance.h"

#include "common/console.h"
#include "common/platform.h"
#include "host/core/frame_time.h"
#include "host/core/host_state.h"
#include "host/gfx/hooks/dl_measure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vesk::dd
{
namespace
{

DrawDistanceState s_state;

// The new generation makes steps measured before it stale, and settle then discards the next three
// fresh steps; settle is a plain int, hence the lock.
void bump_locked()
{
  s_state.governor_generation.fetch_add(1);
  s_state.settle = 3;
}

// Target, ceiling and applied factor at once; the caller holds the lock.
void store_factor_locked(float factor)
{
  s_state.target.store(factor);
  s_state.ceiling.store(factor);
  s_state.in_use.store(factor);
  bump_locked();
}

void raise_max64(std::atomic<std::uint64_t>& stored, std::uint64_t value)
{
  // compare_exchange_weak reloads current on failure, so the loop ends once the stored value is at
  // least value.
  std::uint64_t current = stored.load();
  while (value > current && !stored.compare_exchange_weak(current, value))
  {
  }
}

} // namespace

DrawDistanceState& state()
{
  return s_state;
}

bool is_valid_mode(std::string_view mode)
{
  return mode == "original" || mode == "2x" || mode == "4x" || mode == "full" || mode == "far" || mode == "max";
}

std::string normalize_mode(std::string_view mode)
{
  if (mode == "far")
    return "2x";
  if (mode == "max")
    return "4x";
  return std::string(mode);
}

float mode_factor(std::string_view normalized)
{
  if (normalized == "2x")
    return 2.0f;
  if (normalized == "4x")
    return 4.0f;
  // "original" and every other string give 1.
  return normalized == "full" ? 64.0f : 1.0f;
}

bool set_mode(std::string_view requested)
{
  if (!is_valid_mode(requested))
    return false;
  // The spelling is validated before normalizing, so aliases are accepted but stored as "2x" or
  // "4x".
  const std::string mode = normalize_mode(requested);
  {
    std::lock_guard lock(s_state.mode_lock);
    s_state.mode = mode;
  }
  s_state.mode_generation.fetch_add(1);
  const float factor = mode_factor(mode);
  {
    std::lock_guard lock(s_state.lock);
    s_state.is_full.store(mode == "full");
    store_factor_locked(factor);
  }
  // Starting in "original" prints nothing; once any message is printed, every later change prints,
  // including a return to "original".
  if (factor > 1.0f || s_state.mode_logged.load())
  {
    s_state.mode_logged.store(true);
    print_flush("[vesk] draw distance: %s (far plane x%.1f%s)\n", mode.c_str(), factor, "");
  }
  return true;
}

std::uint64_t mode_generation()
{
  return s_state.mode_generation.load();
}

std::string mode()
{
  std::lock_guard lock(s_state.mode_lock);
  return s_state.mode;
}

bool is_full()
{
  return s_state.is_full.load();
}

bool is_supported()
{
  return true;
}

bool is_valid_buffers(std::string_view buffers)
{
  return buffers == "original" || buffers == "bigger";
}

bool set_buffers(std::string_view buffers)
{
  if (!is_valid_buffers(buffers))
    return false;
  s_state.bigger_buffers.store(buffers == "bigger");
  return true;
}

std::string buffers_name()
{
  return s_state.bigger_buffers.load() ? "bigger" : "original";
}

bool bigger_buffers()
{
  return s_state.bigger_buffers.load();
}

float target()
{
  return s_state.target.load();
}

float current_factor()
{
  return s_state.in_use.load();
}

float far_factor()
{
  // Ceiling 3 with target 4 gives 3; a ceiling of 0.5 gives 1.
  return std::max(1.0f, std::min(s_state.ceiling.load(), target()));
}

bool is_extended()
{
  return target() > 1.0001f;
}

float ceiling_factor()
{
  const float game_far = s_state.game_far.load();
  // With game_far 6000 the bound is 3; an unknown far plane (0) allows 64.
  const float far_bound = game_far > 0.0f ? std::max(18000.0f / game_far, 1.0f) : 64.0f;
  return std::min({target(), s_state.ceiling.load(), far_bound});
}

float extra_factor()
{
  const float in_use = s_state.in_use.load();
  // Within 0.1% of the ceiling the allowance is 1e30; otherwise an applied factor of 2.5 gives
  // 1.5.
  if (in_use >= 0.999f * ceiling_factor())
    return 1e30f;
  return std::max(in_use - 1.0f, 0.0f);
}

bool show_far_items()
{
  const std::int32_t show_all = s_state.show_all.load();
  // A value of 0 or more overrides the rule: 0 hides and 1 or 2 show; -1 shows only in "full"
  // while the ceiling has not backed off below the target.
  if (show_all >= 0)
    return show_all != 0;
  return is_full() && s_state.ceiling.load() >= 0.999f * target();
}

bool show_all_items()
{
  return s_state.show_all.load() == 2;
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
  s_state.course_starts.fetch_add(1);
  const float t = target();
  s_state.ceiling.store(t);
  // The applied factor starts at least at 1 even when the target is below 1.
  s_state.in_use.store(std::max(t, 1.0f));
  bump_locked();
}

std::uint64_t generation()
{
  return s_state.course_starts.load();
}

void set_factor(float factor)
{
  std::lock_guard lock(s_state.lock);
  store_factor_locked(factor);
}

void reset_statistics()
{
  // 64 is the largest factor, so the first lower applied factor replaces it.
  s_state.in_use_min.store(64.0f);
  for (auto& mark : s_state.hw)
    mark.store(0);
  for (std::atomic<std::uint64_t>* counter :
       {&s_state.tasks, &s_state.backoffs, &s_state.panics, &s_state.scaled_calls, &s_state.mtx_capped, &s_state.cuts,
        &s_state.cut_items, &s_state.late_cuts, &s_state.stale_dropped, &s_state.settle_dropped})
    counter->store(0);
}

DlBudget read_dlbudget()
{
  return {s_state.dlbudget[0].load(), s_state.dlbudget[1].load(), s_state.dlbudget[2].load(),
          s_state.dlbudget[3].load()};
}

void note_dl_budget(std::uint32_t items_cut, std::uint32_t bytes_before, std::uint32_t buffer_bytes, bool late)
{
  // n is the count before this cut; verbose output logs the first 20 cuts and every 300th,
  // numbered n + 1.
  const std::uint64_t n = s_state.cuts.fetch_add(1);
  s_state.cut_items.fetch_add(items_cut);
  if (late)
    s_state.late_cuts.fetch_add(1);
  if (g_host_options.verbose && (n < 20 || n % 300 == 0))
  {
    print_flush("[vesk] draw distance: display list budget: %u extra items left out (%s), %u of %u bytes used before "
                "them (cut %llu)\n",
                items_cut, late ? "LATE: nearer ones, a pass went past its bound" : "the farthest", bytes_before,
                buffer_bytes, static_cast<unsigned long long>(n + 1));
  }
}

float sample_load(const PoolSample& s)
{
  const float test_cap = s_state.test_cap.load();
  const std::uint32_t pairs[7][2] = {
      {s.dl_used, s.dl_cap},       {s.mtx_used, s.mtx_cap},     {s.vtx_used, s.vtx_cap},    {s.queue_used, s.queue_cap},
      {s.blend_used, s.blend_cap}, {s.defer_used, s.defer_cap}, {s.reset_used, s.reset_cap}};
  float load = 0.0f;
  for (const auto& [used, cap] : pairs)
  {
    // Pairs with capacity 0 are skipped; dl 6000 of 8000 is 0.75, and a test_cap of 0.5 makes a
    // half-full pool read as 1.
    if (cap != 0)
      load = std::max(load, static_cast<float>(used) / (static_cast<float>(cap) * test_cap));
  }
  return load;
}

void on_task(std::uint8_t* rdram, std::uint32_t dl_address, std::uint32_t dl_size)
{
  const std::uint64_t start = hook_timing_on() ? platform::monotonic_ns() : 0;
  // Read before measuring, so a mode or factor change during the measurement makes govern drop the
  // step.
  const std::uint64_t g0 = s_state.governor_generation.load();
  PoolSample sample{};
  if (check_dl_overrun(rdram, dl_address, dl_size, sample))
  {
    s_state.tasks.fetch_add(1);
    const std::uint32_t used[8] = {sample.dl_used,    sample.mtx_used,   sample.vtx_used,   sample.queue_used,
                                   sample.blend_used, sample.defer_used, sample.reset_used, sample.runs};
    const std::uint32_t caps[7] = {sample.dl_cap,    sample.mtx_cap,   sample.vtx_cap,  sample.queue_cap,
                                   sample.blend_cap, sample.defer_cap, sample.reset_cap};
    // Index i matches the order of hw and cap; runs is the eighth mark and has no capacity.
    for (std::size_t i = 0; i < 8; ++i)
      raise_max(s_state.hw[i], used[i]);
    for (std::size_t i = 0; i < 7; ++i)
      s_state.cap[i].store(caps[i]);
    // Counts any capped sample, whether the matrix or the vertex pool hit its capacity.
    if (sample.capped)
      s_state.mtx_capped.fetch_add(1);
    // The marks and caps are updated even in "original"; the governor runs only when the target
    // exceeds 1.
    if (is_extended())
    {
      const float load = sample_load(sample);
      std::lock_guard lock(s_state.lock);
      govern(load, sample.capped, g0, &sample);
    }
  }
  if (start != 0)
    add_task_time(platform::monotonic_ns() - start);
}

void govern(float load, bool capped, std::uint64_t generation, const PoolSample* sample)
{
  if (generation != s_state.governor_generation.load())
  {
    s_state.stale_dropped.fetch_add(1);
    return;
  }
  if (s_state.settle > 0)
  {
    --s_state.settle;
    s_state.settle_dropped.fetch_add(1);
    return;
  }
  const float cur = s_state.in_use.load();
  // Cuts start from the smaller of far_scale and the applied factor: with far_scale 1 a panic at 4
  // drops straight to 1, while far_scale 8 gives 2.
  const float base = std::min(s_state.far_scale.load(), cur);
  float next = cur;
  if (load >= 0.95f || capped)
  {
    if (cur > 1.0f)
      s_state.panics.fetch_add(1);
    next = std::max(base * 0.5f, 1.0f);
    // The ceiling rises again only through store_factor_locked or reset_governor, so after a cut
    // the growth below stops at the lowered ceiling.
    s_state.ceiling.store(next);
  }
  else if (load >= 0.85f)
  {
    next = std::max(base * 0.8f, 1.0f);
    s_state.ceiling.store(next);
    s_state.backoffs.fetch_add(1);
  }
  else if (load < 0.7f)
  {
    const float c = ceiling_factor();
    if (c > cur)
      next = std::min(std::max(cur, 1.0f) * 1.15f, c);
  }
  // Only decreases are logged.
  if (g_host_options.verbose && sample && next < cur - 0.001f)
  {
    const PoolSample& s = *sample;
    print_flush(
        "[vesk] draw distance: governor %.2f -> %.2f (load %.0f %%): dl %u/%u mtx %u/%u%s vtx %u/%u queue %u/%u "
        "blend %u/%u defer %u/%u reset %u/%u runs %u\n",
        cur, next, load * 100.0f, s.dl_used, s.dl_cap, s.mtx_used, s.mtx_cap, s.capped ? " (capped)" : "", s.vtx_used,
        s.vtx_cap, s.queue_used, s.queue_cap, s.blend_used, s.blend_cap, s.defer_used, s.defer_cap, s.reset_used,
        s.reset_cap, s.runs);
  }
  s_state.in_use.store(next);
  if (s_state.in_use_min.load() > next)
    s_state.in_use_min.store(next);
}

void raise_max(std::atomic<std::uint32_t>& stored, std::uint32_t value)
{
  std::uint32_t current = stored.load();
  while (value > current && !stored.compare_exchange_weak(current, value))
  {
  }
}

bool hook_timing_on()
{
  return ftime::is_running();
}

void add_hook_time(std::uint64_t ns)
{
  s_state.hook_ns_total.fetch_add(ns);
  s_state.hook_calls.fetch_add(1);
  raise_max64(s_state.hook_ns_max, ns);
}

void add_task_time(std::uint64_t ns)
{
  s_state.task_ns_total.fetch_add(ns);
  raise_max64(s_state.task_ns_max, ns);
}

HookTimer::HookTimer()
{
  if (hook_timing_on())
    m_start = platform::monotonic_ns();
}

HookTimer::~HookTimer()
{
  stop();
}

void HookTimer::stop()
{
  // A zero start means the timer was never armed or is already stopped, so the destructor after an
  // explicit stop adds nothing.
  if (m_start == 0)
    return;
  const std::uint64_t elapsed = platform::monotonic_ns() - m_start;
  // Inner time larger than elapsed clamps to 0.
  add_hook_time(elapsed > m_inner ? elapsed - m_inner : 0);
  m_start = 0;
}

// Attaches only to an armed timer; otherwise the scope does nothing.
InnerTime::InnerTime(HookTimer* timer) : m_timer(timer && timer->armed() ? timer : nullptr)
{
  if (m_timer)
    m_start = platform::monotonic_ns();
}

InnerTime::~InnerTime()
{
  if (m_timer)
    m_timer->add_inner(platform::monotonic_ns() - m_start);
}

void reset_state()
{
  {
    std::lock_guard lock(s_state.mode_lock);
    s_state.mode = "full";
  }
  // mode_lock is released before lock is taken, as the two are never nested.
  std::lock_guard lock(s_state.lock);
  s_state.is_full.store(true);
  s_state.target.store(64.0f);
  s_state.ceiling.store(64.0f);
  s_state.in_use.store(64.0f);
  s_state.bigger_buffers.store(true);
  s_state.show_all.store(-1);
  s_state.test_cap.store(1.0f);
  s_state.far_scale.store(1.0f);
  s_state.game_far.store(0.0f);
  s_state.last_far_factor = 1.0f;
  s_state.last_scaled_far = 0.0f;
  s_state.scaled_far.store(0.0f);
  s_state.settle = 0;
  s_state.mode_logged.store(false);
  for (auto& value : s_state.dlbudget)
    value.store(0);
  for (auto& value : s_state.cap)
    value.store(0);
  reset_statistics();
  // The timing totals are cleared only here, not by reset_statistics.
  for (std::atomic<std::uint64_t>* total : {&s_state.hook_ns_total, &s_state.hook_calls, &s_state.hook_ns_max,
                                            &s_state.task_ns_total, &s_state.task_ns_max})
    total->store(0);
}

} // namespace vesk::dd
