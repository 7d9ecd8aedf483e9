/*
 * Hands each recorded frame's workload to the workload queue and starts recording the next one.
 * setWorkloadQueue points the state at the queue's write slot; submitWorkload stamps that slot
 * with ids and the debugger's settings, advances the queue's write cursor, may present a
 * framebuffer at once, and then begins the next slot. editorWorkload gives the inspector's editors
 * the last handed-over workload, or the one being recorded when there is no queue. presentEarly
 * picks the framebuffer to present by matching the submitted pairs against the VI history.
 */
#include "kiln/frame/PresentQueue.h"
#include "kiln/frame/WorkloadQueue.h"
#include "kiln/hle/State.h"

#include <algorithm>
#include <vector>

namespace Kiln
{
void State::setWorkloadQueue(WorkloadQueue* queue)
{
  services.workloadQueue = queue;
  // The queue is dereferenced at once, so it must not be null; recording goes into this slot until
  // submitWorkload moves on.
  workload = &queue->currentWorkload();
  workload->begin(frameCounter);
}

void State::submitWorkload()
{
  // With no queue nothing is handed over and the same workload keeps recording.
  if (services.workloadQueue == nullptr)
  {
    return;
  }
  workload->workloadId = ++workloadCounter;
  workload->presentId = presentCounter;
  // All stamping and presentEarly use the submitted slot through workload, so they must run before
  // workload is moved to the next slot.
  stampDebuggerSettings(*workload);
  workload->paused = false;
  services.workloadQueue->advanceWriteCursor();
  // Kept so editorWorkload can still find the workload just handed over after workload points at
  // the next slot.
  lastWorkloadIndex = services.workloadQueue->lastWrittenIndex();
  if (presentsEarly())
  {
    presentEarly(*workload);
  }
  workload = &services.workloadQueue->currentWorkload();
  workload->begin(frameCounter);
  // The new slot's scratch textures are all marked unused so the frame about to be recorded can
  // take any of them.
  services.workloadQueue->currentWorkloadBuffers().scratchTexturePool.markAllUnused();
}

Workload* State::editorWorkload()
{
  return services.workloadQueue != nullptr ? &services.workloadQueue->workloads[lastWorkloadIndex] : workload;
}

void State::stampDebuggerSettings(Workload& target) const
{
  // The four debugger values are packed as int32: the depth-buffer flag as 0 or 1 and the
  // framebuffer address cast to signed.
  target.debuggerLimits[0] = debugger.viewDepthBuffer ? 1 : 0;
  target.debuggerLimits[1] = debugger.viewFramebufferIndex;
  target.debuggerLimits[2] = int32_t(debugger.viewFramebufferAddress);
  target.debuggerLimits[3] = debugger.viewDrawCallIndex;
  target.pausedWeight = debugger.interpolationWeight;
  const DebuggerCamera& camera = debugger.camera;
  CameraOverride& override = target.cameraOverride;
  override.active = camera.enabled ? 1 : 0;
  override.groupIndex = camera.targetIndex;
  override.view = camera.viewMatrix;
  override.second = camera.invViewMatrix;
  override.projection = camera.projMatrix;
  override.values[0] = camera.nearPlane;
  override.values[1] = camera.farPlane;
  override.values[2] = camera.fieldOfView;
}

void State::stampDebuggerView(Present& target) const
{
  // A negative framebuffer index means no framebuffer view is selected.
  target.debuggerViewActive = debugger.viewFramebufferIndex >= 0;
  target.debuggerViewAddress = debugger.viewFramebufferAddress;
}

bool State::presentsEarly() const
{
  // enhancementConfig is read without a check, so it must be set whenever a present queue is.
  return services.presentQueue != nullptr && !services.presentQueue->showRamImage &&
         services.enhancementConfig->presentation.mode == EnhancementConfiguration::PresentationMode::PresentEarly;
}

void State::presentEarly(const Workload& submitted)
{
  // From the last pair back, each colour image once: the first one a recent VI shows is presented now.
  std::vector<uint32_t>& seen = presentEarlyAddresses;
  seen.clear();
  // Walks from the last pair down to pair 0; with zero pairs the body never runs.
  for (uint32_t p = submitted.fbPairCount; p-- > 0;)
  {
    const FramebufferPair& pair = submitted.fbPairs[p];
    const uint32_t address = pair.colorImage.address;
    // Only the latest pair using each address is tried: with pairs A, B, A the walk tries A (pair
    // 2), then B, and skips pair 0.
    if (std::find(seen.begin(), seen.end(), address) != seen.end())
    {
      continue;
    }
    // The address is recorded before the reuse check, so when its latest pair refuses reuse,
    // earlier pairs with that address are not tried either.
    seen.push_back(address);
    if (!pair.allowsImageReuse())
    {
      continue;
    }
    for (const VIHistory::Entry& entry : viHistory.entries)
    {
      // An entry matches on address, pixel size and its value equalling the image width; the first
      // match presents and ends the search, so at most one screen update happens per submission.
      if (entry.vi.fbAddress() == address && entry.value == pair.colorImage.width &&
          entry.vi.fbSiz() == pair.colorImage.siz)
      {
        updateScreen(entry.vi, true);
        return;
      }
    }
  }
}
} // namespace Kiln
