// Game status, the exit flag and the two error paths.
#include "ultraos/status.h"
#include "xrt/games.h"

#include <gtest/gtest.h>
#include <thread>

namespace runtime_test
{
namespace
{

// Holds the text of each message record_box receives; a function-local static, so it exists before
// first use, and each test that reads it clears it first.
std::vector<std::string>& boxes()
{
  static std::vector<std::string> s_boxes;
  return s_boxes;
}

void record_box(const char* text)
{
  boxes().emplace_back(text);
}

TEST(Status, ErrorMessagesReachTheCallbackOnceItIsSet)
{
  boxes().clear();
  // Both messages reach standard error whether or not a callback is set, while only the one shown
  // after set_error_callbacks also reaches record_box.
  testing::internal::CaptureStderr();
  ultraos::show_error_message("before the callbacks");
  ultraos::set_error_callbacks({record_box});
  ultraos::show_error_message("after");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "before the callbacks\nafter\n");
  EXPECT_EQ(boxes(), std::vector<std::string>{"after"});
  // Empty callbacks again, so later tests' messages do not land in boxes().
  ultraos::set_error_callbacks({});
}

TEST(StatusDeathTest, FatalExitPrintsTheExitLine)
{
  // Backslashes in the file name come out as dots in the exit line, and the process ends with the
  // status it was given, 3.
  EXPECT_EXIT(ultraos::fatal_exit("runtime\\ultraos\\src\\events", 293, "task_thread_func", 3),
              testing::ExitedWithCode(3),
              "Exiting with exit status '3'. Function task_thread_func, at file runtime.ultraos.src.events:293");
}

TEST(Status, GameStartedStaysTrueAfterAStop)
{
  EXPECT_FALSE(xrt::is_game_started());
  std::thread waiter(
      [] {
        // The waiter blocks until the status leaves NotStarted and must then see Running.
        EXPECT_EQ(ultraos::wait_for_game_status_change(ultraos::GameStatus::NotStarted), ultraos::GameStatus::Running);
      });
  ultraos::set_game_status(ultraos::GameStatus::Running);
  waiter.join();
  EXPECT_TRUE(xrt::is_game_started());
  ultraos::set_game_status(ultraos::GameStatus::Stopped);
  // Stopped does not undo the started flag that Running set.
  EXPECT_TRUE(xrt::is_game_started());
  // Puts the status back to NotStarted for the tests that follow.
  ultraos::set_game_status(ultraos::GameStatus::NotStarted);
}

} // namespace
} // namespace runtime_test
