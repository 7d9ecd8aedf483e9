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
  workload->debuggerLimits[0] = -1;
  workload->debuggerLimits[1] = -1;
  workload->paused = false;
  workloadQueue->advanceWriteCursor();
  if (presentsEarly())
  {
    presentEarly(*workload);
  }
  workload = &workloadQueue->currentWorkload();
  workload->begin(frameCounter);
  workloadQueue->currentWorkloadBuffers().scratchTexturePool.markAllUnused();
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
