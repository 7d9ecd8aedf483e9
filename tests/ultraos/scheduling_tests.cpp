// Game threads and message queues, driven by the test game on the runtime's threads.
#include "tests/support/runtime/harness.h"
#include "ultraos/mesgqueue.h"
#include "ultraos/threads.h"
#include "xrt/rdram.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <gtest/gtest.h>
#include <iterator>
#include <mutex>
#include <vector>

namespace runtime_test
{
namespace
{

using Log = std::vector<std::uint32_t>;

TEST(Scheduling, EqualPriorityPreemptionAndOwnPriority)
{
  GameHarness game;
  game.boot(TG_ORDER_MAIN);
  // main starts A then B (equal priority: B, inserted later, runs first when main blocks); A starts H,
  // which preempts it; H's message wakes main, which is queued ahead of the preempted A; main lowers
  // its priority below A and hands over at once; A ends and main reads its new priority.
  const Log expected = {1, 10, 20, 30, 31, 40, 21, 5};
  EXPECT_EQ(GameLog::instance().wait_for(expected.size()), expected);
  EXPECT_EQ(GameLog::instance().names(), std::vector<std::string>{"Game Thread 7 level 2"});
  // main, A, B and H ran their entries through the thread-create callback (idle gets the CPU only
  // once main has stopped).
  EXPECT_GE(GameHarness::thread_entries(), 4);
}

TEST(Scheduling, StopSelfWaitsForTheNextStart)
{
  GameHarness game;
  game.boot(TG_STOP_MAIN);
  // The stopped thread runs on only when main starts it again; main's stop of the lower-priority
  // thread does nothing, which runs once main stops itself.
  const Log expected = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(GameLog::instance().wait_for(expected.size()), expected);
}

TEST(Scheduling, DestroyWhileWaitingAndDestroySelf)
{
  GameHarness game;
  game.boot(TG_DESTROY_MAIN);
  // Waiters 1, 2, 3 block in one queue (order 3, 1, 2 by priority). 1 is destroyed in the middle of
  // the list and never wakes; 3 and 2 each take a message, destroy themselves and hand the CPU back.
  // Both destroyed records end with a null host context.
  const Log expected = {101, 102, 103, 1, 203, 2, 202, 3, 0, 0};
  EXPECT_EQ(GameLog::instance().wait_for(expected.size()), expected);
}

TEST(Scheduling, ThreadArgumentIsSignExtended)
{
  GameHarness game;
  game.boot(TG_ARG_MAIN);
  // The argument is a KSEG0 pointer: a0 holds it sign-extended, so the thread reads through it.
  const Log expected = {0xFFFFFFFF, 0x1234};
  EXPECT_EQ(GameLog::instance().wait_for(expected.size()), expected);
}

TEST(MessageQueues, BlockingFullEmptyJamAndWaiterPriority)
{
  GameHarness game;
  game.boot(TG_QUEUE_MAIN);
  const Log expected = {
      0,          // send into the empty queue of one
      0xFFFFFFFF, // non-blocking send into the full queue
      50,         // the sender starts and blocks on the full queue
      1000,       // main runs on
      51,         // main's receive makes room: the sender runs at once and fills the queue again
      1,          // main got the old message
      3,          // then the sender's
      0xFFFFFFFF, // non-blocking receive from the empty queue
      11,
      10,           // jammed message first
      300 + 0x2044, // the higher-priority waiter (2) gets the first message
      300 + 0x1045,
  };
  EXPECT_EQ(GameLog::instance().wait_for(expected.size()), expected);
}

// What the idle callback saw at each call: the game thread that made it and the word main wrote before it waited.
struct IdleCall
{
  std::uint32_t thread;
  std::uint32_t word;
};

std::mutex s_idle_mutex;
std::condition_variable s_idle_called;
std::vector<IdleCall> s_idle_calls;

void record_idle_call(std::uint8_t* rdram)
{
  const IdleCall call{ultraos::current_game_thread(), xrt::load_u32(rdram, TG_IDLE_WORD)};
  std::lock_guard lock(s_idle_mutex);
  s_idle_calls.push_back(call);
  s_idle_called.notify_all();
}

// The calls so far, once there are count (the bound, as GameLog's, only ends a test whose calls never come).
std::vector<IdleCall> idle_calls(std::size_t count)
{
  std::unique_lock lock(s_idle_mutex);
  s_idle_called.wait_for(lock, std::chrono::seconds(10), [count] { return s_idle_calls.size() >= count; });
  return s_idle_calls;
}

// Each wake of the idle loop, after the messages went where they wait and the threads they woke waited again, calls
// the idle callback on the idle thread, which holds the CPU: main's last word before its wait is there (a
// ThreadSanitizer build reports a call beside a running game thread).
TEST(Scheduling, TheIdleCallbackRunsWithTheCpuWhileEveryOtherThreadWaits)
{
  constexpr std::uint32_t idle_thread = 0x80100000; // the test game's first thread record
  constexpr std::uint32_t main_queue = 0x80110000;  // its first queue
  {
    std::lock_guard lock(s_idle_mutex);
    s_idle_calls.clear();
  }
  ultraos::set_thread_callbacks({nullptr, record_idle_call});
  GameHarness game;
  game.boot(TG_IDLE_MAIN);
  // Main waits for its message once the idle thread runs: only the idle thread takes the message then.
  ASSERT_EQ(GameLog::instance().wait_for(2), (Log{1, 100}));
  ultraos::enqueue_external_message_flagged(main_queue, 7, false, false);
  EXPECT_EQ(GameLog::instance().wait_for(3), (Log{1, 100, 2}));
  std::vector<IdleCall> calls = idle_calls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].thread, idle_thread);
  EXPECT_EQ(calls[0].word, 2u) << "main's round before it waited again";
  // A wake with nothing to deliver calls it too.
  ultraos::wake_external_waiter();
  calls = idle_calls(2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].thread, idle_thread);
  EXPECT_EQ(calls[1].word, 2u);
  EXPECT_EQ(GameLog::instance().values(), (Log{1, 100, 2}));
}

