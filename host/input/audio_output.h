// The audio output as the game's AI status query sees it: frames still waiting to be played, drained
// by a virtual clock at the current rate while no output device is open, and the FIFO-full answer.
#pragma once

#include "xrt/recomp.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace vesk::audio
{

// Counters kept for the life of the process.
struct Counters
{
  std::atomic<std::uint64_t> queued{0};
  std::atomic<std::uint64_t> fifo_full{0};
  std::atomic<std::uint64_t> underruns{0};
  std::atomic<std::uint64_t> starved_frames{0};
};

// Audio state, guarded by mutex.
struct AudioState
{
  std::mutex mutex;
  std::uint32_t current_frequency = 0;
  double virtual_queue = 0.0;
  std::int64_t virtual_clock = 0;
  // Monotonic nanoseconds; tests put their own clock here.
  std::uint64_t (*clock)() = nullptr;
};

AudioState& state();
Counters& counters();
// True once the game queued its first buffer; underruns count only from then on.
std::atomic<bool>& started();

// Rate used when the game has not set one yet.
constexpr std::uint32_t default_rate = 22050;
constexpr std::uint32_t ai_status_fifo_full = 0x80000000u;

// Drains the virtual queue by the time since the last advance; state().mutex held.
void advance_virtual_clock();
// Frames still waiting; also stored in the queued counter.
std::uint64_t frames_queued();

// Back to the start state with the system clock (tests).
void reset();

} // namespace vesk::audio

extern "C" void vesk_ai_get_status(std::uint8_t* rdram, xrt_context* ctx);
