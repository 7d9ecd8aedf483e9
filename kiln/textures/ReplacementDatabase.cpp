/*
 * Reads and writes a pack's "kiln.json" as a ReplacementDatabase and resolves its entries against
 * the files of one pack. from_json fills the configuration, texture entries, operation and shift
 * filters and extra files, then rebuilds hashMap, which maps each entry's kiln hash to its index
 * in textures; to_json writes them back, always as configuration version 3. resolvePaths first
 * indexes the pack's image files by a key taken from their names, then finds each hashed entry's
 * image by its explicit path or by that key and records the operation and shift that the wildcard
 * filters resolve. Hashes are kept as hexadecimal strings and parsed by stringToHash.
 */
#include "kiln/textures/ReplacementDatabase.h"

#include "kiln/textures/FileSystem.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

namespace Kiln
{
const std::string ReplacementDatabaseFilename = "kiln.json";
const std::string ReplacementLowMipCacheFilename = "kiln-low-mip-cache.bin";
const std::vector<std::string> ReplacementKnownExtensions = {".dds", ".png"};

namespace
{
using json = nlohmann::json;

// A name's index in each table is its enum value, so the order must follow the enum declarations:
// "stall" at index 2 is ReplacementOperation::Stall.
constexpr std::array<const char*, 2> s_autoPathNames = {"kiln", "rice"};
constexpr std::array<const char*, 4> s_operationNames = {"preload", "stream", "stall", "auto"};
constexpr std::array<const char*, 3> s_shiftNames = {"none", "half", "auto"};

// Unknown strings and non-strings read as the table's first entry.
template <typename Enum, size_t N> Enum readEnum(const json& value, const std::array<const char*, N>& names)
{
  for (size_t i = 0; i < N; i++)
  {
    if (value == names[i])
    {
      return Enum(i);
    }
  }
  // For example, an operation written as "bogus", or as the number 3, reads as Preload rather than
  // Auto.
  return Enum(0);
}

template <typename Enum, size_t N> const char* enumName(Enum value, const std::array<const char*, N>& names)
{
  const size_t index = size_t(value);
  // Out-of-range values are written as the first name, so such a value reads back as index 0.
  return index < N ? names[index] : names[0];
}

// Throws the library's type error unless the value is an object.
const json::object_t& requireObject(const json& value)
{
  return value.get_ref<const json::object_t&>();
}

const json::array_t& requireArray(const json& value)
{
  return value.get_ref<const json::array_t&>();
}

// A number a u32 holds (a float is truncated); anything else, out-of-range numbers included, is a type error.
uint32_t readUnsigned(const json& value)
{
  // The three JSON number kinds each get a branch: -1 is an integer that fails the sign check and
  // is not a float, so it throws; 3.9 is a float and reads as 3.
  if (value.is_number_unsigned() && value.get<uint64_t>() <= UINT32_MAX)
  {
    return uint32_t(value.get<uint64_t>());
  }
  if (value.is_number_integer() && !value.is_number_unsigned() && value.get<int64_t>() >= 0 &&
      value.get<int64_t>() <= int64_t(UINT32_MAX))
  {
    return uint32_t(value.get<int64_t>());
  }
  if (value.is_number_float() && value.get<double>() >= 0.0 && value.get<double>() < 4294967296.0)
  {
    // The upper bound is 2^32, so the truncated value always fits in 32 bits.
    return uint32_t(value.get<double>());
  }
  throw json::type_error::create(302, "number out of range for an unsigned 32-bit value", &value);
}

std::string slashes(std::string text)
{
  // Backslashes become forward slashes so that paths and wildcards compare alike whichever
  // separator a pack uses.
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

void readConfiguration(const json& value, ReplacementConfiguration& config)
{
  // Called for its throw alone; the returned reference is unused.
  requireObject(value);
  // A missing version reads as 1 here and a missing hashVersion as 1, unlike the struct defaults
  // of 3 and 5.
  config.configurationVersion =
      value.contains("configurationVersion") ? readUnsigned(value["configurationVersion"]) : 1;
  config.autoPath = value.contains("autoPath") ? readEnum<ReplacementAutoPath>(value["autoPath"], s_autoPathNames)
                                               : ReplacementAutoPath::Kiln;
  config.defaultOperation = value.contains("defaultOperation")
                                ? readEnum<ReplacementOperation>(value["defaultOperation"], s_operationNames)
                                : ReplacementOperation::Stream;
  if (value.contains("defaultShift"))
  {
    config.defaultShift = readEnum<ReplacementShift>(value["defaultShift"], s_shiftNames);
  }
  else
  {
    // The default shift depends on the version read: a configuration with version 2 and no
    // defaultShift reads None, one with version 3 reads Half.
    config.defaultShift = config.configurationVersion >= 3 ? ReplacementShift::Half : ReplacementShift::None;
  }
  config.hashVersion = value.contains("hashVersion") ? readUnsigned(value["hashVersion"]) : 1;
}

ReplacementTexture readTexture(const json& value)
{
  requireObject(value);
  ReplacementTexture texture;
  if (value.contains("path"))
  {
    // get<std::string> throws the library's type error for a non-string path.
    texture.path = value["path"].get<std::string>();
  }
  if (value.contains("hashes"))
  {
    const json& hashes = value["hashes"];
    requireObject(hashes);
    // "kilnv1" is read before "kiln", so when both are present "kiln" wins.
    if (hashes.contains("kilnv1"))
    {
      texture.hashes.kiln = hashes["kilnv1"].get<std::string>();
    }
    if (hashes.contains("kiln"))
    {
      texture.hashes.kiln = hashes["kiln"].get<std::string>();
    }
    if (hashes.contains("rice"))
    {
      texture.hashes.rice = hashes["rice"].get<std::string>();
    }
  }
  if (value.contains("operation"))
  {
    texture.operation = readEnum<ReplacementOperation>(value["operation"], s_operationNames);
  }
  if (value.contains("shift"))
  {
    texture.shift = readEnum<ReplacementShift>(value["shift"], s_shiftNames);
  }
  return texture;
}

std::string readWildcard(const json& value)
{
  // A missing wildcard gives an empty pattern, which wildcardMatch matches only against an empty
  // path.
  return value.contains("wildcard") ? slashes(value["wildcard"].get<std::string>()) : std::string();
}

// The extension of the path's last element, from its last dot; none when the element has no dot but a first one.
std::string extensionOf(const std::string& path)
{
  const size_t separator = path.find_last_of("/\\");
  const size_t elementStart = separator == std::string::npos ? 0 : separator + 1;
  // "dir.v2/file" has its last dot inside the folder name, before the element start, so it has no
  // extension; ".hidden" has its dot at the element start and has none either.
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot <= elementStart)
  {
    return {};
  }
  return path.substr(dot);
}

std::string fileNameOf(const std::string& path)
{
  const size_t separator = path.find_last_of("/\\");
  // Either separator ends a folder, so "a\\b.png" and "a/b.png" both give "b.png".
  return separator == std::string::npos ? path : path.substr(separator + 1);
}
} // namespace

// Matches greedily and backtracks only to the latest "*": star holds its pattern position and mark
// the text position where its run ends. For "ab.png" against "*.png", the star first takes
// nothing; "." then fails against "a" and "b", each time growing the run by one and retrying from
// the text after it, until ".png" matches at the third byte.
bool wildcardMatch(const std::string& text, const std::string& pattern)
{
  size_t t = 0;
  size_t p = 0;
  size_t star = std::string::npos;
  size_t mark = 0;
  while (t < text.size())
  {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t]))
    {
      p++;
      t++;
    }
    else if (p < pattern.size() && pattern[p] == '*')
    {
      star = p;
      mark = t;
      p++;
    }
    else if (star == std::string::npos)
    {
      return false;
    }
    else
    {
      mark++;
      t = mark;
      p = star + 1;
    }
  }
  // Trailing stars match an empty run, so "abc" matches "abc**".
  while (p < pattern.size() && pattern[p] == '*')
  {
    p++;
  }
  return p == pattern.size();
}

