/*
 * Resolves cached textures to replacement images of the loaded packs and keeps the pack database
 * editable. checkReplacements turns a texture's hash into the key of each pack's hash version and
 * takes the latest pack that lists it; the checks are queued, and on the upload thread under
 * textureMapMutex dropStaleChecks, registerStreamResults and applyReplacementChecks turn them into
 * replacement results. Files marked for streaming go to the stream threads while their checks wait
 * per pack and path until the file is registered; other files are read at once. The editing
 * methods work only on a single loaded folder, re-resolve its entries and queue new checks.
 */
#include "kiln/base/RenderWorker.h"
#include "kiln/textures/PackDatabaseFile.h"
#include "kiln/textures/TMEMHash.h"
#include "kiln/textures/TextureCache.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <new>

namespace Kiln
{
void TextureCache::dropStaleChecks()
{
  const uint64_t generation = m_replacementGeneration;
  // m_batchGeneration is the generation the batch's checks were taken under. E.g. checks taken at
  // 3, then an unload makes it 4: the checks are cleared and the batch moves to 4.
  if (m_batchGeneration != generation)
  {
    m_checks.clear();
    m_batchGeneration = generation;
  }
}

void TextureCache::registerStreamResults()
{
  ReplacementMap& replacementMap = m_textureMap.replacementMap;
  for (StreamResult& result : m_streamResults)
  {
    // Results of an earlier load or of a pack index no longer present are dropped, their texture
    // freed by the clear below.
    if (result.generation != m_replacementGeneration || !replacementMap.hasDirectory(result.directoryIndex))
    {
      continue;
    }
    auto& pending = replacementMap.pendingChecks[result.directoryIndex];
    // Several checks can wait on one path, e.g. two textures sharing a file.
    const auto [first, last] = pending.equal_range(result.relativePath);
    if (result.texture == nullptr)
    {
      // The textures that waited keep their stand-in; a later check may request the file again.
      replacementMap.streamedPaths[result.directoryIndex].erase(result.relativePath);
      pending.erase(first, last);
      continue;
    }
    Texture* fresh = result.texture.get();
    // Requested files get a reference, preloaded ones do not. addLoadedTexture may return a
    // texture other than fresh; only when it returns fresh does the barrier to shader read get
    // recorded.
    Texture* held =
        replacementMap.addLoadedTexture(std::move(result.texture), result.directoryIndex, result.relativePath,
                                        !result.fromPreload, m_textureMap.evictedTextures);
    if (held == fresh)
    {
      m_finalBarriers.push_back({held->texture.get(), easel::RenderTextureLayout::SHADER_READ});
    }
    // Parked checks go back into m_checks, so applyReplacementChecks finds the file loaded and
    // returns it.
    for (auto it = first; it != last; ++it)
    {
      m_checks.push_back(it->second);
    }
    pending.erase(first, last);
  }
  m_streamResults.clear();
}

void TextureCache::applyReplacementChecks(easel::RenderCommandList* copyList)
{
  ReplacementMap& replacementMap = m_textureMap.replacementMap;
  for (const ReplacementCheck& check : m_checks)
  {
    if (!replacementMap.hasDirectory(check.directoryIndex))
    {
      continue;
    }
    ReplacementResult result;
    result.hash = check.hash;
    result.shiftedByHalf = check.resolvedShift == ReplacementShift::Half;
    // A file already loaded, by streaming or an earlier check, is used at once.
    Texture* loaded = replacementMap.getFromRelativePath(check.directoryIndex, check.relativePath);
    if (loaded != nullptr)
    {
      result.texture = loaded;
      result.referenceCounted = replacementMap.isReferenceCounted(loaded);
    }
    else if (check.resolvedOperation == ReplacementOperation::Stream)
    {
      // A streamed file shows its low-mip texture, when the pack's cache has one, until the full
      // image arrives; without it no result is given for now.
      const auto lowMip = replacementMap.lowMipCache.find(check.relativePath);
      if (lowMip != replacementMap.lowMipCache.end())
      {
        // The flag keeps the shader-read barrier to one per low-mip texture across batches.
        if (!lowMip->second.transitioned)
        {
          m_finalBarriers.push_back({lowMip->second.texture->texture.get(), easel::RenderTextureLayout::SHADER_READ});
          lowMip->second.transitioned = true;
        }
        result.texture = lowMip->second.texture.get();
      }
      // Only the first check of a path sends a request: two textures sharing a file give one
      // request and two parked checks.
      if (replacementMap.streamedPaths[check.directoryIndex].insert(check.relativePath).second)
      {
        pushStreamDescription({check.directoryIndex, check.relativePath, false, m_batchGeneration});
      }
      // Parked whether or not a request went out, so registerStreamResults re-queues it when the
      // file arrives or drops it when the read fails.
      replacementMap.pendingChecks[check.directoryIndex].emplace(check.relativePath, check);
    }
    else
    {
      // Any other operation reads and decodes the file now, recording its copy on copyList.
      const FileSystem& fileSystem = *replacementMap.fileSystems[check.directoryIndex];
      const std::vector<uint8_t> bytes = readPackFile(fileSystem, check.relativePath);
      if (bytes.empty())
      {
        reportUnreadableImage(check.relativePath, UnreadablePackFileText);
        continue;
      }
      // One upload buffer per load, kept for the copy list to read from.
      m_replacementUploadBuffers.emplace_back();
      std::unique_ptr<Texture> texture;
      // Stays the reason when allocation throws; otherwise loadTextureFromBytes may set it.
      const char* failure = "out of memory";
      try
      {
        texture = loadTextureFromBytes(m_copyWorker->device, copyList, bytes.data(), bytes.size(),
                                       m_replacementUploadBuffers.back(), nullptr, nullptr, &failure);
      }
      catch (const std::bad_alloc& error)
      {
        std::fprintf(stderr, "Failed to read %s: %s\n", check.relativePath.c_str(), error.what());
      }
      if (texture == nullptr)
      {
        reportUnreadableImage(check.relativePath, failure);
        continue;
      }
      // Attached with a reference, so that pool eviction cannot release it while a texture uses it.
      Texture* fresh = texture.get();
      result.texture = replacementMap.addLoadedTexture(std::move(texture), check.directoryIndex, check.relativePath,
                                                       true, m_textureMap.evictedTextures);
      result.referenceCounted = replacementMap.isReferenceCounted(result.texture);
      // As in registerStreamResults, only a texture returned as fresh gets the barrier.
      if (result.texture == fresh)
      {
        m_finalBarriers.push_back({fresh->texture.get(), easel::RenderTextureLayout::SHADER_READ});
      }
    }
    // Streamed checks without a low-mip image add no result.
    if (result.texture != nullptr)
    {
      m_replacementResults.push_back(result);
    }
  }
  m_checks.clear();
}

void TextureCache::checkReplacements(uint64_t hash, uint32_t width, uint32_t height, uint32_t tlut,
                                     const LoadTile& loadTile, const std::vector<uint8_t>& bytesTMEM, bool decodeTMEM,
                                     std::vector<ReplacementCheck>& checks, uint64_t filterHash) const
{
  const ReplacementMap& replacementMap = m_textureMap.replacementMap;
  // Matches the load, which accepts only databases below version 6.
  constexpr uint32_t HashVersionCount = 6;
  // Versions that no pack uses keep 0, and packs reading such a slot are skipped below.
  std::array<uint64_t, HashVersionCount> hashes = {};
  for (uint32_t version : replacementMap.usedHashVersions)
  {
    if (version >= HashVersionCount)
    {
      continue;
    }
    // Versions up to 4 hash the TMEM copy itself, but only for decoded textures with a full
    // TMEMUploadBytes copy; otherwise, and for version 5, the cache's hash is the key. E.g. packs
    // of versions 2 and 5: the first is searched with hashTMEM(..., 2), the second with hash.
    if (decodeTMEM && version <= 4 && bytesTMEM.size() >= TMEMUploadBytes)
    {
      hashes[version] = hashTMEM(bytesTMEM.data(), loadTile, width, height, tlut, version);
    }
    else
    {
      hashes[version] = hash;
    }
  }
  const size_t directoryCount =
      std::min(replacementMap.resolvedPathMaps.size(), replacementMap.directoryHashVersions.size());
  // Last pack first and return on the first match, so a later pack overrides earlier ones and at
  // most one check is appended.
  for (size_t j = directoryCount; j-- > 0;)
  {
    const uint32_t version = replacementMap.directoryHashVersions[j];
    const uint64_t key = version < HashVersionCount ? hashes[version] : 0;
    // A nonzero filterHash limits the search to packs whose key equals it.
    if (key == 0 || (filterHash != 0 && key != filterHash))
    {
      continue;
    }
    const auto found = replacementMap.resolvedPathMaps[j].find(key);
    if (found != replacementMap.resolvedPathMaps[j].end())
    {
      ReplacementCheck check = found->second;
      // The cached texture is known by its own hash, whatever version the pack used.
      check.hash = hash;
      checks.push_back(std::move(check));
      return;
    }
  }
}

void TextureCache::checkAllReplacements(bool clearQueue, uint64_t filterHash)
{
  {
    // The caller already holds textureMapMutex, which the lock order allows before this one.
    std::lock_guard lock(uploadQueueMutex);
    if (clearQueue)
    {
      m_replacementQueue.clear();
    }
    // Every occupied slot below getMaxIndex is checked; empty slots are skipped.
    for (uint32_t index = 0; index < m_textureMap.getMaxIndex(); index++)
    {
      const Texture* texture = m_textureMap.get(index);
      if (texture == nullptr)
      {
        continue;
      }
      checkReplacements(m_textureMap.hashes[index], texture->width, texture->height, texture->tlut, texture->loadTile,
                        texture->bytesTMEM, texture->decodeTMEM, m_replacementQueue, filterHash);
    }
  }
  // Wakes the upload thread once the queue lock is released.
  m_uploadQueueChanged.notify_all();
}

bool TextureCache::hasReplacement(uint64_t hash)
{
  std::lock_guard lock(textureMapMutex);
  const ReplacementMap& replacementMap = m_textureMap.replacementMap;
  // The given hash is looked up directly as a key, without the per-version hashes of
  // checkReplacements.
  for (size_t j = replacementMap.resolvedPathMaps.size(); j-- > 0;)
  {
    if (replacementMap.resolvedPathMaps[j].count(hash) != 0)
    {
      return true;
    }
  }
  return false;
}

bool TextureCache::addReplacement(uint64_t hash, const std::string& relativePath, ReplacementShift shift)
{
  // Both waits come before textureMapMutex is taken, so work already in flight finishes first.
  waitForAllStreamThreads(false);
  waitForGPUUploads();
  std::lock_guard lock(textureMapMutex);
  ReplacementMap& replacementMap = m_textureMap.replacementMap;
  if (!replacementMap.singleDirectory || replacementMap.fileSystems.empty())
  {
    return false;
  }
  const std::vector<uint8_t> bytes = readPackFile(*replacementMap.fileSystems[0], relativePath);
  if (bytes.empty())
  {
    return false;
  }
  std::string path = relativePath;
  // The path is kept with forward slashes, e.g. "a\b.png" becomes "a/b.png".
  std::replace(path.begin(), path.end(), '\\', '/');
  Texture* texture = replacementMap.getFromRelativePath(0, path);
  std::unique_ptr<Texture> created;
  // A file not yet loaded is decoded on the loader list and copied synchronously; the local upload
  // buffer lives past the fence wait.
  if (texture == nullptr)
  {
    std::unique_ptr<easel::RenderBuffer> uploadBuffer;
    m_loaderCommandList->begin();
    created =
        loadTextureFromBytes(m_copyWorker->device, m_loaderCommandList.get(), bytes.data(), bytes.size(), uploadBuffer);
    m_loaderCommandList->end();
    if (created == nullptr)
    {
      return false;
    }
    const easel::RenderCommandList* lists[] = {m_loaderCommandList.get()};
    m_copyWorker->commandQueue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, m_loaderCommandFence.get());
    m_copyWorker->commandQueue->waitForCommandFence(m_loaderCommandFence.get());
  }

