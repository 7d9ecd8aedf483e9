#include "kiln/hle/State.h"
#include "kiln/render/frame/WorkloadQueue.h"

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
  workload = &workloadQueue->currentWorkload();
  workload->begin(frameCounter);
}
} // namespace Kiln
