#pragma once

#include "easel/RenderDescriptorSet.h"
#include "easel/vulkan/VulkanCommon.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace easel
{

class VulkanDevice;

// Where each flat descriptor index lands: the binding of its range and its element in that binding.
struct VulkanDescriptorIndexMap
{
  std::vector<uint32_t> indexBases;       // flat index of the first descriptor of the index's range
  std::vector<uint32_t> bindingPositions; // position of the index's range in the binding list

  void build(const RenderDescriptorSetDesc& desc);
};

class VulkanDescriptorSetLayout
{
public:
  VkDescriptorSetLayout vk = VK_NULL_HANDLE;
  std::vector<VkDescriptorSetLayoutBinding> setBindings;
  VulkanDescriptorIndexMap indexMap;
  VulkanDevice* device = nullptr;

  VulkanDescriptorSetLayout(VulkanDevice* device, const RenderDescriptorSetDesc& desc);
  ~VulkanDescriptorSetLayout();
};

class VulkanDescriptorSet final : public RenderDescriptorSet
{
public:
  VkDescriptorSet vk = VK_NULL_HANDLE;
  std::unique_ptr<VulkanDescriptorSetLayout> setLayout;
  VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
  VulkanDevice* device = nullptr;
  // Descriptors the set holds: every index below this may be written (the variable count limits the last range).
  uint32_t writableCount = 0;

  VulkanDescriptorSet(VulkanDevice* device, const RenderDescriptorSetDesc& desc);
  ~VulkanDescriptorSet() override;
  void setBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize,
                 const RenderBufferStructuredView* bufferStructuredView,
                 const RenderBufferFormattedView* bufferFormattedView) override;
  void setTexture(uint32_t descriptorIndex, const RenderTexture* texture, RenderTextureLayout textureLayout,
                  const RenderTextureView* textureView) override;
  void setSampler(uint32_t descriptorIndex, const RenderSampler* sampler) override;
  void setAccelerationStructure(uint32_t descriptorIndex,
                                const RenderAccelerationStructure* accelerationStructure) override;
  void setEmpty(uint32_t descriptorIndex) override;

  // A pool for exactly one set with the given descriptor counts, or null after a failure.
  static VkDescriptorPool createDescriptorPool(VulkanDevice* device,
                                               const std::map<VkDescriptorType, VkDescriptorPoolSize>& typeCounts,
                                               bool lastRangeIsBoundless);

  // The number of indices that may be written in a set of this description.
  static uint32_t WritableDescriptorCount(const RenderDescriptorSetDesc& desc);

private:
  // Fills the write for descriptorIndex; false when the set holds no such descriptor.
  bool prepareWrite(uint32_t descriptorIndex, VkWriteDescriptorSet& write) const;
};

class VulkanPipelineLayout final : public RenderPipelineLayout
{
public:
  VkPipelineLayout vk = VK_NULL_HANDLE;
  std::vector<VkPushConstantRange> pushConstantRanges;
  std::vector<std::unique_ptr<VulkanDescriptorSetLayout>> descriptorSetLayouts;
  VulkanDevice* device = nullptr;

  VulkanPipelineLayout(VulkanDevice* device, const RenderPipelineLayoutDesc& desc);
  ~VulkanPipelineLayout() override;
};

class VulkanShader final : public RenderShader
{
public:
  VkShaderModule vk = VK_NULL_HANDLE;
  std::string entryPointName;
  VulkanDevice* device = nullptr;
  RenderShaderFormat format = RenderShaderFormat::UNKNOWN;

  VulkanShader(VulkanDevice* device, const void* data, uint64_t size, const char* entryPointName,
               RenderShaderFormat format);
  ~VulkanShader() override;
  void setName(const char* name) override;
};

} // namespace easel
