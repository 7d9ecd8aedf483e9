/*
 * Shared helpers that the back ends call: clamping a texture view to the texture's levels and
 * layers, finding an input slot by its index, widening 8-bit indices, and checking descriptions
 * against device capabilities. The checks print their reason to stderr and return false, so the
 * caller can refuse creation.
 */
#include "easel/RenderCommon.h"

#include "easel/RenderDevice.h"

#include <algorithm>
#include <cstdio>

namespace easel
{

RenderSubresourceRange RenderTextureViewRange(const RenderTextureDesc& texture, const RenderTextureViewDesc& view)
{
  RenderSubresourceRange range;
  range.baseMipLevel = view.mipSlice;
  // A view starting at or past the end covers nothing instead of underflowing; a texture of 10
  // levels with mipSlice 3 and mipLevels 100 gives min(7, 100) = 7.
  range.mipLevelCount =
      view.mipSlice < texture.mipLevels ? std::min(texture.mipLevels - view.mipSlice, view.mipLevels) : 0;
  range.baseArrayLayer = view.arrayIndex;
  range.arrayLayerCount =
      view.arrayIndex < texture.arraySize ? std::min(texture.arraySize - view.arrayIndex, view.arraySize) : 0;
  return range;
}

const RenderInputSlot* FindRenderInputSlot(const RenderInputSlot* inputSlots, uint32_t inputSlotsCount,
                                           uint32_t slotIndex)
{
  if (inputSlots == nullptr)
  {
    return nullptr;
  }
  // Matches the slot's index field, not its position in the list; when indices are duplicated the
  // first match wins.
  for (uint32_t i = 0; i < inputSlotsCount; i++)
  {
    if (inputSlots[i].index == slotIndex)
    {
      return &inputSlots[i];
    }
  }
  return nullptr;
}

void WidenRenderIndices(const uint8_t* source, uint16_t* destination, size_t count)
{
  // std::copy converts each byte to uint16_t, so every value keeps its 0 to 255 range.
  std::copy(source, source + count, destination);
}

namespace
{

// Colour attachment reads of a framebuffer or pipeline with this many colour targets.
bool colorAttachmentReadSupported(const char* object, uint32_t colorTargetCount,
                                  const RenderDeviceCapabilities& capabilities)
{
  // The capability is tested first, so a device that lacks it reports that even when there is no
  // colour target.
  if (!capabilities.colorAttachmentRead)
  {
    std::fprintf(stderr, "Unable to create %s: the device cannot read a colour attachment in the pixel shader.\n",
                 object);
    return false;
  }
  if (colorTargetCount == 0)
  {
    std::fprintf(stderr, "Unable to create %s: colour attachment reads need a colour attachment.\n", object);
    return false;
  }
  return true;
}

} // namespace

bool RenderFramebufferSupported(const RenderFramebufferDesc& desc, const RenderDeviceCapabilities& capabilities)
{
  // A null attachment array counts as zero targets and fails the read check.
  const uint32_t colorCount = desc.colorAttachments != nullptr ? desc.colorAttachmentsCount : 0;
  return !desc.colorAttachmentRead || colorAttachmentReadSupported("framebuffer", colorCount, capabilities);
}

bool RenderGraphicsPipelineSupported(const RenderGraphicsPipelineDesc& desc,
                                     const RenderDeviceCapabilities& capabilities)
{
  return !desc.colorAttachmentRead ||
         colorAttachmentReadSupported("graphics pipeline", desc.renderTargetCount, capabilities);
}

bool RenderDescriptorRangesWithoutInputAttachments(const RenderDescriptorSetDesc& desc)
{
  // A null range pointer ends the loop at once, so such a set passes.
  for (uint32_t r = 0; desc.descriptorRanges != nullptr && r < desc.descriptorRangesCount; r++)
  {
    if (desc.descriptorRanges[r].type == RenderDescriptorRangeType::INPUT_ATTACHMENT)
    {
      std::fprintf(stderr, "Unable to create descriptor set: input attachments are not supported by this device.\n");
      return false;
    }
  }
  return true;
}

} // namespace easel
