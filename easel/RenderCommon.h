#pragma once

#include "easel/RenderPipeline.h"
#include "easel/RenderResources.h"

#include <cstddef>
#include <cstdint>

// Small rules of the interface that every back end applies the same way.
namespace easel
{

struct RenderDescriptorSetDesc;
struct RenderDeviceCapabilities;
struct RenderFramebufferDesc;

struct RenderSubresourceRange
{
  uint32_t baseMipLevel = 0;
  uint32_t mipLevelCount = 0;
  uint32_t baseArrayLayer = 0;
  uint32_t arrayLayerCount = 0;
};

// The levels and layers a view covers: a count larger than what remains of the texture covers the rest.
RenderSubresourceRange RenderTextureViewRange(const RenderTextureDesc& texture, const RenderTextureViewDesc& view);

// The input slot whose index is slotIndex, searched over the whole list; null when there is none.
const RenderInputSlot* FindRenderInputSlot(const RenderInputSlot* inputSlots, uint32_t inputSlotsCount,
                                           uint32_t slotIndex);

// Copies 8-bit indices into 16-bit ones, for devices that cannot read 8-bit index buffers.
void WidenRenderIndices(const uint8_t* source, uint16_t* destination, size_t count);

// Whether a device with these capabilities makes the framebuffer or pipeline (colour attachment reads need the
// capability and a colour target); prints the reason to stderr when it does not.
bool RenderFramebufferSupported(const RenderFramebufferDesc& desc, const RenderDeviceCapabilities& capabilities);
bool RenderGraphicsPipelineSupported(const RenderGraphicsPipelineDesc& desc,
                                     const RenderDeviceCapabilities& capabilities);

// Whether a back end without input attachments can make the set: false, with the reason on stderr, when a range is
// of INPUT_ATTACHMENT type.
bool RenderDescriptorRangesWithoutInputAttachments(const RenderDescriptorSetDesc& desc);

} // namespace easel
