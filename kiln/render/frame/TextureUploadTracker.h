#pragma once

#include "kiln/render/records/TileRecords.h"

#include <array>
#include <cstdint>
#include <set>
#include <vector>

namespace Kiln
{
class TextureCache;

// Queues each texture of a frame to the texture cache once per hash; the hashes the cache evicts are forgotten so
// that their next use uploads them again. Used on the display-list thread only.
class TextureUploadTracker
{
public:
  // A texture whose hash is already known: queued without bytes.
  void uploadHashed(TextureCache* textureCache, uint64_t creationFrame, uint32_t width, uint32_t height, uint64_t hash);
  // A texture sampled as raw TMEM: the hash covers bytes [tmemStart, tmemStart + tmemSize) and the range itself.
  uint64_t uploadTMEM(const uint8_t* TMEM, TextureCache* textureCache, uint64_t creationFrame, uint32_t tmemStart,
                      uint32_t tmemSize, uint32_t width, uint32_t height);
  // A texture decoded from TMEM by its tile.
  uint64_t uploadTile(const uint8_t* TMEM, const LoadTile& tile, TextureCache* textureCache, uint64_t creationFrame,
                      uint32_t width, uint32_t height, uint32_t tlut);
  void forget(const std::vector<uint64_t>& hashes);

  std::set<uint64_t> uploadedHashes;

private:
  std::array<uint8_t, 4096 + 4> m_hashInput = {};
};
} // namespace Kiln