uint32_t ReplacementDatabase::addReplacement(const ReplacementTexture& texture)
{
  // The key is the parsed hex value, so "00ff" and "FF" hit the same entry.
  const uint64_t hash = stringToHash(texture.hashes.kiln);
  const auto it = hashMap.find(hash);
  if (it != hashMap.end())
  {
    textures[it->second] = texture;
    return it->second;
  }
  // A new entry's index is its position in textures; hashMap depends on that, so anything that
  // removes or reorders textures must call buildHashMap.
  const uint32_t index = uint32_t(textures.size());
  hashMap[hash] = index;
  textures.push_back(texture);
  return index;
}

ReplacementTexture ReplacementDatabase::getReplacement(uint64_t hash) const
{
  const auto it = hashMap.find(hash);
  // An unknown hash yields the default entry: empty path and hashes, Auto operation and shift.
  return it == hashMap.end() ? ReplacementTexture() : textures[it->second];
}

void ReplacementDatabase::buildHashMap()
{
  // Built from scratch; when two entries share a hash the later index wins, and entries with an
  // empty kiln hash get no key and are reached only by index.
  hashMap.clear();
  for (uint32_t i = 0; i < textures.size(); i++)
  {
    if (!textures[i].hashes.kiln.empty())
    {
      hashMap[stringToHash(textures[i].hashes.kiln)] = i;
    }
  }
}