  ReplacementDatabase& database = replacementMap.database;
  ReplacementTexture entry;
  entry.path = ReplacementDatabase::removeKnownExtension(path);
  entry.hashes.kiln = ReplacementDatabase::hashToString(hash);
  entry.operation = ReplacementOperation::Auto;
  entry.shift = shift;
  database.addReplacement(entry);

  // Creates or overwrites pack 0's entry under the raw hash.
  ReplacementResolvedPath& resolved = replacementMap.resolvedPathMaps[0][hash];
  resolved.directoryIndex = 0;
  resolved.hash = hash;
  resolved.relativePath = path;
  resolved.operation = ReplacementOperation::Auto;
  resolved.resolvedOperation = database.resolveOperation(entry.path, ReplacementOperation::Auto);
  resolved.shift = shift;
  resolved.resolvedShift = database.resolveShift(entry.path, shift);

  {
    std::lock_guard queueLock(uploadQueueMutex);
    // A loaded file only needs a check; a new one goes over as a stream result, with a reference,
    // and its check is parked so registerStreamResults re-queues it once the texture is
    // registered.
    if (created == nullptr)
    {
      m_replacementQueue.push_back(resolved);
    }
    else
    {
      m_streamResultQueue.push_back({std::move(created), 0, path, false, m_replacementGeneration});
      replacementMap.pendingChecks[0].emplace(path, resolved);
    }
  }
  m_uploadQueueChanged.notify_all();
  return true;
}

