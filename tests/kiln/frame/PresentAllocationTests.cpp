// Steady presents allocate nothing on the present thread, with overlays or without: every heap allocation the
// "Kiln Present" thread makes is counted by the allocation functions this binary replaces.
#include "tests/kiln/frame/WindowedVulkanTest.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <pthread.h>
#include <string>

namespace
{
std::atomic<bool> g_counting = false;
std::atomic<uint64_t> g_presentAllocations = 0;

bool onPresentThread()
{
  // Asked only while counting, long after the thread named itself.
  thread_local int t_present = -1;
  if (t_present < 0)
  {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    t_present = std::strcmp(name, "Kiln Present") == 0 ? 1 : 0;
  }
  return t_present == 1;
}

void* allocate(std::size_t size, std::size_t alignment = 0)
{
  if (g_counting.load(std::memory_order_relaxed) && onPresentThread())
  {
    g_presentAllocations.fetch_add(1, std::memory_order_relaxed);
  }
  void* pointer = alignment > alignof(std::max_align_t)
                      ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                      : std::malloc(size == 0 ? 1 : size);
  if (pointer == nullptr)
  {
    throw std::bad_alloc();
  }
  return pointer;
}

void* allocateOrNull(std::size_t size) noexcept
{
  try
  {
    return allocate(size);
  }
  catch (...)
  {
    return nullptr;
  }
}
} // namespace

void* operator new(std::size_t size)
{
  return allocate(size);
}
void* operator new[](std::size_t size)
{
  return allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment)
{
  return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
  return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
  return allocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
  return allocateOrNull(size);
}
void operator delete(void* pointer) noexcept
{
  std::free(pointer);
}
void operator delete[](void* pointer) noexcept
{
  std::free(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept
{
  std::free(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept
{
  std::free(pointer);
}
void operator delete(void* pointer, std::align_val_t) noexcept
{
  std::free(pointer);
}
void operator delete[](void* pointer, std::align_val_t) noexcept
{
  std::free(pointer);
}
void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept
{
  std::free(pointer);
}
void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept
{
  std::free(pointer);
}

namespace Kiln::test
{
namespace
{
// Counts its draws and records nothing, as the settings menu does while it is closed.
class CountingOverlay final : public Overlay
{
public:
  explicit CountingOverlay(bool overCaptures) : m_overCaptures(overCaptures) {}
  void deviceReady(easel::RenderInterface*, easel::RenderDevice*) override {}
  bool handleEvent(const SDL_Event&) override { return false; }
  bool hasKeyboardFocus() const override { return false; }
  bool hasWindowAt(int32_t, int32_t) const override { return false; }
  bool drawsOverCaptures() const override { return m_overCaptures; }
  void draw(easel::RenderCommandList*, easel::RenderFramebuffer*) override
  {
    {
      std::lock_guard lock(m_mutex);
      m_draws++;
    }
    m_drawn.notify_all();
  }
  void deviceLost() override {}

  uint64_t draws()
  {
    std::lock_guard lock(m_mutex);
    return m_draws;
  }
  // True once the overlay was drawn count times in all (a minute at most).
  bool waitForDraws(uint64_t count)
  {
    std::unique_lock lock(m_mutex);
    return m_drawn.wait_for(lock, std::chrono::seconds(60), [&] { return m_draws >= count; });
  }

private:
  const bool m_overCaptures;
  std::mutex m_mutex;
  std::condition_variable m_drawn;
  uint64_t m_draws = 0;
};

class PresentAllocationTest : public WindowedVulkanTest<320, 240>
{
protected:
  void SetUp() override
  {
    // The validation layer allocates on every call it checks.
    m_validation = false;
    WindowedVulkanTest::SetUp();
  }
};

struct Case
{
  const char* name;
  uint32_t overlays;
  bool overCaptures;
  // Interpolated presents at 60 Hz of a game at 30, or one display frame a present.
  bool interpolated;
};

// Once every list, target and capture texture exists, a present of a new screen update allocates nothing on the
// present thread: none open, the menu's overlay always there, the inspector's drawn over captures too, the game
// interpolated or not.
TEST_F(PresentAllocationTest, SteadyPresentsAllocateNothingOnThePresentThread)
{
  const Case cases[] = {{"no overlays", 0, false, false},
                        {"an overlay", 1, false, false},
                        {"two overlays, one over captures", 2, true, false},
                        {"an overlay, interpolated", 1, false, true}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    SharedQueueResources configuration;
    configuration.userConfig.resolution = UserConfiguration::Resolution::Original;
    configuration.userConfig.refreshRate =
        c.interpolated ? UserConfiguration::RefreshRate::Manual : UserConfiguration::RefreshRate::Original;
    configuration.userConfig.refreshRateTarget = 60;
    configuration.userConfig.idleWorkActive = false;
    QueueHarness harness(m_interface.get(), m_device.get(), m_window.get(), &configuration);
    PresentQueue& presents = *harness.presentQueue;
    presents.sleepUntil = [](int64_t) {};
    presents.captureWidth = 32;
    presents.captureHeight = 24;
    presents.captureInterval = 2;
    presents.captureCallback = [](const PresentQueue::Capture&) {};
    harness.workloadQueue->clock = [] { return int64_t(0); };
    harness.start();
    for (uint32_t i = 0; i < c.overlays; i++)
    {
      presents.addOverlay(std::make_shared<CountingOverlay>(c.overCaptures && i == 0));
    }
    for (int frame = 0; frame < 4; frame++)
    {
      harness.submitWorkload(30);
      harness.submitPresent();
      harness.drain();
    }
    const uint64_t shownBefore = presents.swapChainPresentCount;
    g_presentAllocations = 0;
    g_counting = true;
    for (int frame = 0; frame < 8; frame++)
    {
      harness.submitWorkload(30);
      harness.submitPresent();
      harness.drain();
    }
    g_counting = false;
    EXPECT_GE(presents.swapChainPresentCount - shownBefore, c.interpolated ? 16u : 8u);
    EXPECT_EQ(g_presentAllocations, 0u);
  }
}

// With an overlay open and no screen update coming, the present thread shows the last present again every refresh:
// those presents allocate nothing either.
TEST_F(PresentAllocationTest, PresentsShownAgainForAnOverlayAllocateNothing)
{
  QueueHarness harness(m_interface.get(), m_device.get(), m_window.get());
  harness.start();
  auto overlay = std::make_shared<CountingOverlay>(false);
  harness.presentQueue->addOverlay(overlay);
  harness.submitWorkload(30);
  harness.submitPresent();
  harness.drain();
  ASSERT_TRUE(overlay->waitForDraws(overlay->draws() + 3)) << "the last present is shown again";
  const uint64_t repeatedBefore = harness.presentQueue->repeatedPresentCount;
  g_presentAllocations = 0;
  g_counting = true;
  ASSERT_TRUE(overlay->waitForDraws(overlay->draws() + 8));
  g_counting = false;
  EXPECT_GE(harness.presentQueue->repeatedPresentCount - repeatedBefore, 7u);
  EXPECT_EQ(g_presentAllocations, 0u);
}
} // namespace
} // namespace Kiln::test
