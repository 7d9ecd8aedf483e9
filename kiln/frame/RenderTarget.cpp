/*
 * Keeps the GPU textures of one framebuffer target and records the commands that clear, convert,
 * resolve and shrink them. setupColor, setupDepth and resize rebuild the main texture, plus a
 * single-sample resolved copy for multisampled colour. Framebuffers, views and descriptor sets
 * that refer to it are built lazily on first use and dropped together by releaseTextures. Public
 * drawing methods record their own layout barriers and set resolvePending; resolve, and downsample
 * after it, later turn the picture into the resolved texture and a box-filtered reduced copy. The
 * static helpers derive scaled sizes, an alignment offset and an even-width scale.
 */
#include "kiln/frame/RenderTarget.h"

#include "kiln/frame/ScratchTexturePool.h"
#include "kiln/shaders/LibraryDescriptorSets.h"
#include "kiln/shaders/ShaderLibrary.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace Kiln
{
namespace
{
// Push constants of the depth/colour conversion draw; usesHDR is 1 or 0, taken from the
// destination target's flag.
struct RenderTargetCopyCB
{
  uint32_t usesHDR;
};

// Push constants of the resolve draw: the rectangle's origin and size in pixels, as floats.
struct TextureCopyCB
{
  float uvScroll[2];
  float uvScale[2];
};

// Push constants of the box filter: full-size resolution, the reduction factor on each axis and
// the misalignment, whose Y part is always 0.
struct BoxFilterCB
{
  uint32_t resolution[2];
  uint32_t resolutionScale[2];
  uint32_t misalignment[2];
};

// Nearest integer, halves away from zero, clamped to 1..16384.
uint32_t roundedDimension(float value)
{
  const float rounded = std::round(value);
  // The negated test also sends NaN to 1, along with anything that rounds below 2, such as 1.4,
  // 0.2 or a negative value.
  if (!(rounded >= 2.0f))
  {
    return 1;
  }
  // Comparing as a float caps values past the limit before any conversion to uint32_t; for
  // example, 700.5 gives 701 and 20000.0 gives 16384.
  return rounded >= float(RenderTarget::MaxDimension) ? RenderTarget::MaxDimension : uint32_t(rounded);
}

// Records a single texture transition to the given layout for the given stages, with no buffer
// barriers.
void barrier(RenderWorker* worker, uint32_t stages, easel::RenderTexture* texture, easel::RenderTextureLayout layout)
{
  const easel::RenderTextureBarrier textureBarrier = {texture, layout};
  worker->commandList->barriers(stages, nullptr, 0, &textureBarrier, 1);
}

// A null colour gives a depth-only framebuffer. desc holds the address of the local color pointer,
// so it is only valid during this call.
std::unique_ptr<easel::RenderFramebuffer> createFramebuffer(RenderWorker* worker, const easel::RenderTexture* color,
                                                            const easel::RenderTexture* depth)
{
  easel::RenderFramebufferDesc desc;
  desc.colorAttachments = &color;
  desc.colorAttachmentsCount = color != nullptr ? 1 : 0;
  desc.depthAttachment = depth;
  return worker->device->createFramebuffer(desc);
}

// The viewport and scissor cover the same rectangle; the scissor takes right and bottom edges, so
// x=16 with w=64 spans 16 to 80.
void setViewportAndScissor(RenderWorker* worker, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
  const easel::RenderViewport viewport = {float(x), float(y), float(w), float(h), 0.0f, 1.0f};
  const easel::RenderRect scissor = {int32_t(x), int32_t(y), int32_t(x + w), int32_t(y + h)};
  worker->commandList->setViewports(&viewport);
  worker->commandList->setScissors(&scissor);
}
} // namespace

// Starts with no textures; width, height and format stay zero or UNKNOWN until setupColor or
// setupDepth.
RenderTarget::RenderTarget(uint32_t address, uint32_t usage, const easel::RenderMultisampling& multisampling,
                           bool usesHDR)
    : multisampling(multisampling), address(address), usage(usage), usesHDR(usesHDR)
{
}

RenderTarget::~RenderTarget()
{
  releaseTextures();
}

easel::RenderFormat RenderTarget::colorBufferFormat(bool usesHDR)
{
  // copyFromTarget compares formats against this value to tell a colour target from a depth one,
  // so the HDR flag must match between targets being converted.
  return usesHDR ? easel::RenderFormat::R16G16B16A16_UNORM : easel::RenderFormat::R8G8B8A8_UNORM;
}

easel::RenderFormat RenderTarget::depthBufferFormat()
{
  return easel::RenderFormat::D32_FLOAT;
}

// After this the target reports isEmpty, and every lazily built framebuffer or descriptor set is
// rebuilt against the next texture on its first use.
void RenderTarget::releaseTextures()
{
  // Framebuffers and descriptor sets refer to the textures, so they go first.
  textureFramebuffer.reset();
  resolvedTextureFramebuffer.reset();
  targetCopyDescriptorSet.reset();
  tileCopyDescriptorSet.reset();
  resolveDescriptorSet.reset();
  downsampleDescriptorSet.reset();
  readDescriptorSet.reset();
  textureView.reset();
  resolvedTextureView.reset();
  texture.reset();
  resolvedTexture.reset();
  downsampledTexture.reset();
  dummyTexture.reset();
}

void RenderTarget::setupTexture(RenderWorker* worker, uint32_t newWidth, uint32_t newHeight, bool depth)
{
  // Everything tied to the old texture is released first, so the contents are lost even when the
  // size does not change.
  releaseTextures();
  width = newWidth;
  height = newHeight;
  // Matches the reduced texture just released; downsample builds a new one on its next call.
  downsampledTextureMultiplier = 0;
  format = depth ? depthBufferFormat() : colorBufferFormat(usesHDR);

  // The optimized clear value matches the clears done later: depth 1 with stencil 0, or opaque
  // black.
  easel::RenderClearValue clearValue;
  clearValue.format = format;
  if (depth)
  {
    clearValue.depth = 1.0f;
    clearValue.stencil = 0;
  }
  else
  {
    clearValue.color = {0.0f, 0.0f, 0.0f, 1.0f};
  }

  easel::RenderTextureDesc desc;
  desc.dimension = easel::RenderTextureDimension::TEXTURE_2D;
  desc.width = width;
  desc.height = height;
  desc.multisampling = multisampling;
  desc.format = format;
  desc.optimizedClearValue = &clearValue;
  desc.flags = depth ? easel::RenderTextureFlag::DEPTH_TARGET : easel::RenderTextureFlag::RENDER_TARGET;
  desc.committed = true;
  texture = worker->device->createTexture(desc);

  easel::RenderTextureViewDesc viewDesc;
  viewDesc.format = format;
  viewDesc.dimension = easel::RenderTextureViewDimension::TEXTURE_2D;
  viewDesc.mipLevels = 0xFFFFFFFF;
  viewDesc.arraySize = 0xFFFFFFFF;
  textureView = texture->createTextureView(viewDesc);
  const std::string name = (depth ? "Render Target Depth #" : "Render Target Color #") + std::to_string(address);
  texture->setName(name.c_str());
  // Goes up on every rebuild so cached framebuffers that recorded an older revision can be told
  // apart from current ones.
  textureRevision++;

  // Only a multisampled colour target gets a resolved copy: same size, flags and format,
  // single-sampled, reusing the view description. Other targets are read through
  // getResolvedTexture, which returns the main texture for them.
  if (!depth && multisampling.sampleCount >= 2)
  {
    desc.multisampling = easel::RenderMultisampling();
    resolvedTexture = worker->device->createTexture(desc);
    resolvedTextureView = resolvedTexture->createTextureView(viewDesc);
    const std::string resolvedName = "Render Target Color Resolved #" + std::to_string(address);
    resolvedTexture->setName(resolvedName.c_str());
  }
}

void RenderTarget::setupColor(RenderWorker* worker, uint32_t newWidth, uint32_t newHeight)
{
  setupTexture(worker, newWidth, newHeight, false);
}

void RenderTarget::setupDepth(RenderWorker* worker, uint32_t newWidth, uint32_t newHeight)
{
  setupTexture(worker, newWidth, newHeight, true);
}

bool RenderTarget::resize(RenderWorker* worker, uint32_t newWidth, uint32_t newHeight)
{
  // Grow-only: a target at least as large on both axes keeps its texture and its contents.
  if (width >= newWidth && height >= newHeight)
  {
    return false;
  }
  // Each axis keeps the larger size, so 320x240 asked for 640x200 becomes 640x240; the rebuild
  // discards the old picture.
  const uint32_t grownWidth = std::max(width, newWidth);
  const uint32_t grownHeight = std::max(height, newHeight);
  // Usage 2 is rebuilt as depth and any other usage as colour, the same test copyFromTexture uses.
  if (usage == 2)
  {
    setupDepth(worker, grownWidth, grownHeight);
  }
  else
  {
    setupColor(worker, grownWidth, grownHeight);
  }
  return true;
}

void RenderTarget::setupDummy(RenderWorker* worker)
{
  // Built once per texture set; releaseTextures clears it, so a new size gets a matching one.
  if (dummyTexture != nullptr)
  {
    return;
  }
  // Same size and multisampling as the depth texture, in the colour format, so both can sit in one
  // framebuffer.
  easel::RenderTextureDesc desc;
  desc.dimension = easel::RenderTextureDimension::TEXTURE_2D;
  desc.width = width;
  desc.height = height;
  desc.multisampling = multisampling;
  desc.format = colorBufferFormat(usesHDR);
  desc.flags = easel::RenderTextureFlag::RENDER_TARGET;
  desc.committed = true;
  dummyTexture = worker->device->createTexture(desc);
  dummyTexture->setName("Render Target Dummy");
}

void RenderTarget::setupColorFramebuffer(RenderWorker* worker)
{
  // Built lazily; releaseTextures resets it when the texture is replaced.
  if (textureFramebuffer == nullptr)
  {
    textureFramebuffer = createFramebuffer(worker, texture.get(), nullptr);
  }
}

void RenderTarget::setupResolvedFramebuffer(RenderWorker* worker)
{
  if (resolvedTextureFramebuffer == nullptr)
  {
    // drawTextureCopy calls this only when resolvedTexture exists.
    resolvedTextureFramebuffer = createFramebuffer(worker, resolvedTexture.get(), nullptr);
  }
}

void RenderTarget::setupDepthFramebuffer(RenderWorker* worker)
{
  // The dummy colour texture must exist before it is paired with the depth texture. This shares
  // textureFramebuffer with setupColorFramebuffer, so whichever runs first after a rebuild decides
  // its attachments.
  setupDummy(worker);
  if (textureFramebuffer == nullptr)
  {
    textureFramebuffer = createFramebuffer(worker, dummyTexture.get(), texture.get());
  }
}

easel::RenderTexture* RenderTarget::getResolvedTexture() const
{
  // Without a resolved copy the main texture stands in, so callers can always read this.
  return resolvedTexture != nullptr ? resolvedTexture.get() : texture.get();
}

easel::RenderTextureView* RenderTarget::getResolvedTextureView() const
{
  return resolvedTexture != nullptr ? resolvedTextureView.get() : textureView.get();
}

void RenderTarget::clearColor(RenderWorker* worker)
{
  // The texture must be in COLOR_WRITE before the framebuffer is bound and cleared; marking
  // resolve pending makes the next resolve refresh the single-sample copy.
  setupColorFramebuffer(worker);
  barrier(worker, easel::RenderBarrierStage::GRAPHICS, texture.get(), easel::RenderTextureLayout::COLOR_WRITE);
  worker->commandList->setFramebuffer(textureFramebuffer.get());
  worker->commandList->clearColor(0, {0.0f, 0.0f, 0.0f, 1.0f});
  markResolvePending();
}

void RenderTarget::clearDepth(RenderWorker* worker)
{
  setupDepthFramebuffer(worker);
  // Both attachments of the depth framebuffer, the dummy included, move to their write layouts
  // before the clear.
  const easel::RenderTextureBarrier barriers[] = {{texture.get(), easel::RenderTextureLayout::DEPTH_WRITE},
                                                  {dummyTexture.get(), easel::RenderTextureLayout::COLOR_WRITE}};
  worker->commandList->barriers(easel::RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, 2);
  worker->commandList->setFramebuffer(textureFramebuffer.get());
  // Clears depth to 1 only; stencil is left untouched.
  worker->commandList->clearDepth(true, false, 1.0f, 0);
  markResolvePending();
}

void RenderTarget::copyFromTarget(RenderWorker* worker, RenderTarget* source, uint32_t x, uint32_t y,
                                  uint32_t copyWidth, uint32_t copyHeight, const ShaderLibrary* shaderLibrary)
{
  const bool sourceMultisampled = source->multisampling.sampleCount >= 2;
  const LibraryPipeline* pipeline = nullptr;
  // Room for at most two destination attachments plus the source.
  easel::RenderTextureBarrier barriers[3];
  uint32_t barrierCount = 0;
  // Only two conversions exist, colour from depth and depth from colour; any other pair, such as
  // colour to colour, returns without recording anything. The source's colour check uses this
  // target's HDR flag.
  if (format == colorBufferFormat(usesHDR) && source->format == depthBufferFormat())
  {
    pipeline = sourceMultisampled ? &shaderLibrary->rtCopyDepthToColorMS : &shaderLibrary->rtCopyDepthToColor;
    setupColorFramebuffer(worker);
    barriers[barrierCount++] = {texture.get(), easel::RenderTextureLayout::COLOR_WRITE};
  }
  else if (format == depthBufferFormat() && source->format == colorBufferFormat(usesHDR))
  {
    pipeline = sourceMultisampled ? &shaderLibrary->rtCopyColorToDepthMS : &shaderLibrary->rtCopyColorToDepth;
    setupDepthFramebuffer(worker);
    barriers[barrierCount++] = {texture.get(), easel::RenderTextureLayout::DEPTH_WRITE};
    barriers[barrierCount++] = {dummyTexture.get(), easel::RenderTextureLayout::COLOR_WRITE};
  }
  else
  {
    return;
  }

  // The descriptor set lives on the source and reads its main texture; the source's
  // releaseTextures drops it, so a rebuilt source gets a fresh binding.
  if (source->targetCopyDescriptorSet == nullptr)
  {
    source->targetCopyDescriptorSet = std::make_unique<RenderTargetCopyDescriptorSet>(worker->device);
    source->targetCopyDescriptorSet->get()->setTexture(source->targetCopyDescriptorSet->gInput, source->texture.get(),
                                                       easel::RenderTextureLayout::SHADER_READ,
                                                       source->textureView.get());
  }
  barriers[barrierCount++] = {source->texture.get(), easel::RenderTextureLayout::SHADER_READ};
  easel::RenderCommandList* list = worker->commandList.get();
  list->barriers(easel::RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, barrierCount);
  list->setFramebuffer(textureFramebuffer.get());
  // Only the given rectangle of this target is written.
  setViewportAndScissor(worker, x, y, copyWidth, copyHeight);
  list->setPipeline(pipeline->pipeline.get());
  list->setGraphicsPipelineLayout(pipeline->pipelineLayout.get());
  list->setGraphicsDescriptorSet(source->targetCopyDescriptorSet->get(), 0);
  const RenderTargetCopyCB constants = {usesHDR ? 1u : 0u};
  list->setGraphicsPushConstants(0, &constants, 0, sizeof(constants));
  // Three vertices with no vertex buffers bound; the pipeline produces the positions itself.
  list->setVertexBuffers(0, nullptr, 0, nullptr, 0);
  list->drawInstanced(3, 1, 0, 0);
  markResolvePending();
}

void RenderTarget::copyFromTexture(RenderWorker* worker, const ScratchTexture* changes, uint32_t copyWidth,
                                   uint32_t copyHeight, uint32_t rowOffset, const ShaderLibrary* shaderLibrary)
{
  // Usage 2 draws into the depth texture, any other usage into colour.
  const bool depth = usage == 2;
  const LibraryPipeline& pipeline = depth ? shaderLibrary->fbChangesDrawDepth : shaderLibrary->fbChangesDrawColor;
  // Up to two destination attachments plus the change and mask textures.
  easel::RenderTextureBarrier barriers[4];
  uint32_t barrierCount = 0;
  if (depth)
  {
    setupDepthFramebuffer(worker);
    barriers[barrierCount++] = {texture.get(), easel::RenderTextureLayout::DEPTH_WRITE};
    barriers[barrierCount++] = {dummyTexture.get(), easel::RenderTextureLayout::COLOR_WRITE};
  }
  else
  {
    setupColorFramebuffer(worker);
    barriers[barrierCount++] = {texture.get(), easel::RenderTextureLayout::COLOR_WRITE};
  }
  // The change and mask textures are optional; a missing one gets no barrier.
  if (changes->changeTexture != nullptr)
  {
    barriers[barrierCount++] = {changes->changeTexture.get(), easel::RenderTextureLayout::SHADER_READ};
  }
  if (changes->maskTexture != nullptr)
  {
    barriers[barrierCount++] = {changes->maskTexture.get(), easel::RenderTextureLayout::SHADER_READ};
  }
  easel::RenderCommandList* list = worker->commandList.get();
  list->barriers(easel::RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, barrierCount);
  list->setFramebuffer(textureFramebuffer.get());

  // The native image keeps its aspect inside the scaled target.
  const float sx = resolutionScale[0];
  const float sy = resolutionScale[1];
  const float w = float(copyWidth);
  const float h = float(copyHeight);
  easel::RenderViewport viewport;
  // The native rectangle is scaled by the smaller factor and centred along the other axis, while
  // rowOffset is always scaled by sy. Example: 320x240 with sx=2, sy=1.5 gives x=(640-480)/2=80,
  // y=rowOffset*1.5 and size 480x360.
  if (sx > sy)
  {
    viewport = {(w * sx - w * sy) / 2.0f, float(rowOffset) * sy, w * sy, h * sy, 0.0f, 1.0f};
  }
  else
  {
    // Example: 320x240 with sx=1.5, sy=2 and rowOffset 0 gives x=0, y=(480-360)/2=60 and size
    // 480x360.
    viewport = {0.0f, float(rowOffset) * sy + (h * sy - h * sx) / 2.0f, w * sx, h * sx, 0.0f, 1.0f};
  }
  // The scissor rounds outward, so fractional viewport edges still cover every pixel the viewport
  // touches.
  const easel::RenderRect scissor = {int32_t(std::floor(viewport.x)), int32_t(std::floor(viewport.y)),
                                     int32_t(std::ceil(viewport.x + viewport.width)),
                                     int32_t(std::ceil(viewport.y + viewport.height))};
  list->setViewports(&viewport);
  list->setScissors(&scissor);
  list->setPipeline(pipeline.pipeline.get());
  list->setGraphicsPipelineLayout(pipeline.pipelineLayout.get());
  // The shader gets the native size of the upload, not the scaled one.
  const uint32_t constants[2] = {copyWidth, copyHeight};
  list->setGraphicsPushConstants(0, constants, 0, sizeof(constants));
  list->setGraphicsDescriptorSet(changes->drawDescriptorSet->get(), 0);
  list->setVertexBuffers(0, nullptr, 0, nullptr, 0);
  list->drawInstanced(3, 1, 0, 0);
  markResolvePending();
}

void RenderTarget::drawTextureCopy(RenderWorker* worker, DescriptorSetBuilder* descriptorSet, uint32_t x, uint32_t y,
                                   uint32_t w, uint32_t h, const ShaderLibrary* shaderLibrary)
{
  easel::RenderCommandList* list = worker->commandList.get();
  // Writes into the resolved copy when there is one, else into the main texture. No barriers are
  // recorded here; callers transition the source and destination first.
  if (resolvedTexture != nullptr)
  {
    setupResolvedFramebuffer(worker);
    list->setFramebuffer(resolvedTextureFramebuffer.get());
  }
  else
  {
    setupColorFramebuffer(worker);
    list->setFramebuffer(textureFramebuffer.get());
  }
  list->setPipeline(shaderLibrary->textureResolve.pipeline.get());
  list->setGraphicsPipelineLayout(shaderLibrary->textureResolve.pipelineLayout.get());
  list->setVertexBuffers(0, nullptr, 0, nullptr, 0);
  setViewportAndScissor(worker, x, y, w, h);
  list->setGraphicsDescriptorSet(descriptorSet->get(), 0);
  // The same rectangle as the viewport, passed as floats.
  const TextureCopyCB constants = {{float(x), float(y)}, {float(w), float(h)}};
  list->setGraphicsPushConstants(0, &constants, 0, sizeof(constants));
  list->drawInstanced(3, 1, 0, 0);
}

void RenderTarget::resolve(RenderWorker* worker, const ShaderLibrary* shaderLibrary)
{
  // Nothing to do when nothing was drawn since the last resolve, or when the target is
  // single-sampled.
  if (!resolvePending || resolvedTexture == nullptr)
  {
    return;
  }
  // The hardware path resolves in the copy stage; the other path draws the multisampled texture
  // through textureResolve into the resolved copy.
  if (shaderLibrary->usesHardwareResolve)
  {
    const easel::RenderTextureBarrier barriers[] = {{texture.get(), easel::RenderTextureLayout::RESOLVE_SOURCE},
                                                    {resolvedTexture.get(), easel::RenderTextureLayout::RESOLVE_DEST}};
    worker->commandList->barriers(easel::RenderBarrierStage::COPY, nullptr, 0, barriers, 2);
    worker->commandList->resolveTexture(resolvedTexture.get(), texture.get());
  }
  else
  {
    const easel::RenderTextureBarrier barriers[] = {{texture.get(), easel::RenderTextureLayout::SHADER_READ},
                                                    {resolvedTexture.get(), easel::RenderTextureLayout::COLOR_WRITE}};
    worker->commandList->barriers(easel::RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, 2);
    // Built once for this texture and reused until releaseTextures.
    if (resolveDescriptorSet == nullptr)
    {
      resolveDescriptorSet = std::make_unique<TextureCopyDescriptorSet>(worker->device);
      resolveDescriptorSet->get()->setTexture(resolveDescriptorSet->gInput, texture.get(),
                                              easel::RenderTextureLayout::SHADER_READ, textureView.get());
    }
    drawTextureCopy(worker, resolveDescriptorSet.get(), 0, 0, width, height, shaderLibrary);
  }
  // Cleared after either path, so repeated calls record nothing until the next draw marks the
  // target again.
  resolvePending = false;
}

void RenderTarget::resolveFromTarget(RenderWorker* worker, RenderTarget* source, const ShaderLibrary* shaderLibrary)
{
  // Only the overlap of both targets is copied; a 640x480 source into a 320x240 target copies
  // 320x240.
  const uint32_t copyWidth = std::min(width, source->width);
  const uint32_t copyHeight = std::min(height, source->height);
  // A region resolve needs both hardware resolve in the library and device support; otherwise the
  // shader draw is used.
  if (shaderLibrary->usesHardwareResolve && worker->device->getCapabilities().resolveTextureRegion)
  {
    const easel::RenderTextureBarrier barriers[] = {{source->texture.get(), easel::RenderTextureLayout::RESOLVE_SOURCE},
                                                    {texture.get(), easel::RenderTextureLayout::RESOLVE_DEST}};
    worker->commandList->barriers(easel::RenderBarrierStage::COPY, nullptr, 0, barriers, 2);
    const easel::RenderRect rect = {0, 0, int32_t(copyWidth), int32_t(copyHeight)};
    worker->commandList->resolveTextureRegion(texture.get(), 0, 0, source->texture.get(), &rect,
                                              easel::RenderResolveMode::AVERAGE);
  }
  else
  {
    const easel::RenderTextureBarrier barriers[] = {{source->texture.get(), easel::RenderTextureLayout::SHADER_READ},
                                                    {texture.get(), easel::RenderTextureLayout::COLOR_WRITE}};
    worker->commandList->barriers(easel::RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, 2);
    // Cached on the source, like the descriptor set in copyFromTarget.
    if (source->resolveDescriptorSet == nullptr)
    {
      source->resolveDescriptorSet = std::make_unique<TextureCopyDescriptorSet>(worker->device);
      source->resolveDescriptorSet->get()->setTexture(source->resolveDescriptorSet->gInput, source->texture.get(),
                                                      easel::RenderTextureLayout::SHADER_READ,
                                                      source->textureView.get());
    }
    drawTextureCopy(worker, source->resolveDescriptorSet.get(), 0, 0, copyWidth, copyHeight, shaderLibrary);
  }
  // The copied picture keeps the source's scale and alignment data.
  takeScaleOf(*source);
}

// Copies the per-axis scale, the downsample multiplier and both misalignment values, but not the
// size or format.
void RenderTarget::takeScaleOf(const RenderTarget& source)
{
  resolutionScale[0] = source.resolutionScale[0];
  resolutionScale[1] = source.resolutionScale[1];
  downsampleMultiplier = source.downsampleMultiplier;
  misalignmentX = source.misalignmentX;
  invMisalignmentX = source.invMisalignmentX;
}

void RenderTarget::copyPictureFrom(RenderWorker* worker, const RenderTarget* source)
{
  // Copies subresource 0 whole; the location is filled once for the destination and then pointed
  // at the source, so this target must be at least the source's size.
  const easel::RenderTextureBarrier barriers[] = {{source->texture.get(), easel::RenderTextureLayout::COPY_SOURCE},
                                                  {texture.get(), easel::RenderTextureLayout::COPY_DEST}};
  worker->commandList->barriers(easel::RenderBarrierStage::COPY, nullptr, 0, barriers, 2);
  easel::RenderTextureCopyLocation destination;
  destination.texture = texture.get();
  destination.type = easel::RenderTextureCopyType::SUBRESOURCE;
  destination.subresource = {0, 0};
  easel::RenderTextureCopyLocation from = destination;
  from.texture = source->texture.get();
  worker->commandList->copyTextureRegion(destination, from);
  takeScaleOf(*source);
}

void RenderTarget::downsample(RenderWorker* worker, const ShaderLibrary* shaderLibrary)
{
  // Resolves first so the filter reads an up-to-date single-sample picture.
  resolve(worker, shaderLibrary);
  // A changed multiplier invalidates the reduced texture and the descriptor set bound to it; both
  // are rebuilt below.
  if (downsampledTextureMultiplier != downsampleMultiplier)
  {
    downsampleDescriptorSet.reset();
    downsampledTexture.reset();
    downsampledTextureMultiplier = 0;
  }
  // A multiplier of 0 counts as 1, and each reduced side is at least 1; 641x480 with factor 2
  // gives 320x240, as integer division drops the odd column.
  const uint32_t factor = std::max(downsampleMultiplier, 1u);
  const uint32_t reducedWidth = std::max(width / factor, 1u);
  const uint32_t reducedHeight = std::max(height / factor, 1u);
  if (downsampledTexture == nullptr)
  {
    easel::RenderTextureDesc desc;
    desc.dimension = easel::RenderTextureDimension::TEXTURE_2D;
    desc.width = reducedWidth;
    desc.height = reducedHeight;
    desc.format = colorBufferFormat(usesHDR);
    desc.flags = easel::RenderTextureFlag::STORAGE | easel::RenderTextureFlag::UNORDERED_ACCESS;
    downsampledTexture = worker->device->createTexture(desc);
    downsampledTexture->setName("Render Target Downsampled");
    downsampledTextureMultiplier = downsampleMultiplier;
  }
  // Built once per reduced texture: the resolved view as input, the reduced texture as storage
  // output.
  if (downsampleDescriptorSet == nullptr)
  {
    downsampleDescriptorSet = std::make_unique<BoxFilterDescriptorSet>(worker->device);
    downsampleDescriptorSet->get()->setTexture(downsampleDescriptorSet->gInput, getResolvedTexture(),
                                               easel::RenderTextureLayout::SHADER_READ, getResolvedTextureView());
    downsampleDescriptorSet->get()->setTexture(downsampleDescriptorSet->gOutput, downsampledTexture.get(),
                                               easel::RenderTextureLayout::GENERAL, nullptr);
  }
  const easel::RenderTextureBarrier barriers[] = {{getResolvedTexture(), easel::RenderTextureLayout::SHADER_READ},
                                                  {downsampledTexture.get(), easel::RenderTextureLayout::GENERAL}};
  easel::RenderCommandList* list = worker->commandList.get();
  list->barriers(easel::RenderBarrierStage::COMPUTE, nullptr, 0, barriers, 2);
  list->setPipeline(shaderLibrary->boxFilter.pipeline.get());
  list->setComputePipelineLayout(shaderLibrary->boxFilter.pipelineLayout.get());
  const BoxFilterCB constants = {{width, height}, {factor, factor}, {invMisalignmentX, 0}};
  list->setComputePushConstants(0, &constants, 0, sizeof(constants));
  list->setComputeDescriptorSet(downsampleDescriptorSet->get(), 0);
  // One group per 8x8 block, rounded up: 320x240 gives 40x30 groups, and a width of 325 gives 41.
  list->dispatch((reducedWidth + 7) / 8, (reducedHeight + 7) / 8, 1);
}

void RenderTarget::computeScaledSize(uint32_t width, uint32_t height, const float scale[2], uint32_t& outWidth,
                                     uint32_t& outHeight, uint32_t& outMisalignment)
{
  outWidth = roundedDimension(float(width) * scale[0]);
  outHeight = roundedDimension(float(height) * scale[1]);
  // The width the Y scale would give, used to measure how far the X scale moves a centred picture.
  const uint32_t widthAtY = roundedDimension(float(width) * scale[1]);
  const float roundedScale = std::round(scale[1]);
  // The grid is the Y scale rounded, never below 1.
  const uint32_t grid = roundedScale >= 1.0f ? uint32_t(roundedScale) : 1u;
  const uint32_t d = (outWidth > widthAtY ? outWidth - widthAtY : widthAtY - outWidth) / 2;
  // Example: width 320 with scale {3.5, 3} gives outWidth 1120 and widthAtY 960, so d=80, grid 3,
  // 80%3=2 and misalignment (3-2)%3=1. When d is a multiple of the grid, the outer modulo makes
  // the result 0 rather than the grid.
  outMisalignment = (grid - (d % grid)) % grid;
}

void RenderTarget::adjustScaleForEvenWidth(uint32_t width, float scale[2])
{
  // A zero width would divide by zero below, so the scale is left as it is.
  if (width == 0)
  {
    return;
  }
  uint32_t scaled = roundedDimension(scale[0] * float(width));
  // Odd scaled widths are bumped up by one: width 320 at 2.503 gives 801, then 802, and the scale
  // becomes 802/320=2.50625.
  if ((scaled & 1) != 0)
  {
    scaled++;
  }
  scale[0] = float(scaled) / float(width);
}
} // namespace Kiln