TextureCache::ReplacementLookup TextureCache::lookUpReplacement(uint64_t hash)
{
  std::lock_guard lock(textureMapMutex);
  const ReplacementMap& replacementMap = m_textureMap.replacementMap;
  ReplacementLookup lookup;
  lookup.singleDirectory = replacementMap.singleDirectory;
  lookup.hashVersion = replacementMap.database.config.hashVersion;
  if (!replacementMap.directories.empty())
  {
    lookup.firstPackPath = replacementMap.directories[0].path;
  }
  // Last pack first, so the entry reported is the one that overrides the others.
  for (auto map = replacementMap.resolvedPathMaps.rbegin(); map != replacementMap.resolvedPathMaps.rend(); ++map)
  {
    const auto entry = map->find(hash);
    if (entry != map->end())
    {
      lookup.found = true;
      lookup.entry = entry->second;
      break;
    }
  }
  return lookup;
}

void TextureCache::setReplacementDefaultOperation(ReplacementOperation operation)
{
  std::lock_guard lock(textureMapMutex);
  ReplacementMap& replacementMap = m_textureMap.replacementMap;
  if (!replacementMap.singleDirectory)
  {
    return;
  }
  replacementMap.database.config.defaultOperation = operation;
  // Only pack 0's entries are re-resolved against the new default; then every cached texture is
  // checked again.
  replacementMap.database.resolveOperations(replacementMap.resolvedPathMaps[0]);
  checkAllReplacements(false, 0);
}

