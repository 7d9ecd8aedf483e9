// A thousand fixture workloads and presents through both queues at once, with interpolated frames, captures,
// skipped presents and a producer that runs ahead. Run under ThreadSanitizer by scripts/queues-tsan.sh.
#include "tests/kiln/frame/WindowedVulkanTest.h"

namespace Kiln::test
{
namespace
{
using QueueStressTest = WindowedVulkanTest<64, 48>;

TEST_F(QueueStressTest, ThousandWorkloadsThroughBothQueues)
{
  SharedQueueResources configuration;
  configuration.userConfig.resolution = UserConfiguration::Resolution::Original;
  configuration.userConfig.refreshRate = UserConfiguration::RefreshRate::Manual;
  configuration.userConfig.refreshRateTarget = 60;
  configuration.userConfig.idleWorkActive = true;
  QueueHarness harness(m_interface.get(), m_device.get(), m_window.get(), &configuration);
  PresentQueue& presents = *harness.presentQueue;
  presents.sleepUntil = [](int64_t) {};
  presents.captureWidth = 16;
  presents.captureHeight = 12;
  presents.captureInterval = 25;
  std::atomic<uint64_t> captures = 0;
  presents.setCaptureCallback(
      [&](const PresentQueue::Capture& capture)
      {
        EXPECT_EQ(capture.width, 16u);
        captures++;
      });
  harness.start();

  const uint64_t processedBefore = harness.workloadQueue->statistics.processedWorkloads;
  constexpr uint32_t Workloads = 1000;
  for (uint32_t i = 0; i < Workloads; i++)
  {
    harness.submitWorkload(30);
    harness.submitPresent();
    // The host's controls change while the threads run.
    presents.presentToSwapChain = (i / 100) % 2 == 0;
    presents.showRamImage = i % 97 == 0;
    if (i % 10 == 0)
    {
      presents.captureRequested = true;
    }
    if (i % 250 == 0)
    {
      // Quiet points now and then, as a configuration change makes them.
      harness.drain();
      std::lock_guard lock(harness.shared.mutex);
      harness.shared.userConfigChanged = true;
      harness.shared.discardFramebuffersOnChange = i == 500;
    }
  }
  harness.drain();
  EXPECT_EQ(harness.workloadQueue->statistics.processedWorkloads - processedBefore, Workloads);
  EXPECT_GT(presents.displayFrameCount, 0u);
  EXPECT_GT(captures, 0u);
}
} // namespace
} // namespace Kiln::test
