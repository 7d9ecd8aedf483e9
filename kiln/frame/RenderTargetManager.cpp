/*
 * Owns render targets keyed by a 64-bit XXH3 hash of their key and caches framebuffers built from
 * pairs of them. Keys are written as 16 little-endian bytes before hashing, so equal fields always
 * give equal hashes. An override list maps a key's hash to a target the manager only points to,
 * and get and find follow it unless told not to. RenderFramebufferCache builds each framebuffer
 * once per description hash, records the targets' texture revisions, and removeTarget drops every
 * entry that refers to a target.
 */
#include "kiln/frame/RenderTargetManager.h"

#include "kiln/shaders/RasterShader.h"

#include <algorithm>
#include <cstring>
#include <vector>
#include <xxhash.h>

namespace Kiln
{
namespace
{
// A fixed byte order keeps the hash independent of host endianness.
void storeLittleEndian(uint8_t* bytes, uint32_t value)
{
  for (int i = 0; i < 4; i++)
  {
    bytes[i] = uint8_t(value >> (8 * i));
  }
}

// Address, width, siz and usage, four bytes each, in that order.
void storeKey(uint8_t* bytes, const RenderTargetKey& key)
{
  storeLittleEndian(bytes, key.address);
  storeLittleEndian(bytes + 4, key.width);
  storeLittleEndian(bytes + 8, key.siz);
  storeLittleEndian(bytes + 12, key.usage);
}

template <typename Map> void limitBuckets(Map& map)
{
  // A load factor of 1 and at least 8 buckets from the start.
  map.max_load_factor(1.0f);
  map.rehash(8);
}

// The override of a key hash, or the end.
template <typename Overrides> auto findOverride(Overrides& overrides, uint64_t hash)
{
  return std::find_if(overrides.begin(), overrides.end(), [hash](const auto& o) { return o.first == hash; });
}
} // namespace

uint64_t RenderTargetKey::hash() const
{
  uint8_t bytes[16];
  storeKey(bytes, *this);
  return XXH3_64bits(bytes, sizeof(bytes));
}

RenderTargetManager::RenderTargetManager()
{
  limitBuckets(targets);
}

RenderTarget* RenderTargetManager::get(const RenderTargetKey& key, bool ignoreOverrides)
{
  const uint64_t hash = key.hash();
  // The override wins unless ignoreOverrides is set.
  if (auto found = findOverride(overrides, hash); !ignoreOverrides && found != overrides.end())
  {
    return found->second;
  }
  // operator[] inserts an empty slot for a new hash; the target is then created with the manager's
  // multisampling and HDR settings.
  std::unique_ptr<RenderTarget>& target = targets[hash];
  if (target == nullptr)
  {
    target = std::make_unique<RenderTarget>(key.address, key.usage, multisampling, usesHDR);
  }
  return target.get();
}

RenderTarget* RenderTargetManager::find(const RenderTargetKey& key, bool ignoreOverrides) const
{
  const uint64_t hash = key.hash();
  if (auto found = findOverride(overrides, hash); !ignoreOverrides && found != overrides.end())
  {
    return found->second;
  }
  // Unlike get, this never creates a target and gives null for an unknown hash.
  auto found = targets.find(hash);
  return found != targets.end() ? found->second.get() : nullptr;
}

void RenderTargetManager::setOverride(const RenderTargetKey& key, RenderTarget* target)
{
  const uint64_t hash = key.hash();
  auto found = findOverride(overrides, hash);
  // At most one override per hash: a second call replaces the target.
  if (found != overrides.end())
  {
    found->second = target;
  }
  else
  {
    overrides.emplace_back(hash, target);
  }
}

void RenderTargetManager::removeOverride(const RenderTargetKey& key)
{
  const uint64_t hash = key.hash();
  std::erase_if(overrides, [hash](const auto& o) { return o.first == hash; });
}

void RenderTargetManager::destroyAll()
{
  // Only owned targets are freed; the overrides list is left as it is.
  targets.clear();
}

RenderFramebufferCache::RenderFramebufferCache(easel::RenderDevice* device) : device(device)
{
  limitBuckets(entries);
}

uint64_t RenderFramebufferCache::hashDescription(const Description& description)
{
  // Colour key, depth key and discriminator: 16 + 16 + 4 bytes.
  uint8_t bytes[36];
  storeKey(bytes, description.colorKey);
  storeKey(bytes + 16, description.depthKey);
  storeLittleEndian(bytes + 32, description.discriminator);
  return XXH3_64bits(bytes, sizeof(bytes));
}

RenderFramebufferCache::Entry& RenderFramebufferCache::get(const Description& description, RenderTarget* colorTarget,
                                                           RenderTarget* depthTarget)
{
  Entry& entry = entries[hashDescription(description)];
  // An entry with a target set was built earlier and is returned as it is, whatever targets the
  // caller passes.
  if (entry.colorTarget != nullptr || entry.depthTarget != nullptr)
  {
    return entry;
  }
  entry.description = description;
  entry.colorTarget = colorTarget;
  entry.depthTarget = depthTarget;
  entry.colorTargetRevision = colorTarget != nullptr ? colorTarget->textureRevision : 0;
  entry.depthTargetRevision = depthTarget != nullptr ? depthTarget->textureRevision : 0;

  const easel::RenderTexture* color = colorTarget != nullptr ? colorTarget->texture.get() : nullptr;
  const easel::RenderTexture* depth = depthTarget != nullptr ? depthTarget->texture.get() : nullptr;
  easel::RenderFramebufferDesc desc;
  desc.colorAttachments = &color;
  desc.colorAttachmentsCount = color != nullptr ? 1 : 0;
  desc.depthAttachment = depth;
  // When the colour attachment is read in the shader, the entry records GENERAL as its colour
  // layout.
  desc.colorAttachmentRead =
      color != nullptr && RasterShader::colorTargetRead(device, colorTarget->multisampling.sampleCount);
  if (desc.colorAttachmentRead)
  {
    entry.colorLayout = easel::RenderTextureLayout::GENERAL;
  }
  entry.framebuffer = device->createFramebuffer(desc);
  // A depth target also gets a second framebuffer whose depth attachment is read-only.
  if (depth != nullptr)
  {
    desc.depthAttachmentReadOnly = true;
    entry.readOnlyDepthFramebuffer = device->createFramebuffer(desc);
  }
  return entry;
}

void RenderFramebufferCache::removeTarget(const RenderTarget* target)
{
  std::erase_if(entries, [target](const auto& item)
                { return item.second.colorTarget == target || item.second.depthTarget == target; });
}
} // namespace Kiln
