#include "kiln/frame/PresentQueue.h"
#include "kiln/frame/WorkloadQueue.h"
#include "kiln/hle/State.h"

#include <algorithm>
#include <vector>

namespace Kiln
{
void State::setWorkloadQueue(WorkloadQueue* queue)
{
  workloadQueue = queue;
  workload = &queue->currentWorkload();
  workload->begin(frameCounter);
}

void State::submitWorkload()
{
  if (workloadQueue == nullptr)
  {
    return;
  }
  workload->workloadId = ++workloadCounter;
  workload->presentId = presentCounter;
  copyDebuggerSettings(*workload, false);
  workloadQueue->advanceWriteCursor();
  lastWorkloadIndex = workloadQueue->lastWrittenIndex();
  if (presentsEarly())
  {
    presentEarly(*workload);
  }
  workload = &workloadQueue->currentWorkload();
  workload->begin(frameCounter);
  workloadQueue->currentWorkloadBuffers().scratchTexturePool.markAllUnused();
}

void State::copyDebuggerSettings(Workload& target, bool repeat) const
{
  target.debuggerLimits[0] = debugger.viewFramebufferIndex;
  target.debuggerLimits[1] = debugger.viewDrawCallIndex;
  target.debuggerLimits[2] = debugger.viewDepthBuffer ? 1 : 0;
  target.debuggerLimits[3] = int32_t(debugger.viewFramebufferAddress);
  target.pausedWeight = debugger.interpolationWeight;
  CameraOverride& camera = target.cameraOverride;
  camera.active = debugger.camera.enabled ? 1 : 0;
  camera.groupIndex = debugger.camera.targetIndex;
  camera.view = debugger.camera.viewMatrix;
  camera.second = debugger.camera.invViewMatrix;
  camera.projection = debugger.camera.projMatrix;
  camera.values[0] = debugger.camera.nearPlane;
  camera.values[1] = debugger.camera.farPlane;
  camera.values[2] = debugger.camera.fieldOfView;
  target.paused = repeat;
}

void State::copyDebuggerSettings(Present& target) const
{
  target.debuggerViewAddress = debugger.viewFramebufferAddress;
  target.debuggerViewActive = debugger.viewFramebufferIndex >= 0;
}

bool State::presentsEarly() const
{
  return presentQueue != nullptr && !presentQueue->showRamImage &&
         enhancementConfig->presentation.mode == EnhancementConfiguration::PresentationMode::PresentEarly;
}

void State::presentEarly(const Workload& submitted)
{
  // From the last pair back, each colour image once: the first one a recent VI shows is presented now.
  std::vector<uint32_t>& seen = presentEarlyAddresses;
  seen.clear();
  for (uint32_t p = submitted.fbPairCount; p-- > 0;)
  {
    const FramebufferPair& pair = submitted.fbPairs[p];
    const uint32_t address = pair.colorImage.address;
    if (std::find(seen.begin(), seen.end(), address) != seen.end())
    {
      continue;
    }
    seen.push_back(address);
    if (!pair.allowsImageReuse())
    {
      continue;
    }
    for (const VIHistory::Entry& entry : viHistory.entries)
    {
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
