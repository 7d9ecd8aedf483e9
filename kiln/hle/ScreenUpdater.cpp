/*
 * Implements ScreenUpdater. updateScreen runs for each VI, and presentEarly also calls it with
 * fromFullSync set, which skips the VI tracking and queues a present. presentEarly matches colour
 * images against the VI history that updateScreen fills, where each VI is stored with its
 * framebuffer width. Present ids come from m_presentCounter and workload ids from the state's
 * submitter. When the debugger is paused, both queues are drained before the last frame is
 * repeated.
 */
#include "kiln/hle/ScreenUpdater.h"

#include "kiln/frame/PresentQueue.h"
#include "kiln/frame/WorkloadQueue.h"
#include "kiln/hle/State.h"

#include <algorithm>
#include <xxhash.h>

namespace Kiln
{
ScreenUpdater::ScreenUpdater(State& state, const FrameServices& services) : m_state(state), m_services(services) {}

bool ScreenUpdater::copyDisplayedBytes(const VI& vi, std::vector<uint8_t>& bytes) const
{
  const uint8_t siz = vi.fbSiz();
  if (siz != 2 && siz != 3)
  {
    return false;
  }
  const VI::Resolution resolution = vi.fbResolution();
  const uint64_t size = uint64_t(resolution.width) * resolution.height * (siz == 2 ? 2 : 4);
  const uint32_t address = vi.fbAddress();
  // size is checked against rdramSize before the cast to 32 bits, so a large frame cannot wrap
  // into a small one; 320 by 240 at siz 3 is 307200 bytes.
  if (size == 0 || size > m_state.rdramSize || !m_state.holdsRDRAM(address, uint32_t(size)))
  {
    return false;
  }
  const uint8_t* source = m_state.fromRDRAM(address);
  bytes.assign(source, source + size);
  return true;
}

void ScreenUpdater::stampDebuggerView(Present& target) const
{
  // A negative viewFramebufferIndex means there is no framebuffer view.
  target.debuggerViewActive = m_state.debugger.viewFramebufferIndex >= 0;
  target.debuggerViewAddress = m_state.debugger.viewFramebufferAddress;
}

void ScreenUpdater::reset()
{
  m_displayHash = 0;
  m_viChangeCount = 0;
}

bool ScreenUpdater::presentsEarly() const
{
  // Forcing the RAM image, or any other presentation mode, keeps presentation on VI ticks.
  return m_services.presentQueue != nullptr && !m_services.presentQueue->showRamImage &&
         m_services.enhancementConfig->presentation.mode == EnhancementConfiguration::PresentationMode::PresentEarly;
}

void ScreenUpdater::presentEarly(const Workload& submitted)
{
  // From the last pair back, each colour image once: the first one a recent VI shows is presented now.
  std::vector<uint32_t>& seen = m_presentEarlyAddresses;
  seen.clear();
  for (uint32_t p = submitted.fbPairCount; p-- > 0;)
  {
    const FramebufferPair& pair = submitted.fbPairs[p];
    const uint32_t address = pair.colorImage.address;
    if (std::find(seen.begin(), seen.end(), address) != seen.end())
    {
      continue;
    }
    // Recorded before the reuse test, so an older pair with the same address is skipped even when
    // this one was refused.
    seen.push_back(address);
    if (!pair.allowsImageReuse())
    {
      continue;
    }
    for (const VIHistory::Entry& entry : m_viHistory.entries)
    {
      // An entry's value is the framebuffer width pushed with its VI. Address, width and siz must
      // all match.
      if (entry.vi.fbAddress() == address && entry.value == pair.colorImage.width &&
          entry.vi.fbSiz() == pair.colorImage.siz)
      {
        // With fromFullSync set, the VI history and change count stay untouched and the present is
        // queued regardless of changes.
        updateScreen(entry.vi, true);
        return;
      }
    }
  }
}

void ScreenUpdater::repeatPausedFrame()
{
  if (m_services.workloadQueue != nullptr)
  {
    // The workload is repeated first, so the present's workloadId reads the new counter.
    m_state.submitter.repeatLastWorkload();
  }
  m_services.presentQueue->repeatLastPresent(
      [&](Present& present)
      {
        present.presentId = ++m_presentCounter;
        present.workloadId = m_state.submitter.workloadCounter();
        stampDebuggerView(present);
        present.paused = true;
      });
}

void ScreenUpdater::updateScreen(const VI& vi, bool fromFullSync)
{
  PresentQueue* queue = m_services.presentQueue;
  if (queue == nullptr)
  {
    return;
  }
  // Read before the paused path repeats a workload; the present below reads the counter again.
  const uint64_t workloadCounter = m_state.submitter.workloadCounter();
  if (m_state.debugger.paused && !fromFullSync)
  {
    // Nothing was presented yet: there is no frame to hold.
    if (m_presentCounter == 0 || (m_services.workloadQueue != nullptr && workloadCounter == 0))
    {
      return;
    }
    // Both queues finish the frame they show before it is rendered again with the debugger's settings.
    if (m_services.workloadQueue != nullptr)
    {
      m_services.workloadQueue->waitForWorkloadId(workloadCounter);
      m_services.workloadQueue->waitForIdle();
    }
    queue->waitForPresentId(m_presentCounter);
    queue->waitForIdle();
    repeatPausedFrame();
    // If the debugger was unpaused meanwhile, the tick goes on as a normal update.
    if (m_state.debugger.paused)
    {
      return;
    }
  }
  Present& present = queue->currentPresent();
  // Cleared first, so a present without copied bytes carries no image.
  present.ramImage.clear();

  const bool displayOn = vi.isDisplayOn();
  bool viDiffers = false;
  if (!fromFullSync)
  {
    viDiffers = vi.differs(m_lastVI);
    m_lastVI = vi;
    if (displayOn && viDiffers)
    {
      viChangeProfiler.logAndRestart();
      m_viHistory.pushVI(vi, vi.fbResolution().width);
      // The count includes this tick, the first with the new VI.
      m_viHistory.pushRefreshCount(m_viChangeCount + 1);
      m_viChangeCount = 0;
    }
    else if (displayOn)
    {
      m_viChangeCount++;
    }
    if (presentsEarly())
    {
      return;
    }
  }

  screenUpdateProfiler.start();
  bool bytesChanged = false;
  if (displayOn && copyDisplayedBytes(vi, present.ramImage))
  {
    const uint64_t hash = XXH3_64bits(present.ramImage.data(), present.ramImage.size());
    bytesChanged = hash != m_displayHash;
    m_displayHash = hash;
  }

  if (!viDiffers && !fromFullSync && !bytesChanged)
  {
    screenUpdateProfiler.end();
    return;
  }
  present.vi = vi;
  present.presentId = ++m_presentCounter;
  present.workloadId = m_state.submitter.workloadCounter();
  stampDebuggerView(present);
  present.paused = false;
  queue->advanceWriteCursor();

  // A game that redraws its framebuffer under an unchanged VI still counts frames.
  if (!viDiffers && !fromFullSync)
  {
    m_viHistory.pushRefreshCount(m_viChangeCount);
    m_viChangeCount = 0;
  }
  screenUpdateProfiler.end();
}
} // namespace Kiln
