#include "ultraos/threads.h"

#include "common/assert.h"
#include "common/platform.h"
#include "common/refusals.h"
#include "ultraos/mesgqueue.h"
#include "ultraos/src/reset_private.h"
#include "ultraos/status.h"
#include "xrt/rdram.h"

#include <algorithm>
#include <atomic>
#include <concurrentqueue.h>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace ultraos
{

namespace
{

thread_local std::uint32_t t_current_thread = 0;
thread_local bool t_is_game_thread = false;
thread_local int t_native_priority = -1;

struct ThreadCleaner
{
  moodycamel::ConcurrentQueue<UltraThreadContext*> queue;
  moodycamel::LightweightSemaphore count{0, 10000};
  std::thread thread;
};

// The module's state.
struct ThreadsState
{
  // Head of the run queue. Only the game thread holding the CPU touches it; hand-over orders the accesses.
  std::uint32_t run_queue_head = 0;
  ThreadCallbacks callbacks;
  std::atomic<ThreadEntryRunner> entry_runner{nullptr};
  // Never destroyed: the cleaner's thread uses it until it ends.
  ThreadCleaner* cleaner = new ThreadCleaner;
  // Host threads not yet handed to the cleaner; stop_game_threads joins them.
  std::mutex live_mutex;
  std::vector<UltraThreadContext*> live;
  std::atomic<bool> stopping{false};
};

ThreadsState& state()
{
  // Never destroyed: runtime threads use it until the process ends.
  static ThreadsState* s_state = new ThreadsState;
  return *s_state;
}

ThreadCleaner& cleaner()
{
  return *state().cleaner;
}

std::uint32_t head_of(std::uint8_t* rdram, std::uint32_t queue)
{
  return queue == run_queue ? state().run_queue_head : xrt::load_u32(rdram, queue);
}

void set_head(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t t)
{
  if (queue == run_queue)
  {
    state().run_queue_head = t;
  }
  else
  {
    xrt::store_u32(rdram, queue, t);
  }
}

std::uint32_t next_of(std::uint8_t* rdram, std::uint32_t t)
{
  return xrt::load_u32(rdram, t + os_thread::next);
}

std::int32_t priority_of(std::uint8_t* rdram, std::uint32_t t)
{
  return xrt::load_s32(rdram, t + os_thread::priority);
}

std::uint32_t queue_of(std::uint8_t* rdram, std::uint32_t t)
{
  return xrt::load_u32(rdram, t + os_thread::queue);
}

std::uint16_t state_of(std::uint8_t* rdram, std::uint32_t t)
{
  return xrt::load_u16(rdram, t + os_thread::state);
}

UltraThreadContext* context_of(std::uint8_t* rdram, std::uint32_t t)
{
  return reinterpret_cast<UltraThreadContext*>(xrt::load_host_u64(rdram, t + os_thread::context));
}

void set_context(std::uint8_t* rdram, std::uint32_t t, UltraThreadContext* context)
{
  xrt::store_host_u64(rdram, t + os_thread::context, reinterpret_cast<std::uint64_t>(context));
}

std::uint32_t self_or(std::uint32_t t)
{
  return t == 0 ? t_current_thread : t;
}

void hand_to_cleaner(UltraThreadContext* context)
{
  cleaner().queue.enqueue(context);
  cleaner().count.signal();
}

// Hands the ended thread to the cleaner unless stop_game_threads has taken it (and joins it). Under the
// lock: once the stop has seen the list empty, every thread it did not take is in the cleaner's queue.
void hand_on_ended(UltraThreadContext* context)
{
  ThreadsState& s = state();
  std::lock_guard lock(s.live_mutex);
  const auto it = std::find(s.live.begin(), s.live.end(), context);
  if (it != s.live.end())
  {
    s.live.erase(it);
    hand_to_cleaner(context);
  }
}

// The thread still runs its game thread: not destroyed, and the run is not stopping.
bool still_runs(std::uint8_t* rdram, std::uint32_t t, UltraThreadContext* context)
{
  return !state().stopping.load() && context_of(rdram, t) == context;
}

void join_and_delete(UltraThreadContext* context)
{
  context->host_thread.join();
  delete context;
}

void game_thread_body(std::uint8_t* rdram, std::uint32_t t, std::uint32_t entry, std::uint32_t arg,
                      UltraThreadContext* context)
{
  t_current_thread = t;
  t_is_game_thread = true;
  set_native_thread_name(thread_name(rdram, t));
  set_native_thread_priority(2);
  context->initialized.signal();

  try
  {
    wait_for_resumed(rdram, context);
  }
  catch (const thread_terminated&)
  {
  }

  if (still_runs(rdram, t, context))
  {
    try
    {
      state().entry_runner.load()(rdram, entry, xrt::load_u32(rdram, t + os_thread::stack), arg);
    }
    catch (const thread_terminated&)
    {
    }
  }

  // A thread that ended by itself still holds the CPU and hands it on; a destroyed or stopped one does not.
  if (still_runs(rdram, t, context))
  {
    set_context(rdram, t, nullptr);
    run_next_thread(rdram);
  }
  hand_on_ended(context);
}

} // namespace

void set_thread_callbacks(const ThreadCallbacks& callbacks)
{
  state().callbacks = callbacks;
}

void run_idle_callback(std::uint8_t* rdram)
{
  if (state().callbacks.idle)
  {
    state().callbacks.idle(rdram);
  }
}

std::uint32_t current_game_thread()
{
  return t_current_thread;
}

void reset_threads()
{
  // The cleaner's thread must have been joined (join_thread_cleaner); an old record is left to the threads
  // of an earlier run that may still hold it.
  ThreadsState& s = state();
  VESK_ASSERT(!s.cleaner->thread.joinable());
  {
    std::lock_guard lock(s.live_mutex);
    VESK_ASSERT(s.live.empty());
  }
  s.stopping.store(false);
  s.run_queue_head = 0;
  s.callbacks = {};
  s.entry_runner.store(nullptr);
  keep_replaced_record(s.cleaner);
  s.cleaner = new ThreadCleaner;
}

void set_thread_entry_runner(ThreadEntryRunner runner)
{
  state().entry_runner.store(runner);
}

bool is_game_thread()
{
  return t_is_game_thread;
}

void set_is_game_thread(bool on)
{
  t_is_game_thread = on;
}

void thread_queue_insert(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t t)
{
  const std::int32_t priority = priority_of(rdram, t);
  std::uint32_t previous = 0;
  std::uint32_t current = head_of(rdram, queue);
  while (current != 0 && priority_of(rdram, current) > priority)
  {
    previous = current;
    current = next_of(rdram, current);
  }
  xrt::store_u32(rdram, t + os_thread::next, current);
  if (previous == 0)
  {
    set_head(rdram, queue, t);
  }
  else
  {
    xrt::store_u32(rdram, previous + os_thread::next, t);
  }
  xrt::store_u32(rdram, t + os_thread::queue, queue);
}

std::uint32_t thread_queue_pop(std::uint8_t* rdram, std::uint32_t queue)
{
  const std::uint32_t head = head_of(rdram, queue);
  set_head(rdram, queue, next_of(rdram, head));
  xrt::store_u32(rdram, head + os_thread::queue, 0);
  return head;
}

void thread_queue_remove(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t t)
{
  if (queue == 0)
  {
    return;
  }
  std::uint32_t previous = 0;
  std::uint32_t current = head_of(rdram, queue);
  while (current != 0 && current != t)
  {
    previous = current;
    current = next_of(rdram, current);
  }
  if (current == 0)
  {
    return;
  }
  if (previous == 0)
  {
    set_head(rdram, queue, next_of(rdram, t));
  }
  else
  {
    xrt::store_u32(rdram, previous + os_thread::next, next_of(rdram, t));
  }
}

bool thread_queue_empty(std::uint8_t* rdram, std::uint32_t queue)
{
  return head_of(rdram, queue) == 0;
}

std::uint32_t thread_queue_peek(std::uint8_t* rdram, std::uint32_t queue)
{
  return head_of(rdram, queue);
}

void create_thread(std::uint8_t* rdram, std::uint32_t t, std::int32_t id, std::uint32_t entry, std::uint32_t arg,
                   std::uint32_t stack_top, std::int32_t priority)
{
  xrt::store_u32(rdram, t + os_thread::next, 0);
  xrt::store_u32(rdram, t + os_thread::queue, 0);
  xrt::store_u32(rdram, t + os_thread::priority, static_cast<std::uint32_t>(priority));
  xrt::store_u32(rdram, t + os_thread::id, static_cast<std::uint32_t>(id));
  xrt::store_u16(rdram, t + os_thread::state, 0);
  xrt::store_u32(rdram, t + os_thread::stack, stack_top - 16);

  auto* context = new UltraThreadContext;
  set_context(rdram, t, context);
  {
    // Listed before it starts, so that its end always finds itself.
    std::lock_guard lock(state().live_mutex);
    state().live.push_back(context);
    context->host_thread =
        vesk::start_thread(thread_name(rdram, t).c_str(), game_thread_body, rdram, t, entry, arg, context);
  }
  context->initialized.wait();
}

void start_thread(std::uint8_t* rdram, std::uint32_t t)
{
  if (t_current_thread != 0)
  {
    schedule_thread(rdram, t);
    check_running_queue(rdram);
    return;
  }
  // The boot code is not a game thread: the started thread runs at once beside it.
  xrt::store_u16(rdram, t + os_thread::state, 1);
  resume_thread(rdram, t);
}

void stop_thread(std::uint8_t* rdram, std::uint32_t t)
{
  if (t == 0 || t == t_current_thread)
  {
    yield_self(rdram);
  }
}

void destroy_thread(std::uint8_t* rdram, std::uint32_t t)
{
  t = self_or(t);
  if (t == t_current_thread)
  {
    throw thread_terminated();
  }
  if (state_of(rdram, t) != 0)
  {
    thread_queue_remove(rdram, queue_of(rdram, t), t);
  }
  UltraThreadContext* context = context_of(rdram, t);
  if (context == nullptr)
  {
    return;
  }
  set_context(rdram, t, nullptr);
  context->running.signal();
}

void set_thread_priority(std::uint8_t* rdram, std::uint32_t t, std::int32_t priority)
{
  t = self_or(t);
  if (priority == priority_of(rdram, t))
  {
    return;
  }
  xrt::store_u32(rdram, t + os_thread::priority, static_cast<std::uint32_t>(priority));
  const std::uint32_t queue = queue_of(rdram, t);
  if (t != t_current_thread && state_of(rdram, t) != 0 && queue != 0)
  {
    thread_queue_remove(rdram, queue, t);
    thread_queue_insert(rdram, queue, t);
  }
  check_running_queue(rdram);
}

std::int32_t get_thread_priority(std::uint8_t* rdram, std::uint32_t t)
{
  return priority_of(rdram, self_or(t));
}

std::int32_t get_thread_id(std::uint8_t* rdram, std::uint32_t t)
{
  return xrt::load_s32(rdram, self_or(t) + os_thread::id);
}

void yield_self(std::uint8_t* rdram)
{
  VESK_DEBUG_ASSERT(t_is_game_thread);
  UltraThreadContext* own = context_of(rdram, t_current_thread);
  run_next_thread(rdram);
  wait_for_resumed(rdram, own);
}

void run_next_thread(std::uint8_t* rdram)
{
  if (thread_queue_empty(rdram, run_queue))
  {
    throw std::runtime_error("No threads left to run!\n");
  }
  resume_thread(rdram, thread_queue_pop(rdram, run_queue));
}

void swap_to_thread(std::uint8_t* rdram, std::uint32_t t)
{
  // Only the game thread that holds the CPU hands it on.
  VESK_DEBUG_ASSERT(t_is_game_thread);
  UltraThreadContext* own = context_of(rdram, t_current_thread);
  resume_thread(rdram, t);
  wait_for_resumed(rdram, own);
}

void resume_thread(std::uint8_t* rdram, std::uint32_t t)
{
  context_of(rdram, t)->running.signal();
}

void wait_for_resumed(std::uint8_t* rdram, UltraThreadContext* context)
{
  context->running.wait();
  end_if_stopping();
  if (context_of(rdram, t_current_thread) != context)
  {
    destroy_thread(rdram, 0);
  }
}

void schedule_thread(std::uint8_t* rdram, std::uint32_t t)
{
  thread_queue_insert(rdram, run_queue, t);
  xrt::store_u16(rdram, t + os_thread::state, 1);
}

void swap_to_queue_head(std::uint8_t* rdram, std::uint32_t head)
{
  schedule_thread(rdram, t_current_thread);
  swap_to_thread(rdram, head);
}

void check_running_queue(std::uint8_t* rdram)
{
  // The boot code has no thread record and is never preempted.
  if (t_current_thread == 0 || thread_queue_empty(rdram, run_queue))
  {
    return;
  }
  if (priority_of(rdram, thread_queue_peek(rdram, run_queue)) > priority_of(rdram, t_current_thread))
  {
    swap_to_queue_head(rdram, thread_queue_pop(rdram, run_queue));
  }
}

std::string thread_name(std::uint8_t* rdram, std::uint32_t t)
{
  if (state().callbacks.get_game_thread_name)
  {
    return state().callbacks.get_game_thread_name(rdram, t);
  }
  return "Game Thread " + std::to_string(xrt::load_s32(rdram, t + os_thread::id));
}

void set_native_thread_name(const std::string& name)
{
  vesk::platform::set_thread_name(name);
}

void set_native_thread_priority(int level)
{
  if (level < 0 || level > 4)
  {
    throw std::runtime_error("Invalid thread priority!");
  }
  t_native_priority = level;
}

int native_thread_priority()
{
  return t_native_priority;
}

void start_thread_cleaner()
{
  cleaner().thread = vesk::start_thread("Thread Cleaner",
                                        []
                                        {
                                          ThreadCleaner& self = cleaner();
                                          while (!exit_requested())
                                          {
                                            if (self.count.wait(10000))
                                            {
                                              UltraThreadContext* context = nullptr;
                                              while (!self.queue.try_dequeue(context))
                                              {
                                              }
                                              join_and_delete(context);
                                            }
                                          }
                                        });
}

void join_thread_cleaner()
{
  ThreadCleaner& self = cleaner();
  if (self.thread.joinable())
  {
    self.thread.join();
  }
  // Threads that ended after the cleaner's last round.
  while (self.count.tryWait())
  {
    UltraThreadContext* context = nullptr;
    while (!self.queue.try_dequeue(context))
    {
    }
    join_and_delete(context);
  }
}

void end_if_stopping()
{
  if (state().stopping.load())
  {
    throw thread_terminated();
  }
}

void stop_game_threads()
{
  ThreadsState& s = state();
  s.stopping.store(true);
  // A thread may start another before it sees the flag: rounds until none is left.
  for (;;)
  {
    std::vector<UltraThreadContext*> taken;
    {
      std::lock_guard lock(s.live_mutex);
      taken.swap(s.live);
    }
    if (taken.empty())
    {
      return;
    }
    for (UltraThreadContext* context : taken)
    {
      // A parked thread wakes and ends; one holding the CPU ends at its next wait, and when that wait is for
      // an external message, the empty message wakes it.
      context->running.signal();
      wake_external_waiter();
    }
    std::for_each(taken.begin(), taken.end(), join_and_delete);
  }
}

} // namespace ultraos
