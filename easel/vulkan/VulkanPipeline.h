/*
 * Declares a Vulkan pipeline base class that holds the owning device, a kind tag and the
 * VkPipeline handle, with one final subclass per kind. The graphics subclass also holds a
 * VkRenderPass and has a static helper that builds a render pass from attachment formats. The
 * raytracing subclass keeps a name-to-program map and a group count, and overrides program lookup.
 */
#pragma once

#include "easel/RenderPipeline.h"
#include "easel/vulkan/VulkanCommon.h"

#include <string>
#include <unordered_map>

namespace easel
{

class VulkanDevice;

class VulkanPipeline : public RenderPipeline
{
public:
  // Records which subclass a VulkanPipeline object is, since all three kinds share the base
  // pointer type.
  enum class Type
  {
    UNKNOWN = 0,
    COMPUTE = 1,
    GRAPHICS = 2,
    RAYTRACING = 3,
  };

  VulkanDevice* device = nullptr;
  Type type = Type::UNKNOWN;
  // Starts as VK_NULL_HANDLE, so a pipeline whose creation never assigns it can be told apart by
  // this value.
  VkPipeline vk = VK_NULL_HANDLE;

  VulkanPipeline(VulkanDevice* device, Type type);
  ~VulkanPipeline() override;
  void setName(const char* name) override;
  RenderPipelineProgram getProgram(const char* name) const override;
};

class VulkanComputePipeline final : public VulkanPipeline
{
public:
  VulkanComputePipeline(VulkanDevice* device, const RenderComputePipelineDesc& desc);
};

class VulkanGraphicsPipeline final : public VulkanPipeline
{
public:
  // Starts as VK_NULL_HANDLE; this subclass declares its own destructor next to it.
  VkRenderPass renderPass = VK_NULL_HANDLE;

  VulkanGraphicsPipeline(VulkanDevice* device, const RenderGraphicsPipelineDesc& desc);
  ~VulkanGraphicsPipeline() override;

  // A render pass compatible with framebuffers of these formats; null after a failure. Owned by the caller.
  static VkRenderPass createRenderPass(VulkanDevice* device, const VkFormat* colorFormats, uint32_t colorFormatCount,
                                       VkFormat depthFormat, VkSampleCountFlagBits sampleCount,
                                       bool colorAttachmentRead);
};

class VulkanRaytracingPipeline final : public VulkanPipeline
{
public:
  // Used by this subclass's getProgram override, which replaces the base lookup.
  std::unordered_map<std::string, RenderPipelineProgram> nameProgramMap;
  uint32_t groupCount = 0;

  VulkanRaytracingPipeline(VulkanDevice* device, const RenderRaytracingPipelineDesc& desc);
  RenderPipelineProgram getProgram(const char* name) const override;
};

} // namespace easel
