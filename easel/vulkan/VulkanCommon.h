#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>
#include <volk.h>

// The Xlib platform header brings macros whose names other code uses.
#undef None
#undef Bool
#undef Status
#undef Always
#undef Success
#undef True
#undef False

#include "easel/RenderDevice.h"

// Helpers of the Vulkan back end: error lines, translations and the rules that need no device.
namespace easel
{

inline void PrintVulkanFailure(const char* call, VkResult result)
{
  std::fprintf(stderr, "%s failed with error code 0x%X.\n", call, static_cast<uint32_t>(result));
}

inline VkFormat toVkFormat(RenderFormat format)
{
  return static_cast<VkFormat>(RenderFormatVkNumber(format));
}

VkImageLayout toVkImageLayout(RenderTextureLayout layout);
VkCompareOp toVkCompareOp(RenderComparisonFunction function);
VkShaderStageFlags toVkShaderStageFlags(uint32_t renderStageFlags);
VkDescriptorType toVkDescriptorType(RenderDescriptorRangeType type);
VkPipelineStageFlags toVkPipelineStages(uint32_t barrierStages, bool geometryShader, bool raytracing);

// Timestamp ticks to nanoseconds in 16.16 fixed point, as the query pools convert them.
uint64_t VulkanTimestampFactor(float timestampPeriod);
uint64_t VulkanTimestampToNanoseconds(uint64_t ticks, uint64_t factor);

// A sample position in sixteenths of a pixel (-8 to 7) mapped onto the device's coordinate range.
float VulkanSampleLocationCoordinate(int8_t sixteenths, float rangeMin, float rangeMax);

// Physical device choice: the best score wins, a device named preferredName is taken at once.
struct VulkanPhysicalDeviceCandidate
{
  VkPhysicalDeviceType type;
  std::string name;
};
// Index of the chosen candidate, or -1 when none qualifies.
int32_t ChooseVulkanPhysicalDevice(const std::vector<VulkanPhysicalDeviceCandidate>& candidates,
                                   const std::string& preferredName);

// Queue family per command-list type (DIRECT, COMPUTE, COPY at positions 0, 1, 2).
struct VulkanQueueFamilyChoice
{
  uint32_t family[3] = {};
};
VulkanQueueFamilyChoice ChooseVulkanQueueFamilies(const std::vector<VkQueueFamilyProperties>& families);

// What a readable render pass points to besides its own arrays.
struct VulkanReadableSubpass
{
  VkAttachmentReference input = {};
  VkSubpassDependency selfDependency = {};
};

// Turns colour attachment 0 of a one-subpass render pass into input attachment 0 too, read in rasterization order:
// GENERAL layout throughout, and a self-dependency for the barrier that makes a clear visible to later reads
// (VulkanClearVisibleToReads). Framebuffers and pipelines both build it here, so their render passes stay compatible.
void MakeVulkanColorAttachmentReadable(VkRenderPassCreateInfo& info, VkAttachmentDescription* attachments,
                                       VkAttachmentReference* colorReferences, VkSubpassDescription& subpass,
                                       VulkanReadableSubpass& readable);
// Inside a readable render pass: later draws' input attachment reads see what vkCmdClearAttachments wrote (a clear is
// no draw, so rasterization order does not cover it).
void VulkanClearVisibleToReads(VkCommandBuffer commandBuffer);

// Clears a per-thread scratch array and keeps its storage.
template <typename T> std::vector<T>& ResetScratch(std::vector<T>& scratch)
{
  scratch.clear();
  return scratch;
}

} // namespace easel
