/*
 * Renders a frame's framebuffer pairs on the display-list thread and writes the results back into
 * RDRAM. planBatches splits the workload's pairs into half-open ranges. renderFrameToRAM resets
 * the per-frame state held in RenderToRAMResources, prepares every pair and grows all targets to
 * one shared size, then resets the command list and replays textures for each batch before handing
 * it to renderPairsToRAM. That method prepares framebuffer operations and uploads tiles and draw
 * data, trims overlapping read-backs, and records row loads, draws and read-backs. It then
 * executes the worker, waits for it, and copies the read-back rows into RDRAM.
 */
#include "kiln/hle/RenderToRAMPass.h"

#include "kiln/base/BufferUploader.h"
#include "kiln/base/RenderWorker.h"
#include "kiln/frame/FramebufferPairRenderer.h"
#include "kiln/frame/VertexProcessingPass.h"
#include "kiln/frame/WorkloadBuffers.h"
#include "kiln/frame/WorkloadQueue.h"
#include "kiln/hle/FullSync.h"
#include "kiln/hle/RenderToRAMResources.h"
#include "kiln/hle/State.h"
#include "kiln/textures/TextureCache.h"

#include <algorithm>

namespace Kiln
{
RenderToRAMResources::RenderToRAMResources() = default;
RenderToRAMResources::~RenderToRAMResources() = default;

// The framebuffer cache, every target and the depth dummy all go, so renderFrameToRAM makes them
// again at the new sample count. Setting each framebuffer's loadedRows to 0 makes all its rows
// load from RDRAM again into the fresh targets.
void RenderToRAMResources::setMultisampling(const easel::RenderMultisampling& multisampling,
                                            FramebufferManager& framebufferManager)
{
  framebufferCache->clear();
  targetManager.destroyAll();
  targetManager.setMultisampling(multisampling);
  depthDummy.reset();
  for (auto& item : framebufferManager.framebuffers)
  {
    item.second->loadedRows = 0;
  }
}

RenderToRAMPass::RenderToRAMPass(State& state, const FrameServices& services) : m_state(state), m_services(services) {}

RenderToRAMPass::~RenderToRAMPass() = default;

void RenderToRAMPass::setResources(std::unique_ptr<RenderToRAMResources> resources)
{
  m_resources = std::move(resources);
}

void RenderToRAMPass::setMultisampling(const easel::RenderMultisampling& multisampling)
{
  // Without resources there are no targets to rebuild.
  if (m_resources != nullptr)
  {
    m_resources->setMultisampling(multisampling, *m_state.framebufferManager);
  }
}

void RenderToRAMPass::planBatches(bool toRAM)
{
  // Cleared on every call, so when the frame does not render to RAM, rendersFrame() is false.
  m_pairBatches.clear();
  if (toRAM)
  {
    Workload& workload = *m_state.submitter.workload();
    // Each entry is a half-open pair range [first, last), which is how renderFrameToRAM walks it.
    renderToRAMBatches(workload.fbPairs, workload.fbPairCount, m_services.emulatorConfig->framebuffer.copyWithGPU,
                       m_pairBatches);
  }
}

namespace
{
// One-to-one scale handed to prepareOperations for every pair.
constexpr float UnitScale[2] = {1.0f, 1.0f};

// Negative coordinates clamp to row 0; a top of -3 gives 0.
uint32_t rowTop(const FixedRect& rect)
{
  return uint32_t(std::max(rect.top(false), 0));
}

// Clamped like rowTop, so a rect wholly above the framebuffer gives a bottom of 0.
uint32_t rowBottom(const FixedRect& rect)
{
  return uint32_t(std::max(rect.bottom(true), 0));
}

// Targets that resize are collected, so their framebuffer cache entries can be dropped afterwards.
void growTo(RenderToRAMResources& r, RenderWorker* worker, RenderTarget* target, uint32_t width, uint32_t height)
{
  if (target->resize(worker, width, height))
  {
    r.resizedTargets.insert(target);
  }
}
} // namespace

void RenderToRAMPass::prepareRenderToRAMPair(uint32_t index)
{
  Workload& workload = *m_state.submitter.workload();
  RenderToRAMResources& r = *m_resources;
  const FramebufferPair& pair = workload.fbPairs[index];
  RenderToRAMResources::Prepared& p = r.prepared[index];
  // The slot starts from defaults, so an undrawn pair leaves drawn false, no framebuffers and no
  // read-back rows.
  p = RenderToRAMResources::Prepared();
  const FixedRect& area = pair.drawColorRect;
  if (area.isEmpty())
  {
    return;
  }
  p.drawn = true;
  // Framebuffer records cover rows 0 up to the draw bottom, whatever the top.
  p.height = rowBottom(area);
  p.colorWidth = pair.colorImage.width;
  // A one-row draw narrows the width to the rect's right edge. For colour width 320, right edge 64
  // and bottom 1, colorWidth becomes 64.
  if (p.height < 2)
  {
    p.colorWidth = std::min(p.colorWidth, uint32_t(std::max(area.right(true), 0)));
  }
  FramebufferManager& manager = *m_state.framebufferManager;
  p.color = &manager.get(pair.colorImage.address, pair.colorImage.siz, p.colorWidth, p.height);
  p.colorRows[0] = rowTop(area);
  p.colorRows[1] = rowBottom(area);
  if (pair.usesDepth())
  {
    // The depth record is fetched even for an empty depth rect, so the pair still has a depth
    // target to draw with. depthWidth then stays 0, which later means no depth read-back.
    p.depth = &manager.get(pair.depthAddress, 2, p.colorWidth, p.height);
    p.depth->usedAsDepth = true;
    const FixedRect& depthArea = pair.drawDepthRect;
    if (!depthArea.isEmpty())
    {
      p.depthWidth = pair.colorImage.width;
      // Same narrowing as colour: a bottom of at most 1 is a single row.
      if (rowBottom(depthArea) <= 1)
      {
        p.depthWidth = std::min(p.depthWidth, uint32_t(std::max(depthArea.right(true), 0)));
      }
      p.depthRows[0] = rowTop(depthArea);
      p.depthRows[1] = rowBottom(depthArea);
    }
  }
}

void RenderToRAMPass::resetRenderToRAMBatch()
{
  Workload& workload = *m_state.submitter.workload();
  RenderToRAMResources& r = *m_resources;
  // Runs once per batch. The previous batch was executed and waited on in renderPairsToRAM, so its
  // scratch textures can be handed out again.
  r.scratchTexturePool.markAllUnused();
  m_services.framebufferWorker->commandList->begin();
  m_state.framebufferManager->resetOperations();
  r.renderer->resetFramebuffers(m_services.framebufferWorker, false, workload.ditherNoiseStrength,
                                r.targetManager.multisampling);
}

void RenderToRAMPass::renderFrameToRAM()
{
  Workload& workload = *m_state.submitter.workload();
  RenderToRAMResources& r = *m_resources;
  RenderWorker* worker = m_services.framebufferWorker;
  // One default entry per pair, filled by prepareRenderToRAMPair below.
  r.prepared.assign(workload.fbPairCount, RenderToRAMResources::Prepared());
  r.targetPairs.clear();
  r.resizedTargets.clear();
  r.tilesDone = 0;
  // Draw data, transforms and vertex processing go up only with the first batch recorded.
  r.firstRecording = true;

  // Every target grows to the largest size any pair needs.
  uint32_t largest[2] = {0, 0};
  for (uint32_t i = 0; i < workload.fbPairCount; i++)
  {
    // The first pass prepares each pair, looks up its targets and gathers the largest width and
    // height over the drawn pairs.
    prepareRenderToRAMPair(i);
    RenderToRAMResources::Prepared& p = r.prepared[i];
    if (!p.drawn)
    {
      continue;
    }
    // The last key field is the usage, 1 for colour and 2 for depth, matching the usages given to
    // loadRows.
    p.colorTarget = r.targetManager.get({p.color->addressStart, p.color->width, p.color->siz, 1});
    if (p.depth != nullptr)
    {
      p.depthTarget = r.targetManager.get({p.depth->addressStart, p.depth->width, p.depth->siz, 2});
    }
    largest[0] = std::max(largest[0], p.colorWidth);
    largest[1] = std::max(largest[1], p.height);
  }
  // The second pass runs once the shared size is known; every drawn pair's targets grow to it.
  for (RenderToRAMResources::Prepared& p : r.prepared)
  {
    if (!p.drawn)
    {
      continue;
    }
    p.color->changePool.reset();
    if (p.depth != nullptr)
    {
      p.depth->changePool.reset();
    }
    // A resized target gets loadedRows 0, so all its rows load from RDRAM before the pair draws.
    if (p.colorTarget->resize(worker, largest[0], largest[1]))
    {
      r.resizedTargets.insert(p.colorTarget);
      p.color->loadedRows = 0;
    }
    if (p.depthTarget == nullptr)
    {
      // Pairs without depth share one dummy depth target. It is made on first need at the largest
      // size and only grown after that.
      if (r.depthDummy == nullptr)
      {
        r.depthDummy = std::make_unique<RenderTarget>(0, 2, r.targetManager.multisampling, r.targetManager.usesHDR);
        r.depthDummy->setupDepth(worker, largest[0], largest[1]);
      }
      else
      {
        growTo(r, worker, r.depthDummy.get(), largest[0], largest[1]);
      }
      // targetPairs holds drawn pairs only, in pair order, so renderPairsToRAM can grow each depth
      // target to its colour target.
      r.targetPairs.emplace_back(p.colorTarget, r.depthDummy.get());
    }
    else
    {
      if (p.depthTarget->resize(worker, largest[0], largest[1]))
      {
        r.resizedTargets.insert(p.depthTarget);
        p.depth->loadedRows = 0;
      }
      r.targetPairs.emplace_back(p.colorTarget, p.depthTarget);
    }
  }
  // Cache entries of resized targets are removed, so the cache does not hand back ones made for
  // the old size.
  for (RenderTarget* target : r.resizedTargets)
  {
    r.framebufferCache->removeTarget(target);
  }
  r.resizedTargets.clear();

  // Released by the full sync once the frame is written back.
  m_services.textureCache->incrementLock();
  // The first batch is reset here and each later one inside the loop, so every batch records on a
  // freshly begun command list.
  resetRenderToRAMBatch();

  // A pair that samples an earlier pair's output starts a batch: what came before is in RDRAM when its loads replay.
  size_t loadPosition = 0;
  size_t tilePosition = 0;
  for (size_t b = 0; b < m_pairBatches.size(); b++)
  {
    const auto [first, last] = m_pairBatches[b];
    if (b > 0)
    {
      resetRenderToRAMBatch();
    }
    for (uint32_t i = first; i < last; i++)
    {
      m_state.submitter.replayTextures(workload.fbPairs[i], loadPosition, tilePosition);
    }
    renderPairsToRAM(first, last, tilePosition);
  }
}

// Rows of a read-back that a later read-back of the batch writes again into the same framebuffer (at the same
// width) are left to the later one: it writes the same RDRAM bytes after it, and the same words into the
// framebuffer's change pool. That holds while nothing uploads RAM rows into the pool between the two, which once
// the rows are loaded only a pair that loads the framebuffer afresh (its load byte set) does.
void RenderToRAMPass::trimReadbacks(uint32_t first, uint32_t last)
{
  const Workload& workload = *m_state.submitter.workload();
  RenderToRAMResources& r = *m_resources;
  struct Readback
  {
    uint32_t pair;
    uint32_t use;
    Framebuffer* fb;
    uint32_t width;
    const uint32_t* rows;
  };
  // Kept per thread so its capacity survives between calls; it is emptied each time.
  thread_local std::vector<Readback> readbacks;
  readbacks.clear();
  // Every pair in the range starts reading back its full draw rows. Read-backs are listed in pair
  // order, colour before depth, so any entry after another is a later read-back.
  for (uint32_t i = first; i < last; i++)
  {
    RenderToRAMResources::Prepared& p = r.prepared[i];
    p.readRows[0][0] = p.colorRows[0];
    p.readRows[0][1] = p.colorRows[1];
    p.readRows[1][0] = p.depthRows[0];
    p.readRows[1][1] = p.depthRows[1];
    p.readLeftOut[0] = false;
    p.readLeftOut[1] = false;
    if (p.drawn)
    {
      readbacks.push_back({i, 0, p.color, p.colorWidth, p.colorRows});
      // An empty depth rect leaves depthWidth 0, so no depth read-back is listed.
      if (p.depthWidth != 0)
      {
        readbacks.push_back({i, 1, p.depth, p.depthWidth, p.depthRows});
      }
    }
  }
  // True when the pair loads this framebuffer afresh as its colour or depth image (load byte 1).
  const auto reloads = [&](uint32_t pairIndex, const Framebuffer* fb)
  {
    const FramebufferPair& pair = workload.fbPairs[pairIndex];
    const RenderToRAMResources::Prepared& p = r.prepared[pairIndex];
    return (p.color == fb && pair.colorLoad == 1) || (p.depth == fb && pair.depthLoad == 1);
  };
  // A later read-back counts only if it has rows within the framebuffer and its span from
  // addressStart lies inside RDRAM. Otherwise its bytes never reach RDRAM and it cannot stand in
  // for the earlier one.
  const auto writes = [&](const Readback& b)
  {
    const uint32_t end = std::min(b.rows[1], b.fb->height);
    return end > b.rows[0] && m_state.holdsRDRAM(b.fb->addressStart, end * b.fb->widthToBytes(b.width));
  };

  for (size_t e = 0; e < readbacks.size(); e++)
  {
    const Readback& earlier = readbacks[e];
    RenderToRAMResources::Prepared& p = r.prepared[earlier.pair];
    uint32_t* rows = p.readRows[earlier.use];
    // checkedPair marks how far the pairs after the earlier read-back have been checked for
    // reloads of its framebuffer. Any reload up to and including the later read-back's pair ends
    // trimming for the earlier one.
    uint32_t checkedPair = earlier.pair;
    for (size_t l = e + 1; l < readbacks.size() && rows[0] < rows[1]; l++)
    {
      const Readback& later = readbacks[l];
      while (checkedPair < later.pair && !reloads(checkedPair + 1, earlier.fb))
      {
        checkedPair++;
      }
      if (checkedPair < later.pair)
      {
        break;
      }
      // A different framebuffer or width lays the rows out at other bytes.
      if (later.fb != earlier.fb || later.width != earlier.width || !writes(later))
      {
        continue;
      }
      // Only an end of the rows can go: a later read-back inside them leaves them whole.
      if (later.rows[0] <= rows[0] && later.rows[1] > rows[0])
      {
        // For rows [0,240), a later [0,120) leaves [120,240), and a later [0,300) leaves
        // [240,240), which is empty and so left out.
        rows[0] = std::min(later.rows[1], rows[1]);
      }
      else if (later.rows[1] >= rows[1] && later.rows[0] < rows[1])
      {
        // For rows [0,240), a later [100,240) leaves [0,100). A later [50,100) matches neither
        // branch and changes nothing.
        rows[1] = later.rows[0];
      }
    }
    p.readLeftOut[earlier.use] = rows[0] >= rows[1];
  }
}

void RenderToRAMPass::renderPairsToRAM(uint32_t first, uint32_t last, size_t tileEnd)
{
  Workload& workload = *m_state.submitter.workload();
  RenderToRAMResources& r = *m_resources;
  RenderWorker* worker = m_services.framebufferWorker;
  FramebufferManager& manager = *m_state.framebufferManager;
  WorkloadBuffers& buffers = m_services.workloadQueue->currentWorkloadBuffers();
  const ShaderLibrary* library = r.shaderLibrary;

  // All operations of the batch are prepared before anything is recorded. Preparing them can
  // resize targets, which land in resizedTargets.
  for (uint32_t i = first; i < last; i++)
  {
    const FramebufferPair& pair = workload.fbPairs[i];
    manager.prepareOperations(worker, pair.operationsBefore, UnitScale, r.targetManager, r.resizedTargets);
    manager.prepareOperations(worker, pair.operationsAfter, UnitScale, r.targetManager, r.resizedTargets);
  }
  // Operations may have grown a colour target, so each depth target, the dummy included, follows
  // its colour target's size.
  for (auto& [color, depth] : r.targetPairs)
  {
    growTo(r, worker, depth, color->width, color->height);
  }
  for (RenderTarget* target : r.resizedTargets)
  {
    r.framebufferCache->removeTarget(target);
  }
  r.resizedTargets.clear();

  // Drawn pairs are added in pair order. The recording loop numbers them the same way with
  // pairNumber, starting at 0 after each batch's resetFramebuffers.
  for (uint32_t i = first; i < last; i++)
  {
    const RenderToRAMResources::Prepared& p = r.prepared[i];
    if (!p.drawn)
    {
      continue;
    }
    RenderTarget* depth = p.depthTarget != nullptr ? p.depthTarget : r.depthDummy.get();
    RenderFramebufferCache::Description description;
    description.colorKey = {p.color->addressStart, p.color->width, p.color->siz, 1};
    if (p.depth != nullptr)
    {
      description.depthKey = {p.depth->addressStart, p.depth->width, p.depth->siz, 2};
    }
    FramebufferPairDraw draw;
    draw.worker = worker;
    draw.framebuffers = &r.framebufferCache->get(description, p.colorTarget, depth);
    draw.colorTarget = p.colorTarget;
    draw.depthTarget = depth;
    draw.workload = &workload;
    draw.buffers = &buffers;
    draw.shaderCache = m_services.shaderCache;
    draw.pairIndex = i;
    draw.framebufferWidth = p.colorWidth;
    draw.framebufferHeight = p.height;
    draw.targetWidth = p.colorTarget->width;
    draw.targetHeight = p.colorTarget->height;
    draw.frameNumber = workload.frameNumber;
    draw.ditherNoise = m_services.emulatorConfig->dither.postBlendNoise;
    draw.ditherNegativeNoise = m_services.emulatorConfig->dither.postBlendNoiseNegative;
    draw.drawCallAllowance = workload.fbPairs[i].gameCallCount;
    r.renderer->addFramebufferPair(draw);
  }

  // Texture uploads finish before the renderer reads the texture cache.
  m_services.textureCache->waitForGPUUploads();
  r.renderer->updateTextureCache(m_services.textureCache);
  r.uploaders.clear();
  DrawData& data = workload.drawData;
  // Only the tiles of the pairs replayed so far: a later batch's tiles get their textures and tile copies with it.
  tileEnd = std::min(tileEnd, data.gpuTiles.size());
  // tilesDone carries across batches, so only [tilesDone, tileEnd) goes up. If the first batch
  // ends at 40 and the second at 90, the uploads are tiles 0..40, then 40..90.
  if (r.tilesDone < tileEnd && r.tileUploader != nullptr)
  {
    r.renderer->updateTextureScales(workload, m_services.textureCache, &manager, r.tilesDone, tileEnd);
    BufferUploadRequest tiles;
    tiles.data = data.gpuTiles.data();
    tiles.first = r.tilesDone;
    tiles.end = tileEnd;
    tiles.stride = 52;
    tiles.gpuBufferFlags = easel::RenderBufferFlag::STORAGE;
    tiles.target = &buffers.drawBuffers[WorkloadBuffers::GPUTiles];
    r.tileRequests.assign(1, tiles);
    r.tileUploader->submit(worker, r.tileRequests);
    r.tilesDone = tileEnd;
    r.uploaders.push_back(r.tileUploader);
  }
  VertexProcessingPass* vertexPass = nullptr;
  // Later batches record without the draw data and transform uploaders and without vertex
  // processing.
  if (r.firstRecording)
  {
    r.uploaders.push_back(m_services.drawDataUploader);
    r.uploaders.push_back(m_services.transformUploader);
    vertexPass = r.vertexPass.get();
    if (vertexPass != nullptr)
    {
      vertexPass->prepare({worker, &data, &buffers, 0.0f, 1.0f});
    }
    r.firstRecording = false;
  }
  r.renderer->uploadDrawData(worker, buffers);
  r.renderer->recordUploadCommands(worker, r.uploaders, vertexPass, nullptr, buffers);

  // Trimming comes before recording, because readRows and readLeftOut decide both the recorded
  // read-backs and the write-back.
  trimReadbacks(first, last);
  uint32_t pairNumber = 0;
  for (uint32_t i = first; i < last; i++)
  {
    const FramebufferPair& pair = workload.fbPairs[i];
    // Each pair's operationsBefore is recorded before its draw and operationsAfter after it, pair
    // by pair.
    manager.recordOperations(worker, buffers.scratchTexturePool, workload.ramRegionStore, library,
                             m_services.textureCache, pair.operationsBefore, r.targetManager, i, workload.frameNumber);
    const RenderToRAMResources::Prepared& p = r.prepared[i];
    if (p.drawn)
    {
      // Rows not drawn into a target yet come from RDRAM as the game left it.
      const auto loadRows = [&](Framebuffer& fb, RenderTarget* target, uint32_t usage, uint8_t fmt, uint32_t address)
      {
        // Loads rows from loadedRows up to the height. If those bytes fall outside RDRAM, every
        // row counts as loaded and nothing loads. For a 640-byte row, height 240 and loadedRows
        // 100, the load starts 64000 bytes in and covers 89600 bytes.
        if (fb.loadedRows >= fb.height)
        {
          return false;
        }
        const uint32_t row = fb.widthToBytes(fb.width);
        const uint32_t start = address + fb.loadedRows * row;
        const uint32_t bytes = (fb.height - fb.loadedRows) * row;
        if (!m_state.holdsRDRAM(start, Framebuffer::heldBytes(bytes)))
        {
          fb.loadedRows = fb.height;
          return false;
        }
        // The RDRAM bytes are stored under pair i before loadRemainingRows reads them back.
        workload.ramRegionStore.add(i, start, m_state.rdram + start, Framebuffer::heldBytes(bytes));
        return fb.loadRemainingRows(worker, workload.ramRegionStore, r.scratchTexturePool, target, usage, fmt, i,
                                    library);
      };

      Framebuffer& color = *p.color;
      bool converted = false;
      // A fresh load drops the modified rect; the clear below then reloads every row.
      if (pair.colorLoad == 1)
      {
        color.clearModifiedRect();
      }
      else if (color.isModifiedAs(1))
      {
        // A fill that opens the pair over the whole rectangle hides the conversion, unless the pair's depth reads
        // this very target (one framebuffer as both images).
        const bool filledOver =
            p.depth != p.color && r.renderer->startsWithFillOver(pairNumber, color.modifiedPixels());
        // If a conversion happens, the target keeps its contents and is not cleared below.
        converted = filledOver ? color.dropModifiedRect(r.targetManager)
                               : color.copyModifiedRectInto(worker, r.targetManager, p.colorTarget, library);
      }
      // The target is cleared, and all rows reloaded, when nothing was converted and no rows are
      // loaded yet, or when the pair loads afresh.
      if ((!converted && color.loadedRows == 0) || pair.colorLoad == 1)
      {
        p.colorTarget->clearColor(worker);
        color.loadedRows = 0;
      }
      loadRows(color, p.colorTarget, 1, pair.colorImage.fmt, pair.colorImage.address);

      bool depthCopied = false;
      bool depthWasColor = false;
      if (p.depth != nullptr)
      {
        Framebuffer& depth = *p.depth;
        // Read before any conversion or draw changes modifiedUsage.
        depthWasColor = depth.modifiedUsage == 1;
        bool depthConverted = false;
        if (pair.depthLoad == 1)
        {
          depth.clearModifiedRect();
        }
        else if (depth.isModifiedAs(2))
        {
          depthConverted = depth.copyModifiedRectInto(worker, r.targetManager, p.depthTarget, library);
        }
        if ((!depthConverted && depth.loadedRows == 0) || pair.depthLoad == 1)
        {
          p.depthTarget->clearDepth(worker);
          depth.loadedRows = 0;
        }
        // depthCopied is true only when loadRows loaded rows, which is one way the depth becomes
        // marked modified below.
        depthCopied = loadRows(depth, p.depthTarget, 2, 5, pair.depthAddress);
      }

      // Uses the batch-local number, matching the order of addFramebufferPair.
      r.renderer->recordFramebufferPair(worker, pairNumber++);
      color.modifiedRect.merge(pair.drawColorRect);
      color.modifiedUsage = 1;
      color.fmt = pair.colorImage.fmt;
      color.modifiedTimestamp = manager.nextWriteTimestamp();
      // Depth is marked modified only when it has read-back rows and was loaded, was last colour,
      // or the pair writes depth. It shares the colour's timestamp.
      if (p.depth != nullptr && p.depthWidth != 0 && (depthCopied || depthWasColor || pair.depthWrite))
      {
        p.depth->modifiedRect.merge(pair.drawDepthRect);
        p.depth->modifiedUsage = 2;
        p.depth->fmt = 5;
        p.depth->modifiedTimestamp = color.modifiedTimestamp;
      }

      // A read-back left out still takes its dither seed, so that the ones after it keep theirs.
      const uint32_t colorSeed = r.readbackCounter++;
      if (!p.readLeftOut[0])
      {
        color.recordTargetReadback(worker, p.colorTarget, p.colorWidth, p.readRows[0][0], p.readRows[0][1],
                                   pair.colorImage.fmt, colorSeed, library);
      }
      if (p.depthWidth != 0)
      {
        const uint32_t depthSeed = r.readbackCounter++;
        if (!p.readLeftOut[1])
        {
          p.depth->recordTargetReadback(worker, p.depthTarget, p.depthWidth, p.readRows[1][0], p.readRows[1][1], 5,
                                        depthSeed, library);
        }
      }
    }
    manager.recordOperations(worker, buffers.scratchTexturePool, workload.ramRegionStore, library,
                             m_services.textureCache, pair.operationsAfter, r.targetManager, i, workload.frameNumber);
  }

  // Recording ends, uploads are waited on, the list runs and is fenced. Upload and fence time move
  // out of the renderToRAM wait into their own counters.
  worker->commandList->end();
  TaskWaits& waits = m_state.taskWaits;
  const int64_t uploadStart = currentTimeNs();
  r.renderer->waitForUploaders();
  const int64_t uploadEnd = currentTimeNs();
  worker->execute();
  const int64_t fenceStart = currentTimeNs();
  worker->wait();
  const int64_t fenceEnd = currentTimeNs();
  waits.upload += uploadEnd - uploadStart;
  waits.renderToRAM -= (uploadEnd - uploadStart) + (fenceEnd - fenceStart);
  waits.fence += fenceEnd - fenceStart;

  // The pixels go back into RDRAM, limited to the rows the framebuffer holds and to RDRAM itself.
  const auto writeBack = [&](Framebuffer& fb, uint32_t width, const uint32_t rows[2])
  {
    // Rows [120,240) of a 200-row framebuffer with 640-byte rows end at 200. RDRAM is checked for
    // 51200 bytes from 76800 bytes past addressStart.
    const uint32_t end = std::min(rows[1], fb.height);
    const uint32_t row = fb.widthToBytes(width);
    const uint32_t offset = rows[0] * row;
    if (end <= rows[0] || !m_state.holdsRDRAM(fb.addressStart + offset, Framebuffer::heldBytes(end * row - offset)))
    {
      fb.changePool.readRows(0, 0, width, fb.siz, nullptr);
      return;
    }
    fb.copyTextureToRAM(m_state.rdram + fb.addressStart, width, rows[0], end);
  };
  // Write-back runs after the fence and in pair order, so a later pair's bytes overwrite an
  // earlier pair's where they overlap.
  for (uint32_t i = first; i < last; i++)
  {
    RenderToRAMResources::Prepared& p = r.prepared[i];
    if (!p.drawn)
    {
      continue;
    }
    if (!p.readLeftOut[0])
    {
      writeBack(*p.color, p.colorWidth, p.readRows[0]);
    }
    if (p.depthWidth != 0 && !p.readLeftOut[1])
    {
      writeBack(*p.depth, p.depthWidth, p.readRows[1]);
    }
  }
}
} // namespace Kiln
