/*
 * Maps 64-bit texture hashes to slots in a set of parallel per-index vectors, and tracks recency
 * in a list that use moves entries to the front of. add fills a freed slot or appends a new one,
 * replace attaches a replacement texture and its scale, and evict walks the list from its back to
 * free slots that have been idle too long. Per-index versions and globalVersion go up on every
 * change so that readers can tell when their data is stale. Evicted textures are not destroyed
 * during evict; they wait in evictedTextures until destroyEvicted.
 */
#include "kiln/textures/TextureMap.h"

#include <algorithm>

namespace Kiln
{
TextureMap::TextureMap()
{
  hashMap.max_load_factor(1.0f);
  hashMap.rehash(8);
}

TextureMap::~TextureMap() = default;

void TextureMap::add(uint64_t hash, uint64_t creationFrame, std::unique_ptr<Texture> texture)
{
  uint32_t index;
  if (!freeSpaces.empty())
  {
    index = freeSpaces.back();
    freeSpaces.pop_back();
  }
  else
  {
    // Every per-index vector grows by one here, so they all keep the same length.
    index = uint32_t(textures.size());
    textures.emplace_back();
    cachedTextureDimensions.emplace_back();
    replacements.push_back(nullptr);
    replacementDimensions.emplace_back();
    replacementShiftedByHalf.push_back(false);
    replacementReferenceCounted.push_back(false);
    textureScales.emplace_back();
    hashes.push_back(0);
    versions.push_back(0);
    creationFrames.push_back(0);
    accessIterators.push_back(accessList.end());
  }

  hashMap[hash] = index;
  // The third component holds 1 for a cached texture, while replacementDimensions holds the mipmap
  // count there.
  cachedTextureDimensions[index] = {float(texture->width), float(texture->height), 1.0f};
  textures[index] = std::move(texture);
  replacements[index] = nullptr;
  replacementShiftedByHalf[index] = false;
  replacementReferenceCounted[index] = false;
  textureScales[index] = {1.0f, 1.0f};
  hashes[index] = hash;
  creationFrames[index] = creationFrame;
  // Versions are only ever incremented, never reset, so a reused index never shows its previous
  // occupant's version.
  versions[index]++;
  globalVersion++;
  accessList.push_front({index, creationFrame});
  accessIterators[index] = accessList.begin();
}

void TextureMap::replace(uint64_t hash, Texture* replacement, bool shiftedByHalf, bool referenceCounted)
{
  const auto it = hashMap.find(hash);
  if (it == hashMap.end())
  {
    return;
  }
  const uint32_t index = it->second;
  // Attaching the same pointer again changes only the shift flag; references and versions are left
  // alone.
  if (replacements[index] == replacement)
  {
    replacementShiftedByHalf[index] = shiftedByHalf;
    return;
  }
  // The old replacement's reference is released before it is overwritten.
  if (replacements[index] != nullptr && replacementReferenceCounted[index])
  {
    replacementMap.decrementReference(replacements[index]);
  }
  const Texture* cached = textures[index].get();
  replacements[index] = replacement;
  replacementShiftedByHalf[index] = shiftedByHalf;
  replacementReferenceCounted[index] = referenceCounted;
  // For example, a 256x128 replacement over a 64x64 cached texture gives a scale of (4, 2).
  textureScales[index] = {float(replacement->width) / float(cached->width),
                          float(replacement->height) / float(cached->height)};
  replacementDimensions[index] = {float(replacement->width), float(replacement->height), float(replacement->mipmaps)};
  versions[index]++;
  globalVersion++;
  if (referenceCounted)
  {
    replacementMap.incrementReference(replacement);
  }
}

bool TextureMap::use(uint64_t hash, uint64_t frame, TextureUse& result)
{
  result.scale = {1.0f, 1.0f};
  result.hasMipmaps = false;
  result.shiftedByHalf = false;
  const auto it = hashMap.find(hash);
  if (it == hashMap.end())
  {
    result.index = 0;
    return false;
  }
  const uint32_t index = it->second;
  result.index = index;
  // When the hotkey turns replacements off, lookups report the cached texture, but the replacement
  // stays attached.
  if (replacementMapEnabled.load(std::memory_order_relaxed) && replacements[index] != nullptr)
  {
    result.hasReplacement = true;
    result.scale = textureScales[index];
    result.dimensions = replacementDimensions[index];
    result.hasMipmaps = replacements[index]->mipmaps > 1;
    result.shiftedByHalf = replacementShiftedByHalf[index];
  }
  else
  {
    result.hasReplacement = false;
    result.dimensions = cachedTextureDimensions[index];
  }
  // Moved to the front in place: a lookup allocates nothing.
  accessList.splice(accessList.begin(), accessList, accessIterators[index]);
  // A list iterator stays valid across splice, so the stored iterator still points to this entry.
  accessIterators[index]->frame = frame;
  return true;
}

bool TextureMap::evict(uint64_t frame, std::vector<uint64_t>& evictedHashes)
{
  evictedHashes.clear();
  // Walks backward from the least recently used entry.
  auto it = accessList.end();
  while (it != accessList.begin())
  {
    --it;
    const Access access = *it;
    const uint64_t age = access.frame - creationFrames[access.index];
    // For example, an entry created in frame 100 and last used in frame 150 has an age of 50, so
    // it is evicted from frame 200 on; an age of 3 gives 8 frames, and an age of 500 gives 128.
    const uint64_t threshold = std::clamp(age, MinIdleFrames, MaxIdleFrames);
    if (frame - access.frame >= threshold)
    {
      const uint32_t index = access.index;
      evictedTextures.push_back(std::move(textures[index]));
      textureScales[index] = {1.0f, 1.0f};
      const uint64_t hash = hashes[index];
      hashes[index] = 0;
      creationFrames[index] = 0;
      freeSpaces.push_back(index);
      accessIterators[index] = accessList.end();
      hashMap.erase(hash);
      evictedHashes.push_back(hash);
      // erase returns the following element, so the next --it moves on to the entry before the
      // erased one.
      it = accessList.erase(it);
      if (replacements[index] != nullptr && replacementReferenceCounted[index])
      {
        replacementMap.decrementReference(replacements[index]);
      }
      replacements[index] = nullptr;
      replacementShiftedByHalf[index] = false;
      replacementReferenceCounted[index] = false;
    }
    else if (access.frame == frame)
    {
      // Stops at the first entry used in the current frame; the entries in front of it were moved
      // there later.
      break;
    }
  }
  return !evictedHashes.empty();
}

void TextureMap::clearReplacements()
{
  for (size_t index = 0; index < replacements.size(); index++)
  {
    if (replacements[index] != nullptr)
    {
      replacements[index] = nullptr;
      replacementShiftedByHalf[index] = false;
      replacementReferenceCounted[index] = false;
      // Only indices that had a replacement get a version bump, while globalVersion is bumped even
      // when none did.
      versions[index]++;
    }
  }
  globalVersion++;
}
} // namespace Kiln
