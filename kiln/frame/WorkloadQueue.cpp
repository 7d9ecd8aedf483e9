/*
 * Runs a ring of workloads between one producer and a single workload thread, and turns each
 * workload into one or more rendered frames. The producer fills the slot at the write cursor and
 * publishes it with advanceWriteCursor. The workload thread takes slots from the read cursor,
 * waits for that workload's present id and derives frame settings. It then matches the workload
 * against the previous record for interpolation, plans a frame count and renders each frame
 * through processWorkload. Frames beyond the first go into shared interpolated targets,
 * coordinated with the present side through two interpolation slots. A slot is handed back to the
 * writer only by advancing the barrier cursor after a non-paused workload. setup must run before
 * any of this, since it fills ext and starts the threads; an optional idle thread dispatches a
 * small compute job while enabled.
 */
#include "kiln/frame/WorkloadQueue.h"

#include "common/refusals.h"
#include "kiln/base/ThreadNaming.h"
#include "kiln/frame/PairingStatistics.h"
#include "kiln/frame/PresentQueue.h"
#include "kiln/frame/RSPWorldPass.h"
#include "kiln/frame/VertexProcessingPass.h"
#include "kiln/shaders/ShaderLibrary.h"

#include <algorithm>

namespace Kiln
{

namespace
{
// compare_exchange_weak reloads seen on failure, so the loop ends once the stored value is at
// least value or the store succeeds; with maximum 50, value 80 stores 80 and value 30 changes
// nothing.
void raiseMaximum(std::atomic<uint64_t>& maximum, uint64_t value)
{
  uint64_t seen = maximum.load();
  while (value > seen && !maximum.compare_exchange_weak(seen, value))
  {
  }
}

// The colour framebuffer a workload drew into last, keyed as its displayed one is.
RenderTargetKey lastDrawnKey(const Workload& workload)
{
  // Walking from the last pair back makes the newest pair with a drawn area win; `i-- > 0` leaves
  // the loop untouched when fbPairCount is 0, and a null key is returned if nothing drew.
  for (uint32_t i = workload.fbPairCount; i-- > 0;)
  {
    const FramebufferPair& pair = workload.fbPairs[i];
    if (!pair.drawnRect.isEmpty())
    {
      // Built the same way as the displayed key in processDisplayedFramebuffer, so
      // chooseHeldPictureTargets can compare the two.
      return {pair.colorImage.address, pair.colorImage.width, pair.colorImage.siz, 1};
    }
  }
  return {};
}

} // namespace

WorkloadQueue::WorkloadQueue()
{
  // Starts with an empty ring and cleared ids; the threads only start in setup.
  reset();
}

WorkloadQueue::~WorkloadQueue()
{
  {
    // Both locks are held while running is cleared, so neither thread can test its wait predicate
    // between the store and the notify and miss the wakeup.
    std::lock_guard ring(m_ringMutex);
    std::lock_guard idle(m_idleMutex);
    running = false;
    m_ringChanged.notify_all();
    m_idleChanged.notify_all();
  }
  // The idle thread may have failed to start, and neither thread exists if setup never ran, so
  // each join is guarded.
  if (m_workloadThread.joinable())
  {
    m_workloadThread.join();
  }
  if (m_idleThread.joinable())
  {
    m_idleThread.join();
  }
  {
    // After both threads have stopped, callers blocked in waitForWorkloadId are woken; their
    // predicate returns on !running.
    std::lock_guard ids(m_idMutex);
    m_idChanged.notify_all();
  }
}

void WorkloadQueue::reset()
{
  for (Workload& workload : workloads)
  {
    workload.resetDrawData();
  }
  m_readCursor = 0;
  m_writeCursor = 0;
  // The barrier starts one slot behind slot 0, so the writer is held off the slot before it; with
  // RingSize 4 the writer can publish slots 0 and 1 and fill slot 2, but can't advance into slot 3
  // until a workload is finished.
  m_barrierCursor = RingSize - 1;
  m_processedWorkloadId = 0;
  m_lastPresentId = 0;
}

void WorkloadQueue::setup(const External& external)
{
  // ext must be set first because every member set up below reads it, and running must be true
  // before the threads start or their loops exit at once.
  ext = external;
  m_framebufferCache = std::make_unique<RenderFramebufferCache>(ext.device);
  m_queryPool = ext.device->createQueryPool(2);
  m_vertexPass = std::make_unique<VertexProcessingPass>(ext.device);
  m_rspWorldPass = std::make_unique<RSPWorldPass>();
  m_rspWorldPass->setup(ext.device);
  m_viewProjectionPass.setup(ext.workloadWorker);
  m_worldTransformPass.setup(ext.workloadWorker);
  m_tilePass.setup(ext.workloadWorker);
  m_lookAtPass.setup(ext.workloadWorker);
  // Idle work is turned off for CPU render devices.
  m_idleWorkHelps = ext.device->getDescription().type != easel::RenderDeviceType::CPU;
  running = true;
  m_workloadThread = vesk::start_thread("Kiln Workload", &WorkloadQueue::workloadThreadLoop, this);
  // The idle work only helps: without its thread the queue goes on.
  std::error_code refused;
  m_idleThread = vesk::try_start_thread(refused, &WorkloadQueue::idleThreadLoop, this);
}

void WorkloadQueue::waitForWriteSpace()
{
  const uint32_t next = (m_writeCursor + 1) % RingSize;
  std::unique_lock lock(m_ringMutex);
  // Blocks until the slot after the write cursor isn't the barrier, without moving the cursor, so
  // the caller knows it may fill the current slot.
  m_ringChanged.wait(lock, [&] { return next != m_barrierCursor; });
}

void WorkloadQueue::advanceWriteCursor()
{
  const uint32_t next = (m_writeCursor + 1) % RingSize;
  std::unique_lock lock(m_ringMutex);
  m_ringChanged.wait(lock, [&] { return next != m_barrierCursor; });
  // Once the write cursor moves, the workload thread's predicate sees write != read and takes the
  // slot just filled.
  m_writeCursor = next;
  m_ringChanged.notify_all();
}

void WorkloadQueue::repeatLastWorkload()
{
  std::lock_guard lock(m_ringMutex);
  // Rewinding the read cursor makes the workload thread process the slot returned by
  // lastWrittenIndex again.
  m_readCursor = lastWrittenIndex();
  m_ringChanged.notify_all();
}

void WorkloadQueue::waitForIdle()
{
  // The workload thread holds this mutex from taking a slot to the end of that iteration, so
  // acquiring and releasing it returns only between workloads.
  std::lock_guard lock(m_processingMutex);
}

void WorkloadQueue::waitForWorkloadId(uint64_t id)
{
  std::unique_lock lock(m_idMutex);
  // Also returns on shutdown so callers don't block forever.
  m_idChanged.wait(lock, [&] { return m_processedWorkloadId >= id || !running; });
}

void WorkloadQueue::setProcessedWorkloadId(uint64_t id)
{
  std::lock_guard lock(m_idMutex);
  m_processedWorkloadId = id;
  m_idChanged.notify_all();
}

uint64_t WorkloadQueue::processedWorkloadId() const
{
  std::lock_guard lock(m_idMutex);
  return m_processedWorkloadId;
}

void WorkloadQueue::advanceBarrierCursor()
{
  std::lock_guard lock(m_ringMutex);
  // Frees one ring slot and wakes a writer waiting in waitForWriteSpace or advanceWriteCursor.
  m_barrierCursor = (m_barrierCursor + 1) % RingSize;
  m_ringChanged.notify_all();
}

void WorkloadQueue::markUserConfigApplied()
{
  SharedQueueResources& shared = *ext.sharedResources;
  std::lock_guard lock(shared.mutex);
  // Only a pending change is acknowledged, so a configuration changed while a workload ran is
  // reported as applied once.
  if (shared.userConfigChanged)
  {
    shared.userConfigApplied = true;
    shared.userConfigChanged = false;
  }
}

void WorkloadQueue::changeMultisampling(const easel::RenderMultisampling& multisampling,
                                        const std::function<void()>& changeShaders)
{
  SharedQueueResources& shared = *ext.sharedResources;
  // Holding the processing mutex keeps the workload thread from rendering while targets are
  // destroyed and the shaders and multisampling are swapped inside destroyTargets' locks.
  std::lock_guard processing(m_processingMutex);
  destroyTargets(
      [&]
      {
        changeShaders();
        shared.renderTargetManager.setMultisampling(multisampling);
      });
  shared.finishInterpolationSlots();
}

void WorkloadQueue::destroyTargets(const std::function<void()>& change)
{
  SharedQueueResources& shared = *ext.sharedResources;
  // Locks are taken in the order render targets, framebuffer state, then interpolation.
  std::lock_guard targets(shared.renderTargetMutex);
  std::lock_guard state(shared.framebufferStateMutex);
  m_framebufferCache->clear();
  m_dummyDepthTarget.reset();
  m_heldPicture.reset();
  shared.renderTargetManager.destroyAll();
  // Tile copies were made from the old targets.
  shared.framebufferManager.destroyTileCopies();
  // The framebuffers stay tracked; their rows must be loaded again into the new targets.
  for (auto& item : shared.framebufferManager.framebuffers)
  {
    item.second->loadedRows = 0;
  }
  if (change)
  {
    change();
  }
  std::lock_guard interpolation(shared.interpolationMutex);
  // Interpolated targets are dropped last; workloadThreadLoop rebuilds them on demand with the new
  // settings.
  shared.interpolatedTargets.clear();
}

void WorkloadQueue::updateFrameSettings(const uint32_t viResolution[2], WorkloadFrameSettings& settings)
{
  SharedQueueResources& shared = *ext.sharedResources;
  bool sizeChanged = false;
  bool discard = false;
  {
    std::lock_guard lock(shared.mutex);
    // The one-shot flags are read and cleared together, so each size change or discard request
    // destroys the targets once.
    sizeChanged = shared.swapChainSizeChanged;
    discard = shared.discardFramebuffersOnChange;
    shared.swapChainSizeChanged = false;
    shared.discardFramebuffersOnChange = false;

    const UserConfiguration& config = shared.userConfig;
    const float swapWidth = float(shared.swapChainWidth);
    const float swapHeight = float(shared.swapChainHeight);
    const bool swapKnown = shared.swapChainWidth != 0 && shared.swapChainHeight != 0;
    // Defaults of 4:3 and 240 lines hold when the VI height is 0.
    float native = 4.0f / 3.0f;
    uint32_t lines = 240;
    if (viResolution[1] != 0)
    {
      native = float(viResolution[0]) / float(viResolution[1]);
      // Lines are kept at 60 or more so the integer scale below stays bounded for very small
      // heights.
      lines = std::max(viResolution[1], 60u);
    }
    settings.nativeAspectRatio = native;

    switch (config.aspectRatio)
    {
    case UserConfiguration::AspectRatio::Manual:
      settings.targetAspectRatio = float(config.aspectTarget);
      break;
    case UserConfiguration::AspectRatio::Expand:
      // Expand takes the wider of native and window shape; native 4:3 with a 1920x1080 swap chain
      // gives about 1.78.
      settings.targetAspectRatio = swapKnown ? std::max(native, swapWidth / swapHeight) : native;
      break;
    default:
      settings.targetAspectRatio = native;
      break;
    }

    settings.extendedAspectFactor = 0.0f;
    if (config.extAspectRatio == UserConfiguration::AspectRatio::Expand)
    {
      settings.extendedAspectFactor = 1.0f;
    }
    else if (config.extAspectRatio == UserConfiguration::AspectRatio::Manual && swapKnown)
    {
      // The factor is the part of the widening the extended ratio covers; native 1.33, target 1.78
      // and extended 1.6 give 0.27 / 0.44 = 0.6, and it stays 0 unless both exceed native.
      const float extended = float(config.extAspectTarget) - native;
      const float target = settings.targetAspectRatio - native;
      if (extended > 0.0f && target > 0.0f)
      {
        settings.extendedAspectFactor = std::clamp(extended / target, 0.0f, 1.0f);
      }
    }

    float scale = 1.0f;
    if (config.resolution == UserConfiguration::Resolution::Manual)
    {
      scale = float(config.resolutionMultiplier);
    }
    else if (config.resolution == UserConfiguration::Resolution::WindowIntegerScale && shared.swapChainHeight != 0)
    {
      // Rounds the window height up to whole multiples of lines; 1080 / 240 = 4.5 becomes 5.
      scale = float(std::max(1u, (shared.swapChainHeight + lines - 1) / lines));
    }

    // Only the horizontal scale is widened; a target of 1.78 over native 1.33 gives 1.33, so a
    // scale of 5 becomes 6.67 by 5.
    settings.aspectRatioScale = settings.targetAspectRatio / native;
    settings.resolutionScale[0] = scale * settings.aspectRatioScale;
    settings.resolutionScale[1] = scale;
    settings.downsampleMultiplier = uint32_t(std::max(config.downsampleMultiplier, 1));
    shared.frameScale[0] = settings.resolutionScale[0];
    shared.frameScale[1] = settings.resolutionScale[1];

    switch (config.refreshRate)
    {
    case UserConfiguration::RefreshRate::Manual:
      // A negative manual rate becomes 0, and a known display rate caps it; 120 on a 60 Hz swap
      // chain gives 60.
      settings.targetRate = uint32_t(std::max(config.refreshRateTarget, 0));
      if (shared.swapChainRate != 0 && shared.swapChainRate < settings.targetRate)
      {
        settings.targetRate = shared.swapChainRate;
      }
      break;
    case UserConfiguration::RefreshRate::Display:
      settings.targetRate = shared.swapChainRate;
      break;
    default:
      // A target rate of 0 turns off pairing and interpolation in workloadThreadLoop.
      settings.targetRate = 0;
      break;
    }
    shared.targetRate = settings.targetRate;

    settings.ditherNoise = shared.emulatorConfig.dither.postBlendNoise;
    settings.ditherNegativeNoise = shared.emulatorConfig.dither.postBlendNoiseNegative;

    if (shared.userConfigChanged)
    {
      // m_idleMutex is taken inside shared.mutex, and the idle flag is only refreshed when the
      // user configuration changed.
      std::lock_guard idle(m_idleMutex);
      m_idleWorkActive = config.idleWorkActive;
      m_idleChanged.notify_all();
    }
  }

  // Before targets are destroyed, the present side must have consumed every frame produced into
  // the current slot, or it would draw from a destroyed target.
  if (sizeChanged || discard)
  {
    {
      std::unique_lock lock(shared.interpolationMutex);
      const SharedQueueResources::InterpolationSlot& slot = shared.interpolationSlots[shared.interpolationSlotIndex];
      shared.interpolationChanged.wait(lock, [&] { return slot.consumedFrames >= slot.producedFrames || !running; });
    }
    destroyTargets({});
  }
}

void WorkloadQueue::processDisplayedFramebuffer(const Workload& workload, RenderTargetKey& key, int32_t& pairIndex)
{
  SharedQueueResources& shared = *ext.sharedResources;
  std::lock_guard lock(shared.framebufferStateMutex);
  shared.reusableColorAddresses.clear();
  shared.reusableColorAddressSet.clear();
  key = {};
  pairIndex = -1;
  // Pairs are scanned newest first; empty draws and addresses already seen are skipped. The set
  // holds non-reusable addresses too, so an older pair at the same address as a newer non-reusable
  // one is ignored. The key comes from the newest reusable pair whose framebuffer is known and
  // presented; otherwise the key stays null and pairIndex stays -1.
  for (uint32_t i = workload.fbPairCount; i-- > 0;)
  {
    const FramebufferPair& pair = workload.fbPairs[i];
    const uint32_t address = pair.colorImage.address;
    if (pair.drawnRect.isEmpty() || shared.reusableColorAddressSet.contains(address))
    {
      continue;
    }
    const bool reusable = pair.allowsImageReuse();
    if (reusable)
    {
      shared.reusableColorAddresses.push_back(address);
    }
    shared.reusableColorAddressSet.insert(address);
    if (key.isNull() && reusable)
    {
      const Framebuffer* fb = shared.framebufferManager.find(address);
      if (fb != nullptr && fb->presented)
      {
        key = {address, pair.colorImage.width, pair.colorImage.siz, 1};
        pairIndex = int32_t(i);
      }
    }
  }
}

void WorkloadQueue::chooseHeldPictureTargets(const RenderTargetKey& displayedKey, uint32_t extraFrames)
{
  // Collects the interpolated targets whose picture came from a workload other than the last one
  // drawn. The caller has already grown interpolatedTargets to at least extraFrames entries.
  m_heldPictureTargets.clear();
  // A workload on another framebuffer draws that one anew; its picture is not this one's.
  if (displayedKey != m_drawnKey)
  {
    return;
  }
  SharedQueueResources& shared = *ext.sharedResources;
  std::lock_guard lock(shared.interpolationMutex);
  for (uint32_t d = 0; d < extraFrames; d++)
  {
    RenderTarget* target = shared.interpolatedTargets[d].get();
    if (target->pictureWorkloadId != m_drawnWorkloadId)
    {
      m_heldPictureTargets.push_back(target);
    }
  }
}

void WorkloadQueue::workloadThreadLoop()
{
  setCurrentThreadName("Kiln Workload");
  SharedQueueResources& shared = *ext.sharedResources;
  while (running)
  {
    uint32_t index = 0;
    {
      std::unique_lock lock(m_ringMutex);
      // Sleeps until a published slot exists or shutdown begins.
      m_ringChanged.wait(lock, [&] { return m_writeCursor != m_readCursor || !running; });
      if (!running)
      {
        break;
      }
      index = m_readCursor;
      // The read cursor moves under the ring lock, but the slot stays reserved until the barrier
      // passes it.
      m_readCursor = (m_readCursor + 1) % RingSize;
    }

    std::unique_lock processing(m_processingMutex);
    Workload& workload = workloads[index];
    // running is checked again after the wait, so a shutdown during it skips the workload.
    ext.presentQueue->waitForPresentId(workload.presentId);
    if (!running)
    {
      continue;
    }

    const int64_t workloadStart = clock();
    workloadProfiler.start();
    WorkloadFrameSettings settings;
    updateFrameSettings(workload.viResolution, settings);
    updateIdlePresentsShown();
    // While frames go unread, the workload is marked processed without rendering, and its slot is
    // still freed unless it is paused.
    if (framesUnread)
    {
      m_unreadWorkloadId = workload.workloadId;
      setProcessedWorkloadId(workload.workloadId);
      statistics.processedWorkloads++;
      markUserConfigApplied();
      if (!workload.paused)
      {
        advanceBarrierCursor();
      }
      workloadProfiler.reset();
      continue;
    }

    // The records advance unless a paused frame is rendered again.
    const InterpolationMatcher& latest = m_matchers[m_currentFrame];
    // Swapping makes the latest record the previous one; a paused workload whose index is already
    // at the front of the latest record keeps both records and is matched again in place.
    if (!workload.paused || (!latest.workloadIndices.empty() && latest.workloadIndices.front() != index))
    {
      std::swap(m_currentFrame, m_previousFrame);
    }
    InterpolationMatcher& matcher = m_matchers[m_currentFrame];
    matcher.matchWorkload(workloads, &index, 1);

    RenderTargetKey displayedKey;
    int32_t displayedPairIndex = -1;
    processDisplayedFramebuffer(workload, displayedKey, displayedPairIndex);

    const uint32_t rate = workload.gameFrameRate;
    bool interpolating = false;
    FrameInterpolation interpolation = {&matcher, &m_matchers[m_previousFrame]};
    if (settings.targetRate != 0)
    {
      matchingProfiler.start();
      const InterpolationMatcher::PairingResult pairing =
          matcher.pairTransforms(workloads, workloadBuffers, m_matchers[m_previousFrame]);
      interpolation.tilesChanged = pairing.tilesChanged;
      interpolation.lookAtChanged = pairing.lookAtChanged;
      interpolation.uploadsSubmitted =
          ext.deltaUploader != nullptr && matcher.submitDeltaUploads(ext.workloadWorker, ext.deltaUploader);
      matchingProfiler.end();
      matchingProfiler.log();
      matchingProfiler.reset();
      // Interpolation needs a known game rate below the target, an unpaused workload and a
      // displayed key; rate 20 with target 60 interpolates, rate 60 with target 60 doesn't.
      const bool noInterpolation = rate == 0 || settings.targetRate <= rate;
      interpolating = !noInterpolation && !workload.paused && !displayedKey.isNull();
      countPairing(matcher, workloads, interpolating, statistics, pairingReport);
    }

    FramePlanner::Plan plan;
    if (settings.targetRate != 0)
    {
      plan = m_planner.plan(rate, settings.targetRate, interpolating);
    }
    else
    {
      // Without a target rate, one frame step follows the game rate, or 1/30 when that is 0.
      plan.deltaTime = rate != 0 ? 1.0f / float(rate) : 1.0f / 30.0f;
    }
    shared.gameFrameRate = rate;

    // The presentation slot of this workload's interpolated frames.
    uint32_t sampleCount = 1;
    {
      std::lock_guard state(shared.framebufferStateMutex);
      sampleCount = shared.renderTargetManager.multisampling.sampleCount;
    }
    {
      std::unique_lock lock(shared.interpolationMutex);
      // A new present id flips to the other slot. With the same id and interpolation, the present
      // side must first finish consuming the current slot, unless it has consumed none, before the
      // slot is reset.
      if (workload.presentId != m_lastPresentId)
      {
        shared.interpolationSlotIndex ^= 1;
        m_lastPresentId = workload.presentId;
      }
      else if (interpolating)
      {
        SharedQueueResources::InterpolationSlot& slot = shared.interpolationSlots[shared.interpolationSlotIndex];
        if (slot.consumedFrames != 0)
        {
          shared.interpolationChanged.wait(
              lock, [&] { return slot.consumedFrames >= slot.producedFrames || slot.consumedFrames == 0 || !running; });
        }
      }
      SharedQueueResources::InterpolationSlot& slot = shared.interpolationSlots[shared.interpolationSlotIndex];
      // The slot is reset with zero frame counts, the planned frame count and finished cleared.
      slot = {0, 0, plan.frameCount, false};

      // With two or more samples, every interpolated frame goes to an extra target; otherwise the
      // first frame uses the regular target. For 3 planned frames that is 3 targets with 4 samples
      // and 2 with 1 sample.
      const bool allFramesExtra = interpolating && sampleCount >= 2;
      const uint32_t needed = allFramesExtra ? plan.frameCount : plan.frameCount - 1;
      // Targets only accumulate here; destroyTargets is what clears them.
      while (shared.interpolatedTargets.size() < needed)
      {
        shared.interpolatedTargets.push_back(std::make_shared<RenderTarget>(
            displayedKey.address, 1, easel::RenderMultisampling(), shared.renderTargetManager.usesHDR));
      }
    }

    // Held pictures are used only for single-sample interpolation.
    chooseHeldPictureTargets(displayedKey, interpolating && sampleCount < 2 ? plan.frameCount - 1 : 0);

    const int64_t startMicroseconds = (clock() - workloadStart) / 1000;
    const FramePlanner::Budget budget = FramePlanner::budget(rate, startMicroseconds, plan.frameCount);
    const int32_t limits[2] = {workload.debuggerLimits[1], workload.debuggerLimits[3]};
    int64_t renderedTime = 0;
    uint32_t renderedCount = 0;
    uint32_t nextTarget = 0;
    bool dropped = false;
    bool cutShort = false;
    for (uint32_t i = 0; i < plan.frameCount && !cutShort; i++)
    {
      const int64_t elapsed = (clock() - workloadStart) / 1000 - budget.start;
      // A dropped frame is skipped in the planner and counted, and the loop moves on to the next
      // frame.
      if (budget.shouldDrop(i, elapsed, renderedTime, renderedCount))
      {
        m_planner.skipFrames(1);
        dropped = true;
        statistics.droppedFrames++;
        continue;
      }

      FramePlanner::Weights weights;
      if (interpolating)
      {
        weights = m_planner.nextWeights();
      }
      else if (workload.paused)
      {
        weights = {1.0f - workload.pausedWeight, workload.pausedWeight};
      }

      RenderTarget* outputTarget = nullptr;
      uint32_t interpolatedNumber = 0;
      // Same rule as needed above: d runs from 0 over the extra targets in order.
      const bool extraTarget = interpolating && (i > 0 || sampleCount >= 2);
      if (extraTarget)
      {
        const uint32_t d = nextTarget++;
        interpolatedNumber = d + 1;
        std::unique_lock lock(shared.interpolationMutex);
        outputTarget = shared.interpolatedTargets[d].get();
        // The present of the other slot may still draw this target, a new slot begun or not (a workload before this
        // one with the same present id may have rendered none): a frame counts as consumed only once drawn.
        const SharedQueueResources::InterpolationSlot& otherSlot =
            shared.interpolationSlots[shared.interpolationSlotIndex ^ 1];
        if (d < otherSlot.producedFrames && otherSlot.consumedFrames <= d)
        {
          m_planner.setLagged();
          shared.interpolationChanged.wait(lock, [&] { return otherSlot.consumedFrames > d || !running; });
        }
      }

      const bool takesHeldPicture = std::ranges::find(m_heldPictureTargets, outputTarget) != m_heldPictureTargets.end();
      if (i == 0)
      {
        // The first frame keeps the held picture when any target needs it; a later frame takes it
        // only if its own target was chosen.
        interpolation.heldPicture = m_heldPictureTargets.empty() ? HeldPicture::None : HeldPicture::Keep;
      }
      else
      {
        interpolation.heldPicture = takesHeldPicture ? HeldPicture::Take : HeldPicture::None;
      }
      if (outputTarget != nullptr)
      {
        // Stamped so the next workload's chooseHeldPictureTargets can tell whose picture this
        // target holds.
        outputTarget->pictureWorkloadId = workload.workloadId;
      }
      const int64_t frameStart = clock();
      processWorkload(index, settings, limits, weights.current, weights.previous, plan.deltaTime, displayedKey,
                      displayedPairIndex, outputTarget, interpolatedNumber, interpolation);
      renderedTime += (clock() - frameStart) / 1000;
      renderedCount++;

      if (i == 0)
      {
        // The id is published after the first frame, so waiters proceed while extra frames still
        // render.
        setProcessedWorkloadId(workload.workloadId);
      }

      if (extraTarget)
      {
        bool newerWaiting = false;
        {
          std::lock_guard lock(m_ringMutex);
          newerWaiting = m_writeCursor != m_readCursor;
        }
        // When a newer workload waits and frames remain, the rest are skipped; finished tells the
        // present side no more frames come for this slot.
        cutShort = plan.frameCount > i + 1 && newerWaiting;
        std::lock_guard lock(shared.interpolationMutex);
        SharedQueueResources::InterpolationSlot& slot = shared.interpolationSlots[shared.interpolationSlotIndex];
        slot.finished = cutShort;
        slot.producedFrames++;
        if (cutShort)
        {
          m_planner.skipFrames(plan.frameCount - i - 1);
        }
        shared.interpolationChanged.notify_all();
      }
      statistics.renderedFrames++;
    }
    if (renderedCount == 0)
    {
      // Publishes the id when every frame was dropped and none rendered.
      setProcessedWorkloadId(workload.workloadId);
    }

    m_drawnWorkloadId = workload.workloadId;
    // Kept for the next workload's held-picture choice.
    m_drawnKey = lastDrawnKey(workload);
    statistics.processedWorkloads++;
    statistics.renderMicroseconds += uint64_t(renderedTime);
    raiseMaximum(statistics.maxRenderMicroseconds, uint64_t(renderedTime));
    // After drops, the slot is marked finished so the present side stops waiting for frames never
    // produced; cutShort already set it.
    if (dropped && !cutShort)
    {
      std::lock_guard lock(shared.interpolationMutex);
      shared.interpolationSlots[shared.interpolationSlotIndex].finished = true;
      shared.interpolationChanged.notify_all();
    }

    markUserConfigApplied();
    if (!workload.paused)
    {
      // A paused workload's slot stays reserved, so the writer can't reuse it.
      advanceBarrierCursor();
    }
    workloadProfiler.end();
    workloadProfiler.log();
    workloadProfiler.reset();
  }
}

void WorkloadQueue::updateIdlePresentsShown()
{
  const bool shown = ext.presentQueue->presentToSwapChain;
  // Only this function writes m_idlePresentsShown, and only the workload thread calls it, so the
  // unlocked compare just decides whether to take the lock and notify.
  if (shown != m_idlePresentsShown)
  {
    std::lock_guard idle(m_idleMutex);
    m_idlePresentsShown = shown;
    m_idleChanged.notify_all();
  }
}

void WorkloadQueue::idleThreadLoop()
{
  setCurrentThreadName("Kiln Idle");
  while (running)
  {
    {
      // The work only keeps a shown window's frames quick on a device with clocks to keep up.
      std::unique_lock lock(m_idleMutex);
      m_idleChanged.wait(lock,
                         [&] { return (m_idleWorkActive && m_idlePresentsShown && m_idleWorkHelps) || !running; });
    }
    if (!running)
    {
      break;
    }
    // If another holder has the worker mutex, the dispatch is skipped this round rather than
    // waited for.
    std::unique_lock worker(m_workerMutex, std::try_to_lock);
    if (worker.owns_lock())
    {
      easel::RenderCommandList* list = ext.workloadWorker->commandList.get();
      list->begin();
      list->setPipeline(ext.shaderLibrary->idle.pipeline.get());
      list->setComputePipelineLayout(ext.shaderLibrary->idle.pipelineLayout.get());
      // One workgroup of the idle pipeline is submitted, and the thread waits for it before
      // releasing the worker.
      list->dispatch(1, 1, 1);
      list->end();
      ext.workloadWorker->execute();
      ext.workloadWorker->wait();
      worker.unlock();
    }
    // The 1 ms sleep spaces dispatches out while the enabling flags stay true.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
} // namespace Kiln
