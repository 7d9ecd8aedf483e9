/*
 * Keeps loaded replacement textures under a hash of directory index and relative path, and keeps
 * the memory counts for a cache budget. A reference-counted texture starts idle at the front of
 * idleTextures; incrementReference takes it off that list and counts it in poolUsed,
 * decrementReference puts it back at the front when its count reaches zero, and evict frees from
 * the back until poolCached is within poolLimit. Textures leave the map only by being moved into
 * the released vector the caller passes in. It also writes the database and drops unused entries
 * from it.
 */
#include "kiln/textures/ReplacementMap.h"

#define XXH_STATIC_LINKING_ONLY
#include <cstdio>
#include <xxhash.h>

namespace Kiln
{
uint64_t ReplacementMap::hashFromRelativePath(uint32_t directoryIndex, const std::string& relativePath)
{
  // The directory index goes in as four little-endian bytes on any platform, then the path bytes,
  // so the same pair always gives the same key.
  const uint8_t index[4] = {uint8_t(directoryIndex), uint8_t(directoryIndex >> 8), uint8_t(directoryIndex >> 16),
                            uint8_t(directoryIndex >> 24)};
  XXH3_state_t state;
  XXH3_64bits_reset(&state);
  XXH3_64bits_update(&state, index, sizeof(index));
  XXH3_64bits_update(&state, relativePath.data(), relativePath.size());
  return XXH3_64bits_digest(&state);
}

Texture* ReplacementMap::addLoadedTexture(std::unique_ptr<Texture> texture, uint32_t directoryIndex,
                                          const std::string& relativePath, bool referenceCounted,
                                          std::vector<std::unique_ptr<Texture>>& released)
{
  const uint64_t key = hashFromRelativePath(directoryIndex, relativePath);
  LoadedReplacement& entry = loadedTextures[key];
  // A second load of the same path gives its texture back through released and returns the one
  // already held.
  if (entry.texture != nullptr)
  {
    released.push_back(std::move(texture));
    return entry.texture.get();
  }
  entry.directoryIndex = directoryIndex;
  entry.relativePath = relativePath;
  entry.texture = std::move(texture);
  Texture* added = entry.texture.get();
  // Textures not counted by reference go into both pool counts and never onto the idle list, so
  // evict never frees them.
  if (referenceCounted)
  {
    idleTextures.push_front(added);
    entry.idle = true;
    entry.idlePosition = idleTextures.begin();
    referenceCountedTextures[added] = key;
    poolCached += added->memorySize;
  }
  else
  {
    poolUsed += added->memorySize;
    poolCached += added->memorySize;
  }
  return added;
}

Texture* ReplacementMap::getFromRelativePath(uint32_t directoryIndex, const std::string& relativePath) const
{
  const auto it = loadedTextures.find(hashFromRelativePath(directoryIndex, relativePath));
  return it == loadedTextures.end() ? nullptr : it->second.texture.get();
}

void ReplacementMap::incrementReference(Texture* texture)
{
  const auto key = referenceCountedTextures.find(texture);
  if (key == referenceCountedTextures.end())
  {
    return;
  }
  LoadedReplacement& entry = loadedTextures.at(key->second);
  // The first reference to an idle texture unlinks it through the stored list iterator and counts
  // it as used.
  if (entry.references == 0 && entry.idle)
  {
    idleTextures.erase(entry.idlePosition);
    entry.idle = false;
    poolUsed += texture->memorySize;
  }
  entry.references++;
}

void ReplacementMap::decrementReference(Texture* texture)
{
  const auto key = referenceCountedTextures.find(texture);
  if (key == referenceCountedTextures.end())
  {
    return;
  }
  LoadedReplacement& entry = loadedTextures.at(key->second);
  // A decrement with no reference outstanding is ignored.
  if (entry.references <= 0)
  {
    return;
  }
  entry.references--;
  if (entry.references == 0)
  {
    // Pushing to the front leaves the longest idle texture at the back: A idled before B gives the
    // list B, A, and evict frees A first.
    idleTextures.push_front(texture);
    entry.idle = true;
    entry.idlePosition = idleTextures.begin();
    poolUsed -= texture->memorySize;
  }
}

void ReplacementMap::evict(std::vector<std::unique_ptr<Texture>>& released)
{
  // Referenced textures are not on the idle list, so the loop can stop with poolCached still over
  // the limit.
  while (poolCached > poolLimit && !idleTextures.empty())
  {
    Texture* texture = idleTextures.back();
    idleTextures.pop_back();
    // The key is copied before the erasures below, and the texture is moved out before its entry
    // is erased.
    const uint64_t key = referenceCountedTextures.at(texture);
    LoadedReplacement& entry = loadedTextures.at(key);
    if (entry.directoryIndex < streamedPaths.size())
    {
      streamedPaths[entry.directoryIndex].erase(entry.relativePath);
    }
    poolCached -= texture->memorySize;
    released.push_back(std::move(entry.texture));
    referenceCountedTextures.erase(texture);
    loadedTextures.erase(key);
  }
}

void ReplacementMap::clear(std::vector<std::unique_ptr<Texture>>& released)
{
  // Textures of both maps go to released; poolLimit is kept.
  for (auto& [key, entry] : loadedTextures)
  {
    released.push_back(std::move(entry.texture));
  }
  for (auto& [path, entry] : lowMipCache)
  {
    released.push_back(std::move(entry.texture));
  }
  loadedTextures.clear();
  referenceCountedTextures.clear();
  idleTextures.clear();
  lowMipCache.clear();
  directories.clear();
  failedRequest.clear();
  usedHashVersions.clear();
  pendingChecks.clear();
  streamedPaths.clear();
  // Nothing of the last load may resolve a texture any more.
  fileSystems.clear();
  resolvedPathMaps.clear();
  directoryHashVersions.clear();
  singleDirectory = false;
  poolUsed = 0;
  poolCached = 0;
}

bool ReplacementMap::saveDatabase(std::ostream& stream) const
{
  try
  {
    const nlohmann::json document = database;
    // dump can throw, for example on strings that are not valid UTF-8; std::endl also flushes.
    stream << document.dump(4) << std::endl;
  }
  catch (const nlohmann::json::exception& error)
  {
    std::fprintf(stderr, "JSON writing error: %s\n", error.what());
    return false;
  }
  // The stream does not throw by default, so a failed write shows only in its state.
  return !stream.bad();
}

void ReplacementMap::removeUnusedEntriesFromDatabase()
{
  std::vector<ReplacementTexture> kept;
  for (ReplacementTexture& texture : database.textures)
  {
    // Entries with a path are always kept; entries without one are kept only when the first
    // resolved map found a file for their hash.
    bool used = !texture.path.empty();
    if (!used && !resolvedPathMaps.empty())
    {
      const auto it = resolvedPathMaps[0].find(ReplacementDatabase::stringToHash(texture.hashes.kiln));
      used = it != resolvedPathMaps[0].end() && !it->second.relativePath.empty();
    }
    if (used)
    {
      kept.push_back(std::move(texture));
    }
  }
  database.textures = std::move(kept);
  // Removing entries moves the indices, so hashMap is rebuilt.
  database.buildHashMap();
}
} // namespace Kiln
