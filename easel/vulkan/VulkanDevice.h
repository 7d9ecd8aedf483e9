/*
 * Declares the Vulkan back end of RenderDevice, which holds the logical and physical device, the
 * memory allocator, the device's queues and the capabilities and feature flags found for the
 * chosen device. Each create method builds one kind of Vulkan-backed resource from a description
 * and returns it behind the shared Render interfaces. Other back-end classes read the public
 * fields directly. For example, VulkanFramebuffer takes the VkDevice handle and
 * loadStoreOpNoneSupported from here. VulkanQueue entries group the command queues that share one
 * VkQueue, and each entry carries its own lock.
 */
#pragma once

#include "easel/RenderDevice.h"
#include "easel/vulkan/VulkanCommon.h"
#include "easel/vulkan/VulkanMemoryAllocator.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace easel
{

class VulkanCommandQueue;
class VulkanInterface;

// One VkQueue of the device, shared by the command queues placed on it; submissions and presents lock it.
struct VulkanQueue
{
  VkQueue queue = VK_NULL_HANDLE;
  // Held through unique_ptr because std::mutex can be neither moved nor copied, and VulkanQueue
  // must stay movable to live inside std::vector.
  std::unique_ptr<std::mutex> mutex;
  // Raw pointers, so the set records membership only and owns none of the command queues.
  std::unordered_set<VulkanCommandQueue*> commandQueues;
};

class VulkanDevice final : public RenderDevice
{
public:
  VkDevice device = VK_NULL_HANDLE;
  VulkanInterface* renderInterface = nullptr;
  VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
  VkPhysicalDeviceProperties physicalDeviceProperties = {};
  std::unique_ptr<VulkanMemoryAllocator> allocator;
  uint32_t queueFamilyIndices[3] = {};
  // Nested vectors of VulkanQueue entries; each inner vector holds its own VulkanQueue objects.
  std::vector<std::vector<VulkanQueue>> queueFamilies;
  std::mutex queuePlacementMutex;
  RenderDeviceCapabilities capabilities;
  RenderDeviceDescription description;
  VkPhysicalDeviceRayTracingPipelinePropertiesKHR rtPipelineProperties = {};
  VkPhysicalDeviceSampleLocationsPropertiesEXT sampleLocationProperties = {};
  std::unique_ptr<RenderBuffer> nullBuffer;
  // Read by VulkanFramebuffer, which uses the NONE load and store ops on a read-only depth
  // attachment only when this flag is set.
  bool loadStoreOpNoneSupported = false;
  bool nullDescriptorSupported = false;
  bool indexTypeUint8Supported = false;

  // The device name is only a preference; isValid reports whether construction produced a
  // VkDevice.
  VulkanDevice(VulkanInterface* renderInterface, const std::string& preferredDeviceName);
  ~VulkanDevice() override;

  std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetDesc& desc) override;
  std::unique_ptr<RenderShader> createShader(const void* data, uint64_t size, const char* entryPointName,
                                             RenderShaderFormat format) override;
  std::unique_ptr<RenderSampler> createSampler(const RenderSamplerDesc& desc) override;
  std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineDesc& desc) override;
  std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) override;
  std::unique_ptr<RenderPipeline> createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                           const RenderPipeline* previousPipeline) override;
  std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) override;
  std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) override;
  std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) override;
  std::unique_ptr<RenderAccelerationStructure>
  createAccelerationStructure(const RenderAccelerationStructureDesc& desc) override;
  std::unique_ptr<RenderPool> createPool(const RenderPoolDesc& desc) override;
  std::unique_ptr<RenderPipelineLayout> createPipelineLayout(const RenderPipelineLayoutDesc& desc) override;
  std::unique_ptr<RenderCommandFence> createCommandFence() override;
  std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() override;
  std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferDesc& desc) override;
  std::unique_ptr<RenderQueryPool> createQueryPool(uint32_t queryCount) override;
  void setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo, const RenderBottomLevelASMesh* meshes,
                                 uint32_t meshCount, bool preferFastBuild, bool preferFastTrace) override;
  void setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo, const RenderTopLevelASInstance* instances,
                              uint32_t instanceCount, bool preferFastBuild, bool preferFastTrace) override;
  void setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo, const RenderShaderBindingGroups& groups,
                                 const RenderPipeline* pipeline, RenderDescriptorSet* const* descriptorSets) override;
  const RenderDeviceCapabilities& getCapabilities() const override;
  const RenderDeviceDescription& getDescription() const override;
  uint32_t getSampleCountsSupported(RenderFormat format) const override;

  // Checks only the logical device handle, not the allocator or the queues.
  bool isValid() const { return device != VK_NULL_HANDLE; }
  // Record size of shader binding tables: the handle size rounded to the handle, then the base alignment.
  uint32_t shaderBindingRecordStride() const;

private:
  void release();
};

} // namespace easel
