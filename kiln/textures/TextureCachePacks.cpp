/*
 * Loads and saves replacement packs. loadReplacementDirectories unloads the current packs, opens
 * each requested location as a zip or a folder, then reads every pack's database and low-mip cache
 * into the replacement map under textureMapMutex. Low-mip textures are recorded on the loader
 * command list and run on the copy queue before the map takes the new file systems and resolved
 * paths. Files the databases mark for streaming go to the stream threads, which are waited for,
 * and then every cached texture is checked against the new packs.
 */
#include "kiln/base/RenderWorker.h"
#include "kiln/textures/LowMipCache.h"
#include "kiln/textures/PackDatabaseFile.h"
#include "kiln/textures/TextureCache.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace Kiln
{
bool TextureCache::loadReplacementDirectory(const ReplacementDirectory& directory)
{
  // A one-element request also lets a folder count as the single editable directory.
  return loadReplacementDirectories({directory});
}

bool TextureCache::openReplacementDirectories(const std::vector<ReplacementDirectory>& directories,
                                              std::vector<std::unique_ptr<FileSystem>>& fileSystems)
{
  ReplacementMap& replacementMap = m_textureMap.replacementMap;
  for (const ReplacementDirectory& directory : directories)
  {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(directory.path, error);
    // A missing path or one under a non-folder is not thrown; it falls to the last branch and is
    // reported. Other status errors throw out of the load, leaving failedRequest set.
    if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory)
    {
      throw std::filesystem::filesystem_error("status", directory.path, error);
    }
    if (std::filesystem::is_regular_file(status))
    {
      std::unique_ptr<FileSystem> zip = FileSystemZip::create(directory.path, directory.baseFolder);
      if (zip == nullptr)
      {
        reportPackLoadError(directory.path, "Failed to load file system as a pack for replacements.");
        // Any file systems already opened are dropped with the caller's vector.
        return false;
      }
      fileSystems.push_back(std::move(zip));
    }
    else if (std::filesystem::is_directory(status))
    {
      if (!std::filesystem::exists(directory.path, error))
      {
        reportPackLoadError(directory.path, "Failed to load file system as a directory for replacements.");
        return false;
      }
      fileSystems.push_back(std::make_unique<FileSystemDirectory>(directory.path));
      // True only when the request is exactly one folder; a zip never sets it here.
      replacementMap.singleDirectory = directories.size() == 1;
    }
    else
    {
      reportPackLoadError(directory.path, "Failed to identify what type of filesystem the path is.");
      return false;
    }
  }
  return true;
}

