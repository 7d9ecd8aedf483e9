// Steady presents allocate nothing on the present thread, with overlays or without: every heap allocation the
// "Kiln Present" thread makes is counted by the allocation functions this binary replaces.
#include "tests/kiln/frame/WindowedVulkanTest.h"
#include "tests/support/allocation_counter.h"

#include <cstring>
#include <pthread.h>

namespace Kiln::test
{
namespace
{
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
    QueueHarness::interpolateAt60(configuration);
    if (!c.interpolated)
    {
      configuration.userConfig.refreshRate = UserConfiguration::RefreshRate::Original;
    }
    QueueHarness harness(m_interface.get(), m_device.get(), m_window.get(), &configuration);
    PresentQueue& presents = *harness.presentQueue;
    presents.sleepUntil = [](int64_t) {};
    presents.captureWidth = 32;
    presents.captureHeight = 24;
    presents.captureInterval = 2;
    presents.setCaptureCallback([](const PresentQueue::Capture&) {});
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
    vesk::test::start_counting_allocations(onPresentThread);
    for (int frame = 0; frame < 8; frame++)
    {
      harness.submitWorkload(30);
      harness.submitPresent();
      harness.drain();
    }
    EXPECT_EQ(vesk::test::stop_counting_allocations(), 0u);
    EXPECT_GE(presents.swapChainPresentCount - shownBefore, c.interpolated ? 16u : 8u);
  }
}

// With an overlay open and no screen update coming, the present thread shows the last present again every refresh:
// those presents allocate nothing either.
TEST_F(PresentAllocationTest, PresentsShownAgainForAnOverlayAllocateNothing)
{
  QueueHarness harness(m_interface.get(), m_device.get(), m_window.get());
  harness.start();
  auto overlay = std::make_shared<CountingOverlay>();
  harness.presentQueue->addOverlay(overlay);
  harness.submitWorkload(30);
  harness.submitPresent();
  harness.drain();
  ASSERT_TRUE(overlay->waitForDraws(overlay->draws + 3)) << "the last present is shown again";
  const uint64_t repeatedBefore = harness.presentQueue->repeatedPresentCount;
  vesk::test::start_counting_allocations(onPresentThread);
  const bool drawn = overlay->waitForDraws(overlay->draws + 8);
  EXPECT_EQ(vesk::test::stop_counting_allocations(), 0u);
  ASSERT_TRUE(drawn);
  EXPECT_GE(harness.presentQueue->repeatedPresentCount - repeatedBefore, 7u);
}
} // namespace
} // namespace Kiln::test
