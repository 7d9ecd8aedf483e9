/*
 * Turns a frame's framebuffer operations into GPU work in two passes over the same list. The
 * prepare pass sizes tile copies at the resolution scale, creates their textures and framebuffers,
 * and grows the source render targets. The record pass gathers tile copy draws and
 * reinterpretation dispatches and writes CopyFromRAM uploads straight away. It then emits all
 * draws and then all dispatches, each batch framed by layout barriers. Recording relies on the
 * skip flags, textures and grown flags the prepare pass left in each TileCopy. performOperations
 * runs resetOperations, prepare and record in that order.
 */
#include "kiln/base/RenderWorker.h"
#include "kiln/base/records/RAMRegionStore.h"
#include "kiln/frame/FramebufferManager.h"
#include "kiln/frame/RenderTarget.h"
#include "kiln/frame/RenderTargetManager.h"
#include "kiln/shaders/LibraryDescriptorSets.h"
#include "kiln/shaders/ShaderLibrary.h"
#include "kiln/textures/Texture.h"
#include "kiln/textures/TextureCache.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Kiln
{
namespace
{
// Push constants of the texture copy pipeline, filled from a draw's rect: the source origin in
// pixels, then the size.
struct TextureCopyCB
{
  float uvScroll[2];
  float uvScale[2];
};

// Push constants of the reinterpret compute pipeline, copied byte for byte into
// ReinterpretDispatch::constants.
struct FbReinterpretCB
{
  uint32_t resolution[2];
  float sampleScale;
  uint32_t srcSiz;
  uint32_t srcFmt;
  uint32_t dstSiz;
  uint32_t dstFmt;
  uint32_t tlutFormat;
  uint32_t ditherPattern;
  uint32_t ditherRandomSeed;
  uint32_t ditherOffset[2];
  uint32_t usesHDR;
  float texelScale;
};
// Fourteen 4-byte fields make 56 bytes, the size of the constants array the struct is copied into.
static_assert(sizeof(FbReinterpretCB) == 56 && sizeof(FbReinterpretCB) == sizeof(ReinterpretDispatch::constants));

// Per-thread lists of one recordOperations call, kept between calls.
struct OperationLists
{
  std::vector<TileCopyDraw> draws;
  std::set<RenderTarget*> readTargets;
  std::vector<ReinterpretDispatch> dispatches;
  std::vector<easel::RenderTexture*> newTextures;
  std::vector<easel::RenderTextureBarrier> barriers;
};

// Nearest integer, halves away from zero.
int64_t rnd(float value)
{
  return int64_t(std::llround(value));
}

uint32_t clampOrigin(float value)
{
  // Rounds and clamps to 0 to 16384; -0.4 gives 0.
  return uint32_t(std::clamp<int64_t>(rnd(value), 0, 16384));
}

uint32_t clampSize(float value)
{
  // Clamped to at least 1 so a texture is never zero-sized; 0.3 gives 1.
  return uint32_t(std::clamp<int64_t>(rnd(value), 1, 16384));
}

uint32_t roundUp32(uint32_t value)
{
  // Rounds up to a multiple of 32; 33 gives 64 and 32 stays 32.
  return (value + 31) & ~31u;
}

void createCopyTexture(RenderWorker* worker, TileCopy& tc, bool usesHDR)
{
  // Rounding up to 32 lets later small growth reuse the same texture.
  tc.textureWidth = roundUp32(tc.width);
  tc.textureHeight = roundUp32(tc.height);
  easel::RenderTextureDesc desc;
  desc.dimension = easel::RenderTextureDimension::TEXTURE_2D;
  desc.width = tc.textureWidth;
  desc.height = tc.textureHeight;
  desc.format = RenderTarget::colorBufferFormat(usesHDR);
  desc.flags = easel::RenderTextureFlag::RENDER_TARGET | easel::RenderTextureFlag::STORAGE |
               easel::RenderTextureFlag::UNORDERED_ACCESS;
  tc.texture = worker->device->createTexture(desc);
  if (tc.texture != nullptr)
  {
    tc.texture->setName("Tile Copy");
  }
  // Set even when creation returned null. recordTileCopy and recordReinterpretation use it to give
  // a new texture its first barrier and discard once.
  tc.textureCreated = true;
}

void dropTextureWhenSmall(TileCopy& tc)
{
  // The texture is dropped only when it is too small. The framebuffer goes with it, because it was
  // built on that texture. For example, width 330 on a 320-wide texture is recreated at 352.
  if (tc.textureWidth < tc.width || tc.textureHeight < tc.height)
  {
    tc.framebuffer.reset();
    tc.texture.reset();
    tc.textureWidth = 0;
    tc.textureHeight = 0;
  }
}
} // namespace

void FramebufferManager::prepareOperations(RenderWorker* worker, const FramebufferOperations& operations,
                                           const float resolutionScale[2], RenderTargetManager& targetManager,
                                           std::unordered_set<RenderTarget*>& grownTargets)
{
  // A reinterpretation reads the texture its source tile copy got here, so the tile copy must come
  // earlier in the list or already exist from an earlier frame. CopyFromRAM needs no preparation.
  for (const FramebufferOperation& operation : operations)
  {
    if (operation.type == FramebufferOperationType::Reinterpret)
    {
      prepareReinterpretation(worker, operation, targetManager.usesHDR);
    }
    else if (operation.type == FramebufferOperationType::TileCopy)
    {
      prepareTileCopy(worker, operation, resolutionScale, targetManager, grownTargets);
    }
  }
}

void FramebufferManager::recordOperations(RenderWorker* worker, ScratchTexturePool& pool,
                                          const RAMRegionStore& ramRegions, const ShaderLibrary* shaderLibrary,
                                          TextureCache* textureCache, const FramebufferOperations& operations,
                                          RenderTargetManager& targetManager, uint32_t regionId, uint64_t cacheFrame)
{
  // Preparation already sized everything at the resolution scale.
  thread_local OperationLists lists;
  lists.draws.clear();
  lists.readTargets.clear();
  lists.dispatches.clear();
  lists.newTextures.clear();
  for (const FramebufferOperation& operation : operations)
  {
    switch (operation.type)
    {
    case FramebufferOperationType::Reinterpret:
      recordReinterpretation(worker, operation, textureCache, cacheFrame, shaderLibrary->usesHDR, lists.dispatches,
                             lists.newTextures);
      break;
    case FramebufferOperationType::TileCopy:
      recordTileCopy(worker, operation, ramRegions, targetManager, regionId, lists.draws, lists.readTargets,
                     lists.newTextures, shaderLibrary);
      break;
    case FramebufferOperationType::CopyFromRAM:
      // CopyFromRAM is recorded right away, before any batched draw or dispatch below.
      recordCopyFromRAM(worker, pool, operation, targetManager, shaderLibrary);
      break;
    case FramebufferOperationType::None:
      break;
    }
  }
  easel::RenderCommandList* list = worker->commandList.get();
  std::vector<easel::RenderTextureBarrier>& barriers = lists.barriers;
  barriers.clear();
  // New textures move to COLOR_WRITE and are then discarded, so their undefined first contents are
  // never loaded.
  if (!lists.newTextures.empty())
  {
    for (easel::RenderTexture* texture : lists.newTextures)
    {
      barriers.push_back({texture, easel::RenderTextureLayout::COLOR_WRITE});
    }
    list->barriers(easel::RenderBarrierStage::GRAPHICS, nullptr, 0, barriers.data(), uint32_t(barriers.size()));
    for (easel::RenderTexture* texture : lists.newTextures)
    {
      list->discardTexture(texture);
    }
  }

  if (!lists.draws.empty())
  {
    barriers.clear();
    // Every destination becomes writable and every resolved source readable in one barrier before
    // any draw.
    for (const TileCopyDraw& draw : lists.draws)
    {
      barriers.push_back({draw.destination, easel::RenderTextureLayout::COLOR_WRITE});
    }
    for (RenderTarget* target : lists.readTargets)
    {
      barriers.push_back({target->getResolvedTexture(), easel::RenderTextureLayout::SHADER_READ});
    }
    list->barriers(easel::RenderBarrierStage::GRAPHICS, nullptr, 0, barriers.data(), uint32_t(barriers.size()));
    const LibraryPipeline& entry = shaderLibrary->textureCopy;
    list->setPipeline(entry.pipeline.get());
    list->setGraphicsPipelineLayout(entry.pipelineLayout.get());
    list->setVertexBuffers(0, nullptr, 0, nullptr, 0);
    easel::RenderDescriptorSet* bound = nullptr;
    for (const TileCopyDraw& draw : lists.draws)
    {
      list->setFramebuffer(draw.framebuffer);
      const easel::RenderViewport viewport = {0.0f, 0.0f, draw.rect[2], draw.rect[3], 0.0f, 1.0f};
      const easel::RenderRect scissor = {0, 0, int32_t(rnd(draw.rect[2])), int32_t(rnd(draw.rect[3]))};
      list->setViewports(&viewport);
      list->setScissors(&scissor);
      // Draws from the same target share a descriptor set, so it is rebound only when the set
      // changes.
      if (draw.descriptorSet != bound)
      {
        list->setGraphicsDescriptorSet(draw.descriptorSet, 0);
        bound = draw.descriptorSet;
      }
      const TextureCopyCB constants = {{draw.rect[0], draw.rect[1]}, {draw.rect[2], draw.rect[3]}};
      list->setGraphicsPushConstants(0, &constants, 0, sizeof(constants));
      // Three vertices with no vertex buffer bound.
      list->drawInstanced(3, 1, 0, 0);
    }
    barriers.clear();
    for (const TileCopyDraw& draw : lists.draws)
    {
      barriers.push_back({draw.destination, easel::RenderTextureLayout::SHADER_READ});
    }
    // Destinations become readable to both graphics and compute, so the reinterpret dispatches
    // below can sample tile copies drawn here.
    list->barriers(easel::RenderBarrierStage::GRAPHICS | easel::RenderBarrierStage::COMPUTE, nullptr, 0,
                   barriers.data(), uint32_t(barriers.size()));
  }

  if (!lists.dispatches.empty())
  {
    barriers.clear();
    for (const ReinterpretDispatch& dispatch : lists.dispatches)
    {
      barriers.push_back({dispatch.destination, easel::RenderTextureLayout::GENERAL});
      barriers.push_back({dispatch.source, easel::RenderTextureLayout::SHADER_READ});
    }
    list->barriers(easel::RenderBarrierStage::COMPUTE, nullptr, 0, barriers.data(), uint32_t(barriers.size()));
    const LibraryPipeline& entry = shaderLibrary->fbReinterpret;
    list->setPipeline(entry.pipeline.get());
    list->setComputePipelineLayout(entry.pipelineLayout.get());
    for (const ReinterpretDispatch& dispatch : lists.dispatches)
    {
      list->setComputeDescriptorSet(dispatch.descriptorSet, 0);
      list->setComputePushConstants(0, dispatch.constants, 0, sizeof(dispatch.constants));
      // Group counts round up to 8; a width of 100 gives 13 groups.
      list->dispatch((dispatch.width + 7) / 8, (dispatch.height + 7) / 8, 1);
    }
    barriers.clear();
    for (const ReinterpretDispatch& dispatch : lists.dispatches)
    {
      barriers.push_back({dispatch.destination, easel::RenderTextureLayout::SHADER_READ});
    }
    list->barriers(easel::RenderBarrierStage::GRAPHICS | easel::RenderBarrierStage::COMPUTE, nullptr, 0,
                   barriers.data(), uint32_t(barriers.size()));
  }
}

void FramebufferManager::performOperations(RenderWorker* worker, ScratchTexturePool& pool,
                                           const RAMRegionStore& ramRegions, const ShaderLibrary* shaderLibrary,
                                           TextureCache* textureCache, const FramebufferOperations& operations,
                                           RenderTargetManager& targetManager, const float resolutionScale[2],
                                           uint32_t regionId, uint64_t cacheFrame)
{
  // Resetting the counter lets recordReinterpretation reuse the descriptor sets from index 0;
  // without it, each batch would add new sets.
  resetOperations();
  std::unordered_set<RenderTarget*> grownTargets;
  prepareOperations(worker, operations, resolutionScale, targetManager, grownTargets);
  recordOperations(worker, pool, ramRegions, shaderLibrary, textureCache, operations, targetManager, regionId,
                   cacheFrame);
}

void FramebufferManager::recordCopyFromRAM(RenderWorker* worker, ScratchTexturePool& pool,
                                           const FramebufferOperation& operation, RenderTargetManager& targetManager,
                                           const ShaderLibrary* shaderLibrary)
{
  Framebuffer* fb = find(operation.address);
  // A record that was never drawn (modifiedUsage 0) has no target to fill.
  if (fb == nullptr || fb->modifiedUsage == 0)
  {
    return;
  }
  // The id comes from the CopyFromRAM operation uploadRAM built.
  ScratchTexture* scratch = pool.find(operation.scratchTextureId);
  if (scratch == nullptr)
  {
    return;
  }
  RenderTarget* target = targetManager.get({fb->addressStart, fb->width, fb->siz, fb->modifiedUsage}, false);
  if (!target->isEmpty())
  {
    // All rows from row 0 are written into the target of the usage that last drew the framebuffer.
    target->copyFromTexture(worker, scratch, fb->width, fb->height, 0, shaderLibrary);
  }
}

void FramebufferManager::prepareTileCopy(RenderWorker* worker, const FramebufferOperation& operation,
                                         const float scale[2], RenderTargetManager& targetManager,
                                         std::unordered_set<RenderTarget*>& grownTargets)
{
  // The entry is created if it is missing, and lastUsedFrame is refreshed even when the copy is
  // skipped, so resetFrameState does not age it out.
  TileCopy& tc = tileCopies[operation.tileCopyId];
  tc.lastUsedFrame = frameCounter;
  Framebuffer* fb = find(operation.address);
  if (fb == nullptr)
  {
    tc.skip = true;
    return;
  }
  const TileCopyDescription& d = operation.description;
  // Native coordinates are scaled; left 16, right 48 at scale 2 give width 64 and left 32.
  tc.width = clampSize(float(d.right - d.left) * scale[0]);
  tc.height = clampSize(float(d.bottom - d.top) * scale[1]);
  tc.left = clampOrigin(float(d.left) * scale[0]);
  tc.top = clampOrigin(float(d.top) * scale[1]);
  tc.id = operation.tileCopyId;
  tc.address = operation.address;
  // A plain copy samples one to one: no shift, all mask bits set, and both sampling flags 1.
  tc.samplingFlag = 1;
  tc.verticalSamplingFlag = 1;
  tc.texelShift[0] = tc.texelShift[1] = 0;
  tc.texelMask[0] = tc.texelMask[1] = 0xFFFFFFFF;
  tc.origin[0] = tc.left;
  tc.origin[1] = tc.top;
  tc.ditherPattern = d.ditherPattern;
  tc.texelScale = scale[0];
  tc.colorTargetGrown = false;
  tc.depthTargetGrown = false;
  tc.skip = false;
  // The size class is fixed by the first native size and never updated after that.
  if (tc.sizeClassWidth == 0)
  {
    tc.sizeClassWidth = roundUp32(d.right - d.left);
    tc.sizeClassHeight = roundUp32(d.bottom - d.top);
  }
  dropTextureWhenSmall(tc);
  if (tc.texture == nullptr)
  {
    createCopyTexture(worker, tc, targetManager.usesHDR);
  }
  if (tc.framebuffer == nullptr && tc.texture != nullptr)
  {
    const easel::RenderTexture* color = tc.texture.get();
    easel::RenderFramebufferDesc desc;
    desc.colorAttachments = &color;
    desc.colorAttachmentsCount = 1;
    tc.framebuffer = worker->device->createFramebuffer(desc);
  }

  uint32_t w = 0, h = 0, misalignment = 0;
  // The color target is grown to the scaled framebuffer size. When resize reports true, the target
  // and this copy are flagged so the record pass reloads its pixels.
  RenderTarget::computeScaledSize(fb->width, fb->height, scale, w, h, misalignment);
  RenderTarget* color = targetManager.get({fb->addressStart, fb->width, fb->siz, 1}, false);
  if (color->resize(worker, w, h))
  {
    color->resolutionScale[0] = scale[0];
    color->resolutionScale[1] = scale[1];
    grownTargets.insert(color);
    tc.colorTargetGrown = true;
  }
  if (fb->usedAsDepth)
  {
    RenderTarget* depth = targetManager.get({fb->addressStart, fb->width, fb->siz, 2}, false);
    if (depth->resize(worker, w, h))
    {
      depth->resolutionScale[0] = scale[0];
      depth->resolutionScale[1] = scale[1];
      grownTargets.insert(depth);
      tc.depthTargetGrown = true;
    }
  }
}

void FramebufferManager::recordTileCopy(RenderWorker* worker, const FramebufferOperation& operation,
                                        const RAMRegionStore& ramRegions, RenderTargetManager& targetManager,
                                        uint32_t regionId, std::vector<TileCopyDraw>& draws,
                                        std::set<RenderTarget*>& readTargets,
                                        std::vector<easel::RenderTexture*>& newTextures,
                                        const ShaderLibrary* shaderLibrary)
{
  auto found = tileCopies.find(operation.tileCopyId);
  // A copy marked skip, or one without a texture from preparation, records nothing.
  if (found == tileCopies.end() || found->second.skip || found->second.texture == nullptr)
  {
    return;
  }
  TileCopy& tc = found->second;
  Framebuffer* fb = find(operation.address);
  if (fb == nullptr)
  {
    return;
  }
  RenderTarget* color = targetManager.get({fb->addressStart, fb->width, fb->siz, 1}, false);
  if (color->isEmpty())
  {
    return;
  }
  // A grown target is cleared and refilled with every row from the captured RAM before it is
  // sampled.
  if (tc.colorTargetGrown)
  {
    color->clearColor(worker);
    ScratchTexture* scratch = fb->copyRAMToNativeTexture(worker, ramRegions, scratchTexturePool, 1, fb->fmt, regionId,
                                                         0, fb->height, shaderLibrary);
    if (scratch != nullptr)
    {
      color->copyFromTexture(worker, scratch, fb->width, fb->height, 0, shaderLibrary);
    }
  }
  // When the framebuffer was last drawn as depth, the depth target's modified rectangle is copied
  // into color first, so the tile copy sees those pixels. The rectangle is then cleared.
  if (fb->modifiedUsage == 2)
  {
    RenderTarget* depth = targetManager.get({fb->addressStart, fb->width, fb->siz, 2}, false);
    if (tc.depthTargetGrown)
    {
      depth->clearDepth(worker);
      ScratchTexture* scratch = fb->copyRAMToNativeTexture(worker, ramRegions, scratchTexturePool, 2, fb->fmt, regionId,
                                                           0, fb->height, shaderLibrary);
      if (scratch != nullptr)
      {
        depth->copyFromTexture(worker, scratch, fb->width, fb->height, 0, shaderLibrary);
      }
    }
    if (!depth->isEmpty())
    {
      const FixedRect& r = fb->modifiedRect;
      const uint32_t left = uint32_t(std::max(r.left(false), 0));
      const uint32_t top = uint32_t(std::max(r.top(false), 0));
      const uint32_t right = uint32_t(std::max(r.right(true), 0));
      const uint32_t bottom = uint32_t(std::max(r.bottom(true), 0));
      color->copyFromTarget(worker, depth, left, top, right > left ? right - left : 0, bottom > top ? bottom - top : 0,
                            shaderLibrary);
      fb->clearModifiedRect();
    }
  }
  // Resolved before sampling. The target is added to readTargets so the batched barrier makes its
  // resolved texture readable.
  color->resolve(worker, shaderLibrary);
  readTargets.insert(color);

  // The rect is clipped to the target; left 600 and width 100 on a 640-wide target give a width of
  // 40.
  const uint32_t right = std::min(tc.left + tc.width, color->width);
  const uint32_t bottom = std::min(tc.top + tc.height, color->height);
  TileCopyDraw draw;
  draw.rect[0] = float(tc.left);
  draw.rect[1] = float(tc.top);
  draw.rect[2] = float(right > tc.left ? right - tc.left : 0);
  draw.rect[3] = float(bottom > tc.top ? bottom - tc.top : 0);
  if (tc.textureCreated)
  {
    newTextures.push_back(tc.texture.get());
    tc.textureCreated = false;
  }
  // One descriptor set per target, created once and bound to its resolved texture.
  if (color->tileCopyDescriptorSet == nullptr)
  {
    color->tileCopyDescriptorSet = std::make_unique<TextureCopyDescriptorSet>(worker->device);
    color->tileCopyDescriptorSet->get()->setTexture(color->tileCopyDescriptorSet->gInput, color->getResolvedTexture(),
                                                    easel::RenderTextureLayout::SHADER_READ,
                                                    color->getResolvedTextureView());
  }
  draw.source = color->getResolvedTexture();
  draw.destination = tc.texture.get();
  draw.framebuffer = tc.framebuffer.get();
  draw.descriptorSet = color->tileCopyDescriptorSet->get();
  draws.push_back(draw);
}

void FramebufferManager::prepareReinterpretation(RenderWorker* worker, const FramebufferOperation& operation,
                                                 bool usesHDR)
{
  TileCopy& src = tileCopies[operation.srcTileCopyId];
  // Without a source texture, the reinterpretation is skipped in the record pass as well.
  if (src.texture == nullptr)
  {
    src.skip = true;
    return;
  }
  uint32_t w = src.width;
  const uint32_t h = src.height;
  float sampleScale = 1.0f;
  // The width changes with the pixel size: siz 2 to siz 1 turns a width of 64 into 128 at
  // sampleScale 0.5, and siz 2 to siz 3 turns it into 32 at sampleScale 2.
  if (operation.srcSiz < operation.dstSiz)
  {
    const uint32_t difference = operation.dstSiz - operation.srcSiz;
    w >>= difference;
    sampleScale = float(1u << difference);
  }
  else if (operation.dstSiz < operation.srcSiz)
  {
    const uint32_t difference = operation.srcSiz - operation.dstSiz;
    w <<= difference;
    sampleScale = 1.0f / float(1u << difference);
  }
  // The source values are taken before the destination entry is looked up or inserted.
  const uint32_t origin[2] = {src.origin[0], src.origin[1]};
  const uint32_t ditherPattern = src.ditherPattern;
  const float texelScale = src.texelScale;
  src.skip = false;
  TileCopy& dst = tileCopies[operation.dstTileCopyId];
  dst.lastUsedFrame = frameCounter;
  dst.id = operation.dstTileCopyId;
  dst.samplingFlag = operation.samplingFlag;
  dst.verticalSamplingFlag = operation.alwaysOne;
  dst.texelShift[0] = operation.texelShift[0];
  dst.texelShift[1] = operation.texelShift[1];
  dst.texelMask[0] = operation.texelMask[0];
  dst.texelMask[1] = operation.texelMask[1];
  // Clamped to 1 so that shifting a width of 1 down still gives a texture.
  dst.width = std::clamp(w, 1u, 16384u);
  dst.height = std::clamp(h, 1u, 16384u);
  dst.sampleScale = sampleScale;
  dst.texelScale = texelScale;
  dst.origin[0] = origin[0];
  dst.origin[1] = origin[1];
  dst.ditherPattern = ditherPattern;
  dropTextureWhenSmall(dst);
  if (dst.texture == nullptr)
  {
    createCopyTexture(worker, dst, usesHDR);
  }
}

void FramebufferManager::recordReinterpretation(RenderWorker* worker, const FramebufferOperation& operation,
                                                TextureCache* textureCache, uint64_t cacheFrame, bool usesHDR,
                                                std::vector<ReinterpretDispatch>& dispatches,
                                                std::vector<easel::RenderTexture*>& newTextures)
{
  auto srcFound = tileCopies.find(operation.srcTileCopyId);
  auto dstFound = tileCopies.find(operation.dstTileCopyId);
  if (srcFound == tileCopies.end() || srcFound->second.skip || srcFound->second.texture == nullptr ||
      dstFound == tileCopies.end() || dstFound->second.texture == nullptr)
  {
    return;
  }
  TileCopy& src = srcFound->second;
  TileCopy& dst = dstFound->second;
  FbReinterpretCB constants = {};
  constants.resolution[0] = dst.width;
  constants.resolution[1] = dst.height;
  constants.sampleScale = dst.sampleScale;
  constants.srcSiz = operation.srcSiz;
  constants.srcFmt = operation.srcFmt;
  constants.dstSiz = operation.dstSiz;
  constants.dstFmt = operation.dstFmt;
  // 0 means no palette; any palette kind k is sent as k + 1.
  constants.tlutFormat = operation.paletteHash != 0 ? operation.paletteKind + 1 : 0;
  constants.ditherPattern = dst.ditherPattern;
  // The seed comes from the destination id plus the write timestamp, cut to 32 bits.
  constants.ditherRandomSeed = uint32_t(operation.dstTileCopyId + writeTimestamp);
  constants.ditherOffset[0] = dst.origin[0];
  constants.ditherOffset[1] = dst.origin[1];
  constants.usesHDR = usesHDR ? 1 : 0;
  constants.texelScale = dst.texelScale;
  if (dst.textureCreated)
  {
    newTextures.push_back(dst.texture.get());
    dst.textureCreated = false;
  }

  // Descriptor sets are taken in order and created only when the pool runs out, then reused in
  // later batches after resetOperations.
  const uint32_t index = reinterpretDescriptorSetsUsed++;
  while (reinterpretDescriptorSets.size() <= index)
  {
    reinterpretDescriptorSets.push_back(std::make_unique<FbReinterpretDescriptorSet>(worker->device));
  }
  FbReinterpretDescriptorSet& set = *reinterpretDescriptorSets[index];
  set.get()->setTexture(set.gInputColor, src.texture.get(), easel::RenderTextureLayout::SHADER_READ);
  set.get()->setTexture(set.gOutput, dst.texture.get(), easel::RenderTextureLayout::GENERAL);
  if (operation.paletteHash != 0)
  {
    uint32_t slot = 0;
    if (textureCache != nullptr && textureCache->useTextureIndex(operation.paletteHash, cacheFrame, slot))
    {
      Texture* palette = textureCache->getTexture(slot);
      if (palette != nullptr && palette->tmem != nullptr)
      {
        set.get()->setTexture(set.gInputTLUT, palette->tmem.get(), easel::RenderTextureLayout::SHADER_READ);
      }
    }
  }
  else
  {
    // A 4-by-1 placeholder is created once and moved to SHADER_READ, so the palette binding is
    // filled even when no palette is used.
    if (dummyTLUTTexture == nullptr)
    {
      easel::RenderTextureDesc desc;
      desc.dimension = easel::RenderTextureDimension::TEXTURE_1D;
      desc.width = 4;
      desc.height = 1;
      desc.format = easel::RenderFormat::R8_UINT;
      dummyTLUTTexture = worker->device->createTexture(desc);
      const easel::RenderTextureBarrier barrier = {dummyTLUTTexture.get(), easel::RenderTextureLayout::SHADER_READ};
      worker->commandList->barriers(easel::RenderBarrierStage::COMPUTE, nullptr, 0, &barrier, 1);
    }
    set.get()->setTexture(set.gInputTLUT, dummyTLUTTexture.get(), easel::RenderTextureLayout::SHADER_READ);
  }

  ReinterpretDispatch dispatch;
  dispatch.source = src.texture.get();
  dispatch.destination = dst.texture.get();
  // The constants are stored as raw bytes; the batched loop in recordOperations pushes them
  // unchanged.
  std::memcpy(dispatch.constants, &constants, sizeof(constants));
  dispatch.descriptorSet = set.get();
  dispatch.width = dst.width;
  dispatch.height = dst.height;
  dispatches.push_back(dispatch);
}
} // namespace Kiln
