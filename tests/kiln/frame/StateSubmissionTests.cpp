/*
 * Runs State's frame submission against real WorkloadQueue and PresentQueue rings with no
 * rendering or presenting threads, reading ring slots directly after each call. fullSync closes
 * the workload the submitter records into and moves on to the next slot. screen.updateScreen
 * stands for a VI tick that records the VI and may present. The tests check which of the two
 * presents under each presentation mode, and that debugger settings are copied into the workload
 * and the present when they are submitted. References to Workload and Present slots stay valid
 * across later calls, so a rewrite of the same slot shows through them.
 */
#include "kiln/frame/PresentQueue.h"
#include "kiln/frame/WorkloadQueue.h"
#include "kiln/hle/State.h"

#include <gtest/gtest.h>
#include <vector>

namespace Kiln
{
namespace
{
// A 320x240 16-bit image at a physical address.
VI displayedVI(uint32_t address)
{
  VI vi;
  vi.status = 2;
  vi.width = 320;
  // The image starts one 640-byte line, 320 two-byte pixels, before origin, so fbAddress gives
  // back address.
  vi.origin = address + 640;
  vi.hStart = 0x006C02EC;
  vi.vStart = 0x002501FF;
  vi.xScale = 0x200;
  vi.yScale = 0x400;
  return vi;
}

// A state that hands its frames to a workload and a present queue without threads.
struct StateWithQueues
{
  // Only addresses are stored here; the constructor body runs after every member is built, so the
  // queues already exist.
  StateWithQueues()
  {
    state.setWorkloadQueue(&workloads);
    state.services.presentQueue = &presents;
    state.setConfigurations(&user, &emulator, &enhancement);
  }

