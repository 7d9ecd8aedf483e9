/*
 * Drives the Vulkan swap chain against a real X window under Xvfb and guards the suite against a
 * lost or reset display. Each fixture test starts a watchdog, installs an Xlib I/O error handler
 * and opens a 64 by 48 mapped window before the Vulkan setup. Teardown runs in reverse, with the
 * watchdog released last. The watchdog and the error handler both end the process with an
 * explanatory message. Death tests check both messages, and a /proc scan checks that the running
 * Xvfb has -noreset. The other tests cover first resize, presenting, window resize, unmapping and
 * deferred vsync changes.
 */
#include "easel/vulkan/VulkanSwapChain.h"
#include "tests/easel/VulkanTestFixture.h"
#include "tests/support/wait.h"

#include <X11/Xlib.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace easel::test
{
namespace
{

constexpr const char* s_displayAdvice = "the GPU tests need an X server that does not reset when its last client "
                                        "leaves (xvfb-run -s '-screen 0 1280x720x24 -noreset')";

std::string currentTestName()
{
  // Outside a running test the name falls back to "a test".
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "a test";
}

// Xlib ends the process when the connection breaks; say why, and end at once: destructors and exit handlers
// could wait on presentation threads that wait on the lost display.
int onDisplayLost(Display* display)
{
  std::fprintf(stderr, "%s: the X display %s went away; %s\n", currentTestName().c_str(), DisplayString(display),
               s_displayAdvice);
  std::fflush(stderr);
  // _Exit skips destructors and exit handlers, which could block on threads waiting for the lost
  // display.
  std::_Exit(1);
}

// Ends the process with a message when a test has not finished in time, instead of leaving it waiting on a
// display that went away.
class Watchdog
{
public:
  explicit Watchdog(std::chrono::seconds limit)
      : m_thread(
            [this, limit, name = currentTestName()]
            {
              std::unique_lock lock(m_mutex);
              // The predicate form copes with spurious wakeups and with the destructor setting the
              // flag before the wait starts.
              if (!m_done.wait_for(lock, limit, [this] { return m_finished; }))
              {
                std::fprintf(stderr, "%s: not finished after %lld s; the X display may have gone away (%s)\n",
                             name.c_str(), static_cast<long long>(limit.count()), s_displayAdvice);
                std::fflush(stderr);
                std::_Exit(1);
              }
            })
  {
  }
  // The flag is set under the lock and then notified, so the thread's wait returns at once. join
  // then ensures the thread never outlives the members it uses.
  ~Watchdog()
  {
    {
      std::lock_guard lock(m_mutex);
      m_finished = true;
    }
    m_done.notify_one();
    m_thread.join();
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_done;
  bool m_finished = false;
  // Declared last so that the mutex, condition variable and flag already exist when the thread
  // starts, since members are built in declaration order.
  std::thread m_thread;
};

class VulkanSwapChainTest : public VulkanTest
{
protected:
  void SetUp() override
  {
    // Without DISPLAY the test is skipped. m_display then stays null, which TearDown relies on.
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr)
    {
      GTEST_SKIP() << "needs an X display (the suite runs under Xvfb)";
    }
    // The watchdog starts before any X call, so a hang while opening the display is also caught.
    m_watchdog = std::make_unique<Watchdog>(std::chrono::seconds(60));
    // XInitThreads must precede every other Xlib call for Xlib to be usable from several threads.
    XInitThreads();
    XSetIOErrorHandler(onDisplayLost);
    m_display = XOpenDisplay(nullptr);
    ASSERT_NE(m_display, nullptr) << "cannot open the X display " << name << "; " << s_displayAdvice;
    // The 64 by 48 size is what the tests expect back from getWidth and getHeight after the first
    // resize.
    m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 64, 48, 0, 0, 0);
    XMapWindow(m_display, m_window);
    // XSync makes the server process the map before the swap chain is created.
    XSync(m_display, 0);
    VulkanTest::SetUp();
  }

  void TearDown() override
  {
    // The base teardown runs only when SetUp got past the display check. The Vulkan objects go
    // before the window and connection they use.
    if (m_display != nullptr)
    {
      VulkanTest::TearDown();
      XDestroyWindow(m_display, m_window);
      XCloseDisplay(m_display);
    }
    // The watchdog goes last, so a hang during teardown is still caught.
    m_watchdog.reset();
  }

  RenderWindow window() const { return {m_display, m_window}; }

  // The swap chain learns of a window change from the server's event, which may trail this client's XSync.
  static bool waitForNeedsResize(const RenderSwapChain& swapChain)
  {
    return vesk::test::eventually([&] { return swapChain.needsResize(); });
  }

  Display* m_display = nullptr;
  Window m_window = 0;
  std::unique_ptr<Watchdog> m_watchdog;
};

// A display that goes away in the middle of a test ends it with a message that says so.
TEST_F(VulkanSwapChainTest, DisplayThatGoesAwayEndsTheTestWithAMessage)
{
  // The threadsafe style re-runs the test in the child, which suits a process that already has the
  // watchdog thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  RenderSwapChainDesc desc;
  desc.window = window();
  auto swapChain = m_queue->createSwapChain(desc);
  ASSERT_TRUE(swapChain->resize());
  EXPECT_EXIT(
      {
        // The server drops this test's connection, as a reset does.
        Display* other = XOpenDisplay(nullptr);
        XKillClient(other, m_window);
        XCloseDisplay(other);
        XSync(m_display, 0);
      },
      ::testing::ExitedWithCode(1), "DisplayThatGoesAwayEndsTheTestWithAMessage: the X display .* went away");
}

// A one-second watchdog against a 30-second sleep must end the child with code 1 and the timeout
// message.
TEST(SwapChainWatchdog, EndsATestThatDoesNotFinish)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Watchdog watchdog(std::chrono::seconds(1));
        std::this_thread::sleep_for(std::chrono::seconds(30));
      },
      ::testing::ExitedWithCode(1),
      "EndsATestThatDoesNotFinish: not finished after 1 s; the X display may have gone away");
}