std::ptrdiff_t host_threads()
{
  return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator());
}

TEST(Scheduling, TheEndOfARunEndsEveryGameThread)
{
  // Left running, a parked thread or the idle thread waiting for an external message would take the next
  // run's messages and write to the memory its reset clears.
  const std::ptrdiff_t before = host_threads();
  {
    GameHarness game;
    game.boot(TG_QUEUE_MAIN);
    ASSERT_EQ(GameLog::instance().wait_for(12).size(), 12u);
    EXPECT_GT(host_threads(), before);
  }
  EXPECT_EQ(host_threads(), before);
}

TEST(MessageQueues, ExternalMessagesForAFullQueueAreDroppedOrRetried)
{
  // Delivery runs on whichever thread holds the CPU; here the test thread with no game thread running.
  std::uint8_t* rdram = test_rdram();
  constexpr std::uint32_t full = 0x80160000;
  constexpr std::uint32_t other = 0x80160100;
  ultraos::create_mesg_queue(rdram, full, full + 0x20, 1);
  ultraos::create_mesg_queue(rdram, other, other + 0x20, 4);
  ASSERT_TRUE(ultraos::mesgqueue_push(rdram, full, 0x11, false, false));

  ultraos::set_event_requeue_flags(false, false, false, false, true, false, false);
  ultraos::enqueue_external_message(full, 0x22, false, ultraos::EventKind::Vi);    // retried
  ultraos::enqueue_external_message(full, 0x33, false, ultraos::EventKind::Timer); // dropped
  ultraos::enqueue_external_message(other, 0x44, false, ultraos::EventKind::Timer);
  ultraos::dequeue_external_messages(rdram);
  EXPECT_EQ(xrt::load_u32(rdram, other + ultraos::os_mesg_queue::valid_count), 1u) << "delivered behind it";

  // Make room: the retried message arrives at the next delivery, the dropped one never.
  const std::uint32_t out = 0x80160200;
  ASSERT_TRUE(ultraos::mesgqueue_pop(rdram, full, out, false));
  EXPECT_EQ(xrt::load_u32(rdram, out), 0x11u);
  ultraos::dequeue_external_messages(rdram);
  ASSERT_TRUE(ultraos::mesgqueue_pop(rdram, full, out, false));
  EXPECT_EQ(xrt::load_u32(rdram, out), 0x22u);
  ultraos::dequeue_external_messages(rdram);
  EXPECT_FALSE(ultraos::mesgqueue_pop(rdram, full, out, false));
}

TEST(MessageQueues, AWakeDeliversEveryWaitingMessageBeforeRetryingOne)
{
  // The idle thread's wait. A message for a full queue that went straight back into the external queue could be
  // taken again before the next one, wake after wake: the cartridge's graphics task waited for ever on its SP event
  // while a full timer queue's message went round.
  std::uint8_t* rdram = test_rdram();
  constexpr std::uint32_t full = 0x80160000;
  constexpr std::uint32_t waiting = 0x80160100;
  constexpr std::uint32_t out = 0x80160200;
  ultraos::create_mesg_queue(rdram, full, full + 0x20, 1);
  ultraos::create_mesg_queue(rdram, waiting, waiting + 0x20, 2);
  ASSERT_TRUE(ultraos::mesgqueue_push(rdram, full, 0x11, false, false));
  ultraos::set_event_requeue_flags(true, true, false, false, false, false, true);
  ultraos::enqueue_external_message(full, 0x22, false, ultraos::EventKind::Timer);
  for (std::uint32_t round = 0; round < 3; ++round)
  {
    ultraos::enqueue_external_message(waiting, 0x33 + round, false, ultraos::EventKind::Sp);
    ultraos::wait_for_external_message(rdram);
    ASSERT_TRUE(ultraos::mesgqueue_pop(rdram, waiting, out, false)) << "round " << round;
    EXPECT_EQ(xrt::load_u32(rdram, out), 0x33 + round);
  }
  // The retried message arrives once there is room.
  ASSERT_TRUE(ultraos::mesgqueue_pop(rdram, full, out, false));
  ultraos::wait_for_external_message(rdram);
  ASSERT_TRUE(ultraos::mesgqueue_pop(rdram, full, out, false));
  EXPECT_EQ(xrt::load_u32(rdram, out), 0x22u);
}

TEST(SchedulingDeathTest, LastThreadBlockingEndsTheProcess)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        GameHarness game;
        game.boot(TG_LONELY_MAIN);
        GameLog::instance().wait_for(1);
      },
      "No threads left to run!");
}

TEST(Scheduling, NativePriorityLevelsAreChecked)
{
  for (int level = 0; level <= 4; ++level)
  {
    EXPECT_NO_THROW(ultraos::set_native_thread_priority(level)) << level;
  }
  EXPECT_THROW(ultraos::set_native_thread_priority(5), std::runtime_error);
  EXPECT_EQ(ultraos::native_thread_priority(), 4) << "the refused level is not recorded";
}

} // namespace
} // namespace runtime_test
