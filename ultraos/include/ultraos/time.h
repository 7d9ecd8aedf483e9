// The emulated CPU count (46.875 MHz) and libultra timers, both counted from the runtime's time base.
#pragma once

#include <cstdint>
#include <functional>

namespace ultraos
{

// Time source of the runtime. The host's monotonic clock by default; tests inject their own.
class Clock
{
public:
  virtual ~Clock() = default;
  virtual std::uint64_t now_ns() = 0;
  // Returns once now_ns() has reached the deadline.
  virtual void sleep_until(std::uint64_t deadline_ns) = 0;
  // Waits until now_ns() reaches the deadline at most for `attempt` to succeed; attempt(us) tries once,
  // blocking for at most us microseconds of real time. Returns whether an attempt succeeded.
  virtual bool wait_until(std::uint64_t deadline_ns, const std::function<bool(std::int64_t)>& attempt) = 0;
};

// Replaces the time source (null: the host clock) and restarts the time base at its present time.
void set_clock(Clock* clock);
Clock& clock();
// Time base start in the clock's nanoseconds.
std::uint64_t time_base_start();

constexpr std::uint64_t ns_to_count(std::uint64_t ns)
{
  return (ns / 1000) * 46875 / 1000;
}
constexpr std::uint64_t count_to_ns(std::uint64_t count)
{
  return (count * 1000) / 46875 * 1000;
}

std::uint64_t get_count();
std::uint64_t get_time();
void set_time(std::uint64_t t);
std::uint32_t get_speed_multiplier();

// Fields of the game's OSTimer record that the runtime writes (game-view offsets).
namespace os_timer
{
constexpr std::uint32_t interval = 0x08; // host u64
constexpr std::uint32_t value = 0x10;    // host u64
constexpr std::uint32_t mq = 0x18;
constexpr std::uint32_t msg = 0x1C;
} // namespace os_timer

std::int32_t set_timer(std::uint8_t* rdram, std::uint32_t timer, std::uint64_t countdown, std::uint64_t interval,
                       std::uint32_t mq, std::uint32_t msg);
std::int32_t stop_timer(std::uint32_t timer);
void start_timer_thread(std::uint8_t* rdram);

// Host sleep, always on the host clock (the main loop).
void sleep_milliseconds(std::uint32_t milliseconds);
// Sleeps on the runtime clock until the deadline (the VI Thread).
void sleep_until(std::uint64_t deadline_ns);

} // namespace ultraos
