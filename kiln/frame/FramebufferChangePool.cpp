/*
 * Moves framebuffer rows between CPU memory and the GPU through pooled buffer sets. upload copies
 * raw rows into the next resource set and decodes them into the scratch textures; when an earlier
 * set exists it runs the comparing decode against that set and flushes the worker to read the
 * change count. recordReadback encodes a render target's rows into the newest set's buffer and
 * queues their copy to a read-back buffer, which readRows later copies out in recording order.
 * reset carries the newest set over as the next frame's comparison base.
 */
#include "kiln/frame/FramebufferChangePool.h"

#include "kiln/base/RenderWorker.h"
#include "kiln/frame/RenderTarget.h"
#include "kiln/frame/ScratchTexturePool.h"
#include "kiln/shaders/LibraryDescriptorSets.h"
#include "kiln/shaders/ShaderLibrary.h"

#include <cstring>
#include <utility>

namespace Kiln
{
namespace
{
// Sent as raw bytes by setComputePushConstants, so the field order and 32-bit sizes form the
// layout the decode and encode shaders read.
struct FbCommonCB
{
  uint32_t offset[2];
  uint32_t resolution[2];
  uint32_t fmt;
  uint32_t siz;
  uint32_t ditherPattern;
  uint32_t ditherRandomSeed;
  uint32_t usesHDR;
};

// Width shifted by siz, then halved: siz 0 gives half a byte per pixel, and each step doubles it.
// Width 320 gives 160, 320, 640 or 1280 bytes for siz 0 to 3.
uint32_t rowBytes(uint32_t width, uint8_t siz)
{
  return (width << siz) / 2;
}

std::unique_ptr<easel::RenderBuffer> createBuffer(RenderWorker* worker, uint64_t size, easel::RenderHeapType heap,
                                                  uint32_t flags)
{
  easel::RenderBufferDesc desc;
  desc.size = size;
  desc.heapType = heap;
  desc.flags = flags;
  return worker->device->createBuffer(desc);
}

std::unique_ptr<easel::RenderBuffer> createStorageBuffer(RenderWorker* worker, uint32_t size)
{
  // A 4-byte floor keeps an empty upload or read-back from asking for a zero-sized buffer.
  return createBuffer(worker, std::max(size, 4u), easel::RenderHeapType::DEFAULT,
                      easel::RenderBufferFlag::FORMATTED | easel::RenderBufferFlag::STORAGE |
                          easel::RenderBufferFlag::UNORDERED_ACCESS);
}

std::unique_ptr<easel::RenderBufferFormattedView> makeView(easel::RenderBuffer* buffer, uint8_t siz)
{
  return buffer != nullptr ? buffer->createBufferFormattedView(framebufferElementFormat(siz)) : nullptr;
}

// A new buffer for the set. Its views and descriptor set refer to the old buffer, so they go before it.
void replaceBuffer(RenderWorker* worker, FramebufferChangePool::ResourceSet& set, uint32_t bytes)
{
  set.copyDescriptorSet.reset();
  set.newInputView.reset();
  set.currentInputView.reset();
  set.outputView.reset();
  // The upload buffer is created from set.size, so dropping it here makes upload create one of the
  // new size.
  set.uploadBuffer.reset();
  set.buffer = createStorageBuffer(worker, bytes);
  // The recorded size matches the 4-byte floor of createStorageBuffer.
  set.size = std::max(bytes, 4u);
}

void bindPipeline(easel::RenderCommandList* list, const LibraryPipeline& entry)
{
  list->setPipeline(entry.pipeline.get());
  list->setComputePipelineLayout(entry.pipelineLayout.get());
}
} // namespace

easel::RenderFormat framebufferElementFormat(uint8_t siz)
{
  // siz 0 and 1 both fall to the R8 default, so rows of either size are addressed as bytes.
  switch (siz)
  {
  case 2:
    return easel::RenderFormat::R16_UINT;
  case 3:
    return easel::RenderFormat::R32_UINT;
  default:
    return easel::RenderFormat::R8_UINT;
  }
}

FramebufferChangePool::ResourceSet::ResourceSet() = default;
FramebufferChangePool::ResourceSet::~ResourceSet() = default;
FramebufferChangePool::Readback::Readback() = default;
FramebufferChangePool::Readback::~Readback() = default;
FramebufferChangePool::FramebufferChangePool() = default;
FramebufferChangePool::~FramebufferChangePool() = default;

uint32_t FramebufferChangePool::upload(RenderWorker* worker, ScratchTexture* scratch, uint32_t width, uint32_t rowCount,
                                       uint8_t siz, uint8_t fmt, const uint8_t* source, bool fullCopy,
                                       const ShaderLibrary* shaderLibrary)
{
  easel::RenderCommandList* list = worker->commandList.get();
  // Created on first use and kept for the pool's life: the 4-byte counter the comparing decode
  // writes, its CPU copy, and the set the clear shader binds it through.
  if (countBuffer == nullptr)
  {
    countBuffer = createBuffer(worker, 4, easel::RenderHeapType::DEFAULT,
                               easel::RenderBufferFlag::STORAGE | easel::RenderBufferFlag::UNORDERED_ACCESS);
    countReadbackBuffer = createBuffer(worker, 4, easel::RenderHeapType::READBACK, easel::RenderBufferFlag::NONE);
    countDescriptorSet = std::make_unique<FramebufferChangeDescriptorSet>(worker->device);
    countDescriptorSet->get()->setBuffer(countDescriptorSet->gOutputCount, countBuffer.get());
  }

  const uint32_t bytes = rowCount * rowBytes(width, siz);
  // Comparison needs an earlier set in this frame or one kept by reset; a full copy never
  // compares. index always takes a fresh slot, so the previous set's buffer stays intact as the
  // comparison source.
  const bool compare = !fullCopy && resourceSetsUsed > 0;
  const uint32_t index = resourceSetsUsed++;
  while (resourceSets.size() <= index)
  {
    resourceSets.push_back(std::make_unique<ResourceSet>());
  }
  ResourceSet& set = *resourceSets[index];
  ResourceSet* previous = compare ? resourceSets[index - 1].get() : nullptr;

  // A buffer is kept while big enough, so set.size can exceed bytes; replacing it also drops the
  // views and descriptor set built on it.
  if (set.size < bytes || set.buffer == nullptr)
  {
    replaceBuffer(worker, set, bytes);
  }
  if (set.uploadBuffer == nullptr)
  {
    set.uploadBuffer = createBuffer(worker, set.size, easel::RenderHeapType::UPLOAD, easel::RenderBufferFlag::NONE);
  }
  // Views are typed by siz, so a new pixel size rebuilds the view even when the buffer stays.
  if (set.newInputView == nullptr || set.newInputSiz != siz)
  {
    set.newInputView = makeView(set.buffer.get(), siz);
    set.newInputSiz = siz;
  }
  if (set.copyDescriptorSet == nullptr)
  {
    set.copyDescriptorSet = std::make_unique<FramebufferChangeCopyDescriptorSet>(worker->device);
  }
  easel::RenderDescriptorSet* copySet = set.copyDescriptorSet->get();
  copySet->setBuffer(set.copyDescriptorSet->gNewInput, set.buffer.get(), 0, nullptr, set.newInputView.get());
  copySet->setBuffer(set.copyDescriptorSet->gOutputCount, countBuffer.get());
  // The previous set's newInputView is reused when its siz matches; otherwise a second view of
  // that buffer is kept in currentInputView, leaving the previous set's own view untouched.
  if (compare)
  {
    const easel::RenderBufferFormattedView* view = nullptr;
    if (previous->newInputView != nullptr && previous->newInputSiz == siz)
    {
      view = previous->newInputView.get();
    }
    else
    {
      if (previous->currentInputView == nullptr || previous->currentInputSiz != siz)
      {
        previous->currentInputView = makeView(previous->buffer.get(), siz);
        previous->currentInputSiz = siz;
      }
      view = previous->currentInputView.get();
    }
    copySet->setBuffer(set.copyDescriptorSet->gCurInput, previous->buffer.get(), 0, nullptr, view);
  }

  if (bytes > 0)
  {
    if (void* mapped = set.uploadBuffer->map())
    {
      std::memcpy(mapped, source, bytes);
      set.uploadBuffer->unmap();
    }
  }

  const easel::RenderBufferBarrier countWrite = {countBuffer.get(), easel::RenderBufferAccess::WRITE};
  // The counter is zeroed by its own dispatch, fenced on both sides, so the comparing decode
  // counts from 0.
  if (compare)
  {
    list->barriers(easel::RenderBarrierStage::COMPUTE, &countWrite, 1, nullptr, 0);
    bindPipeline(list, shaderLibrary->fbChangesClear);
    list->setComputeDescriptorSet(countDescriptorSet->get(), 0);
    list->dispatch(1, 1, 1);
    list->barriers(easel::RenderBarrierStage::COMPUTE, &countWrite, 1, nullptr, 0);
  }

  // Order: make the storage buffer a copy destination, copy the uploaded bytes, then make it
  // readable by compute before the decode reads it.
  const easel::RenderBufferBarrier copyDest = {set.buffer.get(), easel::RenderBufferAccess::WRITE};
  list->barriers(easel::RenderBarrierStage::COPY, &copyDest, 1, nullptr, 0);
  if (bytes > 0)
  {
    list->copyBufferRegion({set.buffer.get(), 0}, {set.uploadBuffer.get(), 0}, bytes);
  }
  const easel::RenderBufferBarrier readable = {set.buffer.get(), easel::RenderBufferAccess::READ};
  list->barriers(easel::RenderBarrierStage::COMPUTE, &readable, 1, nullptr, 0);

  const easel::RenderTextureBarrier general[] = {{scratch->changeTexture.get(), easel::RenderTextureLayout::GENERAL},
                                                 {scratch->maskTexture.get(), easel::RenderTextureLayout::GENERAL}};
  // One barrier call fences the counter for the decode's writes and moves both scratch textures to
  // GENERAL for storage writes.
  list->barriers(easel::RenderBarrierStage::COMPUTE, &countWrite, 1, general, 2);

  const LibraryPipeline& entry = compare ? shaderLibrary->fbChangesDecodeCompare : shaderLibrary->fbChangesDecode;
  bindPipeline(list, entry);
  list->setComputeDescriptorSet(copySet, 0);
  list->setComputeDescriptorSet(scratch->writeDescriptorSet->get(), 1);
  const FbCommonCB constants = {{0, 0}, {width, rowCount}, fmt, siz, 0, 0, shaderLibrary->usesHDR ? 1u : 0u};
  list->setComputePushConstants(0, &constants, 0, sizeof(constants));
  // One group for each 8x8 block, rounded up: 320x240 gives 40x30 groups, and a width of 321 gives
  // 41.
  list->dispatch((width + 7) / 8, (rowCount + 7) / 8, 1);

  const easel::RenderTextureBarrier readTextures[] = {
      {scratch->changeTexture.get(), easel::RenderTextureLayout::SHADER_READ},
      {scratch->maskTexture.get(), easel::RenderTextureLayout::SHADER_READ}};
  // The scratch textures are left readable by graphics and compute shaders.
  list->barriers(easel::RenderBarrierStage::GRAPHICS | easel::RenderBarrierStage::COMPUTE, nullptr, 0, readTextures, 2);

  // Without comparison every pixel counts as changed: 320x240 returns 76800.
  if (!compare)
  {
    return rowCount * width;
  }
  const easel::RenderBufferBarrier copyCount[] = {{countBuffer.get(), easel::RenderBufferAccess::READ},
                                                  {countReadbackBuffer.get(), easel::RenderBufferAccess::WRITE}};
  list->barriers(easel::RenderBarrierStage::COPY, copyCount, 2, nullptr, 0);
  list->copyBufferRegion({countReadbackBuffer.get(), 0}, {countBuffer.get(), 0}, 4);
  // Reading the count needs the GPU to finish: the worker's list is ended, executed, waited on and
  // begun again, so everything recorded before this upload is submitted here too.
  list->end();
  worker->execute();
  worker->wait();
  list->begin();
  uint32_t count = 0;
  // If the map fails, the count stays 0.
  if (const void* mapped = countReadbackBuffer->map())
  {
    std::memcpy(&count, mapped, 4);
    countReadbackBuffer->unmap();
  }
  return count;
}

void FramebufferChangePool::recordReadback(RenderWorker* worker, RenderTarget* target, uint32_t width,
                                           uint32_t rowStart, uint32_t rowEnd, uint8_t siz, uint8_t fmt,
                                           uint32_t ditherPattern, uint32_t ditherRandomSeed,
                                           const ShaderLibrary* shaderLibrary)
{
  easel::RenderCommandList* list = worker->commandList.get();
  // The target is resolved first; its read set binds the resolved texture and is built once per
  // target, then kept on it.
  target->resolve(worker, shaderLibrary);
  if (target->readDescriptorSet == nullptr)
  {
    auto set = std::make_unique<FramebufferChangeReadDescriptorSet>(worker->device);
    set->get()->setTexture(set->gInput, target->getResolvedTexture(), easel::RenderTextureLayout::SHADER_READ,
                           target->getResolvedTextureView());
    target->readDescriptorSet = std::move(set);
  }

  const FbCommonCB constants = {{0, rowStart},    {width, rowEnd - rowStart},      fmt, siz, ditherPattern,
                                ditherRandomSeed, shaderLibrary->usesHDR ? 1u : 0u};
  // fmt 5 selects the depth encoders, the multisampled one when the target has two or more
  // samples; every other fmt uses the color encoder.
  const LibraryPipeline& entry =
      fmt == 5 ? (target->multisampling.sampleCount >= 2 ? shaderLibrary->fbWriteDepthMS : shaderLibrary->fbWriteDepth)
               : shaderLibrary->fbWriteColor;

  // A read-back needs a set to write into even when nothing was uploaded this frame;
  // resourceSetsUsed is raised to at least 1, so the newest set is resourceSets[resourceSetsUsed -
  // 1].
  if (resourceSets.empty())
  {
    resourceSets.push_back(std::make_unique<ResourceSet>());
    resourceSetsUsed = 1;
  }
  resourceSetsUsed = std::max(resourceSetsUsed, 1u);
  // Each call takes the next Readback slot, and readRows consumes the slots in the same order.
  const uint32_t itemIndex = readbacksWritten++;
  while (readbacks.size() <= itemIndex)
  {
    readbacks.push_back(std::make_unique<Readback>());
  }
  Readback& item = *readbacks[itemIndex];

  const uint32_t row = rowBytes(width, siz);
  // needed covers rows 0 to rowEnd because rows sit at their absolute offset: width 320, siz 2 and
  // rows 100 to 200 need 200 * 640 = 128000 bytes.
  const uint32_t needed = rowEnd * row;
  // The encoded rows go into the newest set's buffer, which a later comparing upload in this frame
  // takes as its previous contents.
  ResourceSet* set = resourceSets[resourceSetsUsed - 1].get();
  ResourceSet* old = nullptr;
  // A buffer that is too small and already holds data is not replaced in place: a new set becomes
  // the newest and old stays as the copy source. A set without a buffer simply gets one.
  if (set->size < needed || set->buffer == nullptr)
  {
    if (set->buffer != nullptr)
    {
      old = set;
      if (resourceSets.size() <= resourceSetsUsed)
      {
        resourceSets.push_back(std::make_unique<ResourceSet>());
      }
      resourceSetsUsed++;
      set = resourceSets[resourceSetsUsed - 1].get();
    }
    replaceBuffer(worker, *set, needed);
  }
  if (set->outputView == nullptr || set->outputSiz != siz)
  {
    set->outputView = makeView(set->buffer.get(), siz);
    set->outputSiz = siz;
  }
  // Read-back buffers only grow, with a 4-byte floor.
  if (item.size < needed || item.readbackBuffer == nullptr)
  {
    item.readbackBuffer =
        createBuffer(worker, std::max(needed, 4u), easel::RenderHeapType::READBACK, easel::RenderBufferFlag::NONE);
    item.size = std::max(needed, 4u);
  }
  if (item.writeDescriptorSet == nullptr)
  {
    item.writeDescriptorSet = std::make_unique<FramebufferChangeWriteDescriptorSet>(worker->device);
  }
  item.writeDescriptorSet->get()->setBuffer(item.writeDescriptorSet->gOutput, set->buffer.get(), 0, nullptr,
                                            set->outputView.get());

  // Carries the old set's bytes into the bigger buffer, so rows outside [rowStart, rowEnd) keep
  // their contents.
  if (old != nullptr)
  {
    const easel::RenderBufferBarrier copyBarriers[] = {{old->buffer.get(), easel::RenderBufferAccess::READ},
                                                       {set->buffer.get(), easel::RenderBufferAccess::WRITE}};
    list->barriers(easel::RenderBarrierStage::COPY, copyBarriers, 2, nullptr, 0);
    list->copyBufferRegion({set->buffer.get(), 0}, {old->buffer.get(), 0}, std::min(old->size, set->size));
  }

  const easel::RenderBufferBarrier writable = {set->buffer.get(), easel::RenderBufferAccess::WRITE};
  const easel::RenderTextureBarrier source = {target->getResolvedTexture(), easel::RenderTextureLayout::SHADER_READ};
  list->barriers(easel::RenderBarrierStage::COMPUTE, &writable, 1, &source, 1);
  bindPipeline(list, entry);
  list->setComputePushConstants(0, &constants, 0, sizeof(constants));
  list->setComputeDescriptorSet(item.writeDescriptorSet->get(), 0);
  list->setComputeDescriptorSet(target->readDescriptorSet->get(), 1);
  // Groups cover only the requested rows; the shader gets rowStart as its y offset through the
  // push constants.
  list->dispatch((width + 7) / 8, (rowEnd - rowStart + 7) / 8, 1);

  // Both sides of the copy use the same offset, which readRows relies on: rowStart 100 with
  // 640-byte rows starts at 64000.
  const uint32_t offset = rowStart * row;
  const uint32_t size = (rowEnd - rowStart) * row;
  const easel::RenderBufferBarrier copyBarriers[] = {{set->buffer.get(), easel::RenderBufferAccess::READ},
                                                     {item.readbackBuffer.get(), easel::RenderBufferAccess::WRITE}};
  list->barriers(easel::RenderBarrierStage::COPY, copyBarriers, 2, nullptr, 0);
  if (size > 0)
  {
    list->copyBufferRegion({item.readbackBuffer.get(), offset}, {set->buffer.get(), offset}, size);
  }
}

bool FramebufferChangePool::readRows(uint32_t rowStart, uint32_t rowEnd, uint32_t width, uint8_t siz,
                                     uint8_t* destination)
{
  // The read-back buffer is mapped here, so its recorded copy must already have run on the GPU.
  if (readbacksRead >= readbacksWritten || readbacksRead >= readbacks.size())
  {
    return false;
  }
  // The slot is consumed even when the checks below fail.
  Readback& item = *readbacks[readbacksRead++];
  const uint32_t row = rowBytes(width, siz);
  const uint32_t offset = rowStart * row;
  const uint32_t size = rowEnd > rowStart ? (rowEnd - rowStart) * row : 0;
  // An empty range counts as success; a missing buffer or a range past the recorded size fails
  // without copying.
  if (size == 0 || item.readbackBuffer == nullptr || uint64_t(offset) + size > item.size)
  {
    return size == 0;
  }
  const uint8_t* mapped = static_cast<const uint8_t*>(item.readbackBuffer->map());
  if (mapped == nullptr)
  {
    return false;
  }
  // destination is the start of the whole framebuffer, so rows land at the same offset they were
  // read from.
  std::memcpy(destination + offset, mapped + offset, size);
  item.readbackBuffer->unmap();
  return true;
}

void FramebufferChangePool::reset()
{
  // With two or more sets used, the newest moves to slot 0 and the others stay allocated for
  // reuse. With one used, set 0 is already the newest; with none, the next upload does not
  // compare.
  if (resourceSetsUsed >= 2)
  {
    std::swap(resourceSets[0], resourceSets[resourceSetsUsed - 1]);
    resourceSetsUsed = 1;
  }
  // Read-backs still unread are dropped; their buffers are reused by the next frame's calls.
  readbacksWritten = 0;
  readbacksRead = 0;
}
} // namespace Kiln
