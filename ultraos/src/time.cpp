/*
 * Keeps a game-visible time base on a replaceable clock and runs the game's timers on their own
 * thread. Callers post add, remove and stop requests through a concurrent queue, and the Timer
 * Thread applies them to its private sorted list. The thread waits until either the soonest
 * deadline or the next request, then posts the timer's message and reschedules periodic timers.
 * All shared state sits in one TimeState behind an atomic pointer, which reset_time swaps for a
 * fresh one after stopping the thread. Counts are derived from nanoseconds since the start via
 * ns_to_count, and get_time subtracts an offset chosen by set_time.
 */
#include "ultraos/time.h"

#include "common/platform.h"
#include "common/refusals.h"
#include "ultraos/mesgqueue.h"
#include "ultraos/src/reset_private.h"
#include "ultraos/threads.h"
#include "xrt/rdram.h"

#include <algorithm>
#include <atomic>
#include <blockingconcurrentqueue.h>
#include <thread>
#include <variant>
#include <vector>

namespace ultraos
{

namespace
{

class HostClock final : public Clock
{
public:
  std::uint64_t now_ns() override { return vesk::platform::monotonic_ns(); }

  void sleep_until(std::uint64_t deadline_ns) override
  {
    const std::uint64_t now = now_ns();
    if (now < deadline_ns)
    {
      // Rounds up to whole milliseconds, so the requested sleep is never shorter than the time
      // left: 1.5 ms left gives (1500000+999999)/1000000 = 2 ms.
      vesk::platform::sleep_ms(static_cast<std::uint32_t>((deadline_ns - now + 999999) / 1000000));
    }
  }

  bool wait_until(std::uint64_t deadline_ns, const std::function<bool(std::int64_t)>& attempt) override
  {
    const std::uint64_t now = now_ns();
    // Makes a single attempt, with the remaining time truncated to microseconds, or 0 once the
    // deadline has passed; the attempt's result says whether it got something before the timeout.
    return attempt(now < deadline_ns ? static_cast<std::int64_t>((deadline_ns - now) / 1000) : 0);
  }
};

HostClock s_host_clock;

// The Timer Thread keeps its own copy of each timer: the game may rewrite the record at any time.
struct ActiveTimer
{
  std::uint64_t value;
  std::uint32_t address;
  std::uint64_t interval;
  std::uint32_t mq;
  std::uint32_t msg;

