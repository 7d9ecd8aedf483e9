#pragma once

#include "kiln/textures/ReplacementMap.h"
#include "kiln/textures/Texture.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

namespace Kiln
{
// What a lookup reports of the texture at a hash.
struct TextureUse
{
  uint32_t index = 0;
  std::array<float, 2> scale = {1.0f, 1.0f};
  std::array<float, 3> dimensions = {0.0f, 0.0f, 0.0f};
  bool hasReplacement = false;
  bool hasMipmaps = false;
  bool shiftedByHalf = false;
};

// Gives every texture hash a small index that draw calls refer to, remembers when each index was last used
// and evicts the idle ones. Per-index arrays grow together; freed indices are reused last in, first out.
class TextureMap
{
public:
  struct Access
  {
    uint32_t index = 0;
    uint64_t frame = 0;
  };

  TextureMap();
  ~TextureMap();
  TextureMap(const TextureMap&) = delete;
  TextureMap& operator=(const TextureMap&) = delete;

  // The hash must not be in the map yet.
  void add(uint64_t hash, uint64_t creationFrame, std::unique_ptr<Texture> texture);
  // Attaches a replacement (owned by the replacement map) to the index of hash; nothing when the hash is unknown.
  // A reference-counted replacement holds a reference in the replacement map while it is attached.
  void replace(uint64_t hash, Texture* replacement, bool shiftedByHalf, bool referenceCounted);
  // False, index 0 and scale (1, 1) for an unknown hash (dimensions and hasReplacement untouched); otherwise
  // marks the index used in frame.
  bool use(uint64_t hash, uint64_t frame, TextureUse& result);
  // Evicts every index idle for at least its threshold, walking from the least recently used; the evicted
  // textures wait in the evicted list. True when any was evicted.
  bool evict(uint64_t frame, std::vector<uint64_t>& evictedHashes);
  void clearReplacements();
  // Destroys the textures evicted so far.
  void destroyEvicted() { evictedTextures.clear(); }

  Texture* get(uint32_t index) const { return textures[index].get(); }
  uint32_t getMaxIndex() const { return uint32_t(textures.size()); }

  // Idle frames an index may stay: its age at the last use, clamped to [MinIdleFrames, MaxIdleFrames].
  static constexpr uint64_t MinIdleFrames = 8;
  static constexpr uint64_t MaxIdleFrames = 128;

  std::unordered_map<uint64_t, uint32_t> hashMap;
  std::vector<std::unique_ptr<Texture>> textures;
  std::vector<std::array<float, 3>> cachedTextureDimensions;
  std::vector<Texture*> replacements;
  std::vector<std::array<float, 3>> replacementDimensions;
  std::vector<bool> replacementShiftedByHalf;
  std::vector<bool> replacementReferenceCounted;
  std::vector<std::array<float, 2>> textureScales;
  std::vector<uint64_t> hashes;
  std::vector<uint32_t> freeSpaces;
  std::vector<uint32_t> versions;
  uint32_t globalVersion = 0;
  std::vector<uint64_t> creationFrames;
  std::list<Access> accessList;
  std::vector<std::list<Access>::iterator> accessIterators;
  std::vector<std::unique_ptr<Texture>> evictedTextures;
  ReplacementMap replacementMap;
  // Flipped by a hotkey on the event thread, read by lookups on the renderer's threads.
  std::atomic<bool> replacementMapEnabled{true};
};
} // namespace Kiln
