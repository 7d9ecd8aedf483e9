/*
 * Declares the Vulkan form of a render framebuffer, holding the framebuffer and render pass
 * handles, the color and depth textures it refers to with an owned depth view, the depth read-only
 * and color-read flags, and its pixel size.
 */
#pragma once

#include "easel/RenderFramebuffer.h"
#include "easel/vulkan/VulkanCommon.h"

#include <memory>
#include <vector>

namespace easel
{

class VulkanDevice;
class VulkanTexture;
class VulkanTextureView;

class VulkanFramebuffer final : public RenderFramebuffer
{
public:
  VulkanDevice* device = nullptr;
  VkFramebuffer vk = VK_NULL_HANDLE;
  VkRenderPass renderPass = VK_NULL_HANDLE;
  std::vector<const VulkanTexture*> colorAttachments;
  const VulkanTexture* depthAttachment = nullptr;
  std::unique_ptr<VulkanTextureView> depthView;
  bool depthAttachmentReadOnly = false;
  bool colorAttachmentRead = false;
  uint32_t width = 0;
  uint32_t height = 0;

  VulkanFramebuffer(VulkanDevice* device, const RenderFramebufferDesc& desc);
  ~VulkanFramebuffer() override;
  uint32_t getWidth() const override;
  uint32_t getHeight() const override;
  bool contains(const VulkanTexture* texture) const;
};

} // namespace easel
