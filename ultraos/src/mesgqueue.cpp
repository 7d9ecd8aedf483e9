#include "ultraos/mesgqueue.h"

#include "common/platform.h"
#include "ultraos/src/reset_private.h"
#include "ultraos/threads.h"
#include "xrt/rdram.h"
#include "xrt/recomp.h"

#include <atomic>
#include <blockingconcurrentqueue.h>
#include <vector>

namespace ultraos
{

namespace
{

// The module's state: the messages from non-game threads and which kinds go back in the queue when full.
struct MesgqueueState
{
  moodycamel::BlockingConcurrentQueue<QueuedMessage> external;
  std::atomic<std::uint32_t> requeue_mask{0};
};

// Never destroyed: runtime threads use it until the process ends (a reset leaves the old one to them).
std::atomic<MesgqueueState*>& state_slot()
{
  static std::atomic<MesgqueueState*> s_state{new MesgqueueState};
  return s_state;
}

moodycamel::BlockingConcurrentQueue<QueuedMessage>& external_queue()
{
  return state_slot().load()->external;
}

std::int32_t field(std::uint8_t* rdram, std::uint32_t mq, std::uint32_t offset)
{
  return xrt::load_s32(rdram, mq + offset);
}

void set_field(std::uint8_t* rdram, std::uint32_t mq, std::uint32_t offset, std::int32_t value)
{
  xrt::store_u32(rdram, mq + offset, static_cast<std::uint32_t>(value));
}

// True when the message reached its queue or was dropped; a retried message goes to retry.
bool deliver_or_retry(std::uint8_t* rdram, const QueuedMessage& message, std::vector<QueuedMessage>& retry)
{
  if (message.queue == 0)
  {
    return true;
  }
  if (mesgqueue_push(rdram, message.queue, message.message, message.jam, false) || !message.requeue)
  {
    return true;
  }
  retry.push_back(message);
  return false;
}

// Delivers message and every other message waiting now. Messages for full queues go back only after all the
// others were seen: the external queue keeps no order between its producers, so a message put straight back could
// be taken again before another thread's message, over and over. True when any message was delivered or dropped.
bool deliver_waiting(std::uint8_t* rdram, QueuedMessage message)
{
  std::vector<QueuedMessage> retry;
  bool progress = false;
  do
  {
    progress |= deliver_or_retry(rdram, message, retry);
  } while (external_queue().try_dequeue(message));
  for (const QueuedMessage& again : retry)
  {
    external_queue().enqueue(again);
  }
  return progress;
}

} // namespace

void reset_mesgqueue()
{
  keep_replaced_record(state_slot().exchange(new MesgqueueState));
}

void set_event_requeue_flags(bool timer, bool sp, bool si, bool ai, bool vi, bool pi, bool dp)
{
  const bool flags[] = {timer, sp, si, ai, vi, pi, dp};
  static_assert(std::size(flags) == static_cast<std::size_t>(EventKind::Count));
  std::uint32_t mask = 0;
  for (std::size_t kind = 0; kind < std::size(flags); ++kind)
  {
    mask |= flags[kind] ? 1u << kind : 0u;
  }
  state_slot().load()->requeue_mask.store(mask);
}

void enqueue_external_message(std::uint32_t mq, std::uint32_t mesg, bool jam, EventKind kind)
{
  const bool requeue = (state_slot().load()->requeue_mask.load() >> static_cast<std::uint32_t>(kind)) & 1;
  enqueue_external_message_flagged(mq, mesg, jam, requeue);
}

void enqueue_external_message_flagged(std::uint32_t mq, std::uint32_t mesg, bool jam, bool requeue)
{
  external_queue().enqueue(QueuedMessage{mq, mesg, jam, requeue});
}

void wake_external_waiter()
{
  enqueue_external_message_flagged(0, 0, false, false);
}

void dequeue_external_messages(std::uint8_t* rdram)
{
  QueuedMessage message;
  if (external_queue().try_dequeue(message))
  {
    deliver_waiting(rdram, message);
  }
}

void wait_for_external_message(std::uint8_t* rdram)
{
  QueuedMessage message;
  external_queue().wait_dequeue(message);
  if (!deliver_waiting(rdram, message))
  {
    // Only messages for full queues are waiting: give the threads that empty them a moment.
    vesk::platform::sleep_ms(1);
  }
}

void create_mesg_queue(std::uint8_t* rdram, std::uint32_t mq, std::uint32_t msg, std::int32_t count)
{
  set_field(rdram, mq, os_mesg_queue::mtqueue, 0);
  set_field(rdram, mq, os_mesg_queue::fullqueue, 0);
  set_field(rdram, mq, os_mesg_queue::valid_count, 0);
  set_field(rdram, mq, os_mesg_queue::first, 0);
  set_field(rdram, mq, os_mesg_queue::msg_count, count);
  xrt::store_u32(rdram, mq + os_mesg_queue::msg, msg);
}

bool mesgqueue_push(std::uint8_t* rdram, std::uint32_t mq, std::uint32_t mesg, bool jam, bool block)
{
  while (field(rdram, mq, os_mesg_queue::valid_count) >= field(rdram, mq, os_mesg_queue::msg_count))
  {
    if (!block)
    {
      return false;
    }
    thread_queue_insert(rdram, mq + os_mesg_queue::fullqueue, current_game_thread());
    yield_self(rdram);
  }

  const std::int32_t count = field(rdram, mq, os_mesg_queue::msg_count);
  const std::int32_t valid = field(rdram, mq, os_mesg_queue::valid_count);
  std::int32_t first = field(rdram, mq, os_mesg_queue::first);
  const std::uint32_t array = xrt::load_u32(rdram, mq + os_mesg_queue::msg);
  if (jam)
  {
    first = (first + count - 1) % count;
    set_field(rdram, mq, os_mesg_queue::first, first);
    xrt::store_u32(rdram, array + 4 * first, mesg);
  }
  else
  {
    xrt::store_u32(rdram, array + 4 * ((first + valid) % count), mesg);
  }
  set_field(rdram, mq, os_mesg_queue::valid_count, valid + 1);

  if (!thread_queue_empty(rdram, mq + os_mesg_queue::mtqueue))
  {
    schedule_thread(rdram, thread_queue_pop(rdram, mq + os_mesg_queue::mtqueue));
  }
  return true;
}

bool mesgqueue_pop(std::uint8_t* rdram, std::uint32_t mq, std::uint32_t out, bool block)
{
  while (field(rdram, mq, os_mesg_queue::valid_count) == 0)
  {
    if (!block)
    {
      return false;
    }
    thread_queue_insert(rdram, mq + os_mesg_queue::mtqueue, current_game_thread());
    yield_self(rdram);
  }

  const std::int32_t count = field(rdram, mq, os_mesg_queue::msg_count);
  const std::int32_t first = field(rdram, mq, os_mesg_queue::first);
  const std::uint32_t array = xrt::load_u32(rdram, mq + os_mesg_queue::msg);
  if (out != 0)
  {
    xrt::store_u32(rdram, out, xrt::load_u32(rdram, array + 4 * first));
  }
  set_field(rdram, mq, os_mesg_queue::first, (first + 1) % count);
  set_field(rdram, mq, os_mesg_queue::valid_count, field(rdram, mq, os_mesg_queue::valid_count) - 1);

  if (!thread_queue_empty(rdram, mq + os_mesg_queue::fullqueue))
  {
    schedule_thread(rdram, thread_queue_pop(rdram, mq + os_mesg_queue::fullqueue));
  }
  return true;
}

namespace
{

std::int32_t send_or_jam(std::uint8_t* rdram, std::uint32_t mq, std::uint32_t mesg, std::int32_t flag, bool jam)
{
  if (!is_game_thread())
  {
    enqueue_external_message_flagged(mq, mesg, jam, false);
    return 0;
  }
  dequeue_external_messages(rdram);
  const bool ok = mesgqueue_push(rdram, mq, mesg, jam, flag == mesg_block);
  check_running_queue(rdram);
  return ok ? 0 : -1;
}

} // namespace

std::int32_t send_mesg(std::uint8_t* rdram, std::uint32_t mq, std::uint32_t mesg, std::int32_t flag)
{
  return send_or_jam(rdram, mq, mesg, flag, false);
}

std::int32_t jam_mesg(std::uint8_t* rdram, std::uint32_t mq, std::uint32_t mesg, std::int32_t flag)
{
  return send_or_jam(rdram, mq, mesg, flag, true);
}

std::int32_t recv_mesg(std::uint8_t* rdram, std::uint32_t mq, std::uint32_t out, std::int32_t flag)
{
  dequeue_external_messages(rdram);
  const bool ok = mesgqueue_pop(rdram, mq, out, flag == mesg_block);
  check_running_queue(rdram);
  return ok ? 0 : -1;
}

} // namespace ultraos

extern "C" void pause_self(uint8_t* rdram)
{
  for (;;)
  {
    ultraos::wait_for_external_message(rdram);
    ultraos::end_if_stopping();
    ultraos::check_running_queue(rdram);
    // The CPU is back with this thread: every other game thread waits.
    ultraos::run_idle_callback(rdram);
  }
}