void TextureCache::setReplacementDefaultShift(ReplacementShift shift)
{
  std::lock_guard lock(textureMapMutex);
  ReplacementMap& replacementMap = m_textureMap.replacementMap;
  if (!replacementMap.singleDirectory)
  {
    return;
  }
  replacementMap.database.config.defaultShift = shift;
  replacementMap.database.resolveShifts(replacementMap.resolvedPathMaps[0]);
  checkAllReplacements(false, 0);
}

void TextureCache::setReplacementOperation(uint64_t hash, ReplacementOperation operation)
{
  editReplacement(hash, [operation](ReplacementTexture& entry) { entry.operation = operation; });
}

void TextureCache::setReplacementShift(uint64_t hash, ReplacementShift shift)
{
  editReplacement(hash, [shift](ReplacementTexture& entry) { entry.shift = shift; });
}

void TextureCache::editReplacement(uint64_t hash, const std::function<void(ReplacementTexture&)>& edit)
{
  std::lock_guard lock(textureMapMutex);
  if (!m_textureMap.replacementMap.singleDirectory)
  {
    return;
  }
  // A hash with no path in the database is left unchanged.
  ReplacementTexture entry = m_textureMap.replacementMap.database.getReplacement(hash);
  if (entry.path.empty())
  {
    return;
  }
  edit(entry);
  setReplacementTexture(hash, entry);
}

void TextureCache::setReplacementTexture(uint64_t hash, const ReplacementTexture& texture)
{
  ReplacementMap& replacementMap = m_textureMap.replacementMap;
  if (!replacementMap.singleDirectory)
  {
    return;
  }
  // Written to the database even when pack 0's map lacks the hash; only a mapped hash is
  // re-resolved and rechecked.
  replacementMap.database.addReplacement(texture);
  const auto found = replacementMap.resolvedPathMaps[0].find(hash);
  if (found == replacementMap.resolvedPathMaps[0].end())
  {
    return;
  }
  ReplacementResolvedPath& resolved = found->second;
  resolved.operation = texture.operation;
  resolved.shift = texture.shift;
  resolved.resolvedOperation = replacementMap.database.resolveOperation(resolved.relativePath, texture.operation);
  resolved.resolvedShift = replacementMap.database.resolveShift(resolved.relativePath, texture.shift);
  // Only textures whose pack key equals this hash are checked again.
  checkAllReplacements(false, hash);
}

