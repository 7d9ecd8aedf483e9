/*
 * Hands out per-frame scratch storage textures, each a decoded-value texture and a change mask,
 * with one descriptor set for the programs that write them and one for the draws that read them.
 * get reuses an unused entry of matching usage and rounded size, or creates one. usedThisFrame
 * marks an entry as taken until release or markAllUnused clears it. Entries are never erased, so
 * returned pointers and ids stay valid for the pool's life.
 */
#include "kiln/frame/ScratchTexturePool.h"

#include "kiln/base/RenderWorker.h"
#include "kiln/shaders/LibraryDescriptorSets.h"

namespace Kiln
{
namespace
{
// Rounds up to a multiple of 32: 100 gives 128, 64 stays 64 and 0 stays 0.
uint32_t roundUp32(uint32_t value)
{
  return (value + 31) & ~31u;
}

// Returns whatever the device creates, possibly null; the debug name is set only on a created
// texture.
std::unique_ptr<easel::RenderTexture> createStorageTexture(RenderWorker* worker, easel::RenderFormat format,
                                                           uint32_t width, uint32_t height, const char* name)
{
  easel::RenderTextureDesc desc;
  desc.dimension = easel::RenderTextureDimension::TEXTURE_2D;
  desc.width = width;
  desc.height = height;
  desc.format = format;
  desc.flags = easel::RenderTextureFlag::STORAGE | easel::RenderTextureFlag::UNORDERED_ACCESS;
  std::unique_ptr<easel::RenderTexture> texture = worker->device->createTexture(desc);
  if (texture != nullptr)
  {
    texture->setName(name);
  }
  return texture;
}
} // namespace

ScratchTexture::ScratchTexture() = default;
ScratchTexture::~ScratchTexture() = default;

ScratchTexturePool::ScratchTexturePool() = default;
ScratchTexturePool::~ScratchTexturePool() = default;
ScratchTexturePool::ScratchTexturePool(ScratchTexturePool&&) noexcept = default;
ScratchTexturePool& ScratchTexturePool::operator=(ScratchTexturePool&&) noexcept = default;

ScratchTexture* ScratchTexturePool::get(RenderWorker* worker, bool depth, uint32_t width, uint32_t height, bool usesHDR)
{
  (void)usesHDR; // both colour formats decode into the same float texture
  // Colour entries use 0 and depth entries 1, and entries are matched on this value.
  const uint32_t usage = depth ? 1 : 0;
  // Rounding first lets nearby sizes share one entry: requests of 300x200 and 310x220 both become
  // 320x224.
  width = roundUp32(width);
  height = roundUp32(height);
  // std::map iterates by ascending id, so the oldest fitting entry is taken first.
  for (auto& [id, entry] : textures)
  {
    if (!entry->usedThisFrame && entry->usage == usage && entry->width == width && entry->height == height)
    {
      entry->usedThisFrame = true;
      return entry.get();
    }
  }
  auto entry = std::make_unique<ScratchTexture>();
  entry->id = nextId++;
  entry->usage = usage;
  entry->width = width;
  entry->height = height;
  // A zero width or height still makes a 1x1 texture, while the entry keeps the rounded zero size
  // for matching.
  entry->changeTexture = createStorageTexture(worker, depth ? DepthChangeFormat : ColorChangeFormat,
                                              std::max(width, 1u), std::max(height, 1u), "Scratch Change");
  entry->maskTexture =
      createStorageTexture(worker, MaskFormat, std::max(width, 1u), std::max(height, 1u), "Scratch Mask");
  entry->drawDescriptorSet = std::make_unique<ScratchTextureDrawDescriptorSet>(worker->device);
  entry->writeDescriptorSet = std::make_unique<ScratchTextureDescriptorSet>(worker->device);
  easel::RenderDescriptorSet* draw = entry->drawDescriptorSet->get();
  // The same change texture fills both the gColor and gDepth bindings, in SHADER_READ layout.
  draw->setTexture(entry->drawDescriptorSet->gColor, entry->changeTexture.get(),
                   easel::RenderTextureLayout::SHADER_READ);
  draw->setTexture(entry->drawDescriptorSet->gDepth, entry->changeTexture.get(),
                   easel::RenderTextureLayout::SHADER_READ);
  draw->setTexture(entry->drawDescriptorSet->gBoolean, entry->maskTexture.get(),
                   easel::RenderTextureLayout::SHADER_READ);
  easel::RenderDescriptorSet* write = entry->writeDescriptorSet->get();
  // The write set binds the same textures in GENERAL layout, for the upload programs' storage
  // writes.
  write->setTexture(entry->writeDescriptorSet->gOutputChangeColor, entry->changeTexture.get(),
                    easel::RenderTextureLayout::GENERAL);
  write->setTexture(entry->writeDescriptorSet->gOutputChangeDepth, entry->changeTexture.get(),
                    easel::RenderTextureLayout::GENERAL);
  write->setTexture(entry->writeDescriptorSet->gOutputChangeBoolean, entry->maskTexture.get(),
                    easel::RenderTextureLayout::GENERAL);
  entry->usedThisFrame = true;
  ScratchTexture* result = entry.get();
  textures.emplace(result->id, std::move(entry));
  return result;
}

ScratchTexture* ScratchTexturePool::find(uint64_t id) const
{
  auto found = textures.find(id);
  // Null for an id the pool never handed out.
  return found != textures.end() ? found->second.get() : nullptr;
}

void ScratchTexturePool::release(uint64_t id)
{
  // Makes one entry available to get again; an unknown id is ignored.
  auto found = textures.find(id);
  if (found != textures.end())
  {
    found->second->usedThisFrame = false;
  }
}

void ScratchTexturePool::markAllUnused()
{
  // Frees every entry for the next frame but keeps its textures for reuse.
  for (auto& item : textures)
  {
    item.second->usedThisFrame = false;
  }
}
} // namespace Kiln
