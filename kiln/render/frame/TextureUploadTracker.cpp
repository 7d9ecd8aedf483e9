/*
 * Each upload path computes or takes a hash and queues the texture to the cache only when that
 * hash is new to uploadedHashes. A repeated texture then costs one set lookup and no upload.
 * forget removes hashes so that their next use queues them again.
 */
#include "kiln/render/frame/TextureUploadTracker.h"

#include "kiln/textures/TMEMHash.h"
#include "kiln/textures/TextureCache.h"

#include <algorithm>
#include <xxhash.h>

namespace Kiln
{
void TextureUploadTracker::uploadHashed(TextureCache* textureCache, uint64_t creationFrame, uint32_t width,
                                        uint32_t height, uint64_t hash)
{
  if (uploadedHashes.insert(hash).second)
  {
    // A known hash is queued with null bytes, size zero and a default tile.
    textureCache->queueGPUUploadTMEM(hash, creationFrame, nullptr, 0, width, height, 0, LoadTile(), false);
  }
}

uint64_t TextureUploadTracker::uploadTMEM(const uint8_t* TMEM, TextureCache* textureCache, uint64_t creationFrame,
                                          uint32_t tmemStart, uint32_t tmemSize, uint32_t width, uint32_t height)
{
  // Clamps the range into TMEM: a start beyond TMEMBytes becomes an empty range at the end, and
  // the size is cut to what remains after the start.
  tmemStart = std::min(tmemStart, TMEMBytes);
  tmemSize = std::min(tmemSize, TMEMBytes - tmemStart);
  // The bytes, then the range as two little-endian 16-bit values, hashed as one run.
  std::copy(TMEM + tmemStart, TMEM + tmemStart + tmemSize, m_hashInput.begin());
  const uint8_t range[4] = {uint8_t(tmemStart), uint8_t(tmemStart >> 8), uint8_t(tmemSize), uint8_t(tmemSize >> 8)};
  std::copy(std::begin(range), std::end(range), m_hashInput.begin() + tmemSize);
  const uint64_t hash = XXH3_64bits(m_hashInput.data(), tmemSize + sizeof(range));
  if (uploadedHashes.insert(hash).second)
  {
    // The whole TMEM is passed even though the hash covers only the clamped range.
    textureCache->queueGPUUploadTMEM(hash, creationFrame, TMEM, TMEMBytes, width, height, 0, LoadTile(), false);
  }
  return hash;
}

uint64_t TextureUploadTracker::uploadTile(const uint8_t* TMEM, const LoadTile& tile, TextureCache* textureCache,
                                          uint64_t creationFrame, uint32_t width, uint32_t height, uint32_t tlut)
{
  const uint64_t hash = hashTMEM(TMEM, tile, width, height, tlut, 5);
  if (uploadedHashes.insert(hash).second)
  {
    // This is the only path that passes its real tile and true in the last argument; the raw paths
    // pass a default tile and false.
    textureCache->queueGPUUploadTMEM(hash, creationFrame, TMEM, TMEMBytes, width, height, tlut, tile, true);
  }
  return hash;
}

// Erasing a hash that was never uploaded does nothing.
void TextureUploadTracker::forget(const std::vector<uint64_t>& hashes)
{
  for (uint64_t hash : hashes)
  {
    uploadedHashes.erase(hash);
  }
}
} // namespace Kiln
