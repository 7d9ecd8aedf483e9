/*
 * Drives ShaderCache through a builder function that each test supplies in place of shader
 * compilation. The builder counts its calls, blocks or throws so the cache can be watched from
 * outside. A description goes in through submit and is built on one of the compiler threads, whose
 * count is the constructor's first argument. It then shows up through getShader and shaderCount.
 * discardPending drops what is still queued once any build in progress has finished, and clear
 * forgets both built shaders and submissions. Tests poll with eventually because builds finish on
 * other threads, and most call discardPending before reading counters so that no build is still
 * running.
 */
#include "kiln/frame/ShaderCache.h"
#include "tests/support/wait.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#if !defined(_WIN32)
#include "tests/support/memory_limit.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace Kiln::test
{
namespace
{

// A shader object without GPU work, as the builder of the tests makes it.
std::unique_ptr<RasterShader> placeholder(const ShaderDescription& description)
{
  // Every pointer and handle is null, so nothing here touches a GPU; only the description is kept
  // for the tests to compare.
  return std::make_unique<RasterShader>(nullptr, description, nullptr, easel::RenderShaderFormat::UNKNOWN,
                                        easel::RenderMultisampling(), nullptr, nullptr);
}

ShaderDescription description(uint32_t n)
{
  // Each field is a different multiple of n, so two values of n never give equal descriptions; ccL
  // carries n, which the failing-builder test uses to pick its case.
  return {n, n * 3, n * 5, n * 7, n};
}

using vesk::test::eventually;

TEST(ShaderCache, DescriptionsAreBuiltOnceUntilClear)
{
  std::atomic<uint32_t> builds{0};
  ShaderCache cache(2, 1,
                    [&](const ShaderDescription& d)
                    {
                      // Atomic because the builder runs on the compiler threads while the test
                      // thread reads the count.
                      builds++;
                      return placeholder(d);
                    });
  EXPECT_EQ(cache.getShader(description(1)), nullptr);
  cache.submit(description(1));
  // A duplicate submission: the count of 2 below shows it is not built a second time.
  cache.submit(description(1));
  cache.submit(description(2));
  ASSERT_TRUE(eventually([&] { return cache.shaderCount() == 2; }));
  // Waits for any build still running, so the count read next is final.
  cache.discardPending();
  EXPECT_EQ(builds.load(), 2u);
  ASSERT_NE(cache.getShader(description(1)), nullptr);
  EXPECT_EQ(cache.getShader(description(1))->description, description(1));

  // Clearing also forgets which descriptions were submitted, so submitting description 1 again
  // builds it a third time.
  cache.clear();
  EXPECT_EQ(cache.getShader(description(1)), nullptr);
  EXPECT_EQ(cache.shaderCount(), 0u);
  cache.submit(description(1));
  ASSERT_TRUE(eventually([&] { return cache.shaderCount() == 1; }));
  EXPECT_EQ(builds.load(), 3u);
}

#if !defined(_WIN32)
// A memory limit with no room for a compiler thread's stack: the cache goes on without them (the ubershader draws),
// says so, and waiting for them or ending does not wait for threads that never started.
TEST(ShaderCache, WithoutRoomForItsThreadsTheCacheGoesOnWithoutThem)
{
  if (vesk::test::kSanitizerRuntime)
    GTEST_SKIP() << vesk::test::kSanitizerSkip;
  // The threadsafe style runs the death-test statement in a freshly started copy of the test
  // binary rather than a fork of this multithreaded process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In the child, std::_Exit ends the process without destructors or exit handlers; exit code 1
  // would mean a shader was built with no thread to build it, and the expected stderr is the whole
  // warning, anchored at both ends.
  EXPECT_EXIT(
      {
        vesk::test::limit_address_space(1u << 20);
        {
          ShaderCache cache(2, 1, placeholder);
          cache.submit(description(1));
          cache.discardPending();
          if (cache.getShader(description(1)) != nullptr)
            std::_Exit(1);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      "^\\[vesk\\] going on with 0 of 2 threads \"Kiln Shader\": cannot start more \\(Resource temporarily "
      "unavailable\\); a limit on the program's memory \\(such as ulimit -v\\) may be too low\n$");
}

TEST(ShaderCache, CompilerThreadsKeepTheNormalPriorityOnLinux)
{
  // They take the driver's locks the rendering threads wait on: a lowered priority held frames on a busy machine.
  std::atomic<int> nice{-100};
  // nice starts at -100, outside the range getpriority returns, so a builder that never ran cannot
  // pass by accident.
  ShaderCache cache(1, 1,
                    [&](const ShaderDescription& d)
                    {
                      // Reads the priority of the compiler thread itself, by kernel thread id
                      // rather than for the whole process.
                      nice = getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)));
                      return placeholder(d);
                    });
  cache.submit(description(1));
  ASSERT_TRUE(eventually([&] { return cache.shaderCount() == 1; }));
  // Compared with the test thread's own priority rather than a fixed value, so the test holds at
  // whatever nice level it runs.
  EXPECT_EQ(nice.load(), getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid))));
}
#endif

