/*
 * Turns each VI tick into a present on the present queue when the VI, the displayed RDRAM bytes or
 * a full sync call for one. While the debugger is paused, it repeats the last workload and present
 * instead. lastVI, displayHash, viChangeCount and viHistory carry the change tracking between
 * calls. presentCounter and workloadCounter give each present and repeated workload its id.
 */
#include "kiln/frame/PresentQueue.h"
#include "kiln/frame/WorkloadQueue.h"
#include "kiln/hle/State.h"

#include <xxhash.h>

namespace Kiln
{
namespace
{
// Copies the displayed 16- or 32-bit image into the present. An image that leaves RDRAM is not copied.
bool copyDisplayedBytes(const State& state, const VI& vi, std::vector<uint8_t>& bytes)
{
  const uint8_t siz = vi.fbSiz();
  if (siz != 2 && siz != 3)
  {
    return false;
  }
  const VI::Resolution resolution = vi.fbResolution();
  // Uses 2 bytes per pixel for siz 2 and 4 for siz 3, so 320 by 240 at siz 2 is 153600 bytes. size
  // is tested against rdramSize before the cast to 32 bits, so the cast cannot cut it short.
  const uint64_t size = uint64_t(resolution.width) * resolution.height * (siz == 2 ? 2 : 4);
  const uint32_t address = vi.fbAddress();
  if (size == 0 || size > state.rdramSize || !state.holdsRDRAM(address, uint32_t(size)))
  {
    return false;
  }
  const uint8_t* source = state.fromRDRAM(address);
  bytes.assign(source, source + size);
  return true;
}
} // namespace

void State::repeatLastWorkload()
{
  // The last submitted workload is queued again under a new id, marked paused.
  Workload& last = workloadQueue->workloads[lastWorkloadIndex];
  last.workloadId = ++workloadCounter;
  last.presentId = presentCounter;
  stampDebuggerSettings(last);
  last.paused = true;
  workloadQueue->repeatLastWorkload();
}

void State::repeatPausedFrame()
{
  // The workload goes first, so the repeated present carries the new workloadCounter.
  if (workloadQueue != nullptr)
  {
    repeatLastWorkload();
  }
  Present& present = presentQueue->presents[presentQueue->lastWrittenIndex()];
  present.presentId = ++presentCounter;
  present.workloadId = workloadCounter;
  stampDebuggerView(present);
  present.paused = true;
  presentQueue->repeatLastPresent();
}

void State::renderUnreadFrame()
{
  if (workloadQueue == nullptr || workloadCounter == 0)
  {
    return;
  }
  workloadQueue->waitForWorkloadId(workloadCounter);
  workloadQueue->waitForIdle();
  // Repeats only when the queue reports the newest workload as still unread.
  if (workloadQueue->lastUnreadWorkloadId() == workloadCounter)
  {
    repeatLastWorkload();
  }
}

void State::updateScreen(const VI& vi, bool fromFullSync)
{
  if (presentQueue == nullptr)
  {
    return;
  }
  if (debugger.paused && !fromFullSync)
  {
    // Nothing was presented yet: there is no frame to hold.
    if (presentCounter == 0 || (workloadQueue != nullptr && workloadCounter == 0))
    {
      return;
    }
    // Both queues finish the frame they show before the editor reads and marks it.
    if (workloadQueue != nullptr)
    {
      workloadQueue->waitForWorkloadId(workloadCounter);
      workloadQueue->waitForIdle();
    }
    presentQueue->waitForPresentId(presentCounter);
    presentQueue->waitForIdle();
    // The editor runs after both waits, with both queues idle, and before the frame is repeated.
    if (userConfig->developerMode && gameEditor)
    {
      gameEditor();
    }
    repeatPausedFrame();
    // If the debugger was unpaused meanwhile, this tick goes on as a normal update.
    if (debugger.paused)
    {
      return;
    }
  }
  Present& present = presentQueue->currentPresent();
  // Cleared first, so a present whose bytes are not copied carries no image.
  present.ramImage.clear();

  const bool displayOn = vi.isDisplayOn();
  bool viDiffers = false;
  if (!fromFullSync)
  {
    viDiffers = vi.differs(lastVI);
    lastVI = vi;
    if (displayOn && viDiffers)
    {
      viChangeProfiler.logAndRestart();
      viHistory.pushVI(vi, vi.fbResolution().width);
      // The +1 counts this tick, the first with the new VI.
      viHistory.pushRefreshCount(viChangeCount + 1);
      viChangeCount = 0;
    }
    else if (displayOn)
    {
      viChangeCount++;
    }
    if (presentsEarly())
    {
      return;
    }
  }

  screenUpdateProfiler.start();
  bool bytesChanged = false;
  if (displayOn && copyDisplayedBytes(*this, vi, present.ramImage))
  {
    // A present is queued only when the VI differs, when called from a full sync, or when this
    // hash differs from the last.
    const uint64_t hash = XXH3_64bits(present.ramImage.data(), present.ramImage.size());
    bytesChanged = hash != displayHash;
    displayHash = hash;
  }

  if (!viDiffers && !fromFullSync && !bytesChanged)
  {
    screenUpdateProfiler.end();
    return;
  }
  present.vi = vi;
  present.presentId = ++presentCounter;
  present.workloadId = workloadCounter;
  stampDebuggerView(present);
  present.paused = false;
  presentQueue->advanceWriteCursor();

  // A game that redraws its framebuffer under an unchanged VI still counts frames.
  if (!viDiffers && !fromFullSync)
  {
    viHistory.pushRefreshCount(viChangeCount);
    viChangeCount = 0;
  }
  screenUpdateProfiler.end();
}
} // namespace Kiln
