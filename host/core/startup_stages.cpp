/*
 * Records how many nanoseconds passed between a time base and the first mark of each stage, then
 * formats all stages as one line of seconds. The time base is taken while static objects are
 * built. Each slot is an atomic, so any thread may mark a stage, and only the first mark of a
 * stage is kept.
 */
#include "host/core/startup_stages.h"

#include "common/platform.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>

namespace vesk::stages
{

namespace
{

// Taken while static objects are made, before main.
const std::uint64_t s_time_base = platform::monotonic_ns();

constexpr std::array s_names = {"settings", "window", "renderer", "game", "task_submitted", "task_done", "presented"};
static_assert(s_names.size() == static_cast<std::size_t>(Stage::Count));

// Nanoseconds since the time base plus one; 0 while the stage is not reached.
std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(Stage::Count)> s_ends{};

} // namespace

double seconds_since_start()
{
  return static_cast<double>(platform::monotonic_ns() - s_time_base) / 1e9;
}

void mark(Stage stage)
{
  std::uint64_t unset = 0;
  // compare_exchange_strong only succeeds while the slot still holds 0, so the first mark wins.
  // The +1 keeps a mark made at exactly the time base apart from "not reached".
  s_ends[static_cast<std::size_t>(stage)].compare_exchange_strong(unset, platform::monotonic_ns() - s_time_base + 1);
}

std::string line()
{
  std::string text;
  for (std::size_t i = 0; i < s_ends.size(); ++i)
  {
    const std::uint64_t end = s_ends[i].load();
    char value[32] = "-";
    if (end != 0)
      std::snprintf(value, sizeof(value), "%.3f", static_cast<double>(end - 1) / 1e9);
    text += (i == 0 ? "" : " ") + std::string(s_names[i]) + "=" + value;
  }
  return text;
}

void reset()
{
  for (std::atomic<std::uint64_t>& end : s_ends)
    end.store(0);
}

} // namespace vesk::stages
