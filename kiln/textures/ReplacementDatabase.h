#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace Kiln
{
class FileSystem;

extern const std::string ReplacementDatabaseFilename;
extern const std::string ReplacementLowMipCacheFilename;
// ".dds" then ".png": the order in which image files are looked for.
extern const std::vector<std::string> ReplacementKnownExtensions;

enum class ReplacementAutoPath : uint32_t
{
  Kiln = 0,
  Rice = 1,
};

enum class ReplacementOperation : uint32_t
{
  Preload = 0,
  Stream = 1,
  Stall = 2,
  Auto = 3,
};

enum class ReplacementShift : uint32_t
{
  None = 0,
  Half = 1,
  Auto = 2,
};

struct ReplacementConfiguration
{
  ReplacementAutoPath autoPath = ReplacementAutoPath::Kiln;
  ReplacementOperation defaultOperation = ReplacementOperation::Stream;
  ReplacementShift defaultShift = ReplacementShift::Half;
  uint32_t configurationVersion = 3;
  uint32_t hashVersion = 5;
};

struct ReplacementHashes
{
  std::string kiln;
  std::string rice;
};

struct ReplacementTexture
{
  std::string path;
  ReplacementHashes hashes;
  ReplacementOperation operation = ReplacementOperation::Auto;
  ReplacementShift shift = ReplacementShift::Auto;
};

struct ReplacementOperationFilter
{
  std::string wildcard;
  ReplacementOperation operation = ReplacementOperation::Stream;
};

struct ReplacementShiftFilter
{
  std::string wildcard;
  ReplacementShift shift = ReplacementShift::Half;
};

// One database entry resolved against one pack: the image file that exists for its hash.
struct ReplacementResolvedPath
{
  uint32_t directoryIndex = 0;
  uint64_t hash = 0;
  std::string relativePath;
  ReplacementOperation resolvedOperation = ReplacementOperation::Auto;
  ReplacementOperation operation = ReplacementOperation::Auto;
  ReplacementShift resolvedShift = ReplacementShift::Auto;
  ReplacementShift shift = ReplacementShift::Auto;
};

using ReplacementResolvedPathMap = std::unordered_map<uint64_t, ReplacementResolvedPath>;

// A pack's "kiln.json": which image replaces which texture hash, and how it is loaded.
struct ReplacementDatabase
{
  ReplacementConfiguration config;
  std::vector<ReplacementTexture> textures;
  std::vector<ReplacementOperationFilter> operationFilters;
  std::vector<ReplacementShiftFilter> shiftFilters;
  std::vector<std::string> extraFiles;
  std::unordered_map<uint64_t, uint32_t> hashMap;

  // Overwrites the entry with the same kiln hash, or appends; returns its index.
  uint32_t addReplacement(const ReplacementTexture& texture);
  // A copy of the hash's entry, or the default entry.
  ReplacementTexture getReplacement(uint64_t hash) const;
  void buildHashMap();
  ReplacementOperation resolveOperation(const std::string& path, ReplacementOperation operation) const;
  ReplacementShift resolveShift(const std::string& path, ReplacementShift shift) const;
  // Adds the entries whose image exists in the pack; paths of entries resolved as Preload join preloads.
  // Entries whose path is absolute or climbs out of the pack, and entries without a hash, resolve nothing.
  void resolvePaths(FileSystem& fileSystem, uint32_t directoryIndex, ReplacementResolvedPathMap& resolvedPathMap,
                    std::set<std::string>* preloads) const;
  void resolveOperations(ReplacementResolvedPathMap& resolvedPathMap) const;
  void resolveShifts(ReplacementResolvedPathMap& resolvedPathMap) const;

  static std::string hashToString(uint64_t hash);
  static uint64_t stringToHash(const std::string& text);
  static std::string removeKnownExtension(const std::string& path);
  static bool isKnownExtension(const std::string& extension);
};

// Whether the whole text matches the whole pattern ("*" any run, "?" one byte).
bool wildcardMatch(const std::string& text, const std::string& pattern);

void to_json(nlohmann::json& json, const ReplacementDatabase& database);
// Throws the JSON library's errors for values of the wrong type.
void from_json(const nlohmann::json& json, ReplacementDatabase& database);
} // namespace Kiln
