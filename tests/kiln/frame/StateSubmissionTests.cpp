#include "kiln/frame/PresentQueue.h"
#include "kiln/frame/WorkloadQueue.h"
#include "kiln/hle/State.h"

#include <gtest/gtest.h>
#include <vector>

namespace Kiln
{
namespace
{
TEST(StateSubmission, FullSyncsHandFramesThroughTheQueueRing)
{
  std::vector<uint8_t> rdram(1 << 20, 0);
  uint32_t miIntr = 0;
  State state(rdram.data(), uint32_t(rdram.size()), &miIntr, [] {});
  WorkloadQueue queue;
  state.setWorkloadQueue(&queue);
  EXPECT_EQ(state.workload, &queue.workloads[0]);

  state.fullSync();
  state.fullSync();
  EXPECT_EQ(queue.workloads[0].workloadId, 1u);
  EXPECT_EQ(queue.workloads[1].workloadId, 2u);
  EXPECT_EQ(queue.workloads[1].debuggerLimits[0], -1);
  EXPECT_EQ(queue.workloads[1].frameNumber, 1u);
  EXPECT_EQ(queue.lastWrittenIndex(), 1u);
  EXPECT_EQ(state.workload, &queue.workloads[2]) << "the next frame records into the new write slot";
  EXPECT_EQ(state.workload->frameNumber, 2u);
}
// "Present Early": VI ticks only track the VI, and each full sync presents its frame with the VI that shows its
// newest colour image; with the RDRAM image forced (F3) ticks present again and full syncs do not.
TEST(StateSubmission, PresentEarlyPresentsAtTheFullSync)
{
  constexpr uint32_t Shown = 0x40000, Hidden = 0x80000;
  std::vector<uint8_t> rdram(1 << 20, 0);
  uint32_t miIntr = 0;
  State state(rdram.data(), uint32_t(rdram.size()), &miIntr, [] {});
  WorkloadQueue workloads;
  PresentQueue presents;
  state.setWorkloadQueue(&workloads);
  state.presentQueue = &presents;
  const UserConfiguration user;
  const EmulatorConfiguration emulator;
  EnhancementConfiguration enhancement;
  enhancement.presentation.mode = EnhancementConfiguration::PresentationMode::PresentEarly;
  state.setConfigurations(&user, &emulator, &enhancement);

  VI vi;
  vi.status = 2; // 16-bit
  vi.width = 320;
  vi.origin = Shown + 640;
  vi.hStart = 0x006C02EC;
  vi.vStart = 0x002501FF;
  vi.xScale = 0x200;
  vi.yScale = 0x400;
  state.updateScreen(vi, false);
  EXPECT_EQ(state.presentCounter, 0u) << "the tick only tracks the VI";
  EXPECT_EQ(state.viHistory.current().vi.fbAddress(), Shown);

  // A frame drawing the hidden image last, then the shown one: the walk goes back to the shown one.
  auto drawFrame = [&](std::initializer_list<uint32_t> images)
  {
    for (uint32_t address : images)
    {
      state.rdp->setColorImage(0, 2, 320, address);
      state.rdp->setOtherMode(3u << 20, 0);
      state.rdp->fillRect(0, 0, 64 << 2, 64 << 2);
      state.rdp->fillRect(64 << 2, 0, 128 << 2, 64 << 2);
    }
    state.fullSync();
  };
  drawFrame({Shown, Hidden});
  ASSERT_EQ(state.presentCounter, 1u) << "the full sync presented";
  const Present& present = presents.presents[presents.lastWrittenIndex()];
  EXPECT_EQ(present.vi.fbAddress(), Shown);
  EXPECT_EQ(present.workloadId, 1u);
  presents.advanceBarrierCursor();

  presents.showRamImage = true;
  drawFrame({Shown});
  EXPECT_EQ(state.presentCounter, 1u) << "no early present while the RDRAM image is forced";
  vi.origin += 4;
  state.updateScreen(vi, false);
  EXPECT_EQ(state.presentCounter, 2u) << "ticks present again";
}
} // namespace
} // namespace Kiln
