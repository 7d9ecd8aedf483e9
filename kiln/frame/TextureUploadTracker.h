#pragma once

#include "kiln/base/records/TileRecords.h"

#include <cstdint>
#include <filesystem>
#include <set>
#include <vector>

namespace Kiln
{
class TextureCache;

// What texture dumps read besides TMEM: the load that last wrote each TMEM word, RDRAM and the dump folder (empty:
// no dumps).
struct TextureDumpSource
{
  const LoadOperation* loadHistory = nullptr; // 512 entries, by TMEM word address
  const uint8_t* rdram = nullptr;             // host-order 32-bit words
  uint32_t rdramSize = 0;
  std::filesystem::path dumpFolder;
};

// Queues each texture of a frame to the texture cache once per hash; the hashes the cache evicts are forgotten so
// that their next use uploads them again. While a dump folder is set, every new texture is also dumped once. Used on
// the display-list thread only.
class TextureUploadTracker
{
public:
  static constexpr uint32_t HashVersion = 5;

  // A texture whose hash is already known: queued without bytes, never dumped.
  void uploadHashed(TextureCache* textureCache, uint64_t creationFrame, uint32_t width, uint32_t height, uint64_t hash);
  // A texture sampled as raw TMEM: the hash covers bytes [tmemStart, tmemStart + tmemSize), wrapping at the end of
  // TMEM as the decoders do, and the range itself.
  uint64_t uploadTMEM(const uint8_t* TMEM, TextureCache* textureCache, uint64_t creationFrame, uint32_t tmemStart,
                      uint32_t tmemSize, uint32_t width, uint32_t height, const LoadTile& tile = LoadTile(),
                      uint32_t tlut = 0);
  // A texture decoded from TMEM by its tile.
  uint64_t uploadTile(const uint8_t* TMEM, const LoadTile& tile, TextureCache* textureCache, uint64_t creationFrame,
                      uint32_t width, uint32_t height, uint32_t tlut);
  void forget(const std::vector<uint64_t>& hashes);
  // Writes the dump files of a hash not dumped before into the dump folder.
  void dumpTexture(uint64_t hash, const uint8_t* TMEM, const LoadTile& tile, uint32_t width, uint32_t height,
                   uint32_t tlut);

  static uint64_t hashTMEMRange(const uint8_t* TMEM, uint32_t tmemStart, uint32_t tmemSize);

  std::set<uint64_t> uploadedHashes;
  std::set<uint64_t> dumpedHashes;
  TextureDumpSource dumpSource;
};
} // namespace Kiln
