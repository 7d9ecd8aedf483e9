// Waiting for the game status: every change wakes its waiter (also on Windows, where the runtime's wait has no
// futex under it).
#include "ultraos/status.h"

#include <gtest/gtest.h>
#include <thread>

namespace runtime_test
{
namespace
{

using ultraos::GameStatus;

// Two threads hand the status back and forth; a change that wakes no one leaves both asleep and the test hangs.
TEST(StatusWait, EveryChangeWakesItsWaiter)
{
  constexpr int rounds = 50000;
  ultraos::set_game_status(GameStatus::NotStarted);
  std::thread other(
      []
      {
        for (int i = 0; i < rounds; ++i)
        {
          ASSERT_EQ(ultraos::wait_for_game_status_change(GameStatus::NotStarted), GameStatus::Running);
          ultraos::set_game_status(GameStatus::NotStarted);
        }
      });
  for (int i = 0; i < rounds; ++i)
  {
    ultraos::set_game_status(GameStatus::Running);
    ASSERT_EQ(ultraos::wait_for_game_status_change(GameStatus::Running), GameStatus::NotStarted);
  }
  other.join();
}

TEST(StatusWait, ReplaceChangesOnlyTheExpectedStatusAndWakesTheWaiter)
{
  ultraos::set_game_status(GameStatus::NotStarted);
  std::thread waiter([]
                     { EXPECT_EQ(ultraos::wait_for_game_status_change(GameStatus::NotStarted), GameStatus::Stopped); });
  EXPECT_FALSE(ultraos::replace_game_status(GameStatus::Running, GameStatus::Stopped));
  EXPECT_TRUE(ultraos::replace_game_status(GameStatus::NotStarted, GameStatus::Stopped));
  waiter.join();
  ultraos::set_game_status(GameStatus::NotStarted);
}

} // namespace
} // namespace runtime_test
