// The machine's refusals: the text of a thread or process the system would not start, with the likely cause; threads
// refused for real (a memory limit with no room for their stacks, or none in the heap), one the caller can do without,
// helpers started together, a serial worker's thread and one the program needs, which ends it with its line; and an
// uncaught std::bad_alloc, which ends the program as the refusal it is.
#include "common/platform.h"
#include "common/refusals.h"
#include "common/serial_worker.h"
#include "tests/support/memory_limit.h"

#include <atomic>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <pthread.h>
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

// Helpers started together, each named and given its index: as many as the system starts, the refusal said once.
// Stacks of 64 MiB under a limit that leaves room for two, and the default 8 MiB under one that leaves room for none.
TEST(RefusalsDeath, HelpersGoOnWithTheThreadsTheSystemStartsAndSaySo)
{
  if (vesk::test::kSanitizerRuntime)
    GTEST_SKIP() << vesk::test::kSanitizerSkip;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr const char* kLimit =
      "cannot start more \\(Resource temporarily unavailable\\); a limit on the program's memory \\(such as ulimit "
      "-v\\) may be too low\n$";
  struct Case
  {
    std::size_t stack_mib;
    rlim_t room_mib;
    std::size_t count;
    std::size_t started;
    std::string line;
  };
  const Case cases[] = {
      {64, 160, 3, 2, std::string("^\\[vesk\\] going on with 2 of 3 threads \"Test Helper\": ") + kLimit},
      {8, 1, 2, 0, std::string("^\\[vesk\\] going on with 0 of 2 threads \"Test Helper\": ") + kLimit},
      {8, 0, 3, 3, "^$"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.count);
    EXPECT_EXIT(
        {
          pthread_attr_t attributes;
          pthread_getattr_default_np(&attributes);
          pthread_attr_setstacksize(&attributes, c.stack_mib << 20);
          pthread_setattr_default_np(&attributes);
          if (c.room_mib != 0)
            vesk::test::limit_address_space(c.room_mib << 20);
          std::atomic<unsigned> ran{0};
          std::atomic<bool> named{true};
          std::size_t started = 0;
          {
            const std::vector<std::jthread> helpers =
                vesk::start_helpers("Test Helper", c.count,
                                    [&](std::size_t index)
                                    {
                                      ran.fetch_or(1u << index);
                                      if (vesk::platform::current_thread_name() != "Test Helper")
                                        named = false;
                                    });
            started = helpers.size();
          }
          std::_Exit(started == c.started && ran.load() == (1u << c.started) - 1 && named.load() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), c.line);
  }
}

// No room for a thread's stack, or none in the heap for its state: a helper is simply not there, with the reason, and
// a serial worker that cannot start its thread refuses the work; neither ends the program.
TEST(RefusalsDeath, WithoutRoomForAThreadASerialWorkerRefusesTheWork)
{
  if (vesk::test::kSanitizerRuntime)
    GTEST_SKIP() << vesk::test::kSanitizerSkip;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case
  {
    const char* what;
    bool heap_full;
    std::errc error;
  };
  const Case cases[] = {{"no room for a stack", false, std::errc::resource_unavailable_try_again},
                        {"no room in the heap", true, std::errc::not_enough_memory}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          vesk::SerialWorker worker("Test Worker");
          std::function<void()> work = [] {};
          vesk::test::limit_address_space(1u << 20);
          if (c.heap_full)
            vesk::test::fill_heap();
          std::error_code refused;
          std::thread helper = vesk::try_start_thread(refused, [] {});
          const bool started = helper.joinable();
          if (started)
            helper.detach();
          const bool posted = worker.post(std::move(work));
          std::_Exit(!started && refused == c.error && !posted ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^$");
  }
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
