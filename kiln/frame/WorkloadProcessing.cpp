/*
 * Renders one workload into its framebuffer targets for a display frame. processWorkload holds the
 * render-target mutex throughout, builds the FrameSteps, runs the interpolation passes and resets
 * framebuffer tracking. It then calls prepareVertexPasses, prepareTargets, prepareRenderer,
 * addFramebufferPairs, submitTileUploads, addInterpolationUploaders and recordAndSubmit in that
 * order. The later steps read the per-pair m_pairTargets and m_hasTargets that prepareTargets
 * fills. m_frameUploaders is cleared before the steps that add to it, and recordAndSubmit records
 * everything into the worker's command list, executes it and waits. Framebuffer records are read
 * and changed under framebufferStateMutex.
 */
#include "kiln/frame/RSPWorldPass.h"
#include "kiln/frame/ScratchTexturePool.h"
#include "kiln/frame/VertexProcessingPass.h"
#include "kiln/frame/WorkloadQueue.h"
#include "kiln/shaders/ShaderLibrary.h"
#include "kiln/textures/TextureCache.h"

#include <algorithm>
#include <cmath>

namespace Kiln
{
namespace
{
FixedRect scaledOutward(const FixedRect& rect, const float scale[2])
{
  // A null rectangle passes through unscaled.
  if (rect.isNull())
  {
    return rect;
  }
  // Floor on the upper-left and ceil on the lower-right cover every partly touched pixel: ulx 3
  // and lrx 5 at scale 1.5 become 4 and 8.
  return FixedRect(int32_t(std::floor(float(rect.ulx) * scale[0])), int32_t(std::floor(float(rect.uly) * scale[1])),
                   int32_t(std::ceil(float(rect.lrx) * scale[0])), int32_t(std::ceil(float(rect.lry) * scale[1])));
}

bool growTarget(RenderWorker* worker, RenderTarget* target, uint32_t width, uint32_t height,
                std::unordered_set<RenderTarget*>& resizedTargets)
{
  // A target is listed only when resize reports a change; the list later drops framebuffer cache
  // entries and guides operation preparation.
  if (!target->resize(worker, width, height))
  {
    return false;
  }
  resizedTargets.insert(target);
  return true;
}
} // namespace

bool WorkloadQueue::prepareFramebufferPairTargets(const Workload& workload, uint32_t pairIndex,
                                                  const WorkloadFrameSettings& settings, RenderTarget* outputTarget,
                                                  uint32_t interpolatedNumber, PairTargets& result)
{
  SharedQueueResources& shared = *ext.sharedResources;
  const FramebufferPair& pair = workload.fbPairs[pairIndex];
  // On an empty drawn rectangle the result is a default PairTargets carrying only the configured
  // scale, and the pair gets no targets.
  result = PairTargets();
  float scale[2] = {settings.resolutionScale[0], settings.resolutionScale[1]};
  result.resolutionScale[0] = scale[0];
  result.resolutionScale[1] = scale[1];
  if (pair.drawnRect.isEmpty())
  {
    return false;
  }

  result.framebufferWidth = pair.colorImage.width;
  // Height is the drawn rectangle's bottom, clamped at zero.
  result.framebufferHeight = uint32_t(std::max(pair.drawnRect.bottom(true), 0));

  const uint32_t viHeight = workload.viResolution[1];
  // The limit is 1.5 times the VI height, or 360 when the VI height is zero; VI 240 gives 360.
  const uint32_t limit = viHeight != 0 ? 3 * viHeight / 2 : 360;
  result.downsampleMultiplier = settings.downsampleMultiplier;
  // A framebuffer at least that tall with a vertical scale of 2 or more gets both scales halved,
  // never below 1, and its downsample multiplier halved: scale 4 becomes 2, multiplier 4 becomes
  // 2, and a multiplier below 2 becomes 1.
  if (result.framebufferHeight >= limit && scale[1] >= 2.0f)
  {
    scale[0] = std::max(scale[0] / 2.0f, 1.0f);
    scale[1] = std::max(scale[1] / 2.0f, 1.0f);
    result.downsampleMultiplier = settings.downsampleMultiplier < 2 ? 1 : settings.downsampleMultiplier / 2;
  }

  // With bit 0 of depthFlags set, depth uses the colour image's address and the pair has no colour
  // framebuffer.
  const bool depthSharesColor = (pair.depthFlags & 1) != 0;
  FramebufferManager& manager = shared.framebufferManager;
  if (pair.usesDepth() || depthSharesColor)
  {
    const uint32_t address = depthSharesColor ? pair.colorImage.address : pair.depthAddress;
    result.depthFramebuffer = &manager.get(address, 2, result.framebufferWidth, result.framebufferHeight);
    result.depthFramebuffer->usedAsDepth = true;
  }

  if (!depthSharesColor)
  {
    result.colorFramebuffer =
        &manager.get(pair.colorImage.address, pair.colorImage.siz, result.framebufferWidth, result.framebufferHeight);
  }

  RenderTargetManager& targets = shared.renderTargetManager;
  if (result.colorFramebuffer != nullptr)
  {
    result.description.colorKey = {result.colorFramebuffer->addressStart, result.colorFramebuffer->width,
                                   result.colorFramebuffer->siz, 1};
    result.colorTarget = targets.get(result.description.colorKey);
    // For the output target the description gets the interpolated frame number, so each
    // interpolated frame has its own cache entry.
    if (result.colorTarget == outputTarget)
    {
      result.description.discriminator = interpolatedNumber;
    }
  }

  RenderTarget::adjustScaleForEvenWidth(pair.colorImage.width, scale);
  RenderTarget::computeScaledSize(result.framebufferWidth, result.framebufferHeight, scale, result.targetWidth,
                                  result.targetHeight, result.misalignment);
  // The resize size is the largest of the computed size and the targets' current sizes, so this
  // step never asks a target to shrink.
  result.resizeWidth = result.targetWidth;
  result.resizeHeight = result.targetHeight;

  if (result.depthFramebuffer != nullptr)
  {
    result.description.depthKey = {result.depthFramebuffer->addressStart, result.depthFramebuffer->width,
                                   result.depthFramebuffer->siz, 2};
    result.depthTarget = targets.get(result.description.depthKey);
    result.depthTarget->resolutionScale[0] = scale[0];
    result.depthTarget->resolutionScale[1] = scale[1];
    result.resizeWidth = std::max(result.resizeWidth, result.depthTarget->width);
    result.resizeHeight = std::max(result.resizeHeight, result.depthTarget->height);
  }
  if (result.colorTarget != nullptr)
  {
    result.resizeWidth = std::max(result.resizeWidth, result.colorTarget->width);
    result.resizeHeight = std::max(result.resizeHeight, result.colorTarget->height);
  }

  // Scale, downsample multiplier and misalignment go to the colour target, or to the depth target
  // when there is no colour.
  RenderTarget* main = result.colorTarget != nullptr ? result.colorTarget : result.depthTarget;
  if (main != nullptr)
  {
    main->resolutionScale[0] = scale[0];
    main->resolutionScale[1] = scale[1];
    main->downsampleMultiplier = result.downsampleMultiplier;
    main->misalignmentX = result.misalignment;
    main->invMisalignmentX = result.misalignment != 0 ? uint32_t(std::lround(scale[1])) - result.misalignment : 0;
  }
  // Written again because the halving and the even-width adjustment may have changed the scale set
  // at the start.
  result.resolutionScale[0] = scale[0];
  result.resolutionScale[1] = scale[1];
  return true;
}

void WorkloadQueue::processWorkload(uint32_t ringIndex, const WorkloadFrameSettings& settings, const int32_t limits[2],
                                    float currentWeight, float previousWeight, float deltaTime,
                                    const RenderTargetKey& displayedKey, int32_t displayedPairIndex,
                                    RenderTarget* outputTarget, uint32_t interpolatedNumber,
                                    const FrameInterpolation& interpolation)
{
  SharedQueueResources& shared = *ext.sharedResources;
  std::lock_guard targetLock(shared.renderTargetMutex);
  RenderTargetManager& targets = shared.renderTargetManager;
  Workload& w = workloads[ringIndex];
  FrameSteps frame{w,
                   workloadBuffers[ringIndex],
                   settings,
                   outputTarget,
                   interpolatedNumber,
                   displayedPairIndex,
                   deltaTime,
                   targets.multisampling.sampleCount,
                   interpolation.previous->paired};
  // limits[0] is an inclusive last pair index: 2 gives three pairs, capped at the pair count; a
  // negative value keeps all pairs.
  frame.pairLimit = limits[0] >= 0 ? std::min(uint32_t(limits[0]) + 1, w.fbPairCount) : w.fbPairCount;
  frame.scene = &interpolation.current->scene;
  frame.heldPicture = interpolation.heldPicture;
  rendererCPUProfiler.start();
  runInterpolationPasses(interpolation, settings, currentWeight, previousWeight);

  {
    std::lock_guard state(shared.framebufferStateMutex);
    shared.framebufferManager.resetFrameTracking();
    // Also gives back the GPU memory of tile copies no workload prepared for a while.
    shared.framebufferManager.resetFrameState();
  }
  // The override is used only without multisampling; a multisampled display pair is resolved into
  // the output target in recordPairDraws instead.
  const bool overridden = frame.sampleCount < 2 && outputTarget != nullptr;
  if (overridden)
  {
    targets.setOverride(displayedKey, outputTarget);
  }

  prepareVertexPasses(frame, previousWeight, currentWeight);
  prepareTargets(frame);
  // Cleared after target preparation and before tile and interpolation uploaders are added;
  // recordAndSubmit records their copies.
  m_frameUploaders.clear();
  prepareRenderer(frame);
  // limits[1] is likewise an inclusive last game draw call index, negative for all.
  addFramebufferPairs(frame, limits[1] >= 0 ? uint32_t(limits[1]) + 1 : w.gameCallCount);
  submitTileUploads(frame);
  addInterpolationUploaders(interpolation);
  recordAndSubmit(frame);

  m_queryPool->queryResults();
  const uint64_t* results = m_queryPool->getResults();
  // The difference of the two timestamps recordAndSubmit writes, divided by 1,000,000.
  rendererGPUProfiler.logValue(double(results[1] - results[0]) / 1000000.0);
  if (ext.textureCache != nullptr)
  {
    // Balances the incrementLock in prepareRenderer.
    ext.textureCache->decrementLock();
  }

  if (overridden)
  {
    // Removed only after the GPU work has finished, since recordAndSubmit waits for the worker.
    targets.removeOverride(displayedKey);
  }
  ext.framebufferRenderer->advanceFrameCount();
  rendererCPUProfiler.end();
  rendererCPUProfiler.log();
  rendererCPUProfiler.reset();
}

std::pair<const RenderTarget*, RenderTarget*> WorkloadQueue::heldPictureCopy(const FrameSteps& frame) const
{
  // The displayed pair counts only when it is inside the pair limit and got targets this frame.
  const int32_t k = frame.displayedPairIndex;
  const bool drawsDisplayed = k >= 0 && uint32_t(k) < frame.pairLimit && m_hasTargets[k];
  const RenderTarget* displayed = drawsDisplayed ? m_pairTargets[k].colorTarget : nullptr;
  // Keep copies the displayed pair's colour into the held picture; Take copies the held picture
  // into the output target. Anything else, or a missing source or destination, returns an empty
  // pair.
  if (frame.heldPicture == HeldPicture::Keep && displayed != nullptr)
  {
    return {displayed, m_heldPicture.get()};
  }
  if (frame.heldPicture == HeldPicture::Take && m_heldPicture != nullptr)
  {
    return {m_heldPicture.get(), frame.outputTarget};
  }
  return {};
}

void WorkloadQueue::prepareVertexPasses(const FrameSteps& frame, float previousWeight, float currentWeight)
{
  for (OutputBuffer& output : frame.buffers.vertexOutputs)
  {
    // Vertex outputs are written from their start again in each display frame.
    output.offset = 0;
  }
  m_vertexPass->prepare({ext.workloadWorker, &frame.workload.drawData, &frame.buffers, previousWeight, currentWeight});
  if (frame.worldPass)
  {
    m_rspWorldPass->prepare(frame.workload, frame.buffers, previousWeight, currentWeight);
  }
}

void WorkloadQueue::prepareTargets(const FrameSteps& frame)
{
  SharedQueueResources& shared = *ext.sharedResources;
  RenderWorker* worker = ext.workloadWorker;
  RenderTargetManager& targets = shared.renderTargetManager;
  FramebufferManager& manager = shared.framebufferManager;
  const Workload& w = frame.workload;
  const uint32_t pairLimit = frame.pairLimit;
  m_resizedTargets.clear();
  m_clearedColorTargets.clear();
  m_colorDepthPairs.clear();
  // m_pairTargets is only resized, not cleared; prepareFramebufferPairTargets resets each entry it
  // fills.
  m_pairTargets.resize(pairLimit);
  {
    // Framebuffers the CPU overwrote go before any pair takes its records.
    std::lock_guard state(shared.framebufferStateMutex);
    for (uint32_t k = 0; k < pairLimit; k++)
    {
      manager.discard(w.fbPairs[k].discardedAddresses);
    }
  }

  // Target pass: every pair gets its targets at the size it needs.
  std::vector<bool>& hasTargets = m_hasTargets;
  hasTargets.assign(pairLimit, false);
  {
    std::lock_guard state(shared.framebufferStateMutex);
    for (uint32_t k = 0; k < pairLimit; k++)
    {
      PairTargets& pt = m_pairTargets[k];
      // Targets are sized here so that a pair's depth and colour can be matched after all pairs
      // are prepared.
      hasTargets[k] =
          prepareFramebufferPairTargets(w, k, frame.settings, frame.outputTarget, frame.interpolatedNumber, pt);
      if (!hasTargets[k])
      {
        continue;
      }
      for (Framebuffer* fb : {pt.colorFramebuffer, pt.depthFramebuffer})
      {
        if (fb != nullptr)
        {
          fb->changePool.reset();
        }
      }
      // A resized colour target is cleared when recording starts and its framebuffer reloads all
      // rows; colorTarget is set only with a colour framebuffer, so the dereference holds.
      if (pt.colorTarget != nullptr &&
          growTarget(worker, pt.colorTarget, pt.resizeWidth, pt.resizeHeight, m_resizedTargets))
      {
        m_clearedColorTargets.insert(pt.colorTarget);
        pt.colorFramebuffer->loadedRows = 0;
      }
      if (pt.depthFramebuffer != nullptr)
      {
        // A depth framebuffer without a target skips the rest of this pair's setup, including the
        // colour-depth pairing.
        if (pt.depthTarget == nullptr)
        {
          continue;
        }
        if (pt.colorTarget != nullptr)
        {
          m_colorDepthPairs.emplace_back(pt.colorTarget, pt.depthTarget);
        }
        if (growTarget(worker, pt.depthTarget, pt.resizeWidth, pt.resizeHeight, m_resizedTargets))
        {
          pt.depthFramebuffer->loadedRows = 0;
        }
      }
      else
      {
        // Pairs without depth share one dummy depth target, made at the first such pair's size and
        // grown for later ones.
        if (m_dummyDepthTarget == nullptr)
        {
          m_dummyDepthTarget = std::make_unique<RenderTarget>(0, 2, targets.multisampling, targets.usesHDR);
          m_dummyDepthTarget->setupDepth(worker, pt.resizeWidth, pt.resizeHeight);
        }
        growTarget(worker, m_dummyDepthTarget.get(), pt.resizeWidth, pt.resizeHeight, m_resizedTargets);
        if (pt.colorTarget != nullptr)
        {
          m_colorDepthPairs.emplace_back(pt.colorTarget, m_dummyDepthTarget.get());
        }
      }
    }
  }
  {
    std::lock_guard state(shared.framebufferStateMutex);
    // Operations are prepared only after every pair has its targets, with the list of targets
    // resized so far.
    for (uint32_t k = 0; k < pairLimit; k++)
    {
      const FramebufferPair& pair = w.fbPairs[k];
      const float* scale = m_pairTargets[k].resolutionScale;
      manager.prepareOperations(worker, pair.operationsBefore, scale, targets, m_resizedTargets);
      manager.prepareOperations(worker, pair.operationsAfter, scale, targets, m_resizedTargets);
    }
  }
  // Each depth attachment is resized to its colour target's current size, including the shared
  // dummy.
  for (auto& [color, depth] : m_colorDepthPairs)
  {
    growTarget(worker, depth, color->width, color->height, m_resizedTargets);
  }
  if (frame.heldPicture == HeldPicture::Keep && m_heldPicture == nullptr)
  {
    // The held picture is single-sample and is made only once, on the first Keep.
    m_heldPicture = std::make_unique<RenderTarget>(0, 1, easel::RenderMultisampling(), targets.usesHDR);
  }
  // heldPictureCopy is called again in recordAndSubmit with the same state, so the destination
  // sized here is the one copied into.
  if (const auto [from, to] = heldPictureCopy(frame); to != nullptr)
  {
    growTarget(worker, to, from->width, from->height, m_resizedTargets);
  }
  for (RenderTarget* target : m_resizedTargets)
  {
    // Cache entries naming resized targets are dropped, so addFramebufferPairs builds fresh ones.
    m_framebufferCache->removeTarget(target);
  }
}

void WorkloadQueue::prepareRenderer(const FrameSteps& frame)
{
  SharedQueueResources& shared = *ext.sharedResources;
  FramebufferPairRenderer* renderer = ext.framebufferRenderer;
  if (ext.textureCache != nullptr)
  {
    ext.textureCache->incrementLock();
    renderer->updateTextureCache(ext.textureCache);
  }
  {
    std::lock_guard state(shared.framebufferStateMutex);
    // Scratch textures are marked unused before this frame's operations claim them.
    m_scratchTexturePool.markAllUnused();
    shared.framebufferManager.resetOperations();
  }
  renderer->resetFramebuffers(ext.workloadWorker, ubershadersVisible, frame.workload.ditherNoiseStrength,
                              shared.renderTargetManager.multisampling);
}

void WorkloadQueue::addFramebufferPairs(const FrameSteps& frame, uint32_t drawCallLimit)
{
  const Workload& w = frame.workload;
  const WorkloadFrameSettings& settings = frame.settings;
  uint32_t drawCallsBefore = 0;
  // drawCallsBefore also counts pairs without targets, so a limit counts game calls across all
  // pairs.
  for (uint32_t k = 0; k < frame.pairLimit; k++)
  {
    const FramebufferPair& pair = w.fbPairs[k];
    if (m_hasTargets[k])
    {
      PairTargets& pt = m_pairTargets[k];
      RenderTarget* depth = pt.depthTarget != nullptr ? pt.depthTarget : m_dummyDepthTarget.get();
      const RenderFramebufferCache::Entry& entry = m_framebufferCache->get(pt.description, pt.colorTarget, depth);
      RenderTarget* main = pt.colorTarget != nullptr ? pt.colorTarget : pt.depthTarget;
      FramebufferPairDraw draw;
      draw.worker = ext.workloadWorker;
      draw.framebuffers = &entry;
      draw.colorTarget = pt.colorTarget;
      draw.depthTarget = depth;
      draw.workload = &w;
      draw.buffers = &frame.buffers;
      draw.shaderCache = ext.shaderCache;
      draw.pairIndex = k;
      draw.framebufferWidth = pt.framebufferWidth;
      draw.framebufferHeight = pt.framebufferHeight;
      draw.targetWidth = pt.targetWidth;
      draw.targetHeight = pt.targetHeight;
      draw.resolutionScale[0] = pt.resolutionScale[0];
      draw.resolutionScale[1] = pt.resolutionScale[1];
      draw.nativeAspectRatio = settings.nativeAspectRatio;
      draw.targetAspectRatio = settings.targetAspectRatio;
      draw.extendedAspectFactor = settings.extendedAspectFactor;
      draw.misalignment = main != nullptr ? float(main->misalignmentX) : 0.0f;
      draw.scene = frame.scene;
      draw.frameNumber = w.frameNumber;
      draw.deltaTime = frame.deltaTime;
      draw.ubershadersOnly = ubershadersOnly;
      draw.ditherNoise = settings.ditherNoise;
      draw.ditherNegativeNoise = settings.ditherNegativeNoise;
      // Limit 10 with pairs of 6 and 8 calls gives allowances of 6 and 4, and 0 for every later
      // pair.
      draw.drawCallAllowance =
          drawCallLimit > drawCallsBefore ? std::min(pair.gameCallCount, drawCallLimit - drawCallsBefore) : 0;
      ext.framebufferRenderer->addFramebufferPair(draw);
    }
    drawCallsBefore += pair.gameCallCount;
  }
}

void WorkloadQueue::submitTileUploads(const FrameSteps& frame)
{
  // A frame without any tile records still gets the buffer the raster shaders bind.
  if (ext.tileUploader == nullptr)
  {
    return;
  }
  Workload& w = frame.workload;
  if (!w.drawData.gpuTiles.empty() && ext.textureCache != nullptr)
  {
    // Texture scales of all GPU tiles are updated before the tile array is uploaded.
    ext.framebufferRenderer->updateTextureScales(w, ext.textureCache, &ext.sharedResources->framebufferManager, 0,
                                                 w.drawData.gpuTiles.size());
  }
  BufferUploadRequest tiles;
  tiles.data = w.drawData.gpuTiles.data();
  tiles.end = w.drawData.gpuTiles.size();
  tiles.stride = 52;
  tiles.gpuBufferFlags = easel::RenderBufferFlag::STORAGE;
  tiles.target = &frame.buffers.drawBuffers[WorkloadBuffers::GPUTiles];
  m_tileRequests.assign(1, tiles);
  ext.tileUploader->submit(ext.workloadWorker, m_tileRequests);
  // Listed so recordAndSubmit records the tile buffer's copy with the other uploads.
  m_frameUploaders.push_back(ext.tileUploader);
}

void WorkloadQueue::recordAndSubmit(const FrameSteps& frame)
{
  SharedQueueResources& shared = *ext.sharedResources;
  RenderWorker* worker = ext.workloadWorker;
  FramebufferManager& manager = shared.framebufferManager;
  FramebufferPairRenderer* renderer = ext.framebufferRenderer;
  const Workload& w = frame.workload;
  // The worker mutex is held for recording, execution and the wait, so the command list is used by
  // one caller at a time.
  std::lock_guard workerLock(m_workerMutex);
  easel::RenderCommandList* list = worker->commandList.get();
  list->begin();
  // Query commands stay outside the render passes the clears open.
  list->resetQueryPool(m_queryPool.get(), 0, 2);
  list->writeTimestamp(m_queryPool.get(), 0);
  // Colour targets that were resized in prepareTargets are cleared before anything draws into
  // them.
  for (RenderTarget* target : m_clearedColorTargets)
  {
    target->clearColor(worker);
  }
  renderer->uploadDrawData(worker, frame.buffers);
  renderer->recordUploadCommands(worker, m_frameUploaders, m_vertexPass.get(),
                                 frame.worldPass ? m_rspWorldPass.get() : nullptr, frame.buffers);
  // Before the pairs draw over it: the picture the workload drawn before left.
  if (const auto [from, to] = heldPictureCopy(frame); to != nullptr)
  {
    to->copyPictureFrom(worker, from);
  }

  const auto recordOperations = [&](const FramebufferOperations& operations, uint32_t m)
  {
    if (!operations.empty())
    {
      manager.recordOperations(worker, frame.buffers.scratchTexturePool, w.ramRegionStore, ext.shaderLibrary,
                               ext.textureCache, operations, shared.renderTargetManager, m, w.frameNumber);
    }
  };
  uint32_t pairCounter = 0;
  // The framebuffer state lock is taken per pair and released between pairs.
  for (uint32_t m = 0; m < frame.pairLimit; m++)
  {
    const FramebufferPair& pair = w.fbPairs[m];
    std::lock_guard state(shared.framebufferStateMutex);
    recordOperations(pair.operationsBefore, m);
    if (m_hasTargets[m])
    {
      recordPairDraws(frame, m, pairCounter);
      // pairCounter counts only pairs with targets, in the order addFramebufferPairs gave them to
      // the renderer.
      pairCounter++;
    }
    recordOperations(pair.operationsAfter, m);
  }

  list->writeTimestamp(m_queryPool.get(), 1);
  list->end();
  renderer->waitForUploaders();
  worker->execute();
  worker->wait();
}

void WorkloadQueue::recordPairDraws(const FrameSteps& frame, uint32_t m, uint32_t pairCounter)
{
  RenderWorker* worker = ext.workloadWorker;
  RenderTargetManager& targets = ext.sharedResources->renderTargetManager;
  const Workload& w = frame.workload;
  const FramebufferPair& pair = w.fbPairs[m];
  PairTargets& pt = m_pairTargets[m];
  // Rows the target has not drawn yet come from the RAM captured with the workload.
  const auto loadRows = [&](Framebuffer& fb, RenderTarget* target, uint32_t usage, uint8_t fmt)
  {
    return fb.loadRemainingRows(worker, w.ramRegionStore, m_scratchTexturePool, target, usage, fmt, m,
                                ext.shaderLibrary);
  };

  // Colour load 1 drops the modified rectangle; otherwise a rectangle last written as colour is
  // copied into the target. Any nonzero load then clears the target and makes all rows reload.
  if (pt.colorFramebuffer != nullptr)
  {
    if (pair.colorLoad == 1)
    {
      pt.colorFramebuffer->clearModifiedRect();
    }
    else if (pt.colorFramebuffer->isModifiedAs(1))
    {
      pt.colorFramebuffer->copyModifiedRectInto(worker, targets, pt.colorTarget, ext.shaderLibrary);
    }
    if (pair.colorLoad != 0)
    {
      pt.colorTarget->clearColor(worker);
      pt.colorFramebuffer->loadedRows = 0;
    }
    // Rows not drawn yet come from RAM after the clear or copy.
    loadRows(*pt.colorFramebuffer, pt.colorTarget, 1, pair.colorImage.fmt);
  }
  bool depthModifiedAsColor = false;
  bool depthRAMCopied = false;
  if (pt.depthFramebuffer != nullptr && pt.depthTarget != nullptr)
  {
    Framebuffer& fb = *pt.depthFramebuffer;
    // A pair without a colour framebuffer uses its colour load for the depth framebuffer that
    // shares the colour image.
    const uint8_t load = pt.colorFramebuffer == nullptr ? pair.colorLoad : pair.depthLoad;
    // Read before this pair changes the usage, for the modified-state decision below.
    depthModifiedAsColor = fb.modifiedUsage == 1;
    if (load == 1)
    {
      fb.clearModifiedRect();
      pt.depthTarget->clearDepth(worker);
      fb.loadedRows = 0;
    }
    else if (fb.isModifiedAs(2))
    {
      fb.copyModifiedRectInto(worker, targets, pt.depthTarget, ext.shaderLibrary);
    }
    // The return value tells whether RAM rows were loaded into depth, which also marks depth as
    // written below.
    depthRAMCopied = loadRows(fb, pt.depthTarget, 2, 5);
  }

  ext.framebufferRenderer->recordFramebufferPair(worker, pairCounter);

  easel::RenderTextureBarrier barriers[2];
  uint32_t barrierCount = 0;
  if (pt.colorTarget != nullptr)
  {
    barriers[barrierCount++] = {pt.colorTarget->texture.get(), easel::RenderTextureLayout::SHADER_READ};
  }
  if (pt.depthTarget != nullptr)
  {
    barriers[barrierCount++] = {pt.depthTarget->texture.get(), easel::RenderTextureLayout::SHADER_READ};
  }
  // Both attachments move to shader-read after the pair draws, so later passes and copies can
  // sample them.
  worker->commandList->barriers(easel::RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, barrierCount);

  if (int32_t(m) == frame.displayedPairIndex && frame.sampleCount >= 2 && frame.outputTarget != nullptr &&
      pt.colorTarget != nullptr)
  {
    // The output target takes the colour target's size before the multisampled colour is resolved
    // into it.
    frame.outputTarget->resize(worker, pt.colorTarget->width, pt.colorTarget->height);
    frame.outputTarget->resolveFromTarget(worker, pt.colorTarget, ext.shaderLibrary);
  }

  // One write timestamp marks both framebuffers this pair modified.
  const uint64_t id = ext.sharedResources->framebufferManager.nextWriteTimestamp();
  // With no colour framebuffer the drawn rectangle is the depth candidate; otherwise the
  // depth-drawn rectangle is.
  FixedRect depthCandidate = pair.drawnRect;
  if (pt.colorFramebuffer != nullptr)
  {
    Framebuffer& fb = *pt.colorFramebuffer;
    fb.modifiedRect.merge(scaledOutward(pair.drawnRect, pt.resolutionScale));
    fb.modifiedUsage = 1;
    fb.fmt = pair.colorImage.fmt;
    fb.modifiedTimestamp = id;
    depthCandidate = pair.drawDepthRect;
  }
  if (pt.depthFramebuffer != nullptr && !depthCandidate.isNull())
  {
    const bool depthWritten = depthRAMCopied || depthModifiedAsColor || pair.depthWrite;
    // Depth alone, or depth written this pair by a RAM load, earlier colour use or a depth write,
    // is marked modified as depth.
    if (pt.colorFramebuffer == nullptr || depthWritten)
    {
      Framebuffer& fb = *pt.depthFramebuffer;
      fb.modifiedRect.merge(scaledOutward(depthCandidate, pt.resolutionScale));
      fb.modifiedUsage = 2;
      fb.fmt = 5;
      fb.modifiedTimestamp = id;
    }
  }
}
} // namespace Kiln
