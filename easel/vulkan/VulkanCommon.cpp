/*
 * Translates engine enums and flag sets into Vulkan values, converts timestamp ticks and sample
 * positions, and picks a physical device and queue families. It also prepares a render pass whose
 * colour attachment can be read as an input attachment in the same subpass. The functions share no
 * state, except that the last two use the same clear and read constants, so the subpass
 * self-dependency and the barrier recorded inside it describe one hazard. Values with no mapping
 * become VK_IMAGE_LAYOUT_UNDEFINED or a MAX_ENUM value.
 */
#include "easel/vulkan/VulkanCommon.h"

#include <bit>

namespace easel
{

VkImageLayout toVkImageLayout(RenderTextureLayout layout)
{
  switch (layout)
  {
  case RenderTextureLayout::GENERAL:
    return VK_IMAGE_LAYOUT_GENERAL;
  case RenderTextureLayout::SHADER_READ:
    return VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  case RenderTextureLayout::COLOR_WRITE:
    return VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  case RenderTextureLayout::DEPTH_WRITE:
    return VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
  case RenderTextureLayout::DEPTH_READ:
    return VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
  case RenderTextureLayout::COPY_SOURCE:
  // Resolves are transfer operations in Vulkan, so they share the copy layouts.
  case RenderTextureLayout::RESOLVE_SOURCE:
    return VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  case RenderTextureLayout::COPY_DEST:
  case RenderTextureLayout::RESOLVE_DEST:
    return VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  case RenderTextureLayout::PRESENT:
    return VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
  default:
    return VK_IMAGE_LAYOUT_UNDEFINED;
  }
}

VkCompareOp toVkCompareOp(RenderComparisonFunction function)
{
  const uint32_t value = static_cast<uint32_t>(function);
  // Shifts down by one, assuming engine values 1 to 8 follow VkCompareOp's order: 1 becomes 0,
  // which is VK_COMPARE_OP_NEVER, while 0 or anything above 8 becomes VK_COMPARE_OP_MAX_ENUM.
  return value >= 1 && value <= 8 ? static_cast<VkCompareOp>(value - 1) : VK_COMPARE_OP_MAX_ENUM;
}

VkShaderStageFlags toVkShaderStageFlags(uint32_t renderStageFlags)
{
  static constexpr struct
  {
    uint32_t render;
    VkShaderStageFlags vk;
  } s_stages[] = {
      {RenderShaderStageFlag::VERTEX, VK_SHADER_STAGE_VERTEX_BIT},
      {RenderShaderStageFlag::GEOMETRY, VK_SHADER_STAGE_GEOMETRY_BIT},
      {RenderShaderStageFlag::PIXEL, VK_SHADER_STAGE_FRAGMENT_BIT},
      {RenderShaderStageFlag::COMPUTE, VK_SHADER_STAGE_COMPUTE_BIT},
      {RenderShaderStageFlag::RAYGEN, VK_SHADER_STAGE_RAYGEN_BIT_KHR},
      {RenderShaderStageFlag::ANY_HIT, VK_SHADER_STAGE_ANY_HIT_BIT_KHR},
      {RenderShaderStageFlag::CLOSEST_HIT, VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR},
      {RenderShaderStageFlag::MISS, VK_SHADER_STAGE_MISS_BIT_KHR},
      {RenderShaderStageFlag::CALLABLE, VK_SHADER_STAGE_CALLABLE_BIT_KHR},
  };
  // Bits with no row are dropped; for example, VERTEX | PIXEL yields VERTEX_BIT | FRAGMENT_BIT,
  // and zero yields zero.
  VkShaderStageFlags flags = 0;
  for (const auto& stage : s_stages)
  {
    if (renderStageFlags & stage.render)
    {
      flags |= stage.vk;
    }
  }
  return flags;
}

VkDescriptorType toVkDescriptorType(RenderDescriptorRangeType type)
{
  switch (type)
  {
  case RenderDescriptorRangeType::CONSTANT_BUFFER:
    return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
  case RenderDescriptorRangeType::FORMATTED_BUFFER:
    return VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
  case RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER:
    return VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER;
  case RenderDescriptorRangeType::TEXTURE:
    return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
  case RenderDescriptorRangeType::READ_WRITE_TEXTURE:
    return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
  case RenderDescriptorRangeType::SAMPLER:
    return VK_DESCRIPTOR_TYPE_SAMPLER;
  case RenderDescriptorRangeType::STRUCTURED_BUFFER:
  case RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER:
  case RenderDescriptorRangeType::BYTE_ADDRESS_BUFFER:
  case RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER:
    return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  case RenderDescriptorRangeType::ACCELERATION_STRUCTURE:
    return VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR;
  case RenderDescriptorRangeType::INPUT_ATTACHMENT:
    return VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT;
  default:
    return VK_DESCRIPTOR_TYPE_MAX_ENUM;
  }
}

VkPipelineStageFlags toVkPipelineStages(uint32_t barrierStages, bool geometryShader, bool raytracing)
{
  VkPipelineStageFlags flags = 0;
  if (barrierStages & RenderBarrierStage::GRAPHICS)
  {
    flags |= VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT | VK_PIPELINE_STAGE_VERTEX_INPUT_BIT |
             VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT |
             VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT |
             VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    // Geometry and raytracing stages are added only when the caller says they are available, since
    // naming an unsupported stage in a barrier is invalid.
    if (geometryShader)
    {
      flags |= VK_PIPELINE_STAGE_GEOMETRY_SHADER_BIT;
    }
  }
  if (barrierStages & RenderBarrierStage::COMPUTE)
  {
    flags |= VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
    if (raytracing)
    {
      flags |= VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR | VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_KHR;
    }
  }
  if (barrierStages & RenderBarrierStage::COPY)
  {
    flags |= VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_HOST_BIT;
  }
  return flags;
}

uint64_t VulkanTimestampFactor(float timestampPeriod)
{
  // Stores the nanoseconds per tick as 16.16 fixed point; for example, 1.5 becomes 98304, and any
  // fraction below 1/65536 is truncated.
  return static_cast<uint64_t>(double(timestampPeriod) * 65536.0);
}

uint64_t VulkanTimestampToNanoseconds(uint64_t ticks, uint64_t factor)
{
  // The 128-bit product keeps ticks times factor from overflowing; for example, 1000 ticks at
  // factor 98304 give 98304000, and shifting right by 16 yields 1500 ns.
  const unsigned __int128 product = static_cast<unsigned __int128>(ticks) * factor;
  return static_cast<uint64_t>(product >> 16);
}

float VulkanSampleLocationCoordinate(int8_t sixteenths, float rangeMin, float rangeMax)
{
  // Maps sixteenths from -8 through 7 onto 16 evenly spaced points: -8 gives rangeMin, 7 gives
  // rangeMax, and 0 gives rangeMin plus 8/15 of the range.
  const float step = (rangeMax - rangeMin) / 15.0f;
  return float(sixteenths + 8) * step + rangeMin;
}

int32_t ChooseVulkanPhysicalDevice(const std::vector<VulkanPhysicalDeviceCandidate>& candidates,
                                   const std::string& preferredName)
{
  // Scores by type: other 0, integrated 3, discrete 4, virtual 2, CPU 1.
  static constexpr uint32_t s_scores[] = {0, 3, 4, 2, 1};
  uint32_t bestScore = 0;
  int32_t chosen = -1;
  for (size_t i = 0; i < candidates.size(); i++)
  {
    // Indexes s_scores by VkPhysicalDeviceType, whose values 0 to 4 are other, integrated,
    // discrete, virtual and CPU; larger values are skipped.
    const uint32_t type = static_cast<uint32_t>(candidates[i].type);
    if (type > 4)
    {
      continue;
    }
    const uint32_t score = s_scores[type];
    const bool nameMatches = candidates[i].name == preferredName;
    // A name match wins at once and stops the search. Otherwise only a strictly higher score
    // replaces the choice, so ties keep the first candidate, and a type scoring 0 is taken only by
    // name, or -1 is returned. For example, integrated, discrete and CPU with no match return 1.
    if (score > bestScore || nameMatches)
    {
      chosen = static_cast<int32_t>(i);
      bestScore = score;
      if (nameMatches)
      {
        break;
      }
    }
  }
  return chosen;
}

VulkanQueueFamilyChoice ChooseVulkanQueueFamilies(const std::vector<VkQueueFamilyProperties>& families)
{
  static constexpr VkQueueFlags s_required[] = {
      VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT,
      VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT,
      VK_QUEUE_TRANSFER_BIT,
  };
  VulkanQueueFamilyChoice choice;
  std::vector<bool> used(families.size(), false);
  for (uint32_t type = 0; type < 3; type++)
  {
    uint32_t chosenFamily = 0;
    uint32_t chosenBits = 32;
    uint32_t chosenCount = 0;
    bool chosenUsed = false;
    for (uint32_t k = 0; k < families.size(); k++)
    {
      if ((families[k].queueFlags & s_required[type]) != s_required[type])
      {
        continue;
      }
      const uint32_t bits = static_cast<uint32_t>(std::popcount(static_cast<uint32_t>(families[k].queueFlags)));
      bool take = false;
      // Fewer capability bits wins, which favours the most specialised family; for example, for
      // slot 2 a transfer-only family beats a graphics one. On equal bits, more queues wins, or an
      // unused family replaces a used one.
      if (bits < chosenBits)
      {
        take = true;
      }
      else if (bits == chosenBits)
      {
        take = families[k].queueCount > chosenCount || (chosenUsed && !used[k]);
      }
      if (take)
      {
        chosenFamily = k;
        chosenBits = bits;
        chosenCount = families[k].queueCount;
        chosenUsed = used[k];
      }
    }
    choice.family[type] = chosenFamily;
    // Guards the empty family list, where the fallback of 0 is not a valid index; marking the
    // family lets later slots prefer families not yet taken.
    if (chosenFamily < used.size())
    {
      used[chosenFamily] = true;
    }
  }
  return choice;
}

namespace
{

constexpr VkPipelineStageFlags s_clearStage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
constexpr VkPipelineStageFlags s_readStage = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
constexpr VkAccessFlags s_clearAccess = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
constexpr VkAccessFlags s_readAccess = VK_ACCESS_INPUT_ATTACHMENT_READ_BIT;

} // namespace

void MakeVulkanColorAttachmentReadable(VkRenderPassCreateInfo& info, VkAttachmentDescription* attachments,
                                       VkAttachmentReference* colorReferences, VkSubpassDescription& subpass,
                                       VulkanReadableSubpass& readable)
{
  // The image is both a colour attachment and an input attachment in the same subpass, so every
  // layout is set to GENERAL, the layout Vulkan accepts for that shared use.
  attachments[0].initialLayout = VK_IMAGE_LAYOUT_GENERAL;
  attachments[0].finalLayout = VK_IMAGE_LAYOUT_GENERAL;
  colorReferences[0].layout = VK_IMAGE_LAYOUT_GENERAL;
  // readable owns the input reference and the dependency because subpass and info only point at
  // them, so it must outlive render pass creation.
  readable.input = {colorReferences[0].attachment, VK_IMAGE_LAYOUT_GENERAL};
  subpass.inputAttachmentCount = 1;
  subpass.pInputAttachments = &readable.input;
  // Lets fragment reads see earlier fragments' attachment writes in rasterization order without
  // further barriers.
  subpass.flags |= VK_SUBPASS_DESCRIPTION_RASTERIZATION_ORDER_ATTACHMENT_COLOR_ACCESS_BIT_EXT;
  readable.selfDependency = {0, 0, s_clearStage, s_readStage, s_clearAccess, s_readAccess, VK_DEPENDENCY_BY_REGION_BIT};
  info.dependencyCount = 1;
  info.pDependencies = &readable.selfDependency;
}

void VulkanClearVisibleToReads(VkCommandBuffer commandBuffer)
{
  VkMemoryBarrier barrier = {VK_STRUCTURE_TYPE_MEMORY_BARRIER};
  barrier.srcAccessMask = s_clearAccess;
  barrier.dstAccessMask = s_readAccess;
  // A by-region barrier inside the subpass; Vulkan allows it there only because it matches the
  // self-dependency built from the same constants.
  vkCmdPipelineBarrier(commandBuffer, s_clearStage, s_readStage, VK_DEPENDENCY_BY_REGION_BIT, 1, &barrier, 0, nullptr,
                       0, nullptr);
}

} // namespace easel