bool TextureCache::loadReplacementDirectories(const std::vector<ReplacementDirectory>& directories)
{
  unloadReplacementTextures();
  {
    std::lock_guard lock(packReportMutex);
    m_packLoadErrors.clear();
    m_unreadableImages.clear();
  }
  std::unique_lock lock(textureMapMutex);
  ReplacementMap& replacementMap = m_textureMap.replacementMap;

  // No location reads as loaded until every one opened; a request that fails (or throws) is kept apart.
  replacementMap.failedRequest = directories;
  std::vector<std::unique_ptr<FileSystem>> fileSystems;
  if (!openReplacementDirectories(directories, fileSystems))
  {
    replacementMap.singleDirectory = false;
    return false;
  }
  replacementMap.failedRequest.clear();
  replacementMap.directories = directories;
  const size_t count = fileSystems.size();
  std::vector<ReplacementResolvedPathMap> resolvedPathMaps(count);
  std::vector<uint32_t> hashVersions(count, 0);
  std::vector<std::set<std::string>> streamedPaths(count);
  std::set<uint32_t> usedVersions;
  std::vector<std::unique_ptr<easel::RenderBuffer>> uploadBuffers;
  uint64_t lowMipBytes = 0;

  m_loaderCommandList->begin();
  // Walks the packs from last to first; each pack's results stay at its own index j, so the arrays
  // keep the request's order.
  for (size_t j = count; j-- > 0;)
  {
    FileSystem& fileSystem = *fileSystems[j];
    const std::vector<uint8_t> database = readPackDatabase(fileSystem);
    if (!database.empty())
    {
      try
      {
        ReplacementDatabase read;
        from_json(nlohmann::json::parse(database.begin(), database.end()), read);
        // A database of hash version 6 or above is skipped without an error, leaving that pack
        // with no entries and version 0.
        if (read.config.hashVersion < 6)
        {
          read.resolvePaths(fileSystem, uint32_t(j), resolvedPathMaps[j], &streamedPaths[j]);
          hashVersions[j] = read.config.hashVersion;
          usedVersions.insert(read.config.hashVersion);
          // Only a single folder keeps the parsed database, for edits and saveReplacementDatabase.
          if (replacementMap.singleDirectory)
          {
            replacementMap.database = std::move(read);
          }
        }
      }
      catch (const std::exception& error)
      {
        reportPackLoadError(directories[j].path, std::string("JSON parsing error: ") + error.what());
        // resolvePaths may have filled part of the maps before throwing; clearing them leaves the
        // pack empty.
        resolvedPathMaps[j].clear();
        streamedPaths[j].clear();
      }
    }

    const std::vector<uint8_t> lowMipCache = readPackFile(fileSystem, ReplacementLowMipCacheFilename);
    if (!lowMipCache.empty())
    {
      // Each low-mip load gets its own upload buffer, which must outlive the copy queue's run of
      // the list.
      uploadBuffers.emplace_back();
      if (!LowMipCache::load(m_copyWorker->device, m_loaderCommandList.get(), lowMipCache.data(), lowMipCache.size(),
                             uploadBuffers.back(), replacementMap.lowMipCache, lowMipBytes))
      {
        reportPackLoadError(directories[j].path, "Failed to load low mip cache.");
      }
    }
  }
  m_loaderCommandList->end();
  // The list is submitted only when some pack added low-mip textures; the fence wait lets the
  // upload buffers be freed below.
  if (!replacementMap.lowMipCache.empty())
  {
    const easel::RenderCommandList* lists[] = {m_loaderCommandList.get()};
    m_copyWorker->commandQueue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, m_loaderCommandFence.get());
    m_copyWorker->commandQueue->waitForCommandFence(m_loaderCommandFence.get());
    replacementMap.poolUsed += lowMipBytes;
    replacementMap.poolCached += lowMipBytes;
  }
  uploadBuffers.clear();

  replacementMap.fileSystems = std::move(fileSystems);
  replacementMap.resolvedPathMaps = std::move(resolvedPathMaps);
  replacementMap.directoryHashVersions = std::move(hashVersions);
  replacementMap.streamedPaths = std::move(streamedPaths);
  replacementMap.usedHashVersions.assign(usedVersions.begin(), usedVersions.end());
  // One empty set of parked checks per pack, indexed like the directories.
  replacementMap.pendingChecks.assign(count, {});

  const uint64_t generation = m_replacementGeneration;
  bool pushed = false;
  {
    std::lock_guard stackLock(streamDescStackMutex);
    for (uint32_t j = 0; j < count; j++)
    {
      for (const std::string& path : replacementMap.streamedPaths[j])
      {
        // fromPreload is true, so registerStreamResults adds these files without a reference.
        m_streamDescStack.push_back({j, path, true, generation});
        pushed = true;
      }
    }
  }
  if (pushed)
  {
    m_streamDescStackChanged.notify_all();
    // Every preload file is read before the checks below are queued.
    waitForAllStreamThreads(false);
  }
  // Replaces any queued checks with fresh ones for every cached texture.
  checkAllReplacements(true, 0);
  return true;
}

bool TextureCache::saveReplacementDatabase()
{
  std::lock_guard lock(textureMapMutex);
  const ReplacementMap& replacementMap = m_textureMap.replacementMap;
  if (!replacementMap.singleDirectory || replacementMap.directories.empty())
  {
    return false;
  }
  return savePackDatabase(replacementMap.directories[0].path, replacementMap);
}
} // namespace Kiln