TEST(ShaderCache, DiscardedDescriptionsWaitForClear)
{
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;
  bool release = false;
  std::atomic<uint32_t> builds{0};
  // The builder reports that it started, then blocks until the test sets release, keeping the only
  // compiler thread busy for as long as the test needs.
  ShaderCache cache(1, 1,
                    [&](const ShaderDescription& d)
                    {
                      std::unique_lock lock(mutex);
                      started = true;
                      changed.notify_all();
                      changed.wait(lock, [&] { return release; });
                      builds++;
                      return placeholder(d);
                    });
  cache.submit(description(1));
  {
    std::unique_lock lock(mutex);
    // Waits up to a minute for the build of description 1 to start, so description 2 is sure to
    // find the thread busy.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return started; }));
  }
  // Description 2 waits in the queue while the only thread builds description 1.
  cache.submit(description(2));
  const ShaderStatistics building = cache.statistics();
  EXPECT_EQ(building.submitted, 2u);
  EXPECT_EQ(building.compiled, 0u);
  EXPECT_EQ(building.queued, 1u);
  EXPECT_EQ(building.threads, 1u);
  // discardPending runs on another thread because it blocks while description 1 builds; 50 ms
  // without returning shows it waits rather than abandoning the running build.
  auto discarded = std::async(std::launch::async, [&] { cache.discardPending(); });
  EXPECT_EQ(discarded.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  {
    std::lock_guard lock(mutex);
    release = true;
    changed.notify_all();
  }
  // Returns once the released build has finished.
  discarded.get();
  EXPECT_EQ(builds.load(), 1u);
  EXPECT_NE(cache.getShader(description(1)), nullptr);
  const ShaderStatistics discardedStatistics = cache.statistics();
  EXPECT_EQ(discardedStatistics.submitted, 2u) << "a discarded description stays submitted";
  EXPECT_EQ(discardedStatistics.compiled, 1u);
  EXPECT_EQ(discardedStatistics.queued, 0u);

  // Still submitted: not queued again.
  cache.submit(description(2));
  // Gives a compiler thread time to build description 2 had it been queued; the count staying at 1
  // shows it was not.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  cache.discardPending();
  EXPECT_EQ(builds.load(), 1u);

  cache.clear();
  cache.submit(description(2));
  ASSERT_TRUE(eventually([&] { return cache.getShader(description(2)) != nullptr; }));
  EXPECT_EQ(builds.load(), 2u);
}

TEST(ShaderCache, AFailingDescriptionIsReportedAndTheThreadGoesOn)
{
  // One compiler thread takes the three descriptions in turn: the first two throw, one message
  // with the prefix and one without, and the third builds.
  ShaderCache cache(1, 1,
                    [](const ShaderDescription& d) -> std::unique_ptr<RasterShader>
                    {
                      if (d.ccL == 1)
                      {
                        throw std::runtime_error("Shader compilation error: line 3: unknown identifier");
                      }
                      if (d.ccL == 2)
                      {
                        throw std::runtime_error("Failed to get shader compiler error");
                      }
                      return placeholder(d);
                    });
  testing::internal::CaptureStderr();
  cache.submit(description(1));
  cache.submit(description(2));
  cache.submit(description(3));
  const bool built = eventually([&] { return cache.getShader(description(3)) != nullptr; });
  // Stderr is read after discardPending so both failures have been printed, and before the ASSERT
  // so a failing assertion cannot leave stderr captured.
  cache.discardPending();
  const std::string messages = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(built);
  // A message already starting with the prefix is printed as it is; any other gets the prefix
  // added.
  EXPECT_EQ(messages, "Shader compilation error: line 3: unknown identifier\n"
                      "Shader compilation error: Failed to get shader compiler error\n");
  EXPECT_EQ(cache.getShader(description(1)), nullptr);
  EXPECT_EQ(cache.getShader(description(2)), nullptr);
  EXPECT_EQ(cache.shaderCount(), 1u);
}

TEST(ShaderCache, DestroyedRightAfterConstructionDoesNotHang)
{
  // Many rounds meet the destructor at different points of thread start-up; every third round also
  // leaves a description queued or building.
  for (int round = 0; round < 300; round++)
  {
    ShaderCache cache(4, 1, placeholder);
    if (round % 3 == 0)
    {
      cache.submit(description(uint32_t(round)));
    }
  }
}

TEST(ShaderCache, IdleThreadsLetDiscardReturn)
{
  ShaderCache cache(3, 1, placeholder);
  // Every thread reaches its wait; the poll then sees none busy.
  ASSERT_TRUE(eventually(
      [&]
      {
        // activeThreads is read under the cache's own queueMutex, so the poll sees a consistent
        // value.
        std::lock_guard lock(cache.queueMutex);
        return cache.activeThreads == 0;
      }));
  // With all three threads waiting for work, discardPending returns with no build to wait for.
  cache.discardPending();
  EXPECT_EQ(cache.shaderCount(), 0u);
}

} // namespace
} // namespace Kiln::test
