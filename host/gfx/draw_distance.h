// The shared draw-distance values the game hooks read and write: the applied factor and its ceiling,
// the far-plane scaling, the governor generation and the display-list budget counters.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace vesk::dd
{

struct DrawDistanceState
{
  std::mutex lock;
  std::atomic<float> ceiling{64.0f};
  std::atomic<float> in_use{64.0f};
  std::atomic<float> in_use_min{64.0f};
  std::atomic<std::int32_t> show_all{-1};
  std::atomic<float> far_scale{1.0f};
  std::atomic<float> game_far{0.0f};
  // Used only inside the frustum hook.
  float last_far_factor = 1.0f;
  float last_scaled_far = 0.0f;
  std::atomic<float> scaled_far{0.0f};
  std::atomic<std::uint64_t> governor_generation{0};
  std::int32_t settle = 0;
  std::atomic<std::uint64_t> course_starts{0};
  std::array<std::atomic<std::uint32_t>, 4> dlbudget{};
  std::atomic<std::uint64_t> scaled_calls{0};
  std::atomic<std::uint64_t> cuts{0};
  std::atomic<std::uint64_t> cut_items{0};
  std::atomic<std::uint64_t> late_cuts{0};
};

DrawDistanceState& state();

// A new target factor (mode change): ceiling and applied factor follow it, earlier samples go stale.
void apply_target(float factor);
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
bool bigger_buffers();

void set_far_scale(float value);
void set_game_far(float value);

void bump_governor_generation();
// Once per course set-up.
void reset_governor();
std::uint64_t generation();

struct DlBudget
{
  std::uint32_t cap, rest, pass, margin;
};
DlBudget read_dlbudget();
void note_dl_budget(std::uint32_t items_cut, std::uint32_t bytes_before, std::uint32_t buffer_bytes, bool late);

// Stores value when it is larger.
void raise_max(std::atomic<std::uint32_t>& stored, std::uint32_t value);

// Back to the start state (tests).
void reset_state();

} // namespace vesk::dd
