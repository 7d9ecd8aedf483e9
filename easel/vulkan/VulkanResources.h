#pragma once

#include "easel/RenderResources.h"
#include "easel/vulkan/VulkanCommon.h"
#include "easel/vulkan/VulkanMemoryAllocator.h"

#include <vector>

namespace easel
{

class VulkanDevice;
class VulkanPool;

class VulkanBuffer final : public RenderBuffer
{
public:
  VkBuffer vk = VK_NULL_HANDLE;
  VulkanDevice* device = nullptr;
  VulkanPool* pool = nullptr;
  VulkanAllocation allocation;
  RenderBufferDesc desc;
  uint32_t barrierStages = RenderBarrierStage::NONE;

  VulkanBuffer(VulkanDevice* device, VulkanPool* pool, const RenderBufferDesc& desc);
  ~VulkanBuffer() override;
  void* map(uint32_t subresource, const RenderRange* readRange) override;
  void unmap(uint32_t subresource, const RenderRange* writtenRange) override;
  std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat format) override;
  void setName(const char* name) override;
  uint64_t getDeviceAddress() const override;
};

// Buffer usage for a description, as buffers are created with it.
VkBufferUsageFlags VulkanBufferUsage(const RenderBufferDesc& desc, bool bufferDeviceAddress);

class VulkanBufferFormattedView final : public RenderBufferFormattedView
{
public:
  VkBufferView vk = VK_NULL_HANDLE;
  VulkanBuffer* buffer = nullptr;
  // The view is destroyed through its own device pointer: it may outlive its buffer, as Vulkan allows.
  VulkanDevice* device = nullptr;

  VulkanBufferFormattedView(VulkanBuffer* buffer, RenderFormat format);
  ~VulkanBufferFormattedView() override;
};

class VulkanTexture final : public RenderTexture
{
public:
  VkImage vk = VK_NULL_HANDLE;
  VkImageView imageView = VK_NULL_HANDLE;
  VkFormat imageFormat = VK_FORMAT_UNDEFINED;
  VkImageSubresourceRange imageSubresourceRange = {};
  VulkanDevice* device = nullptr;
  VulkanPool* pool = nullptr;
  VulkanAllocation allocation;
  bool ownership = false;
  // What the last barrier recorded for the texture left, written as a list records it: lists on two threads may
  // not record barriers of one texture at the same time (the lock of the texture's owner orders them).
  RenderTextureLayout textureLayout = RenderTextureLayout::UNKNOWN;
  uint32_t barrierStages = RenderBarrierStage::NONE;
  RenderTextureDesc desc;

  VulkanTexture(VulkanDevice* device, VulkanPool* pool, const RenderTextureDesc& desc);
  // Wraps an image the texture does not own (swap-chain images).
  VulkanTexture(VulkanDevice* device, VkImage image);
  ~VulkanTexture() override;
  std::unique_ptr<RenderTextureView> createTextureView(const RenderTextureViewDesc& desc) override;
  void setName(const char* name) override;

  // Fills the whole-image range and makes the texture's own view; for wrapped images after desc is set.
  void createImageView(VkFormat format);
  VkImageAspectFlags aspect() const { return imageSubresourceRange.aspectMask; }
};

class VulkanTextureView final : public RenderTextureView
{
public:
  VkImageView vk = VK_NULL_HANDLE;
  VulkanTexture* texture = nullptr;
  // The view is destroyed through its own device pointer: it may outlive its texture, as Vulkan allows.
  VulkanDevice* device = nullptr;
  RenderTextureViewDesc desc;

  // aspect 0 takes the texture's own aspect.
  VulkanTextureView(VulkanTexture* texture, const RenderTextureViewDesc& desc, VkImageAspectFlags aspect = 0);
  ~VulkanTextureView() override;
};

VkImageViewType VulkanImageViewType(RenderTextureViewDimension dimension, uint32_t layerCount);
VkComponentSwizzle toVkComponentSwizzle(RenderSwizzle swizzle);

class VulkanSampler final : public RenderSampler
{
public:
  VkSampler vk = VK_NULL_HANDLE;
  VulkanDevice* device = nullptr;

  VulkanSampler(VulkanDevice* device, const RenderSamplerDesc& desc);
  ~VulkanSampler() override;
};

class VulkanPool final : public RenderPool
{
public:
  std::unique_ptr<VulkanMemoryPool> vk;
  VulkanDevice* device = nullptr;
  RenderHeapType heapType = RenderHeapType::UNKNOWN;

  VulkanPool(VulkanDevice* device, const RenderPoolDesc& desc);
  ~VulkanPool() override;
  std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) override;
  std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) override;
};

class VulkanQueryPool final : public RenderQueryPool
{
public:
  VulkanDevice* device = nullptr;
  std::vector<uint64_t> results;
  VkQueryPool vk = VK_NULL_HANDLE;

  VulkanQueryPool(VulkanDevice* device, uint32_t queryCount);
  ~VulkanQueryPool() override;
  void queryResults() override;
  const uint64_t* getResults() const override;
  uint32_t getCount() const override;
};

class VulkanAccelerationStructure final : public RenderAccelerationStructure
{
public:
  VkAccelerationStructureKHR vk = VK_NULL_HANDLE;
  VulkanDevice* device = nullptr;
  RenderAccelerationStructureType type = RenderAccelerationStructureType::UNKNOWN;

  VulkanAccelerationStructure(VulkanDevice* device, const RenderAccelerationStructureDesc& desc);
  ~VulkanAccelerationStructure() override;
};

} // namespace easel
