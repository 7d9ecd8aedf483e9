/*
 * Builds a single-subpass VkRenderPass and a matching VkFramebuffer from up to
 * colorAttachmentsCount color attachments and an optional depth attachment. Each attachment can be
 * given as a texture view or as a whole texture, and a view takes precedence. Color entries come
 * first in the attachment and image-view arrays and depth comes last, so the attachment references
 * can use plain indices. The attachments keep one layout for the whole pass. The destructor
 * releases the framebuffer before the render pass. contains() lets callers ask whether a texture
 * is bound here.
 */
#include "easel/vulkan/VulkanFramebuffer.h"

#include "easel/vulkan/VulkanDevice.h"
#include "easel/vulkan/VulkanResources.h"

#include <algorithm>

namespace easel
{
namespace
{

// Per-thread scratch arrays that keep their capacity across constructions, so each thread fills
// its own copies without locking. Each constructor takes them through ResetScratch before filling
// them.
thread_local std::vector<VkImageView> t_imageViews;
thread_local std::vector<VkAttachmentDescription> t_attachments;
thread_local std::vector<VkAttachmentReference> t_colorReferences;

} // namespace

VulkanFramebuffer::VulkanFramebuffer(VulkanDevice* device, const RenderFramebufferDesc& desc)
    : device(device), depthAttachmentReadOnly(desc.depthAttachmentReadOnly),
      colorAttachmentRead(desc.colorAttachmentRead)
{
  std::vector<VkImageView>& imageViews = ResetScratch(t_imageViews);
  std::vector<VkAttachmentDescription>& attachments = ResetScratch(t_attachments);
  std::vector<VkAttachmentReference>& colorReferences = ResetScratch(t_colorReferences);

  for (uint32_t i = 0; i < desc.colorAttachmentsCount; i++)
  {
    // When colorAttachmentViews is non-null, it decides the texture for each slot. Otherwise
    // colorAttachments[i] must be a valid texture, since it is dereferenced unconditionally.
    const VulkanTextureView* view = desc.colorAttachmentViews != nullptr
                                        ? static_cast<const VulkanTextureView*>(desc.colorAttachmentViews[i])
                                        : nullptr;
    const VulkanTexture* texture =
        view != nullptr ? view->texture : static_cast<const VulkanTexture*>(desc.colorAttachments[i]);
    // The format comes from the view when there is one, so a view can declare a format that
    // differs from its texture.
    const RenderFormat format = view != nullptr ? view->desc.format : texture->desc.format;
    imageViews.push_back(view != nullptr ? view->vk : texture->imageView);
    colorAttachments.push_back(texture);
    // The framebuffer size comes from the first color texture's full dimensions, not from any
    // view.
    if (i == 0)
    {
      width = texture->desc.width;
      height = texture->desc.height;
    }
    VkAttachmentDescription attachment = {};
    attachment.format = toVkFormat(format);
    attachment.samples = static_cast<VkSampleCountFlagBits>(texture->desc.multisampling.sampleCount);
    attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // Initial and final layouts are equal, so the pass performs no layout transition. The image
    // must already be in COLOR_ATTACHMENT_OPTIMAL when the pass begins.
    attachment.initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    attachment.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    attachments.push_back(attachment);
    // Attachment index i matches the position of this entry in both attachments and imageViews.
    colorReferences.push_back({i, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
  }

  const VkImageLayout depthLayout = desc.depthAttachmentReadOnly ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL
                                                                 : VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
  // Depth is appended after every color entry, so its index equals the color count. With 2 colors,
  // depth is attachment 2.
  VkAttachmentReference depthReference = {desc.colorAttachmentsCount, depthLayout};
  const auto* depthTextureView = static_cast<const VulkanTextureView*>(desc.depthAttachmentView);
  const VulkanTexture* depthTexture =
      depthTextureView != nullptr ? depthTextureView->texture : static_cast<const VulkanTexture*>(desc.depthAttachment);
  if (depthTexture != nullptr)
  {
    depthAttachment = depthTexture;
    VkImageView imageView = depthTextureView != nullptr ? depthTextureView->vk : depthTexture->imageView;
    RenderTextureViewDesc viewDesc;
    if (depthTextureView != nullptr)
    {
      viewDesc = depthTextureView->desc;
    }
    else
    {
      // With no view given, a view description is derived that spans the whole texture: all mip
      // levels and the full array size.
      viewDesc.format = depthTexture->desc.format;
      switch (depthTexture->desc.dimension)
      {
      case RenderTextureDimension::TEXTURE_1D:
        viewDesc.dimension = RenderTextureViewDimension::TEXTURE_1D;
        break;
      case RenderTextureDimension::TEXTURE_2D:
        viewDesc.dimension = RenderTextureViewDimension::TEXTURE_2D;
        break;
      case RenderTextureDimension::TEXTURE_3D:
        viewDesc.dimension = RenderTextureViewDimension::TEXTURE_3D;
        break;
      default:
        viewDesc.dimension = RenderTextureViewDimension::UNKNOWN;
        break;
      }
      viewDesc.mipLevels = depthTexture->desc.mipLevels;
      viewDesc.arraySize = depthTexture->desc.arraySize;
    }
    if (viewDesc.format == RenderFormat::D32_FLOAT_S8_UINT)
    {
      // The attachment covers both planes, so stencil can be cleared and tested too.
      depthView = std::make_unique<VulkanTextureView>(const_cast<VulkanTexture*>(depthTexture), viewDesc,
                                                      VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT);
      // depthView owns the new both-aspect view, which stays alive until the destructor. Other
      // formats use the existing view or texture image view unchanged.
      imageView = depthView->vk;
    }
    imageViews.push_back(imageView);
    // Depth sets the framebuffer size only when there is no color attachment to take it from.
    if (desc.colorAttachmentsCount == 0)
    {
      width = depthTexture->desc.width;
      height = depthTexture->desc.height;
    }

    // NONE ops are used only when the depth attachment is read-only and the device supports them.
    // Otherwise LOAD and STORE keep the contents. The stencil ops copy the depth ops.
    const bool noneOps = desc.depthAttachmentReadOnly && device->loadStoreOpNoneSupported;
    VkAttachmentDescription attachment = {};
    attachment.format = toVkFormat(viewDesc.format);
    attachment.samples = static_cast<VkSampleCountFlagBits>(depthTexture->desc.multisampling.sampleCount);
    attachment.loadOp = noneOps ? VK_ATTACHMENT_LOAD_OP_NONE_EXT : VK_ATTACHMENT_LOAD_OP_LOAD;
    attachment.storeOp = noneOps ? VK_ATTACHMENT_STORE_OP_NONE_EXT : VK_ATTACHMENT_STORE_OP_STORE;
    attachment.stencilLoadOp = attachment.loadOp;
    attachment.stencilStoreOp = attachment.storeOp;
    attachment.initialLayout = depthLayout;
    // Matches depthReference's layout, so the depth image also stays in one layout for the whole
    // pass.
    attachment.finalLayout = depthLayout;
    attachments.push_back(attachment);
  }

  VkSubpassDescription subpass = {};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = static_cast<uint32_t>(colorReferences.size());
  subpass.pColorAttachments = colorReferences.empty() ? nullptr : colorReferences.data();
  // Without a depth texture, depthReference is left unused and the subpass has no depth-stencil
  // attachment.
  subpass.pDepthStencilAttachment = depthTexture != nullptr ? &depthReference : nullptr;
  VkRenderPassCreateInfo passInfo = {VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
  passInfo.attachmentCount = static_cast<uint32_t>(attachments.size());
  passInfo.pAttachments = attachments.empty() ? nullptr : attachments.data();
  passInfo.subpassCount = 1;
  passInfo.pSubpasses = &subpass;
  // Declared at function scope rather than inside the if, so it outlives the vkCreateRenderPass
  // call below.
  VulkanReadableSubpass readable;
  if (colorAttachmentRead)
  {
    MakeVulkanColorAttachmentReadable(passInfo, attachments.data(), colorReferences.data(), subpass, readable);
  }
  VkResult result = vkCreateRenderPass(device->device, &passInfo, nullptr, &renderPass);
  // On failure, both handles stay VK_NULL_HANDLE, so the destructor skips them and no framebuffer
  // is attempted.
  if (result != VK_SUCCESS)
  {
    renderPass = VK_NULL_HANDLE;
    PrintVulkanFailure("vkCreateRenderPass", result);
    return;
  }

  VkFramebufferCreateInfo info = {VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
  info.renderPass = renderPass;
  info.attachmentCount = static_cast<uint32_t>(imageViews.size());
  info.pAttachments = imageViews.empty() ? nullptr : imageViews.data();
  info.width = width;
  info.height = height;
  // One layer only; the views are not used for layered rendering here.
  info.layers = 1;
  result = vkCreateFramebuffer(device->device, &info, nullptr, &vk);
  if (result != VK_SUCCESS)
  {
    vk = VK_NULL_HANDLE;
    PrintVulkanFailure("vkCreateFramebuffer", result);
  }
}

VulkanFramebuffer::~VulkanFramebuffer()
{
  // The framebuffer is destroyed before the render pass it was created against, and before
  // depthView, whose image view it references.
  if (vk != VK_NULL_HANDLE)
  {
    vkDestroyFramebuffer(device->device, vk, nullptr);
  }
  if (renderPass != VK_NULL_HANDLE)
  {
    vkDestroyRenderPass(device->device, renderPass, nullptr);
  }
  depthView.reset();
}

uint32_t VulkanFramebuffer::getWidth() const
{
  return width;
}

uint32_t VulkanFramebuffer::getHeight() const
{
  return height;
}

bool VulkanFramebuffer::contains(const VulkanTexture* texture) const
{
  // Compares texture pointers, and colorAttachments holds each view's texture. A texture bound
  // only through a view therefore still matches.
  return texture == depthAttachment ||
         std::find(colorAttachments.begin(), colorAttachments.end(), texture) != colorAttachments.end();
}

} // namespace easel
