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

bool State::repeatPausedFrame()
{
  // Nothing was submitted yet: there is no frame to hold.
  if (workloadQueue == nullptr || workloadCounter == 0 || presentCounter == 0)
  {
    return debugger.paused;
  }
  // The queues finish the last repeat first: the editor then colours calls that no thread is drawing, and the next
  // repeat takes the settings and colours of the frame just drawn.
  workloadQueue->waitForWorkloadId(workloadCounter);
  presentQueue->waitForPresentId(presentCounter);
  workloadQueue->waitForIdle();
  presentQueue->waitForIdle();
  Workload& paused = workloadQueue->workloads[workloadQueue->lastWrittenIndex()];
  if (userConfig->developerMode && gameEditor)
  {
    inspectedWorkload = &paused;
    gameEditor();
  }
  copyDebuggerSettings(paused, true);
  Present& present = presentQueue->presents[presentQueue->lastWrittenIndex()];
  copyDebuggerSettings(present);
  present.paused = true;
  workloadQueue->repeatLastWorkload();
  presentQueue->repeatLastPresent();
  return debugger.paused;
}

void State::updateScreen(const VI& vi, bool fromFullSync)
{
  if (presentQueue == nullptr)
  {
    return;
  }
  if (!fromFullSync && debugger.paused && repeatPausedFrame())
  {
    return;
  }
  Present& present = presentQueue->currentPresent();
  present.ramImage.clear();

  const bool displayOn = vi.isDisplayOn();
  bool viDiffers = false;
  if (!fromFullSync)
  {
    viDiffers = vi.differs(lastVI);
    lastVI = vi;
    if (displayOn && viDiffers)
    {
      viHistory.pushVI(vi, vi.fbResolution().width);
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

  bool bytesChanged = false;
  if (displayOn && copyDisplayedBytes(*this, vi, present.ramImage))
  {
    const uint64_t hash = XXH3_64bits(present.ramImage.data(), present.ramImage.size());
    bytesChanged = hash != displayHash;
    displayHash = hash;
  }

  if (!viDiffers && !fromFullSync && !bytesChanged)
  {
    return;
  }
  present.vi = vi;
  present.presentId = ++presentCounter;
  present.workloadId = workloadCounter;
  copyDebuggerSettings(present);
  present.paused = false;
  presentQueue->advanceWriteCursor();

  // A game that redraws its framebuffer under an unchanged VI still counts frames.
  if (!viDiffers && !fromFullSync)
  {
    viHistory.pushRefreshCount(viChangeCount);
    viChangeCount = 0;
  }
}
} // namespace Kiln
