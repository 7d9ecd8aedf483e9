/*
 * Checks the Vulkan back end's pure decision and conversion functions without a device. Each test
 * builds its inputs by hand, often as a table of cases, and compares the function's result. The
 * functions covered are physical-device and queue-family choice, timestamp, sample-location and
 * refresh-rate conversion, swap-chain counts and present waits, and stage, layout and swizzle
 * mapping. Buffer usage, memory-type choice, descriptor index mapping and image view types are
 * covered too.
 */
#include "easel/vulkan/VulkanCommandQueue.h"
#include "easel/vulkan/VulkanCommon.h"
#include "easel/vulkan/VulkanDescriptorSet.h"
#include "easel/vulkan/VulkanMemoryAllocator.h"
#include "easel/vulkan/VulkanResources.h"
#include "easel/vulkan/VulkanSwapChain.h"

#include <cstdint>
#include <gtest/gtest.h>

// Rules of the Vulkan back end that need no device.
namespace easel
{
namespace
{

// Discrete GPUs outrank integrated ones whatever their order, and ties go to the first candidate.
// A matching preferred name overrides the ranking, and an unmatched one falls back to it. An OTHER
// device is chosen only by name, a type value outside the named Vulkan types is never chosen, and
// an empty list gives -1.
TEST(VulkanDeviceChoiceTest, ScoresAndPreferredNames)
{
  using C = VulkanPhysicalDeviceCandidate;
  struct Case
  {
    std::vector<C> candidates;
    std::string preferred;
    int32_t expected;
  };
  const Case cases[] = {
      {{{VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, "igpu"}, {VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, "dgpu"}}, "", 1},
      {{{VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, "dgpu"}, {VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, "igpu"}}, "", 0},
      {{{VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, "a"}, {VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, "b"}}, "", 0},
      {{{VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, "dgpu"}, {VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, "igpu"}}, "igpu", 1},
      {{{VK_PHYSICAL_DEVICE_TYPE_CPU, "cpu"}, {VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU, "vgpu"}}, "nothing", 1},
      {{{VK_PHYSICAL_DEVICE_TYPE_OTHER, "other"}}, "", -1},
      {{{VK_PHYSICAL_DEVICE_TYPE_OTHER, "other"}}, "other", 0},
      {{{static_cast<VkPhysicalDeviceType>(9), "odd"}}, "odd", -1},
      {{}, "", -1},
  };
  for (const Case& c : cases)
  {
    EXPECT_EQ(ChooseVulkanPhysicalDevice(c.candidates, c.preferred), c.expected) << "preferred " << c.preferred;
  }
}

TEST(VulkanQueueFamilyTest, MostSpecialisedFamilyPerType)
{
  // Single-letter masks keep the family tables short.
  constexpr VkQueueFlags G = VK_QUEUE_GRAPHICS_BIT, C = VK_QUEUE_COMPUTE_BIT, T = VK_QUEUE_TRANSFER_BIT,
                         S = VK_QUEUE_SPARSE_BINDING_BIT;
  struct Case
  {
    std::vector<std::pair<VkQueueFlags, uint32_t>> families;
    uint32_t direct, compute, copy;
  };
  // family[0] is the direct queue, family[1] compute and family[2] copy. Each type picks, among
  // the families that have its bits, the one with the fewest extra bits.
  const Case cases[] = {
      // One family with everything serves every type.
      {{{G | C | T | S, 1}}, 0, 0, 0},
      // Sparse binding adds a bit, so the plain three-flag family wins the direct queue.
      {{{G | C | T | S, 16}, {G | C | T, 1}}, 1, 1, 1},
      {{{G | C | T, 16}, {C | T, 2}, {T, 1}}, 0, 1, 2},
      // Equal bits: more queues win, then a family no earlier type took.
      {{{G | C | T, 1}, {G | C | T, 4}}, 1, 1, 1},
      {{{G | C | T, 2}, {C | T, 2}, {C | T, 2}}, 0, 1, 2},
      {{{G, 1}}, 0, 0, 0},
  };
  for (const Case& c : cases)
  {
    std::vector<VkQueueFamilyProperties> families;
    for (const auto& [flags, count] : c.families)
    {
      VkQueueFamilyProperties properties = {};
      properties.queueFlags = flags;
      properties.queueCount = count;
      families.push_back(properties);
    }
    const VulkanQueueFamilyChoice choice = ChooseVulkanQueueFamilies(families);
    EXPECT_EQ(choice.family[0], c.direct);
    EXPECT_EQ(choice.family[1], c.compute);
    EXPECT_EQ(choice.family[2], c.copy);
  }
}

TEST(VulkanConversionTest, TimestampsSampleLocationsAndRefreshRates)
{
  // The factor is fixed point with 16 fractional bits: 1.0 gives 65536, and 52.08 * 65536 =
  // 3413114.88 rounds to 3413115.
  EXPECT_EQ(VulkanTimestampFactor(1.0f), 65536u);
  EXPECT_EQ(VulkanTimestampFactor(52.08f), 3413115u);
  EXPECT_EQ(VulkanTimestampToNanoseconds(0, VulkanTimestampFactor(52.08f)), 0u);
  // Nanoseconds are ticks times the factor, shifted down 16 bits, so a factor of 65536 returns the
  // tick count unchanged.
  EXPECT_EQ(VulkanTimestampToNanoseconds(123456789, VulkanTimestampFactor(1.0f)), 123456789u);
  // Large tick counts need the 128-bit product.
  EXPECT_EQ(VulkanTimestampToNanoseconds(1ull << 60, 65536u * 4), 1ull << 62);

  // The signed grid -8..7 maps onto [0, 0.9375], and 0 lands on the pixel centre, 0.5.
  EXPECT_FLOAT_EQ(VulkanSampleLocationCoordinate(-8, 0.0f, 0.9375f), 0.0f);
  EXPECT_FLOAT_EQ(VulkanSampleLocationCoordinate(7, 0.0f, 0.9375f), 0.9375f);
  EXPECT_FLOAT_EQ(VulkanSampleLocationCoordinate(0, 0.0f, 0.9375f), 0.5f);

  // The input is a refresh period in nanoseconds. 1e9 / 16,666,667 is just under 60 and gives 60,
  // so the result is rounded, not truncated. A period of 0 gives 0 instead of dividing by zero.
  EXPECT_EQ(VulkanRefreshRate(16'666'667), 60u);
  EXPECT_EQ(VulkanRefreshRate(6'944'444), 144u);
  EXPECT_EQ(VulkanRefreshRate(0), 0u);
}

TEST(VulkanSwapChainRulesTest, TextureCountsAndPresentWaits)
{
  EXPECT_EQ(VulkanSwapChainTextureCount(2, 1, 0), 2u) << "no maximum keeps the request";
  // The request is raised to the minimum, and a nonzero maximum caps it, as in (3, 2, 2) giving 2.
  EXPECT_EQ(VulkanSwapChainTextureCount(2, 3, 0), 3u);
  EXPECT_EQ(VulkanSwapChainTextureCount(3, 2, 2), 2u);
  EXPECT_EQ(VulkanSwapChainWaitPresentId(1, 2), 0u) << "fewer presents than the latency: no wait";
  // The cases fit the present id minus the latency plus one: present 3 with latency 2 waits for
  // present 2. A latency of 0 never waits.
  EXPECT_EQ(VulkanSwapChainWaitPresentId(2, 2), 1u);
  EXPECT_EQ(VulkanSwapChainWaitPresentId(3, 2), 2u);
  EXPECT_EQ(VulkanSwapChainWaitPresentId(5, 0), 0u);
}

TEST(VulkanSubmissionTest, OnlyAcquireSemaphoresWaitAtColourOutput)
{
  EXPECT_EQ(VulkanSemaphoreWaitStage(true), VkPipelineStageFlags(VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT));
  EXPECT_EQ(VulkanSemaphoreWaitStage(false), VkPipelineStageFlags(VK_PIPELINE_STAGE_ALL_COMMANDS_BIT));
}

TEST(VulkanBarrierStagesTest, StageMasks)
{
  // NONE gives no stages even with both flags set. The first flag adds the geometry-shader stage
  // to GRAPHICS, and the second adds the ray-tracing and acceleration-structure-build stages to
  // COMPUTE.
  EXPECT_EQ(toVkPipelineStages(RenderBarrierStage::NONE, true, true), 0u);
  EXPECT_EQ(toVkPipelineStages(RenderBarrierStage::GRAPHICS, false, false), 0x78Eu);
  EXPECT_EQ(toVkPipelineStages(RenderBarrierStage::GRAPHICS, true, false),
            0x78Eu | VK_PIPELINE_STAGE_GEOMETRY_SHADER_BIT);
  EXPECT_EQ(toVkPipelineStages(RenderBarrierStage::COMPUTE, false, true),
            VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR |
                VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_KHR);
  EXPECT_EQ(toVkPipelineStages(RenderBarrierStage::COPY, false, false),
            VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_HOST_BIT);
  EXPECT_EQ(toVkShaderStageFlags(RenderShaderStageFlag::PIXEL | RenderShaderStageFlag::COMPUTE), 0x30u);
  // Unknown bits and enum values fall back to an empty mask and to VK_IMAGE_LAYOUT_UNDEFINED.
  EXPECT_EQ(toVkShaderStageFlags(0x100), 0u);
  EXPECT_EQ(toVkImageLayout(RenderTextureLayout::RESOLVE_SOURCE), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  EXPECT_EQ(toVkImageLayout(static_cast<RenderTextureLayout>(11)), VK_IMAGE_LAYOUT_UNDEFINED);
}

TEST(VulkanBufferUsageTest, UsageByFlagsAndHeap)
{
  struct Case
  {
    RenderHeapType heap;
    uint32_t flags;
    bool address;
    VkBufferUsageFlags expected;
  };
  // Each row pairs a heap and flags with the usage mask the back end should produce. READBACK
  // buffers only receive copies, and UPLOAD buffers act as copy sources. The address flag adds the
  // device-address bit only in the UPLOAD rows here, not in the DEFAULT storage row. FORMATTED
  // storage gains both texel-buffer usages.
  const Case cases[] = {
      {RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS, true,
       VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT},
      {RenderHeapType::UPLOAD, RenderBufferFlag::CONSTANT, true,
       VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT |
           VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT},
      {RenderHeapType::UPLOAD, RenderBufferFlag::CONSTANT, false,
       VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT},
      {RenderHeapType::READBACK, RenderBufferFlag::NONE, true, VK_BUFFER_USAGE_TRANSFER_DST_BIT},
      {RenderHeapType::UNKNOWN, RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED, false,
       VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT |
           VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT},
  };
  for (const Case& c : cases)
  {
    RenderBufferDesc desc;
    desc.heapType = c.heap;
    desc.flags = c.flags;
    EXPECT_EQ(VulkanBufferUsage(desc, c.address), c.expected) << "flags " << c.flags;
  }
}

TEST(VulkanMemoryTypeTest, HeapTypesPickMatchingMemory)
{
  VkPhysicalDeviceMemoryProperties properties = {};
  const VkMemoryPropertyFlags types[] = {
      VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT,
      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT,
      VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
  };
  // Four memory types, one per heap kind. With every type allowed (~0u), each heap kind picks its
  // own index.
  properties.memoryTypeCount = 4;
  for (uint32_t i = 0; i < 4; i++)
  {
    properties.memoryTypes[i].propertyFlags = types[i];
  }
  EXPECT_EQ(FindVulkanMemoryType(properties, ~0u, VulkanMemoryPreferenceFor(RenderHeapType::DEFAULT)), 0);
  EXPECT_EQ(FindVulkanMemoryType(properties, ~0u, VulkanMemoryPreferenceFor(RenderHeapType::UPLOAD)), 1);
  EXPECT_EQ(FindVulkanMemoryType(properties, ~0u, VulkanMemoryPreferenceFor(RenderHeapType::READBACK)), 2);
  EXPECT_EQ(FindVulkanMemoryType(properties, ~0u, VulkanMemoryPreferenceFor(RenderHeapType::GPU_UPLOAD)), 3);
  // Only type 0 is allowed, and it is not host visible, so UPLOAD finds nothing and returns -1.
  // DEFAULT, allowed only type 3, still takes it, because device-local is a preference.
  EXPECT_EQ(FindVulkanMemoryType(properties, 0b0001, VulkanMemoryPreferenceFor(RenderHeapType::UPLOAD)), -1);
  EXPECT_EQ(FindVulkanMemoryType(properties, 0b1000, VulkanMemoryPreferenceFor(RenderHeapType::DEFAULT)), 3)
      << "a preference is not a requirement";
}

TEST(VulkanDescriptorIndexTest, FlatIndicesMapToBindingsAndElements)
{
  const RenderDescriptorRange ranges[] = {
      {RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 0, nullptr},
      {RenderDescriptorRangeType::TEXTURE, 4, 1, nullptr},
      {RenderDescriptorRangeType::SAMPLER, 2, 5, nullptr},
  };
  RenderDescriptorSetDesc desc;
  desc.descriptorRanges = ranges;
  desc.descriptorRangesCount = 3;
  VulkanDescriptorIndexMap map;
  // Ranges of 1, 4 and 2 descriptors give 7 flat indices. Each index maps to its range's position
  // and to an element, which is the index minus its range's base. For example, flat index 4 is
  // element 3 of range 1.
  map.build(desc);
  ASSERT_EQ(map.indexBases.size(), 7u);
  const uint32_t positions[] = {0, 1, 1, 1, 1, 2, 2};
  const uint32_t elements[] = {0, 0, 1, 2, 3, 0, 1};
  for (uint32_t i = 0; i < 7; i++)
  {
    EXPECT_EQ(map.bindingPositions[i], positions[i]) << "index " << i;
    EXPECT_EQ(i - map.indexBases[i], elements[i]) << "index " << i;
  }
  EXPECT_EQ(VulkanDescriptorSet::WritableDescriptorCount(desc), 7u);

  // A boundless last range holds only its variable count (at least 1), not the range's declared count.
  RenderDescriptorRange boundless = {RenderDescriptorRangeType::TEXTURE, 8192, 0, nullptr};
  RenderDescriptorSetDesc boundlessDesc;
  boundlessDesc.descriptorRanges = &boundless;
  boundlessDesc.descriptorRangesCount = 1;
  boundlessDesc.lastRangeIsBoundless = true;
  boundlessDesc.boundlessRangeSize = 8192;
  EXPECT_EQ(VulkanDescriptorSet::WritableDescriptorCount(boundlessDesc), 8192u);
  // A boundless size of 0 still yields one writable descriptor.
  boundlessDesc.boundlessRangeSize = 0;
  EXPECT_EQ(VulkanDescriptorSet::WritableDescriptorCount(boundlessDesc), 1u);
  boundlessDesc.boundlessRangeSize = 100;
  EXPECT_EQ(VulkanDescriptorSet::WritableDescriptorCount(boundlessDesc), 100u);
}

TEST(VulkanViewTypeTest, ByDimensionAndLayerCount)
{
  // A layer count above one selects the array view type, and for cubes above six: 6 gives a cube
  // and 12 a cube array.
  EXPECT_EQ(VulkanImageViewType(RenderTextureViewDimension::TEXTURE_1D, 1), VK_IMAGE_VIEW_TYPE_1D);
  EXPECT_EQ(VulkanImageViewType(RenderTextureViewDimension::TEXTURE_1D, 2), VK_IMAGE_VIEW_TYPE_1D_ARRAY);
  EXPECT_EQ(VulkanImageViewType(RenderTextureViewDimension::TEXTURE_2D, 1), VK_IMAGE_VIEW_TYPE_2D);
  EXPECT_EQ(VulkanImageViewType(RenderTextureViewDimension::TEXTURE_2D, 3), VK_IMAGE_VIEW_TYPE_2D_ARRAY);
  EXPECT_EQ(VulkanImageViewType(RenderTextureViewDimension::TEXTURE_CUBE, 6), VK_IMAGE_VIEW_TYPE_CUBE);
  EXPECT_EQ(VulkanImageViewType(RenderTextureViewDimension::TEXTURE_CUBE, 12), VK_IMAGE_VIEW_TYPE_CUBE_ARRAY);
  // A swizzle value outside the enum falls back to identity.
  EXPECT_EQ(toVkComponentSwizzle(static_cast<RenderSwizzle>(9)), VK_COMPONENT_SWIZZLE_IDENTITY);
  EXPECT_EQ(toVkComponentSwizzle(RenderSwizzle::A), VK_COMPONENT_SWIZZLE_A);
}

} // namespace
} // namespace easel
