#pragma once

#include "easel/RenderDevice.h"

#include <cstdint>
#include <map>
#include <memory>

namespace Kiln
{
class RenderWorker;
class ScratchTextureDescriptorSet;
class ScratchTextureDrawDescriptorSet;

// A decoded upload of framebuffer RAM: pixel values and a mask of the pixels that changed.
struct ScratchTexture
{
  ScratchTexture();
  ~ScratchTexture();

  uint64_t id = 0;
  uint32_t usage = 0; // 0 colour, 1 depth
  uint32_t width = 0;
  uint32_t height = 0;
  std::unique_ptr<easel::RenderTexture> changeTexture;
  std::unique_ptr<easel::RenderTexture> maskTexture;
  std::unique_ptr<ScratchTextureDrawDescriptorSet> drawDescriptorSet;
  std::unique_ptr<ScratchTextureDescriptorSet> writeDescriptorSet;
  bool usedThisFrame = false;
};

// Scratch textures reused frame after frame by use and size (multiples of 32).
class ScratchTexturePool
{
public:
  ScratchTexturePool();
  ~ScratchTexturePool();
  ScratchTexturePool(const ScratchTexturePool&) = delete;
  ScratchTexturePool& operator=(const ScratchTexturePool&) = delete;
  ScratchTexturePool(ScratchTexturePool&&) noexcept;
  ScratchTexturePool& operator=(ScratchTexturePool&&) noexcept;

  ScratchTexture* get(RenderWorker* worker, bool depth, uint32_t width, uint32_t height, bool usesHDR);
  ScratchTexture* find(uint64_t id) const;
  void release(uint64_t id);
  void markAllUnused();

  // Formats the upload programs write: decoded values and the change mask.
  static constexpr easel::RenderFormat ColorChangeFormat = easel::RenderFormat::R32G32B32A32_FLOAT;
  static constexpr easel::RenderFormat DepthChangeFormat = easel::RenderFormat::R32_FLOAT;
  static constexpr easel::RenderFormat MaskFormat = easel::RenderFormat::R32_UINT;

  uint64_t nextId = 1;
  std::map<uint64_t, std::unique_ptr<ScratchTexture>> textures;
};
} // namespace Kiln
