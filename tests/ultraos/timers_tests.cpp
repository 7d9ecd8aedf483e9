// Timers and the count, on a clock the test moves.
#include "tests/support/allocation_counter.h"
#include "tests/support/runtime/harness.h"
#include "ultraos/time.h"

#include <cstring>
#include <gtest/gtest.h>
#include <pthread.h>

namespace runtime_test
{
namespace
{

constexpr std::uint32_t count_at_us(std::uint64_t us)
{
  return static_cast<std::uint32_t>(ultraos::ns_to_count(us * 1000));
}

TEST(Timers, OneShotPeriodicEqualExpiriesAndReplacement)
{
  GameHarness game;
  ultraos::start_timer_thread(game.rdram());
  game.boot(TG_TIMER_MAIN);

  // The game logs each message with the count at which it arrived. Set last, the immediate timer
  // arrives only after every earlier request was taken.
  std::vector<std::uint32_t> expected = {4, 0};
  EXPECT_EQ(GameLog::instance().wait_for(expected.size()), expected);

  struct Step
  {
    std::uint64_t at_us;
    std::vector<std::uint32_t> messages;
  };
  const Step steps[] = {
      // Periodic (countdown 0) first fires after one interval; the re-set timer's first setting never fires.
      {1000, {1}},
      // Equal expiries in address order: two one-shots, then the periodic.
      {2000, {3, 2, 1}},
      // Late by half an interval: the periodic fires once, then its replacement setting (3 ms) ties.
      {3500, {1, 8}},
      // The barrier timer at 4.4 ms comes first: the periodic is next due at 3.5 + 1 ms, not at 4 ms.
      {4400, {9}},
      {4500, {1}},
  };
  for (const Step& step : steps)
  {
    FakeClock::instance().advance_to(step.at_us * 1000);
    for (std::uint32_t message : step.messages)
    {
      expected.push_back(message);
      expected.push_back(count_at_us(step.at_us));
    }
    EXPECT_EQ(GameLog::instance().wait_for(expected.size()), expected) << "at " << step.at_us << " us";
  }
}

bool on_timer_thread()
{
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return std::strcmp(name, "Timer Thread") == 0;
}

// Frames of a game that re-arms a one-shot timer at each tick of a periodic one: once the first frames ran, the
// Timer Thread takes the requests, fires both timers and re-queues the periodic one without allocating.
TEST(Timers, SteadyFramesAllocateNothingOnTheTimerThread)
{
  GameHarness game;
  ultraos::start_timer_thread(game.rdram());
  game.boot(TG_TIMER_FRAMES_MAIN);
  std::size_t logged = 1;
  ASSERT_EQ(GameLog::instance().wait_for(logged).back(), 4u) << "the periodic timer was not set";

  // One frame: the periodic tick at `frame` ms (the game then sets the one-shot), the one-shot half a frame later.
  const auto run_frame = [&](std::uint64_t frame)
  {
    FakeClock::instance().advance_to(frame * 1000000);
    logged++;
    ASSERT_EQ(GameLog::instance().wait_for(logged).back(), 1u) << "frame " << frame;
    FakeClock::instance().advance_to(frame * 1000000 + 500000);
    logged++;
    ASSERT_EQ(GameLog::instance().wait_for(logged).back(), 2u) << "frame " << frame;
  };
  for (std::uint64_t frame = 1; frame <= 4; frame++)
  {
    run_frame(frame);
  }
  vesk::test::start_counting_allocations(on_timer_thread);
  for (std::uint64_t frame = 5; frame <= 24; frame++)
  {
    run_frame(frame);
  }
  EXPECT_EQ(vesk::test::stop_counting_allocations(), 0u) << "allocations of the Timer Thread in 20 frames";
}

TEST(Time, CountAndTimeFollowTheClock)
{
  ultraos::set_clock(&FakeClock::instance());
  EXPECT_EQ(ultraos::get_count(), 0u);
  FakeClock::instance().advance_to(1000000000);
  EXPECT_EQ(ultraos::get_time(), 46875000u);
  ultraos::set_time(1000);
  EXPECT_EQ(ultraos::get_time(), 1000u);
  EXPECT_EQ(ultraos::get_count(), 46875000u);

  // Whole microseconds first, then the rate; back again to whole microseconds.
  EXPECT_EQ(ultraos::ns_to_count(1999), 46u);
  EXPECT_EQ(ultraos::count_to_ns(47), 1000u);
  EXPECT_EQ(ultraos::count_to_ns(46875000), 1000000000u);
}

} // namespace
} // namespace runtime_test
