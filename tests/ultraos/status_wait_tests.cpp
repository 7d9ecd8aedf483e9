// Waiting for the game status: every change wakes its waiter (also on Windows, where the runtime's wait has no
// futex under it).
#include "tests/support/wait.h"
#include "ultraos/status.h"

#include <atomic>
#include <cstdio>
#include <gtest/gtest.h>
#include <thread>

namespace runtime_test
{
namespace
{

using ultraos::GameStatus;

// Watches threads that hand the status to each other: when the count of changes taken stops moving, a change woke
// no one. The test then fails with its own line, and Stopped, which no side here waits for, lets the sides end.
class StallCheck
{
public:
  explicit StallCheck(const std::atomic<int>& taken) : m_thread([this, &taken] { watch(taken); }) {}
  ~StallCheck()
  {
    m_ended = true;
    m_thread.join();
  }
  StallCheck(const StallCheck&) = delete;
  StallCheck& operator=(const StallCheck&) = delete;

private:
  void watch(const std::atomic<int>& taken)
  {
    while (!m_ended)
    {
      const int at = taken.load();
      if (!vesk::test::eventually([&] { return m_ended || taken.load() != at; }, std::chrono::seconds(30)))
      {
        ADD_FAILURE() << "no waiter woke after " << at << " changes taken";
        std::fflush(stdout);
        ultraos::set_game_status(GameStatus::Stopped);
        return;
      }
    }
  }

  std::atomic<bool> m_ended{false};
  std::thread m_thread;
};

// Waits for the status to leave `from`; true when it became `expected`. Another status fails the test, unless it is
// Stopped (the other side or the stall check already failed it); either way Stopped then ends both sides.
bool takes(GameStatus from, GameStatus expected, int round, std::atomic<int>& taken)
{
  const GameStatus seen = ultraos::wait_for_game_status_change(from);
  if (seen == expected)
  {
    ++taken;
    return true;
  }
  if (seen != GameStatus::Stopped)
    ADD_FAILURE() << "round " << round << ": waiting to leave status " << static_cast<int>(from) << " saw "
                  << static_cast<int>(seen) << ", not " << static_cast<int>(expected);
  ultraos::set_game_status(GameStatus::Stopped);
  return false;
}

// Two threads hand the status back and forth; a change that wakes no one leaves both asleep.
TEST(StatusWait, EveryChangeWakesItsWaiter)
{
  constexpr int rounds = 50000;
  ultraos::set_game_status(GameStatus::NotStarted);
  std::atomic<int> taken{0};
  const StallCheck stall(taken);
  std::thread other(
      [&taken]
      {
        for (int i = 0; i < rounds && takes(GameStatus::NotStarted, GameStatus::Running, i, taken); ++i)
          ultraos::set_game_status(GameStatus::NotStarted);
      });
  for (int i = 0; i < rounds; ++i)
  {
    ultraos::set_game_status(GameStatus::Running);
    if (!takes(GameStatus::Running, GameStatus::NotStarted, i, taken))
      break;
  }
  other.join();
  ultraos::set_game_status(GameStatus::NotStarted);
}

TEST(StatusWait, ReplaceChangesOnlyTheExpectedStatusAndWakesTheWaiter)
{
  ultraos::set_game_status(GameStatus::NotStarted);
  std::atomic<int> taken{0};
  const StallCheck stall(taken);
  std::thread waiter([]
                     { EXPECT_EQ(ultraos::wait_for_game_status_change(GameStatus::NotStarted), GameStatus::Stopped); });
  EXPECT_FALSE(ultraos::replace_game_status(GameStatus::Running, GameStatus::Stopped));
  EXPECT_TRUE(ultraos::replace_game_status(GameStatus::NotStarted, GameStatus::Stopped));
  waiter.join();
  ultraos::set_game_status(GameStatus::NotStarted);
}

} // namespace
} // namespace runtime_test