// The suite's Xvfb keeps running unchanged when its last client leaves; a reset would drop the next test's
// connection.
TEST(VirtualDisplay, DoesNotResetWhenItsLastClientLeaves)
{
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr)
  {
    GTEST_SKIP() << "no X display";
  }
  // Each process's cmdline holds its arguments separated by NUL bytes. An entry that cannot be
  // read gives empty text and no arguments.
  for (const auto& entry : std::filesystem::directory_iterator("/proc"))
  {
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::string> args;
    for (size_t start = 0; start < text.size();)
    {
      const size_t end = text.find('\0', start);
      args.push_back(text.substr(start, end - start));
      // Without a further NUL, the last argument runs to the end of the text and the loop stops.
      start = end == std::string::npos ? text.size() : end + 1;
    }
    // The server is the Xvfb process that lists the DISPLAY value among its arguments.
    const bool isServer = !args.empty() && std::filesystem::path(args[0]).filename() == "Xvfb" &&
                          std::find(args.begin(), args.end(), display) != args.end();
    if (isServer)
    {
      EXPECT_NE(std::find(args.begin(), args.end(), "-noreset"), args.end()) << s_displayAdvice;
      return;
    }
  }
  GTEST_SKIP() << "DISPLAY " << display << " is not an Xvfb of this machine";
}

TEST_F(VulkanSwapChainTest, PresentsSixtyFramesAndSurvivesAResize)
{
  RenderSwapChainDesc desc;
  desc.window = window();
  desc.format = RenderFormat::B8G8R8A8_UNORM;
  desc.textureCount = 2;
  auto swapChain = m_queue->createSwapChain(desc);
  // The swap chain has no images until the first resize, which also clears needsResize.
  EXPECT_TRUE(swapChain->isEmpty()) << "no images before the first resize";
  EXPECT_TRUE(swapChain->needsResize());
  ASSERT_TRUE(swapChain->resize());
  EXPECT_FALSE(swapChain->needsResize());
  EXPECT_FALSE(swapChain->isEmpty());
  EXPECT_EQ(swapChain->getWidth(), 64u);
  EXPECT_EQ(swapChain->getHeight(), 48u);
  EXPECT_GE(swapChain->getTextureCount(), 2u);
  EXPECT_TRUE(swapChain->isVsyncEnabled());
  EXPECT_EQ(swapChain->getWindow(), window());
  // 0 means the refresh rate is unknown.
  EXPECT_EQ(swapChain->getRefreshRate(), 0u) << "display timing is not offered";
  presentFrames(*swapChain, 60);

  EXPECT_FALSE(swapChain->needsResize()) << "presents alone change nothing";
  XResizeWindow(m_display, m_window, 80, 60);
  XSync(m_display, 0);
  EXPECT_TRUE(waitForNeedsResize(*swapChain));
  // The queue is drained before resize so that no frame in flight still uses the old images.
  drainQueue();
  ASSERT_TRUE(swapChain->resize());
  EXPECT_EQ(swapChain->getWidth(), 80u);
  EXPECT_EQ(swapChain->getHeight(), 60u);
  presentFrames(*swapChain, 5);
}

TEST_F(VulkanSwapChainTest, HiddenWindowIsEmptyAndCannotBeResized)
{
  RenderSwapChainDesc desc;
  desc.window = window();
  auto swapChain = m_queue->createSwapChain(desc);
  ASSERT_TRUE(swapChain->resize());
  presentFrames(*swapChain, 2);
  // A window that is not shown has no client area, like a minimised one.
  XUnmapWindow(m_display, m_window);
  XSync(m_display, 0);
  EXPECT_TRUE(waitForNeedsResize(*swapChain));
  // With the window unmapped, resize fails and the swap chain reports zero width until the window
  // is mapped again.
  EXPECT_FALSE(swapChain->resize());
  EXPECT_TRUE(swapChain->isEmpty());
  EXPECT_EQ(swapChain->getWidth(), 0u);
  XMapWindow(m_display, m_window);
  XSync(m_display, 0);
  EXPECT_TRUE(swapChain->resize());
  EXPECT_FALSE(swapChain->isEmpty());
  presentFrames(*swapChain, 2);
}

TEST_F(VulkanSwapChainTest, VsyncChangeWaitsForTheNextResize)
{
  RenderSwapChainDesc desc;
  desc.window = window();
  auto swapChain = m_queue->createSwapChain(desc);
  ASSERT_TRUE(swapChain->resize());
  auto& vulkanSwapChain = static_cast<VulkanSwapChain&>(*swapChain);
  swapChain->setVsyncEnabled(false);
  // Without immediate mode, turning vsync off changes nothing and needs no resize. With it, the
  // change waits until the next resize.
  if (!vulkanSwapChain.immediatePresentModeSupported)
  {
    EXPECT_FALSE(swapChain->needsResize()) << "without immediate mode the swap chain stays in FIFO";
    return;
  }
  EXPECT_TRUE(swapChain->needsResize());
  EXPECT_TRUE(swapChain->isVsyncEnabled()) << "pending until resize";
  ASSERT_TRUE(swapChain->resize());
  EXPECT_FALSE(swapChain->isVsyncEnabled());
  presentFrames(*swapChain, 2);
}

} // namespace
} // namespace easel::test