  bool operator<(const ActiveTimer& other) const
  {
    // Ties on expiry are broken by address, so the order is deterministic and each address is a
    // distinct key.
    return value != other.value ? value < other.value : address < other.address;
  }
};

struct AddTimerAction
{
  ActiveTimer timer;
};

struct RemoveTimerAction
{
  std::uint32_t address;
};

// Ends the Timer Thread (a reset of the module).
struct StopTimerThreadAction
{
};

using TimerAction = std::variant<AddTimerAction, RemoveTimerAction, StopTimerThreadAction>;

// The module's state: the time base, the requests to the Timer Thread and the thread itself.
struct TimeState
{
  std::atomic<Clock*> clock{&s_host_clock};
  // Measured on the host clock at construction; set_clock restarts it on the chosen clock.
  std::atomic<std::uint64_t> start{s_host_clock.now_ns()};
  std::atomic<std::uint64_t> offset{0};
  moodycamel::BlockingConcurrentQueue<TimerAction> requests;
  std::thread timer_thread;
};

// Never destroyed: runtime threads use it until the process ends (a reset leaves the old one to them).
std::atomic<TimeState*>& state_slot()
{
  static std::atomic<TimeState*> s_state{new TimeState};
  return s_state;
}

TimeState& state()
{
  return *state_slot().load();
}

moodycamel::BlockingConcurrentQueue<TimerAction>& timer_requests()
{
  return state().requests;
}

// The active timers, soonest first. Its storage is kept: starting and firing timers allocates nothing once it held
// as many as the game keeps.
using ActiveTimers = std::vector<ActiveTimer>;

void insert_timer(ActiveTimers& active, const ActiveTimer& timer)
{
  // upper_bound puts the new timer after any equal entry and keeps the vector sorted soonest
  // first.
  active.insert(std::upper_bound(active.begin(), active.end(), timer), timer);
}

// Adding a timer that is already active replaces its entry.
void apply_request(ActiveTimers& active, const TimerAction& action)
{
  if (std::holds_alternative<StopTimerThreadAction>(action))
  {
    return;
  }
  const auto* add = std::get_if<AddTimerAction>(&action);
  const std::uint32_t address = add ? add->timer.address : std::get<RemoveTimerAction>(action).address;
  // Erasing by address first keeps at most one entry per timer; removing an unknown address does
  // nothing.
  std::erase_if(active, [address](const ActiveTimer& timer) { return timer.address == address; });
  if (add)
  {
    insert_timer(active, add->timer);
  }
}

void timer_thread_body()
{
  set_native_thread_name("Timer Thread");
  set_native_thread_priority(3);
  ActiveTimers active;
  TimerAction action;
  for (;;)
  {
    if (active.empty())
    {
      timer_requests().wait_dequeue(action);
      if (std::holds_alternative<StopTimerThreadAction>(action))
      {
        return;
      }
      apply_request(active, action);
      continue;
    }

    // The soonest timer is taken out before waiting, so a request that arrives during the wait
    // sees the list without it.
    ActiveTimer timer = *active.begin();
    active.erase(active.begin());
    const std::uint64_t deadline = time_base_start() + count_to_ns(timer.value);
    const std::uint64_t now = clock().now_ns();
    if (deadline > now)
    {
      // A true result means a request arrived before the deadline; false means the wait timed out
      // and the timer is due.
      if (clock().wait_until(deadline,
                             [&](std::int64_t us) { return timer_requests().wait_dequeue_timed(action, us); }))
      {
        if (std::holds_alternative<StopTimerThreadAction>(action))
        {
          return;
        }
        // Reinserted before the request is applied, so a remove or re-add for this same address
        // still finds and replaces it.
        insert_timer(active, timer);
        apply_request(active, action);
        continue;
      }
    }

    // A periodic timer's next expiry counts from the moment it fired.
    const std::uint64_t fired_at = get_count();
    enqueue_external_message(timer.mq, timer.msg, false, EventKind::Timer);
    if (timer.interval != 0)
    {
      // For example, a timer that fires at count 1000 with interval 500 next expires at 1500;
      // lateness is not made up.
      timer.value = timer.interval + fired_at;
      insert_timer(active, timer);
    }
  }
}

} // namespace

void set_clock(Clock* clock)
{
  Clock* chosen = clock ? clock : &s_host_clock;
  state().clock.store(chosen);
  // The new clock's current time becomes the start, so counts begin again at 0 and set_time's
  // offset is cleared.
  state().start.store(chosen->now_ns());
  state().offset.store(0);
}

Clock& clock()
{
  return *state().clock.load();
}

std::uint64_t time_base_start()
{
  return state().start.load();
}

std::uint64_t get_count()
{
  return ns_to_count(clock().now_ns() - time_base_start());
}

std::uint64_t get_time()
{
  return get_count() - state().offset.load();
}

void set_time(std::uint64_t t)
{
  // With count 900 and t 100 the offset is 800, so get_time then returns count minus 800; unsigned
  // wraparound keeps this exact even when t exceeds the count.
  state().offset.store(get_count() - t);
}

std::uint32_t get_speed_multiplier()
{
  return 1;
}

std::int32_t set_timer(std::uint8_t* rdram, std::uint32_t timer, std::uint64_t countdown, std::uint64_t interval,
                       std::uint32_t mq, std::uint32_t msg)
{
  // A zero countdown makes the first expiry come one interval from now.
  const std::uint64_t value = get_count() + (countdown != 0 ? countdown : interval);
  // The record is written for the game to read; the Timer Thread works only on the copy sent in
  // the request.
  xrt::store_host_u64(rdram, timer + os_timer::interval, interval);
  xrt::store_host_u64(rdram, timer + os_timer::value, value);
  xrt::store_u32(rdram, timer + os_timer::mq, mq);
  xrt::store_u32(rdram, timer + os_timer::msg, msg);
  timer_requests().enqueue(AddTimerAction{ActiveTimer{value, timer, interval, mq, msg}});
  return 0;
}

std::int32_t stop_timer(std::uint32_t timer)
{
  timer_requests().enqueue(RemoveTimerAction{timer});
  return 0;
}

void start_timer_thread(std::uint8_t*)
{
  state().timer_thread = vesk::start_thread("Timer Thread", timer_thread_body);
}

void reset_time()
{
  TimeState& s = state();
  // Only joinable once start_timer_thread has run; the stop request makes the thread return so
  // that join completes.
  if (s.timer_thread.joinable())
  {
    s.requests.enqueue(StopTimerThreadAction{});
    s.timer_thread.join();
  }
  // The old state is passed to keep_replaced_record rather than deleted, because other threads may
  // still hold it.
  keep_replaced_record(state_slot().exchange(new TimeState));
}

void sleep_milliseconds(std::uint32_t milliseconds)
{
  vesk::platform::sleep_ms(milliseconds);
}

void sleep_until(std::uint64_t deadline_ns)
{
  clock().sleep_until(deadline_ns);
}

} // namespace ultraos