  std::vector<uint8_t> rdram = std::vector<uint8_t>(1 << 20, 0);
  uint32_t miIntr = 0;
  // Declared after rdram and miIntr, and members initialise in declaration order, so State gets
  // pointers to storage that already exists.
  State state{rdram.data(), uint32_t(rdram.size()), &miIntr, [] {}};
  WorkloadQueue workloads;
  PresentQueue presents;
  UserConfiguration user;
  EmulatorConfiguration emulator;
  EnhancementConfiguration enhancement;
};

TEST(StateSubmission, FullSyncsHandFramesThroughTheQueueRing)
{
  std::vector<uint8_t> rdram(1 << 20, 0);
  uint32_t miIntr = 0;
  State state(rdram.data(), uint32_t(rdram.size()), &miIntr, [] {});
  WorkloadQueue queue;
  state.setWorkloadQueue(&queue);
  // Before any sync the submitter records into the first slot.
  EXPECT_EQ(state.submitter.workload(), &queue.workloads[0]);

  state.fullSync();
  state.fullSync();
  // Ids start at 1 and frame numbers at 0, each rising by one per full sync, so slot 1 holds id 2
  // and frame 1.
  EXPECT_EQ(queue.workloads[0].workloadId, 1u);
  EXPECT_EQ(queue.workloads[1].workloadId, 2u);
  // Default debugger settings give -1 in these entries.
  EXPECT_EQ(queue.workloads[1].debuggerLimits[1], -1) << "no pair limit";
  EXPECT_EQ(queue.workloads[1].debuggerLimits[3], -1) << "no draw-call limit";
  EXPECT_EQ(queue.workloads[1].frameNumber, 1u);
  EXPECT_EQ(queue.lastWrittenIndex(), 1u);
  EXPECT_EQ(state.submitter.workload(), &queue.workloads[2]) << "the next frame records into the new write slot";
  EXPECT_EQ(state.submitter.workload()->frameNumber, 2u);
}
// "Present Early": VI ticks only track the VI, and each full sync presents its frame with the VI that shows its
// newest colour image; with the RDRAM image forced (F3) ticks present again and full syncs do not.
TEST(StateSubmission, PresentEarlyPresentsAtTheFullSync)
{
  constexpr uint32_t Shown = 0x40000, Hidden = 0x80000;
  StateWithQueues frames;
  frames.enhancement.presentation.mode = EnhancementConfiguration::PresentationMode::PresentEarly;
  State& state = frames.state;
  PresentQueue& presents = frames.presents;

  VI vi = displayedVI(Shown);
  state.screen.updateScreen(vi, false);
  EXPECT_EQ(state.screen.presentCounter(), 0u) << "the tick only tracks the VI";
  EXPECT_EQ(state.screen.viHistory().current().vi.fbAddress(), Shown);

  // A frame drawing the hidden image last, then the shown one: the walk goes back to the shown one.
  auto drawFrame = [&](std::initializer_list<uint32_t> images)
  {
    for (uint32_t address : images)
    {
      // Each image gets two 64-pixel-square fills side by side, with coordinates shifted left by
      // 2.
      state.rdp->setColorImage(0, 2, 320, address);
      state.rdp->setOtherMode(3u << 20, 0);
      state.rdp->fillRect(0, 0, 64 << 2, 64 << 2);
      state.rdp->fillRect(64 << 2, 0, 128 << 2, 64 << 2);
    }
    state.fullSync();
  };
  drawFrame({Shown, Hidden});
  ASSERT_EQ(state.screen.presentCounter(), 1u) << "the full sync presented";
  // The newest present slot: its VI shows Shown even though Hidden was drawn last.
  const Present& present = presents.presents[presents.lastWrittenIndex()];
  EXPECT_EQ(present.vi.fbAddress(), Shown);
  EXPECT_EQ(present.workloadId, 1u);
  presents.advanceBarrierCursor();

  presents.showRamImage = true;
  drawFrame({Shown});
  EXPECT_EQ(state.screen.presentCounter(), 1u) << "no early present while the RDRAM image is forced";
  vi.origin += 4;
  state.screen.updateScreen(vi, false);
  EXPECT_EQ(state.screen.presentCounter(), 2u) << "ticks present again";
}

// The debugger's view settings and free camera travel with every submitted workload and present; while it is paused
// a VI tick shows the last frame again with the settings of that moment.
TEST(StateSubmission, DebuggerSettingsTravelWithFramesAndPausedTicksRepeatTheLastOne)
{
  StateWithQueues frames;
  State& state = frames.state;
  WorkloadQueue& workloads = frames.workloads;
  PresentQueue& presents = frames.presents;

  // Each setting gets a distinct value so the assertions can tell which workload field it lands
  // in.
  DebuggerSettings& debugger = state.debugger;
  debugger.viewDepthBuffer = true;
  debugger.viewFramebufferIndex = 2;
  debugger.viewFramebufferAddress = 0x123400;
  debugger.viewDrawCallIndex = 7;
  debugger.interpolationWeight = 0.25f;
  debugger.camera.enabled = true;
  debugger.camera.targetIndex = 3;
  debugger.camera.viewMatrix[3][0] = 5.0f;
  debugger.camera.invViewMatrix[3][0] = -5.0f;
  debugger.camera.projMatrix[2][3] = -1.0f;
  debugger.camera.nearPlane = 2.0f;
  debugger.camera.farPlane = 900.0f;
  debugger.camera.fieldOfView = 1.0f;
  state.fullSync();
  // Index of the slot the full sync just closed; the editor reads that slot, not the one now
  // recording.
  const uint32_t filled = workloads.lastWrittenIndex();
  EXPECT_EQ(state.submitter.editorWorkload(), &workloads.workloads[filled]) << "the editor shows the frame just filled";
  const Workload& w = workloads.workloads[filled];
  // The limits array carries the depth-buffer flag, framebuffer index, framebuffer address and
  // draw-call index, in that order.
  EXPECT_EQ(w.debuggerLimits[0], 1);
  EXPECT_EQ(w.debuggerLimits[1], 2) << "pair limit";
  EXPECT_EQ(uint32_t(w.debuggerLimits[2]), 0x123400u);
  EXPECT_EQ(w.debuggerLimits[3], 7) << "draw-call limit";
  // The camera's view, inverse view and projection matrices go to view, second and projection;
  // near plane, far plane and field of view go to values 0 to 2.
  EXPECT_EQ(w.pausedWeight, 0.25f);
  EXPECT_EQ(w.cameraOverride.active, 1);
  EXPECT_EQ(w.cameraOverride.groupIndex, 3u);
  EXPECT_EQ(w.cameraOverride.view[3][0], 5.0f);
  EXPECT_EQ(w.cameraOverride.second[3][0], -5.0f);
  EXPECT_EQ(w.cameraOverride.projection[2][3], -1.0f);
  EXPECT_EQ(w.cameraOverride.values[0], 2.0f);
  EXPECT_EQ(w.cameraOverride.values[1], 900.0f);
  EXPECT_EQ(w.cameraOverride.values[2], 1.0f);
  EXPECT_FALSE(w.paused);

  VI vi = displayedVI(0x40000);
  // Under the default presentation mode this tick presents the frame just filled.
  state.screen.updateScreen(vi, false);
  ASSERT_EQ(state.screen.presentCounter(), 1u);
  const Present& present = presents.presents[presents.lastWrittenIndex()];
  EXPECT_TRUE(present.debuggerViewActive);
  EXPECT_EQ(present.debuggerViewAddress, 0x123400u);
  EXPECT_FALSE(present.paused);

  // Settings changed while paused are picked up by the repeat below.
  debugger.paused = true;
  debugger.viewDrawCallIndex = 3;
  debugger.viewFramebufferIndex = -1;
  const uint64_t workloadId = state.submitter.workloadCounter();
  vi.origin += 4;
  // While paused, the tick re-submits the last workload in its own slot and rewrites the same
  // present slot, which is why the earlier references w and present show the new values.
  state.screen.updateScreen(vi, false);
  EXPECT_EQ(state.submitter.workloadCounter(), workloadId + 1) << "the last workload is given a new id";
  EXPECT_EQ(state.screen.presentCounter(), 2u);
  EXPECT_TRUE(w.paused);
  EXPECT_EQ(w.workloadId, workloadId + 1);
  EXPECT_EQ(w.debuggerLimits[3], 3) << "the repeat renders with the settings of this moment";
  EXPECT_TRUE(present.paused);
  // A framebuffer index of -1 turns the debugger view off.
  EXPECT_FALSE(present.debuggerViewActive);
  EXPECT_EQ(present.presentId, 2u);
  EXPECT_EQ(present.vi.origin, 0x40000u + 640) << "the paused present keeps its VI";
  EXPECT_EQ(state.screen.viHistory().current().vi.origin, 0x40000u + 640) << "a paused tick tracks no VI";
}
} // namespace
} // namespace Kiln