ReplacementOperation ReplacementDatabase::resolveOperation(const std::string& path,
                                                           ReplacementOperation operation) const
{
  if (operation != ReplacementOperation::Auto)
  {
    return operation;
  }
  ReplacementOperation result = config.defaultOperation;
  for (const ReplacementOperationFilter& filter : operationFilters)
  {
    if (wildcardMatch(path, filter.wildcard))
    {
      result = filter.operation;
    }
  }
  return result;
}

ReplacementShift ReplacementDatabase::resolveShift(const std::string& path, ReplacementShift shift) const
{
  if (shift != ReplacementShift::Auto)
  {
    return shift;
  }
  // Chosen the same way as the operation: the last matching shift filter, else the configuration
  // default.
  ReplacementShift result = config.defaultShift;
  for (const ReplacementShiftFilter& filter : shiftFilters)
  {
    if (wildcardMatch(path, filter.wildcard))
    {
      result = filter.shift;
    }
  }
  return result;
}

void ReplacementDatabase::resolvePaths(FileSystem& fileSystem, uint32_t directoryIndex,
                                       ReplacementResolvedPathMap& resolvedPathMap,
                                       std::set<std::string>* preloads) const
{
  // Images named after their hash, for entries without a path.
  std::unordered_map<std::string, std::string> autoPaths;
  // First pass: index every image in the pack by the key its file name gives, for entries that
  // have no path.
  for (FileSystemIterator it = fileSystem.begin(), last = fileSystem.end(); it != last; ++it)
  {
    const std::string& path = *it;
    // The extension is lowered first, so "WALL.DDS" counts as an image.
    if (!isKnownExtension(toLowerASCII(extensionOf(path))))
    {
      continue;
    }
    const std::string fileName = fileNameOf(path);
    std::string key;
    // Rice names give the text between the first "#" and the last "_": "tex#a1b2c3d4_all.png"
    // gives "a1b2c3d4"; names without both, or with "_" before "#", are skipped.
    if (config.autoPath == ReplacementAutoPath::Rice)
    {
      const size_t hash = fileName.find('#');
      const size_t underscore = fileName.rfind('_');
      if (hash == std::string::npos || underscore == std::string::npos || hash >= underscore)
      {
        continue;
      }
      key = fileName.substr(hash + 1, underscore - hash - 1);
    }
    else
    {
      // Kiln names give the text up to the first dot, so "0123abcd.dds" and "0123abcd.mip.png"
      // share the key "0123abcd".
      key = fileName.substr(0, fileName.find('.'));
    }
    // When two files give the same key, the one iterated later replaces the earlier.
    autoPaths[toLowerASCII(key)] = slashes(path);
  }

  for (const ReplacementTexture& texture : textures)
  {
    const uint64_t hash = stringToHash(texture.hashes.kiln);
    // A zero hash, which an empty or non-hex kiln string also gives, resolves nothing.
    if (hash == 0)
    {
      continue;
    }
    std::string relativePath;
    if (!texture.path.empty())
    {
      // The extension is stripped and the known extensions are tried in order, so for
      // "tex/wall.png" with both "tex/wall.dds" and "tex/wall.png" present the ".dds" file is
      // used.
      const std::string path = removeKnownExtension(slashes(texture.path));
      if (!isPackRelativePath(path))
      {
        continue;
      }
      for (const std::string& extension : ReplacementKnownExtensions)
      {
        const std::string canonical = fileSystem.makeCanonical(path + extension);
        // An empty canonical path counts as not found.
        if (!canonical.empty() && fileSystem.exists(canonical))
        {
          relativePath = slashes(canonical);
          break;
        }
      }
    }
    else
    {
      const std::string& key = config.autoPath == ReplacementAutoPath::Rice ? texture.hashes.rice : texture.hashes.kiln;
      const auto found = autoPaths.find(key);
      if (found != autoPaths.end())
      {
        relativePath = found->second;
      }
    }
    // A hash already in the map is never overwritten, whether from an earlier entry or an earlier
    // call; when one map is filled for several packs, the pack resolved first keeps the hash.
    if (relativePath.empty() || resolvedPathMap.count(hash) != 0)
    {
      continue;
    }
    ReplacementResolvedPath& resolved = resolvedPathMap[hash];
    resolved.directoryIndex = directoryIndex;
    resolved.hash = hash;
    resolved.relativePath = relativePath;
    // The raw operation and shift are kept beside the resolved ones so resolveOperations and
    // resolveShifts can recompute after filters change, without another scan of the files.
    resolved.operation = texture.operation;
    resolved.shift = texture.shift;
    resolved.resolvedOperation = resolveOperation(relativePath, texture.operation);
    resolved.resolvedShift = resolveShift(relativePath, texture.shift);
    if (resolved.resolvedOperation == ReplacementOperation::Preload && preloads != nullptr)
    {
      preloads->insert(relativePath);
    }
  }
}

