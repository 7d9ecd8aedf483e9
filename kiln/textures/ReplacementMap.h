#pragma once

#include "kiln/textures/FileSystem.h"
#include "kiln/textures/ReplacementDatabase.h"
#include "kiln/textures/Texture.h"

#include <cstdint>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace Kiln
{
// A replacement a cached texture should receive: a copy of the path its hash resolved to.
using ReplacementCheck = ReplacementResolvedPath;

// One pack of a load request: a folder, or a zip file with the folder inside it that acts as its root.
struct ReplacementDirectory
{
  std::filesystem::path path;
  std::string baseFolder;
};

struct LowMipCacheTexture
{
  std::unique_ptr<Texture> texture;
  bool transitioned = false;
};

// The loaded packs: their file systems and resolved paths, the replacement textures loaded so far with the
// pool accounting and eviction order, and the low-mip stand-ins. Guarded by the texture cache's map lock.
class ReplacementMap
{
public:
  struct LoadedReplacement
  {
    uint32_t directoryIndex = 0;
    std::string relativePath;
    std::unique_ptr<Texture> texture;
    int32_t references = 0;
    bool idle = false;
    std::list<Texture*>::iterator idlePosition;
  };

  ReplacementMap() = default;
  ~ReplacementMap() = default;
  ReplacementMap(const ReplacementMap&) = delete;
  ReplacementMap& operator=(const ReplacementMap&) = delete;

  static uint64_t hashFromRelativePath(uint32_t directoryIndex, const std::string& relativePath);
  // Takes ownership; a reference-counted texture joins the idle list and the cached bytes. When the key already
  // holds a texture, that one stays (cached textures may use it) and the new one goes to released. Returns the
  // texture held under the key.
  Texture* addLoadedTexture(std::unique_ptr<Texture> texture, uint32_t directoryIndex, const std::string& relativePath,
                            bool referenceCounted, std::vector<std::unique_ptr<Texture>>& released);
  Texture* getFromRelativePath(uint32_t directoryIndex, const std::string& relativePath) const;
  bool isReferenceCounted(const Texture* texture) const { return referenceCountedTextures.count(texture) != 0; }
  void incrementReference(Texture* texture);
  void decrementReference(Texture* texture);
  // Releases the least recently idle textures while the pool is over its limit.
  void evict(std::vector<std::unique_ptr<Texture>>& released);
  // Drops every loaded and low-mip texture into released and forgets the packs.
  void clear(std::vector<std::unique_ptr<Texture>>& released);
  // Writes the database as JSON indented by four spaces; prints "JSON writing error: %s\n" on a library error.
  bool saveDatabase(std::ostream& stream) const;
  void removeUnusedEntriesFromDatabase();
  bool hasDirectory(uint32_t directoryIndex) const { return directoryIndex < fileSystems.size(); }

  std::unordered_map<uint64_t, LoadedReplacement> loadedTextures;
  std::unordered_map<const Texture*, uint64_t> referenceCountedTextures;
  // Front: most recently released or loaded.
  std::list<Texture*> idleTextures;
  std::vector<uint32_t> usedHashVersions;
  std::unordered_map<std::string, LowMipCacheTexture> lowMipCache;
  std::vector<std::unique_ptr<FileSystem>> fileSystems;
  std::vector<ReplacementResolvedPathMap> resolvedPathMaps;
  std::vector<uint32_t> directoryHashVersions;
  std::vector<std::set<std::string>> streamedPaths;
  std::vector<std::multimap<std::string, ReplacementCheck>> pendingChecks;
  std::vector<ReplacementDirectory> directories;
  // The locations of the last load when it failed: nothing of them is loaded.
  std::vector<ReplacementDirectory> failedRequest;
  uint64_t poolUsed = 0;
  uint64_t poolCached = 0;
  uint64_t poolLimit = 0;
  ReplacementDatabase database;
  bool singleDirectory = false;
};
} // namespace Kiln
