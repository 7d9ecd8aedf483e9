/*
 * Runs the texture cache's upload thread. Callers queue TMEM copies, and for each batch the thread
 * creates a 1D byte texture per entry, copies the bytes in on the copy queue, and, for entries
 * marked for decoding, runs the decode compute shader on the direct queue into an RGBA8 texture.
 * The copy submission signals a semaphore that the direct submission waits on, and the thread
 * waits for the direct fence before adding the textures to the map and applying any replacements
 * found for them. textureMapMutex guards the map and replacement state, and uploadQueueMutex
 * guards the queues.
 */
#include "kiln/textures/TextureCache.h"

#include "common/refusals.h"
#include "kiln/base/RenderWorker.h"
#include "kiln/base/ThreadNaming.h"
#include "kiln/shaders/LibraryDescriptorSets.h"
#include "kiln/shaders/ShaderLibrary.h"
#include "kiln/textures/TextureCache_private.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace Kiln
{
std::atomic<uint64_t> TextureCache::s_tmemTextureCounter{0};
std::atomic<uint64_t> TextureCache::s_rgba32TextureCounter{0};

// Upload buffers come from a linear, buffer-only upload pool on the direct worker's device; the
// upload thread starts before the stream threads, and the active stream count starts at the number
// of stream threads.
TextureCache::TextureCache(RenderWorker* directWorker, RenderWorker* copyWorker, uint32_t streamThreadCount,
                           const ShaderLibrary* shaderLibrary)
    : m_shaderLibrary(shaderLibrary), m_directWorker(directWorker), m_copyWorker(copyWorker)
{
  m_loaderCommandList = m_copyWorker->commandQueue->createCommandList();
  m_loaderCommandFence = m_copyWorker->device->createCommandFence();
  m_uploadSemaphore = m_directWorker->device->createCommandSemaphore();
  easel::RenderPoolDesc poolDesc;
  poolDesc.heapType = easel::RenderHeapType::UPLOAD;
  poolDesc.useLinearAlgorithm = true;
  poolDesc.allowOnlyBuffers = true;
  m_uploadResourcePool = m_directWorker->device->createPool(poolDesc);
  m_uploadThreadRunning = true;
  m_uploadThread =
      std::make_unique<std::thread>(vesk::start_thread("Kiln Texture", &TextureCache::uploadThreadLoop, this));
  m_streamDescStackActiveCount = int32_t(streamThreadCount);
  for (uint32_t i = 0; i < streamThreadCount; i++)
  {
    m_streamThreads.push_back(std::make_unique<StreamThread>(this));
  }
}

// Waits for and destroys the stream threads first, then wakes the upload thread with running
// cleared and joins it, so no thread still uses the resources released afterwards.
TextureCache::~TextureCache()
{
  waitForAllStreamThreads(true);
  m_streamThreads.clear();
  if (m_uploadThread != nullptr)
  {
    m_uploadThreadRunning = false;
    m_uploadQueueChanged.notify_all();
    m_uploadThread->join();
    m_uploadThread.reset();
  }
  m_descriptorSets.clear();
  m_tmemUploadBuffers.clear();
  m_replacementUploadBuffers.clear();
  m_uploadResourcePool.reset();
  m_uploadSemaphore.reset();
  m_loaderCommandFence.reset();
  m_loaderCommandList.reset();
}

void TextureCache::queueGPUUploadTMEM(uint64_t hash, uint64_t creationFrame, const uint8_t* bytes, uint32_t byteCount,
                                      uint32_t width, uint32_t height, uint32_t tlut, const LoadTile& loadTile,
                                      bool decodeTMEM)
{
  TextureUpload upload;
  upload.hash = hash;
  upload.creationFrame = creationFrame;
  upload.width = width;
  upload.height = height;
  upload.tlut = tlut;
  upload.loadTile = loadTile;
  // Nothing can be decoded into an empty image.
  upload.decodeTMEM = decodeTMEM && width != 0 && height != 0;
  if (bytes != nullptr && byteCount != 0)
  {
    // At most TMEMUploadBytes are kept; a null pointer or zero count leaves the copy empty, and
    // the batch then records no copy for that texture.
    upload.bytesTMEM.assign(bytes, bytes + std::min(byteCount, TMEMUploadBytes));
  }
  {
    std::lock_guard lock(uploadQueueMutex);
    m_uploadQueue.push_back(std::move(upload));
  }
  // Notified after the lock is released, so the woken thread does not block on it.
  m_uploadQueueChanged.notify_all();
}

void TextureCache::waitForGPUUploads()
{
  std::unique_lock lock(uploadQueueMutex);
  // The upload thread copies the queue and erases its batch only after uploadBatch returns, so an
  // empty queue means every upload queued before this call has been added to the map.
  m_uploadQueueFinished.wait(lock, [this] { return m_uploadQueue.empty(); });
}

bool TextureCache::useTexture(uint64_t hash, uint64_t frame, TextureUse& result)
{
  std::lock_guard lock(textureMapMutex);
  return m_textureMap.use(hash, frame, result);
}

bool TextureCache::useTextureIndex(uint64_t hash, uint64_t frame, uint32_t& index)
{
  TextureUse result;
  const bool found = useTexture(hash, frame, result);
  // index is set even when nothing was found, taken from the default TextureUse.
  index = result.index;
  return found;
}

Texture* TextureCache::getTexture(uint32_t index)
{
  std::lock_guard lock(textureMapMutex);
  // Indices out of range return null instead of reaching the map.
  return index < m_textureMap.getMaxIndex() ? m_textureMap.get(index) : nullptr;
}

void TextureCache::copySlotTable(std::vector<uint32_t>& versions, std::vector<Texture*>& textures,
                                 std::vector<Texture*>& replacements, std::vector<uint32_t>& freeSlots,
                                 uint32_t& listVersion)
{
  // The snapshot is taken under the map lock; the texture pointers remain owned by the map.
  std::lock_guard lock(textureMapMutex);
  const TextureMap& map = m_textureMap;
  versions.assign(map.versions.begin(), map.versions.end());
  textures.resize(map.textures.size());
  for (size_t i = 0; i < textures.size(); i++)
  {
    textures[i] = map.textures[i].get();
  }
  replacements.assign(map.replacements.begin(), map.replacements.end());
  freeSlots.assign(map.freeSpaces.begin(), map.freeSpaces.end());
  listVersion = map.globalVersion;
}

bool TextureCache::evictUnusedTextures(uint64_t frame, std::vector<uint64_t>& evictedHashes)
{
  std::lock_guard lock(textureMapMutex);
  return m_textureMap.evict(frame, evictedHashes);
}

void TextureCache::incrementLock()
{
  std::lock_guard lock(textureMapMutex);
  m_lockCounter++;
}

// Textures evicted while the counter is above zero are left for destroyEvicted, which runs only
// when the counter returns to zero.
void TextureCache::decrementLock()
{
  std::lock_guard lock(textureMapMutex);
  m_lockCounter--;
  if (m_lockCounter == 0)
  {
    m_textureMap.destroyEvicted();
  }
}

void TextureCache::toggleReplacements()
{
  m_textureMap.replacementMapEnabled = !m_textureMap.replacementMapEnabled;
}

void TextureCache::uploadThreadLoop()
{
  setCurrentThreadName("Kiln Texture");
  while (m_uploadThreadRunning)
  {
    m_batch.clear();
    m_checks.clear();
    m_streamResults.clear();
    {
      std::unique_lock lock(uploadQueueMutex);
      // Sleeps until the thread is stopped or any of the three queues has work.
      m_uploadQueueChanged.wait(lock,
                                [this]
                                {
                                  return !m_uploadThreadRunning || !m_uploadQueue.empty() ||
                                         !m_replacementQueue.empty() || !m_streamResultQueue.empty();
                                });
      // Copied, not moved, so the uploads stay queued for waitForGPUUploads until they are erased
      // below.
      m_batch = m_uploadQueue;
      m_checks = std::move(m_replacementQueue);
      // A moved-from vector is in a valid but unspecified state, so clearing it leaves the queue
      // empty for new work.
      m_replacementQueue.clear();
      m_streamResults = std::move(m_streamResultQueue);
      m_streamResultQueue.clear();
      // Records the generation at batch start; it is compared after the GPU work to discard
      // replacements that an unload made stale.
      m_batchGeneration = m_replacementGeneration;
    }
    if (m_batch.empty() && m_checks.empty() && m_streamResults.empty())
    {
      // Reached on a wake for shutdown with nothing queued; the loop condition then ends the
      // thread.
      continue;
    }
    uploadBatch();
    {
      std::lock_guard lock(uploadQueueMutex);
      // Only this batch's entries are erased; uploads queued during the batch stay for the next
      // round.
      m_uploadQueue.erase(m_uploadQueue.begin(), m_uploadQueue.begin() + ptrdiff_t(m_batch.size()));
    }
    m_batch.clear();
    m_uploadQueueFinished.notify_all();
  }
  // Swapping with empty vectors frees the capacity the scratch vectors kept between batches.
  std::vector<TextureUpload>().swap(m_batch);
  std::vector<UploadedTexture>().swap(m_uploadedTextures);
  std::vector<easel::RenderTextureBarrier>().swap(m_beforeCopyBarriers);
  std::vector<easel::RenderTextureBarrier>().swap(m_afterCopyBarriers);
  std::vector<easel::RenderTextureBarrier>().swap(m_finalBarriers);
  std::vector<ReplacementCheck>().swap(m_checks);
  std::vector<StreamResult>().swap(m_streamResults);
  std::vector<ReplacementResult>().swap(m_replacementResults);
}

void TextureCache::uploadBatch()
{
  m_uploadedTextures.clear();
  m_beforeCopyBarriers.clear();
  m_afterCopyBarriers.clear();
  m_finalBarriers.clear();
  m_replacementResults.clear();

  {
    std::lock_guard lock(textureMapMutex);
    dropStaleChecks();
    registerStreamResults();
  }
  // m_finalBarriers was cleared above, so only the two calls under the lock can have filled it; if
  // they did, the batch proceeds even with no uploads or checks.
  if (m_batch.empty() && m_checks.empty() && m_finalBarriers.empty())
  {
    return;
  }

  // Slots grow to the batch and are kept.
  {
    std::lock_guard lock(uploadResourcePoolMutex);
    // Upload buffers and descriptor sets only grow: buffer i and set i serve upload i of the
    // batch.
    while (m_tmemUploadBuffers.size() < m_batch.size())
    {
      easel::RenderBufferDesc desc;
      desc.size = TMEMUploadBytes;
      desc.heapType = easel::RenderHeapType::UPLOAD;
      m_tmemUploadBuffers.push_back(m_uploadResourcePool->createBuffer(desc));
    }
  }
  while (m_descriptorSets.size() < m_batch.size())
  {
    m_descriptorSets.push_back(std::make_unique<TextureDecodeDescriptorSet>(m_directWorker->device));
  }

  easel::RenderCommandList* copyList = m_copyWorker->commandList.get();
  copyList->begin();
  for (size_t i = 0; i < m_batch.size(); i++)
  {
    TextureUpload& upload = m_batch[i];
    auto texture = std::make_unique<Texture>();
    texture->creationFrame = upload.creationFrame;
    texture->width = upload.width;
    texture->height = upload.height;
    texture->tlut = upload.tlut;
    texture->loadTile = upload.loadTile;
    texture->decodeTMEM = upload.decodeTMEM;
    texture->format = easel::RenderFormat::R8_UINT;

    easel::RenderTextureDesc desc;
    desc.dimension = easel::RenderTextureDimension::TEXTURE_1D;
    // At least one texel wide, so an empty upload still gets a texture.
    desc.width = std::max(uint32_t(upload.bytesTMEM.size()), 1u);
    desc.height = 1;
    desc.format = easel::RenderFormat::R8_UINT;
    texture->tmem = m_copyWorker->device->createTexture(desc);
    const std::string name = "Texture Cache TMEM #" + std::to_string(s_tmemTextureCounter++);
    texture->tmem->setName(name.c_str());
    texture->bytesTMEM = upload.bytesTMEM;
    if (!upload.bytesTMEM.empty())
    {
      void* mapped = m_tmemUploadBuffers[i]->map();
      if (mapped != nullptr)
      {
        std::memcpy(mapped, upload.bytesTMEM.data(), upload.bytesTMEM.size());
        m_tmemUploadBuffers[i]->unmap();
      }
    }
    m_beforeCopyBarriers.push_back({texture->tmem.get(), easel::RenderTextureLayout::COPY_DEST});
    m_uploadedTextures.push_back({upload.hash, std::move(texture)});
  }

  // Every TMEM texture moves to copy-destination in a single barrier before any copy.
  copyList->barriers(easel::RenderBarrierStage::COPY, nullptr, 0, m_beforeCopyBarriers.data(),
                     uint32_t(m_beforeCopyBarriers.size()));
  for (size_t i = 0; i < m_batch.size(); i++)
  {
    const TextureUpload& upload = m_batch[i];
    Texture& texture = *m_uploadedTextures[i].texture;
    if (!upload.bytesTMEM.empty())
    {
      easel::RenderTextureCopyLocation destination;
      destination.texture = texture.tmem.get();
      destination.type = easel::RenderTextureCopyType::SUBRESOURCE;
      destination.subresource = {0, 0};
      easel::RenderTextureCopyLocation source;
      source.buffer = m_tmemUploadBuffers[i].get();
      source.type = easel::RenderTextureCopyType::PLACED_FOOTPRINT;
      const uint32_t byteCount = uint32_t(upload.bytesTMEM.size());
      source.placedFootprint = {easel::RenderFormat::R8_UINT, byteCount, 1, 1, byteCount, 0};
      copyList->copyTextureRegion(destination, source);
    }
    // These barriers go on the direct list, which runs after the copies: TMEM moves to shader-read
    // and the decode target to general.
    m_afterCopyBarriers.push_back({texture.tmem.get(), easel::RenderTextureLayout::SHADER_READ});
    if (upload.decodeTMEM)
    {
      texture.format = easel::RenderFormat::R8G8B8A8_UNORM;
      easel::RenderTextureDesc desc;
      desc.dimension = easel::RenderTextureDimension::TEXTURE_2D;
      desc.width = upload.width;
      desc.height = upload.height;
      desc.format = easel::RenderFormat::R8G8B8A8_UNORM;
      // Storage and unordered access let the decode shader write into this texture.
      desc.flags = easel::RenderTextureFlag::STORAGE | easel::RenderTextureFlag::UNORDERED_ACCESS;
      texture.texture = m_directWorker->device->createTexture(desc);
      const std::string name = "Texture Cache RGBA32 #" + std::to_string(s_rgba32TextureCounter++);
      texture.texture->setName(name.c_str());
      TextureDecodeDescriptorSet& set = *m_descriptorSets[i];
      set.get()->setTexture(set.TMEM, texture.tmem.get(), easel::RenderTextureLayout::SHADER_READ);
      set.get()->setTexture(set.RGBA32, texture.texture.get(), easel::RenderTextureLayout::GENERAL);
      m_afterCopyBarriers.push_back({texture.texture.get(), easel::RenderTextureLayout::GENERAL});
    }
  }
  {
    std::lock_guard lock(textureMapMutex);
    // The map lock was released since the first pass, so stale checks are dropped again before
    // this batch's hashes are checked.
    dropStaleChecks();
    for (const TextureUpload& upload : m_batch)
    {
      // m_checks is passed for each new hash; applyReplacementChecks then records on the
      // still-open copy list, so its work goes out in the same submission.
      checkReplacements(upload.hash, upload.width, upload.height, upload.tlut, upload.loadTile, upload.bytesTMEM,
                        upload.decodeTMEM, m_checks, 0);
    }
    applyReplacementChecks(copyList);
  }
  copyList->end();
  const easel::RenderCommandList* copyLists[] = {copyList};
  easel::RenderCommandSemaphore* semaphores[] = {m_uploadSemaphore.get()};
  // Signals m_uploadSemaphore, which the direct submission waits on, so decoding starts only after
  // the copies.
  m_copyWorker->commandQueue->executeCommandLists(copyLists, 1, nullptr, 0, semaphores, 1, nullptr);

  easel::RenderCommandList* directList = m_directWorker->commandList.get();
  directList->begin();
  const uint32_t computeStages = easel::RenderBarrierStage::GRAPHICS | easel::RenderBarrierStage::COMPUTE;
  directList->barriers(computeStages, nullptr, 0, m_afterCopyBarriers.data(), uint32_t(m_afterCopyBarriers.size()));
  for (size_t i = 0; i < m_batch.size(); i++)
  {
    const TextureUpload& upload = m_batch[i];
    if (!upload.decodeTMEM)
    {
      continue;
    }
    TextureDecodeCB constants;
    constants.Resolution[0] = upload.width;
    constants.Resolution[1] = upload.height;
    constants.fmt = upload.loadTile.fmt;
    constants.siz = upload.loadTile.siz;
    // The TMEM address and line are stored in 8-byte words and converted to bytes here.
    constants.address = uint32_t(upload.loadTile.tmem) * 8;
    constants.stride = uint32_t(upload.loadTile.line) * 8;
    constants.tlut = upload.tlut;
    constants.palette = upload.loadTile.palette;
    directList->setComputePipelineLayout(m_shaderLibrary->textureDecode.pipelineLayout.get());
    directList->setPipeline(m_shaderLibrary->textureDecode.pipeline.get());
    directList->setComputePushConstants(0, &constants);
    directList->setComputeDescriptorSet(m_descriptorSets[i]->get(), 0);
    // One group per 8x8 texel tile, rounded up: 33x20 texels dispatch 5x3 groups.
    directList->dispatch((upload.width + 7) / 8, (upload.height + 7) / 8, 1);
    m_finalBarriers.push_back({m_uploadedTextures[i].texture->texture.get(), easel::RenderTextureLayout::SHADER_READ});
  }
  if (!m_finalBarriers.empty())
  {
    directList->barriers(computeStages, nullptr, 0, m_finalBarriers.data(), uint32_t(m_finalBarriers.size()));
  }
  directList->end();
  const easel::RenderCommandList* directLists[] = {directList};
  m_directWorker->commandQueue->executeCommandLists(directLists, 1, semaphores, 1, nullptr, 0,
                                                    m_directWorker->commandFence.get());
  // Blocks until the direct fence signals; only then can the replacement upload buffers used by
  // this batch be freed.
  m_directWorker->wait();
  m_replacementUploadBuffers.clear();

  std::lock_guard lock(textureMapMutex);
  for (UploadedTexture& uploaded : m_uploadedTextures)
  {
    const uint64_t creationFrame = uploaded.texture->creationFrame;
    // Ownership passes to the map under the creation frame that was queued with the upload.
    m_textureMap.add(uploaded.hash, creationFrame, std::move(uploaded.texture));
  }
  m_uploadedTextures.clear();
  // An unload since the checks were applied has released what they found.
  if (m_batchGeneration == m_replacementGeneration)
  {
    for (const ReplacementResult& result : m_replacementResults)
    {
      m_textureMap.replace(result.hash, result.texture, result.shiftedByHalf, result.referenceCounted);
    }
  }
  m_replacementResults.clear();
  // Replacement textures over the pool limit are moved to the map's evicted list.
  m_textureMap.replacementMap.evict(m_textureMap.evictedTextures);
}
} // namespace Kiln
