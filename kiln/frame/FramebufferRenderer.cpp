/*
 * Prepares the per-tile GPU records, descriptor bindings and upload commands for a frame's raster
 * draws. updateTextureCache copies the texture cache's slot table into members.
 * updateTextureScales then rewrites each valid tile record, taking extra texture slots for
 * framebuffer tile copies. Those extra slots are kept in extraTextureBindings and
 * extraTextureBarriers. uploadDrawData submits the render indices and frame parameters, then
 * writes the common, texture-array and test-Z descriptor sets from the slot table and extra
 * bindings. recordUploadCommands records the uploaders' barriers and copies around the vertex and
 * world passes, plus the extra texture barriers. waitForUploaders later blocks on the same
 * uploaders.
 */
#include "kiln/frame/FramebufferRenderer.h"

#include "kiln/base/RenderWorker.h"
#include "kiln/frame/FramebufferManager.h"
#include "kiln/frame/RSPWorldPass.h"
#include "kiln/frame/VertexProcessingPass.h"
#include "kiln/shaders/ShaderLibrary.h"
#include "kiln/textures/TextureCache.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Kiln
{
namespace
{
using easel::RenderTextureLayout;

// GPUTile flag bits the renderer writes.
constexpr uint32_t TileHasReplacement = 1u << 1;
// Bits 0 and 2 are not named here: TileKeptFlags clears them on the cache path, and the tile-copy
// path clears bits 0–4 instead.
constexpr uint32_t TileRawTMEM = 1u << 3;
constexpr uint32_t TileReplacementMips = 1u << 4;
constexpr uint32_t TileSlotFlag = 1u << 5;
// Keeps bit 6 and above from the interpreter's word and clears bits 0–5, which the cache path then
// sets afresh.
constexpr uint32_t TileKeptFlags = ~0x3Fu;

// The workload's 52-byte GPUTile, word by word.
struct GPUTileWords
{
  // Thirteen 4-byte words, so updateTextureScales can memcpy a tile record in, edit it and memcpy
  // it back.
  float ulScale[2];
  float tcScale[2];
  uint32_t texelShift[2];
  uint32_t texelMask[2];
  uint32_t textureIndex;
  float textureDimensions[3];
  uint32_t flags;
};
// Guards that the memcpy layout matches the 52-byte stride bound for gpuTiles in
// updateTextureDescriptors.
static_assert(sizeof(GPUTileWords) == 52);
} // namespace

uint32_t FramebufferRenderer::textureArrayCapacity(uint32_t textureCount, uint32_t limit)
{
  // Grows by about half to leave headroom, so the set is not rebuilt each time a slot is added.
  // For example, 10 textures give (30 + 3) / 2 = 16, and 0 textures give 1.
  const uint64_t grown = (3 * uint64_t(textureCount) + 3) / 2;
  return uint32_t(std::min<uint64_t>(grown, limit));
}

FramebufferRenderer::FramebufferRenderer(RenderWorker* worker, const ShaderLibrary* shaderLibrary)
    : uploader(worker->device), shaderLibrary(shaderLibrary)
{
  // The common set gets the shader library's linear and nearest samplers and whether the device
  // supports raytracing.
  commonSet = std::make_unique<CommonDescriptorSet>(shaderLibrary->linearSamplers, shaderLibrary->nearestSamplers,
                                                    worker->device->getCapabilities().raytracing, worker->device);
  // A 256-byte storage buffer bound in place of any per-workload array a frame lacks; see the
  // structured lambda below.
  easel::RenderBufferDesc desc;
  desc.size = 256;
  desc.heapType = easel::RenderHeapType::DEFAULT;
  desc.flags = easel::RenderBufferFlag::STORAGE;
  emptyStorageBuffer = worker->device->createBuffer(desc);
  emptyStorageBuffer->setName("Framebuffer Renderer Empty Storage");
}

FramebufferRenderer::~FramebufferRenderer()
{
  // Dummy views are dropped before their textures, the same order makeDummy keeps when replacing
  // them.
  releaseDummyTargets();
  pairs.clear();
  vertexTestZSet.reset();
  textureArraySet.reset();
  commonSet.reset();
}

void FramebufferRenderer::makeDummy(RenderWorker* worker, const easel::RenderMultisampling& multisampling, bool depth)
{
  easel::RenderTextureDesc desc;
  desc.dimension = easel::RenderTextureDimension::TEXTURE_2D;
  // A 4x4 target with the frame's multisampling, in the library's colour format or D32 depth.
  desc.width = 4;
  desc.height = 4;
  desc.multisampling = multisampling;
  desc.format = depth ? easel::RenderFormat::D32_FLOAT : shaderLibrary->colorFormat();
  desc.flags = depth ? easel::RenderTextureFlag::DEPTH_TARGET : easel::RenderTextureFlag::RENDER_TARGET;
  std::unique_ptr<easel::RenderTexture> texture = worker->device->createTexture(desc);
  texture->setName(depth ? "Framebuffer Renderer Depth Dummy" : "Framebuffer Renderer Color Dummy");
  easel::RenderTextureViewDesc viewDesc;
  viewDesc.format = desc.format;
  viewDesc.dimension = easel::RenderTextureViewDimension::TEXTURE_2D;
  std::unique_ptr<easel::RenderTextureView> view = texture->createTextureView(viewDesc);
  // The old view goes before the old texture it was made on.
  if (depth)
  {
    depthDummyView = std::move(view);
    depthDummy = std::move(texture);
    // Marks the new texture as not yet moved to a read layout; recordUploadCommands records that
    // transition once.
    depthDummyReady = false;
  }
  else
  {
    colorDummyView = std::move(view);
    colorDummy = std::move(texture);
    colorDummyReady = false;
  }
}

void FramebufferRenderer::resetFramebuffers(RenderWorker* worker, bool viewUbershaders, float ditherNoiseStrength,
                                            const easel::RenderMultisampling& multisampling)
{
  // Per-frame draw lists are emptied, and pairCount restarts so the counters of
  // recordFramebufferPair count from this reset.
  drawRecords.clear();
  fillColumns.clear();
  renderIndices.clear();
  frameParams.viewUbershaders = viewUbershaders ? 1 : 0;
  frameParams.ditherNoiseStrength = ditherNoiseStrength;
  pairCount = 0;
  // Dummies of another sample count cannot stand beside this frame's targets.
  if (multisampling.sampleCount != dummySampleCount)
  {
    // Views and textures go together, and both dummies are rebuilt below with the new sample
    // count.
    releaseDummyTargets();
    dummySampleCount = multisampling.sampleCount;
  }
  if (colorDummy == nullptr)
  {
    makeDummy(worker, multisampling, false);
  }
  if (depthDummy == nullptr)
  {
    makeDummy(worker, multisampling, true);
  }
}

void FramebufferRenderer::releaseDummyTargets()
{
  colorDummyView.reset();
  depthDummyView.reset();
  colorDummy.reset();
  depthDummy.reset();
}

void FramebufferRenderer::updateTextureCache(TextureCache* textureCache)
{
  textureCache->copySlotTable(slotVersions, slotTextures, slotReplacements, freeSlots, textureListVersion);
  // Pads the replacement list with nullptr so each slot index below slotTextures.size() can be
  // read in it.
  slotReplacements.resize(slotTextures.size(), nullptr);
  // Extra slots handed out by nextTextureSlot start past the copied table, and the previous
  // frame's extra bindings are dropped.
  textureCount = uint32_t(slotTextures.size());
  replacementsEnabled = textureCache->replacementsEnabled();
  extraTextureBindings.clear();
  extraTextureBarriers.clear();
}

uint32_t FramebufferRenderer::nextTextureSlot()
{
  if (!freeSlots.empty())
  {
    // Reuses the most recently freed slot first. Only when none is free does it extend the slot
    // range, growing textureCount.
    const uint32_t slot = freeSlots.back();
    freeSlots.pop_back();
    return slot;
  }
  return textureCount++;
}

void FramebufferRenderer::updateTextureScales(Workload& workload, TextureCache* textureCache,
                                              const FramebufferManager* framebufferManager, size_t firstTile,
                                              size_t endTile)
{
  DrawData& data = workload.drawData;
  // Clamps to the shorter of the two tile arrays and to endTile, so a range past either array is
  // cut; firstTile at or beyond that bound does nothing.
  const size_t count = std::min({data.textureTiles.size(), data.gpuTiles.size(), endTile});
  for (size_t i = firstTile; i < count; i++)
  {
    const DrawCallTile& tile = data.textureTiles[i];
    // Only records marked exactly 1 are rewritten; others keep their bytes.
    if (tile.valid != 1)
    {
      continue;
    }
    GPUTileWords g;
    std::memcpy(&g, data.gpuTiles[i].data(), sizeof(g));
    if (tile.fromTileCopy != 0)
    {
      // Without its copy the tile keeps what the interpreter wrote.
      const auto copy = framebufferManager != nullptr ? framebufferManager->tileCopies.find(tile.textureReference)
                                                      : std::map<uint64_t, TileCopy>::const_iterator();
      if (framebufferManager == nullptr || copy == framebufferManager->tileCopies.end() ||
          copy->second.texture == nullptr)
      {
        // A missing manager, no entry for the reference, or an entry without a texture all leave
        // the record untouched.
        continue;
      }
      const TileCopy& c = copy->second;
      // Copy size over tile size, with a zero tile size read as 1. For example, a 640-texel copy
      // of a 320-texel tile gives 2.0.
      g.tcScale[0] = float(c.width) / float(std::max<uint16_t>(tile.tileCopyWidth, 1));
      g.tcScale[1] = float(c.height) / float(std::max<uint16_t>(tile.tileCopyHeight, 1));
      // The offset scale follows the texture-coordinate scale only along axes whose sampling flag
      // is set; otherwise it stays 1.
      g.ulScale[0] = c.samplingFlag != 0 ? g.tcScale[0] : 1.0f;
      g.ulScale[1] = c.verticalSamplingFlag != 0 ? g.tcScale[1] : 1.0f;
      g.texelShift[0] = c.texelShift[0];
      g.texelShift[1] = c.texelShift[1];
      g.texelMask[0] = c.texelMask[0];
      g.texelMask[1] = c.texelMask[1];
      // Each tile-copy tile takes its own slot, even when two tiles read the same copy, and its
      // texture gets a barrier to shader-read.
      const uint32_t slot = nextTextureSlot();
      extraTextureBindings.push_back({c.texture.get(), slot, nullptr});
      extraTextureBarriers.push_back({c.texture.get(), easel::RenderTextureLayout::SHADER_READ});
      g.textureIndex = slot;
      g.textureDimensions[0] = float(c.textureWidth);
      g.textureDimensions[1] = float(c.textureHeight);
      g.textureDimensions[2] = 1.0f;
      // The low bits carry whether the copy was reinterpreted (a palette or another format), not the palette number.
      g.flags = (g.flags & ~0x1Fu) | ((tile.reinterpret ^ 7u) & 0x1Fu);
      std::memcpy(data.gpuTiles[i].data(), &g, sizeof(g));
      continue;
    }
    TextureUse use;
    // The cache reports scale, slot, dimensions and replacement state for this frame number.
    textureCache->useTexture(tile.textureReference, workload.frameNumber, use);
    g.tcScale[0] = use.scale[0];
    g.tcScale[1] = use.scale[1];
    g.ulScale[0] = g.tcScale[0];
    g.ulScale[1] = g.tcScale[1];
    // No shift and all-ones masks leave texel coordinates unmasked for cached textures.
    g.texelShift[0] = g.texelShift[1] = 0;
    g.texelMask[0] = g.texelMask[1] = 0xFFFFFFFF;
    // A slot past the texture array cannot be bound: such a tile samples slot 0.
    g.textureIndex = use.index < maxTextureSlots ? use.index : 0;
    g.textureDimensions[0] = use.dimensions[0];
    g.textureDimensions[1] = use.dimensions[1];
    g.textureDimensions[2] = use.dimensions[2];
    // Raw-TMEM sampling is flagged when there is no replacement, or when the tile reads beyond
    // TMEM even though it has one.
    g.flags = (g.flags & TileKeptFlags) | (use.hasReplacement ? TileHasReplacement : 0u) |
              (!use.hasReplacement || tile.samplesBeyondTMEM != 0 ? TileRawTMEM : 0u) |
              (use.hasMipmaps ? TileReplacementMips : 0u) | (use.shiftedByHalf ? TileSlotFlag : 0u);
    std::memcpy(data.gpuTiles[i].data(), &g, sizeof(g));
  }
}

void FramebufferRenderer::uploadDrawData(RenderWorker* worker, WorkloadBuffers& buffers)
{
  // Two requests: the renderIndices array, one RenderIndices per element, and a single FrameParams
  // as a constant buffer. The request vector is a member reused each frame.
  BufferUploadRequest indices;
  indices.data = renderIndices.data();
  indices.end = renderIndices.size();
  indices.stride = sizeof(RenderIndices);
  indices.gpuBufferFlags = easel::RenderBufferFlag::STORAGE;
  indices.target = &renderIndicesBuffer;
  BufferUploadRequest frame;
  frame.data = &frameParams;
  frame.end = 1;
  frame.stride = sizeof(FrameParams);
  frame.gpuBufferFlags = easel::RenderBufferFlag::CONSTANT;
  frame.target = &frameParamsBuffer;
  m_uploadRequests.assign({indices, frame});
  uploader.submit(worker, m_uploadRequests);
  // Runs after submit, so the descriptor writes below read renderIndicesBuffer and
  // frameParamsBuffer as submit left them.
  updateTextureDescriptors(worker, buffers);
  updateVertexTestZDescriptors(worker, buffers);
}

void FramebufferRenderer::updateTextureDescriptors(RenderWorker* worker, WorkloadBuffers& buffers)
{
  // One more than the slot count, capped at maxTextureSlots. For example, 10 textures need 11
  // entries and, with a large cap, get a set of max(11, 16) = 16.
  const uint32_t needed = std::min(textureCount, maxTextureSlots - 1) + 1;
  if (textureArraySet == nullptr || textureArraySet->capacity < needed)
  {
    textureArraySet = std::make_unique<TextureArrayDescriptorSet>(
        worker->device, std::max(needed, textureArrayCapacity(textureCount, maxTextureSlots)));
    // A new set holds no textures, so the bound versions are cleared and every slot is compared
    // afresh.
    boundSlotVersions.clear();
    boundTextureListVersion = 0;
    boundReplacementsEnabled = replacementsEnabled;
  }
  else if (boundReplacementsEnabled != replacementsEnabled)
  {
    // Which image a slot binds depends on replacementsEnabled, so a toggle forces the same fresh
    // comparison.
    boundSlotVersions.clear();
    boundTextureListVersion = 0;
    boundReplacementsEnabled = replacementsEnabled;
  }

  easel::RenderDescriptorSet* common = commonSet->get();
  common->setBuffer(commonSet->frParams, frameParamsBuffer.gpuBuffer.get(), sizeof(FrameParams));
  // Every binding the raster shaders declare is written: an array a frame has no buffer for (a render-to-RAM batch
  // without tiles) binds an empty one, which no draw of that frame reads.
  auto structured = [&](uint32_t index, easel::RenderBuffer* buffer, uint32_t stride)
  {
    const easel::RenderBufferStructuredView view = {stride, 0};
    common->setBuffer(index, buffer != nullptr ? buffer : emptyStorageBuffer.get(), 0, &view);
  };
  // Record strides in bytes: RenderIndices, 128 for RDP params, 64 for RDP tiles, 52 for GPU tiles
  // and 20 for render params.
  structured(commonSet->instanceRenderIndices, renderIndicesBuffer.gpuBuffer.get(), sizeof(RenderIndices));
  structured(commonSet->instanceRDPParams, buffers.drawBuffers[WorkloadBuffers::RDPParams].gpuBuffer.get(), 128);
  structured(commonSet->rdpTiles, buffers.drawBuffers[WorkloadBuffers::RDPTiles].gpuBuffer.get(), 64);
  structured(commonSet->gpuTiles, buffers.drawBuffers[WorkloadBuffers::GPUTiles].gpuBuffer.get(), 52);
  structured(commonSet->dynamicRenderParams, buffers.drawBuffers[WorkloadBuffers::RenderParams].gpuBuffer.get(), 20);

  // Slots past the array's capacity are never written.
  const uint32_t bindable = textureArraySet->capacity;
  easel::RenderDescriptorSet* textures = textureArraySet->get();
  // Sized to textureCount, which includes extra slots, so the writes by extra slot below stay in
  // range.
  boundSlotVersions.resize(textureCount, 0);
  if (textureListVersion != boundTextureListVersion)
  {
    const size_t slots = std::min<size_t>({slotVersions.size(), slotTextures.size(), bindable});
    for (size_t i = 0; i < slots; i++)
    {
      // Only slots whose cache version changed since the last write are rebound. An empty slot
      // still records its version but keeps its old descriptor.
      if (slotVersions[i] == boundSlotVersions[i])
      {
        continue;
      }
      boundSlotVersions[i] = slotVersions[i];
      const Texture* texture = slotTextures[i];
      if (texture == nullptr)
      {
        continue;
      }
      const Texture* replacement = slotReplacements[i];
      // A tile without a replacement reads its texture as raw TMEM bytes: a TMEM copy is bound as such, never its
      // decoded image.
      const easel::RenderTexture* bound = replacementsEnabled && replacement != nullptr ? replacement->texture.get()
                                          : texture->tmem != nullptr                    ? texture->tmem.get()
                                                                                        : texture->texture.get();
      textures->setTexture(textureArraySet->gTextures + uint32_t(i), bound, RenderTextureLayout::SHADER_READ);
    }
    boundTextureListVersion = textureListVersion;
  }
  // Extra bindings are written every frame, outside the version check, and only below the set's
  // capacity.
  for (const ExtraTextureBinding& binding : extraTextureBindings)
  {
    if (binding.slot >= bindable)
    {
      continue;
    }
    textures->setTexture(textureArraySet->gTextures + binding.slot, binding.texture, RenderTextureLayout::SHADER_READ,
                         binding.view);
    // Zero marks the slot as holding something other than the cache's texture for the version
    // comparison above.
    boundSlotVersions[binding.slot] = 0;
  }
}

void FramebufferRenderer::updateVertexTestZDescriptors(RenderWorker* worker, WorkloadBuffers& buffers)
{
  if (vertexTestZSet == nullptr)
  {
    // Created once on first use; its three bindings are rewritten each frame from the workload's
    // buffers.
    vertexTestZSet = std::make_unique<VertexTestZDescriptorSet>(worker->device);
  }
  easel::RenderDescriptorSet* set = vertexTestZSet->get();
  const easel::RenderBufferStructuredView view16 = {16, 0};
  const easel::RenderBufferStructuredView view4 = {4, 0};
  // Screen positions use 16-byte records, and the source and destination face indices use 4-byte
  // records.
  set->setBuffer(vertexTestZSet->screenPos, buffers.vertexOutputs[WorkloadBuffers::ScreenPositions].buffer.get(), 0,
                 &view16);
  set->setBuffer(vertexTestZSet->srcFaceIndices, buffers.drawBuffers[WorkloadBuffers::FaceIndices].gpuBuffer.get(), 0,
                 &view4);
  set->setBuffer(vertexTestZSet->dstFaceIndices, buffers.vertexOutputs[WorkloadBuffers::TestZFaceIndices].buffer.get(),
                 0, &view4);
}

void FramebufferRenderer::recordUploadCommands(RenderWorker* worker, const std::vector<BufferUploader*>& uploaders,
                                               VertexProcessingPass* vertexPass, const RSPWorldPass* worldPass,
                                               WorkloadBuffers& buffers)
{
  easel::RenderCommandList* list = worker->commandList.get();
  constexpr uint32_t GraphicsCompute = easel::RenderBarrierStage::GRAPHICS | easel::RenderBarrierStage::COMPUTE;
  // Each new dummy is moved once to a read layout, colour to shader-read and depth to depth-read,
  // and then flagged so later frames skip it.
  if (!colorDummyReady)
  {
    const easel::RenderTextureBarrier barrier = {colorDummy.get(), RenderTextureLayout::SHADER_READ};
    list->barriers(GraphicsCompute, nullptr, 0, &barrier, 1);
    colorDummyReady = true;
  }
  if (!depthDummyReady)
  {
    const easel::RenderTextureBarrier barrier = {depthDummy.get(), RenderTextureLayout::DEPTH_READ};
    list->barriers(GraphicsCompute, nullptr, 0, &barrier, 1);
    depthDummyReady = true;
  }
  // All pre-copy barriers come before any copy, and the other uploaders' post-copy barriers come
  // before the vertex and world passes. This renderer's own post-copy barriers follow those
  // passes.
  for (BufferUploader* other : uploaders)
  {
    other->recordBarriersBefore(list);
  }
  uploader.recordBarriersBefore(list);
  for (BufferUploader* other : uploaders)
  {
    other->recordCopies(list);
  }
  uploader.recordCopies(list);
  for (BufferUploader* other : uploaders)
  {
    other->recordBarriersAfter(list);
  }
  if (vertexPass != nullptr)
  {
    vertexPass->record(worker, *shaderLibrary, buffers);
  }
  if (worldPass != nullptr)
  {
    worldPass->recordCommands(worker, *shaderLibrary, buffers);
  }
  uploader.recordBarriersAfter(list);
  // Remembered so waitForUploaders can wait on the same uploaders after recording.
  waitUploaders = uploaders;
  if (!extraTextureBarriers.empty())
  {
    // Moves this frame's tile-copy textures to shader-read for graphics and compute.
    list->barriers(GraphicsCompute, nullptr, 0, extraTextureBarriers.data(), uint32_t(extraTextureBarriers.size()));
  }
}

void FramebufferRenderer::waitForUploaders()
{
  // Waits on this renderer's uploader first, then on each uploader given to recordUploadCommands.
  uploader.waitForIdle();
  for (BufferUploader* other : waitUploaders)
  {
    other->waitForIdle();
  }
}

easel::RenderRect clipScissorToViewport(const easel::RenderViewport& v, const easel::RenderRect& rect)
{
  // Intersects the rect with the viewport widened outward to whole pixels. For example, viewport x
  // 10.5, width 100 gives columns 10 to 111 before clamping to the rect.
  return {std::max(int32_t(std::floor(v.x)), rect.left), std::max(int32_t(std::floor(v.y)), rect.top),
          std::min(int32_t(std::ceil(v.x + v.width)), rect.right),
          std::min(int32_t(std::ceil(v.y + v.height)), rect.bottom)};
}
} // namespace Kiln
