// The machine's refusals: the text of a thread or process the system would not start, with the likely cause; threads
// refused for real (a memory limit with no room for their stacks), one the caller can do without and one the program
// needs, which ends it with its line; and an uncaught std::bad_alloc, which ends the program as the refusal it is.
#include "common/refusals.h"
#include "tests/support/memory_limit.h"

#include <csignal>
#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>

namespace
{

// An allocation whose std::bad_alloc nothing catches (the function may not throw): the program ends there.
void allocate_without_catching(std::size_t bytes) noexcept
{
  const std::vector<char> block(bytes);
  std::_Exit(block.empty() ? 2 : 0);
}

TEST(Refusals, TheTextSaysWhatAndWhyAndNamesTheLimitWhereTheSystemHadNoRoom)
{
  struct Case
  {
    std::errc error;
    const char* text;
  };
  const Case cases[] = {
      {std::errc::resource_unavailable_try_again,
       "cannot start the thread \"Kiln Workload\" (Resource temporarily unavailable); a limit on the program's memory "
       "(such as ulimit -v) may be too low"},
      {std::errc::not_enough_memory, "cannot start the thread \"Kiln Workload\" (Cannot allocate memory); a limit on "
                                     "the program's memory (such as ulimit -v) may be too low"},
      {std::errc::operation_not_permitted, "cannot start the thread \"Kiln Workload\" (Operation not permitted)"},
  };
  for (const Case& c : cases)
  {
    EXPECT_EQ(vesk::cannot_start_text(vesk::thread_label("Kiln Workload"), std::make_error_code(c.error)), c.text);
  }
}

// No room for a thread's stack (8 MiB): a helper is simply not there, with the reason; a thread the program needs
// ends it with its line and exit code 8.
TEST(RefusalsDeath, AThreadTheSystemRefusesIsNamed)
{
  if (vesk::test::kSanitizerRuntime)
    GTEST_SKIP() << vesk::test::kSanitizerSkip;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        vesk::test::limit_address_space(1u << 20);
        std::error_code refused;
        std::thread helper = vesk::try_start_thread(refused, [] {});
        if (helper.joinable() || refused != std::errc::resource_unavailable_try_again)
          std::_Exit(1);
        vesk::start_thread("Kiln Workload", [] {}).join();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(vesk::kExitCannotStart),
      "\\[vesk\\] cannot start the thread \"Kiln Workload\" \\(Resource temporarily unavailable\\); a limit on the "
      "program's memory \\(such as ulimit -v\\) may be too low\n");
}

// Memory that no code could go on without: said with the likely cause, exit code 8, no abort. Other uncaught
// exceptions abort with their own report as before.
TEST(RefusalsDeath, AnUncaughtBadAllocEndsTheProgramAsARefusal)
{
  if (vesk::test::kSanitizerRuntime)
    GTEST_SKIP() << vesk::test::kSanitizerSkip;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        vesk::end_uncaught_memory_refusals();
        vesk::test::limit_address_space(16u << 20);
        allocate_without_catching(1u << 30);
      },
      ::testing::ExitedWithCode(vesk::kExitCannotStart),
      "\\[vesk\\] out of memory \\(std::bad_alloc\\); a limit on the program's memory \\(such as ulimit -v\\) may be "
      "too low\n");
  EXPECT_EXIT(
      {
        vesk::end_uncaught_memory_refusals();
        std::thread([] { throw std::runtime_error("not a refusal"); }).join();
      },
      ::testing::KilledBySignal(SIGABRT), "what\\(\\):  not a refusal");
}

} // namespace