void ReplacementDatabase::resolveOperations(ReplacementResolvedPathMap& resolvedPathMap) const
{
  for (auto& [hash, resolved] : resolvedPathMap)
  {
    resolved.resolvedOperation = resolveOperation(resolved.relativePath, resolved.operation);
  }
}

void ReplacementDatabase::resolveShifts(ReplacementResolvedPathMap& resolvedPathMap) const
{
  for (auto& [hash, resolved] : resolvedPathMap)
  {
    resolved.resolvedShift = resolveShift(resolved.relativePath, resolved.shift);
  }
}

std::string ReplacementDatabase::hashToString(uint64_t hash)
{
  char text[17];
  // Sixteen lower-case hex digits, zero-padded, plus the terminator: 255 becomes
  // "00000000000000ff".
  std::snprintf(text, sizeof(text), "%016" PRIx64, hash);
  return text;
}

uint64_t ReplacementDatabase::stringToHash(const std::string& text)
{
  // Parsing stops at the first non-hex character and gives 0 for empty or non-hex text; values too
  // large for 64 bits give the largest value.
  return std::strtoull(text.c_str(), nullptr, 16);
}

std::string ReplacementDatabase::removeKnownExtension(const std::string& path)
{
  // The comparison ignores case but the path keeps its own case: "Tex/Wall.DDS" becomes
  // "Tex/Wall".
  std::string lower = path;
  for (char& c : lower)
  {
    c = char(std::tolower(static_cast<unsigned char>(c)));
  }
  for (const std::string& extension : ReplacementKnownExtensions)
  {
    if (lower.size() >= extension.size() &&
        lower.compare(lower.size() - extension.size(), extension.size(), extension) == 0)
    {
      return path.substr(0, path.size() - extension.size());
    }
  }
  return path;
}

bool ReplacementDatabase::isKnownExtension(const std::string& extension)
{
  // The comparison is exact, so callers pass lower-case extensions, as resolvePaths does.
  return std::find(ReplacementKnownExtensions.begin(), ReplacementKnownExtensions.end(), extension) !=
         ReplacementKnownExtensions.end();
}

