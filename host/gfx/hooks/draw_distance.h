// The shared draw-distance values the game hooks read and write: the chosen mode and its factor, the
// applied factor and its ceiling, the far-plane scaling, the governor that measures every game display
// list against the pools, its counters and high-water marks, and the hooks' timing totals.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace vesk::dd
{

struct DrawDistanceState
{
  std::mutex mode_lock; // taken before lock, never inside it
  std::string mode = "full";
  std::mutex lock;
  std::atomic<bool> is_full{true};
  std::atomic<float> target{64.0f};
  std::atomic<float> ceiling{64.0f};
  std::atomic<float> in_use{64.0f};
  std::atomic<float> in_use_min{64.0f};
  std::atomic<bool> bigger_buffers{true};
  std::atomic<std::int32_t> show_all{-1};
  std::atomic<float> test_cap{1.0f};
  std::atomic<float> far_scale{1.0f};
  std::atomic<float> game_far{0.0f};
  // Used only inside the frustum hook.
  float last_far_factor = 1.0f;
  float last_scaled_far = 0.0f;
  std::atomic<float> scaled_far{0.0f};
  std::atomic<std::uint64_t> governor_generation{0};
  std::int32_t settle = 0; // under lock
  std::atomic<std::uint64_t> course_starts{0};
  std::array<std::atomic<std::uint32_t>, 4> dlbudget{};
  std::atomic<bool> mode_logged{false};
  std::atomic<std::uint64_t> mode_generation{0}; // moves with every accepted set_mode

  std::atomic<std::uint64_t> scaled_calls{0};
  std::atomic<std::uint64_t> tasks{0};
  std::atomic<std::uint64_t> mtx_capped{0};
  std::atomic<std::uint64_t> backoffs{0};
  std::atomic<std::uint64_t> panics{0};
  std::atomic<std::uint64_t> cuts{0};
  std::atomic<std::uint64_t> cut_items{0};
  std::atomic<std::uint64_t> late_cuts{0};
  std::atomic<std::uint64_t> stale_dropped{0};
  std::atomic<std::uint64_t> settle_dropped{0};

  // High-water marks and the last capacities seen, in the pool sample's order: dl, mtx, vtx, queue,
  // blend, defer, reset (and runs, a mark without a capacity).
  std::array<std::atomic<std::uint32_t>, 8> hw{};
  std::array<std::atomic<std::uint32_t>, 7> cap{};

  std::atomic<std::uint64_t> hook_ns_total{0};
  std::atomic<std::uint64_t> hook_calls{0};
  std::atomic<std::uint64_t> hook_ns_max{0};
  std::atomic<std::uint64_t> task_ns_total{0};
  std::atomic<std::uint64_t> task_ns_max{0};
};

DrawDistanceState& state();

// One game display list's use of the game's pools, filled by the task-end check.
struct PoolSample
{
  std::uint32_t dl_used, dl_cap;
  std::uint32_t mtx_used, mtx_cap;
  std::uint32_t vtx_used, vtx_cap;
  std::uint32_t queue_used, queue_cap;
  std::uint32_t blend_used, blend_cap;
  std::uint32_t defer_used, defer_cap;
  std::uint32_t reset_used, reset_cap;
  std::uint32_t runs;
  bool capped;
};

// Modes "original", "2x" ("far"), "4x" ("max") and "full".
bool is_valid_mode(std::string_view mode);
std::string normalize_mode(std::string_view mode);
float mode_factor(std::string_view normalized);
// False and no change for a spelling outside the mode table.
bool set_mode(std::string_view mode);
std::string mode();
// A count that moves with every accepted set_mode.
std::uint64_t mode_generation();
bool is_full();
bool is_supported();

bool is_valid_buffers(std::string_view buffers);
bool set_buffers(std::string_view buffers);
std::string buffers_name();
bool bigger_buffers();

float target();
float current_factor();
// max(1, min(ceiling, target)).
float far_factor();
bool is_extended();
float ceiling_factor();
// Extra reach allowance of the item pass; 1e30 while the applied factor is at its ceiling.
float extra_factor();
bool show_far_items();
bool show_all_items();

void set_far_scale(float value);
void set_game_far(float value);

void bump_governor_generation();
// Once per course set-up.
void reset_governor();
std::uint64_t generation();
// The command channel's factor: target, ceiling and applied factor at once, a new generation.
void set_factor(float factor);
// Back to 64 for in_use_min, 0 for the high-water marks and the counters.
void reset_statistics();

struct DlBudget
{
  std::uint32_t cap, rest, pass, margin;
};
DlBudget read_dlbudget();
void note_dl_budget(std::uint32_t items_cut, std::uint32_t bytes_before, std::uint32_t buffer_bytes, bool late);

// Measures one graphics task's display list and runs a governor step (the Gfx Thread, for every task).
void on_task(std::uint8_t* rdram, std::uint32_t dl_address, std::uint32_t dl_size);
// One governor step; the caller holds state().lock. sample may be null.
void govern(float load, bool capped, std::uint64_t generation, const PoolSample* sample);
// The largest used / (cap x test_cap) over the sample's seven pairs.
float sample_load(const PoolSample& sample);

// Stores value when it is larger.
void raise_max(std::atomic<std::uint32_t>& stored, std::uint32_t value);

// Hook timing: on while the frame-time recorder records.
bool hook_timing_on();
void add_hook_time(std::uint64_t ns);
void add_task_time(std::uint64_t ns);

// Armed at a hook's entry when timing is on; the time inside the game's own functions is left out.
class HookTimer
{
public:
  HookTimer();
  ~HookTimer();
  HookTimer(const HookTimer&) = delete;
  HookTimer& operator=(const HookTimer&) = delete;

  bool armed() const { return m_start != 0; }
  void add_inner(std::uint64_t ns) { m_inner += ns; }
  // Adds elapsed - inner to the hook totals once; the destructor stops a running timer.
  void stop();

private:
  std::uint64_t m_start = 0;
  std::uint64_t m_inner = 0;
};

// Times the scope into a timer's inner time (the game's function a hook calls).
class InnerTime
{
public:
  explicit InnerTime(HookTimer* timer);
  ~InnerTime();
  InnerTime(const InnerTime&) = delete;
  InnerTime& operator=(const InnerTime&) = delete;

private:
  HookTimer* m_timer;
  std::uint64_t m_start = 0;
};

// Back to the start state: mode "full", buffers "bigger", counters cleared, nothing logged (tests).
void reset_state();

} // namespace vesk::dd
