/*
 * Checks that State, once given a WorkloadQueue, records into the queue's first slot, and that
 * each fullSync numbers the finished workload, makes it the last written slot, and moves recording
 * on to the next slot with the next frame number.
 */
#include "kiln/hle/State.h"
#include "kiln/render/frame/WorkloadQueue.h"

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
} // namespace
} // namespace Kiln