void TextureCache::removeUnusedEntriesFromDatabase()
{
  std::lock_guard lock(textureMapMutex);
  if (m_textureMap.replacementMap.singleDirectory)
  {
    m_textureMap.replacementMap.removeUnusedEntriesFromDatabase();
  }
}

void TextureCache::setReplacementPoolLimit(uint64_t bytes)
{
  std::lock_guard lock(textureMapMutex);
  // Only stored; this call evicts nothing.
  m_textureMap.replacementMap.poolLimit = bytes;
}

void TextureCache::getReplacementPoolStats(uint64_t& used, uint64_t& cached, uint64_t& limit)
{
  std::lock_guard lock(textureMapMutex);
  used = m_textureMap.replacementMap.poolUsed;
  cached = m_textureMap.replacementMap.poolCached;
  limit = m_textureMap.replacementMap.poolLimit;
}

ReplacementPackState TextureCache::replacementPackState()
{
  ReplacementPackState state;
  {
    // The three locks are taken one after another, never nested, so the parts are read at slightly
    // different moments.
    std::lock_guard lock(textureMapMutex);
    const ReplacementMap& map = m_textureMap.replacementMap;
    state.directories = map.directories;
    state.failedRequest = map.failedRequest;
    state.defaultOperation = map.database.config.defaultOperation;
    state.defaultShift = map.database.config.defaultShift;
    state.singleDirectory = map.singleDirectory;
    state.replacementsEnabled = m_textureMap.replacementMapEnabled;
  }
  {
    std::lock_guard lock(packReportMutex);
    state.loadErrors = m_packLoadErrors;
    state.unreadableImages = uint32_t(m_unreadableImages.size());
  }
  std::lock_guard lock(streamDescStackMutex);
  // Waiting requests plus busy threads, a negative busy count read as 0; e.g. 3 waiting and 2 busy
  // give 5.
  state.imagesLoading = uint32_t(m_streamDescStack.size()) + uint32_t(std::max(m_streamDescStackActiveCount, 0));
  return state;
}

void TextureCache::reportPackLoadError(const std::filesystem::path& pack, const std::string& message)
{
  // Printed before the lock is taken; the record lasts until the next load clears it.
  std::fprintf(stderr, "%s\n", message.c_str());
  std::lock_guard lock(packReportMutex);
  m_packLoadErrors.push_back({pack, message});
}

void TextureCache::reportUnreadableImage(const std::string& relativePath, const char* reason)
{
  std::lock_guard lock(packReportMutex);
  // Each path prints once; loadReplacementDirectories empties the set, so the next load prints
  // again.
  if (m_unreadableImages.insert(relativePath).second)
  {
    std::fprintf(stderr, "Texture pack image could not be read: %s (%s)\n", relativePath.c_str(), reason);
  }
}

void TextureCache::unloadReplacementTextures()
{
  // Drops waiting requests and waits for busy stream threads before anything is freed.
  waitForAllStreamThreads(true);
  resetStreamPerformance();
  {
    std::lock_guard lock(uploadQueueMutex);
    m_streamResultQueue.clear();
    // Checks of this load must not apply to the next one.
    m_replacementQueue.clear();
    // Batch checks and stream results from before the bump now carry an old generation and are
    // dropped.
    m_replacementGeneration++;
  }
  // Holding the map lock keeps the upload thread out of its map-locked steps, so no new stream
  // request can follow the wait below.
  std::lock_guard lock(textureMapMutex);
  // The upload thread may have requested files since the first wait; the packs go away below.
  waitForAllStreamThreads(true);
  // Replacements are detached from the cached textures first, then the map is cleared, given the
  // evicted-texture list.
  m_textureMap.clearReplacements();
  m_textureMap.replacementMap.clear(m_textureMap.evictedTextures);
}
} // namespace Kiln