void to_json(json& value, const ReplacementDatabase& database)
{
  const ReplacementConfiguration& config = database.config;
  value = json::object();
  // Version 3 is written whatever the configuration holds, so a saved file never takes the pre-3
  // default shift when read.
  value["configuration"] = {
      {"configurationVersion", 3},
      {"autoPath", enumName(config.autoPath, s_autoPathNames)},
      {"defaultOperation", enumName(config.defaultOperation, s_operationNames)},
      {"defaultShift", enumName(config.defaultShift, s_shiftNames)},
      {"hashVersion", config.hashVersion},
  };
  json textures = json::array();
  for (const ReplacementTexture& texture : database.textures)
  {
    // Both hashes are always written, empty ones included.
    json entry = {{"path", texture.path}, {"hashes", {{"kiln", texture.hashes.kiln}, {"rice", texture.hashes.rice}}}};
    // Auto operation and shift are left out; readTexture reads their absence as Auto, so the entry
    // reads back the same.
    if (texture.operation != ReplacementOperation::Auto)
    {
      entry["operation"] = enumName(texture.operation, s_operationNames);
    }
    if (texture.shift != ReplacementShift::Auto)
    {
      entry["shift"] = enumName(texture.shift, s_shiftNames);
    }
    textures.push_back(std::move(entry));
  }
  value["textures"] = std::move(textures);
  json operationFilters = json::array();
  for (const ReplacementOperationFilter& filter : database.operationFilters)
  {
    operationFilters.push_back(
        {{"wildcard", filter.wildcard}, {"operation", enumName(filter.operation, s_operationNames)}});
  }
  value["operationFilters"] = std::move(operationFilters);
  json shiftFilters = json::array();
  for (const ReplacementShiftFilter& filter : database.shiftFilters)
  {
    shiftFilters.push_back({{"wildcard", filter.wildcard}, {"shift", enumName(filter.shift, s_shiftNames)}});
  }
  value["shiftFilters"] = std::move(shiftFilters);
  value["extraFiles"] = database.extraFiles;
}

void from_json(const json& value, ReplacementDatabase& database)
{
  // A missing configuration resets to the struct defaults (version 3, Half), not to
  // readConfiguration's version-1 fallbacks.
  requireObject(value);
  if (value.contains("configuration"))
  {
    readConfiguration(value["configuration"], database.config);
  }
  else
  {
    database.config = ReplacementConfiguration();
  }
  // Each list is cleared before reading, so a database read twice keeps nothing of the earlier
  // document.
  database.textures.clear();
  if (value.contains("textures"))
  {
    for (const json& texture : requireArray(value["textures"]))
    {
      database.textures.push_back(readTexture(texture));
    }
  }
  database.operationFilters.clear();
  if (value.contains("operationFilters"))
  {
    for (const json& filter : requireArray(value["operationFilters"]))
    {
      requireObject(filter);
      ReplacementOperationFilter read;
      read.wildcard = readWildcard(filter);
      if (filter.contains("operation"))
      {
        read.operation = readEnum<ReplacementOperation>(filter["operation"], s_operationNames);
      }
      database.operationFilters.push_back(std::move(read));
    }
  }
  database.shiftFilters.clear();
  if (value.contains("shiftFilters"))
  {
    for (const json& filter : requireArray(value["shiftFilters"]))
    {
      requireObject(filter);
      ReplacementShiftFilter read;
      read.wildcard = readWildcard(filter);
      if (filter.contains("shift"))
      {
        read.shift = readEnum<ReplacementShift>(filter["shift"], s_shiftNames);
      }
      database.shiftFilters.push_back(std::move(read));
    }
  }
  database.extraFiles.clear();
  if (value.contains("extraFiles"))
  {
    for (const json& file : requireArray(value["extraFiles"]))
    {
      database.extraFiles.push_back(file.get<std::string>());
    }
  }
  // Must follow the textures being replaced, because hashMap holds indices into them.
  database.buildHashMap();
  // Set after defaultShift was chosen from the version read, so older files keep their fallback
  // and then save as version 3.
  database.config.configurationVersion = 3;
}
} // namespace Kiln
