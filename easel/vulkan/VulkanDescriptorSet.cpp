/*
 * Builds Vulkan descriptor set layouts, descriptor sets, pipeline layouts and shader modules from
 * the engine's descriptions, and writes single descriptors into a set. A description's ranges
 * become bindings in the same order. VulkanDescriptorIndexMap then turns the flat descriptor index
 * that callers use into a binding and an array element. Each VulkanDescriptorSet owns a one-set
 * pool and its own copy of the layout. A boundless last range sets the update-after-bind and
 * variable-count flags on the layout, the pool and the allocation together. Every writer goes
 * through prepareWrite, which refuses indices the set does not hold, and each failed Vulkan call
 * leaves a null handle and prints one error line.
 */
#include "easel/vulkan/VulkanDescriptorSet.h"

#include "easel/vulkan/VulkanDevice.h"
#include "easel/vulkan/VulkanResources.h"

namespace easel
{
namespace
{

// Per-thread scratch arrays reused by the builders below. Each use clears them first and keeps
// their storage, so calls on different threads never share one.
thread_local std::vector<VkSampler> t_immutableSamplers;
thread_local std::vector<VkDescriptorBindingFlags> t_bindingFlags;
thread_local std::vector<VkDescriptorSetLayout> t_setLayouts;
// A map, so ranges of the same Vulkan descriptor type merge into one pool size. For example, two
// sampled-image ranges of 4 and 2 become one entry of 6.
thread_local std::map<VkDescriptorType, VkDescriptorPoolSize> t_typeCounts;
thread_local std::vector<VkDescriptorPoolSize> t_poolSizes;

// Given to the last binding only, and only when the description makes its last range boundless.
// The layout and the pool must then also carry their update-after-bind flags, which the code below
// sets from the same condition.
constexpr VkDescriptorBindingFlags s_boundlessBindingFlags = VK_DESCRIPTOR_BINDING_UPDATE_AFTER_BIND_BIT |
                                                             VK_DESCRIPTOR_BINDING_PARTIALLY_BOUND_BIT |
                                                             VK_DESCRIPTOR_BINDING_VARIABLE_DESCRIPTOR_COUNT_BIT;

// The number of descriptors allocated for a boundless last range. A size of zero falls back to
// one.
uint32_t variableDescriptorCount(const RenderDescriptorSetDesc& desc)
{
  return desc.boundlessRangeSize > 0 ? desc.boundlessRangeSize : 1;
}

} // namespace

// Walks the ranges in order, so range r is binding position r. For example, counts 3 and 2 give
// indexBases 0,0,0,3,3 and bindingPositions 0,0,0,1,1, so flat index 4 is element 1 of the second
// range's binding.
void VulkanDescriptorIndexMap::build(const RenderDescriptorSetDesc& desc)
{
  indexBases.clear();
  bindingPositions.clear();
  for (uint32_t r = 0; r < desc.descriptorRangesCount; r++)
  {
    const uint32_t base = static_cast<uint32_t>(indexBases.size());
    for (uint32_t i = 0; i < desc.descriptorRanges[r].count; i++)
    {
      indexBases.push_back(base);
      bindingPositions.push_back(r);
    }
  }
}

VulkanDescriptorSetLayout::VulkanDescriptorSetLayout(VulkanDevice* device, const RenderDescriptorSetDesc& desc)
    : device(device)
{
  // The first pass gathers every immutable sampler before any pointer into the array is taken, so
  // no later push_back can move storage that a binding already points at.
  std::vector<VkSampler>& samplers = ResetScratch(t_immutableSamplers);
  for (uint32_t r = 0; r < desc.descriptorRangesCount; r++)
  {
    const RenderDescriptorRange& range = desc.descriptorRanges[r];
    if (range.immutableSampler != nullptr)
    {
      for (uint32_t i = 0; i < range.count; i++)
      {
        samplers.push_back(static_cast<const VulkanSampler*>(range.immutableSampler[i])->vk);
      }
    }
  }

  // The second pass makes one binding per range, in range order. samplerCursor walks the gathered
  // samplers so that each range with immutable samplers points at its own run of count entries.
  size_t samplerCursor = 0;
  setBindings.reserve(desc.descriptorRangesCount);
  for (uint32_t r = 0; r < desc.descriptorRangesCount; r++)
  {
    const RenderDescriptorRange& range = desc.descriptorRanges[r];
    VkDescriptorSetLayoutBinding binding = {};
    binding.binding = range.binding;
    binding.descriptorType = toVkDescriptorType(range.type);
    binding.descriptorCount = range.count;
    // Input attachments exist only in the pixel stage.
    binding.stageFlags = binding.descriptorType == VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT ? VK_SHADER_STAGE_FRAGMENT_BIT
                                                                                       : VK_SHADER_STAGE_ALL;
    if (range.immutableSampler != nullptr)
    {
      binding.pImmutableSamplers = samplers.data() + samplerCursor;
      samplerCursor += range.count;
    }
    setBindings.push_back(binding);
  }
  indexMap.build(desc);

  VkDescriptorSetLayoutCreateInfo info = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  info.bindingCount = static_cast<uint32_t>(setBindings.size());
  info.pBindings = setBindings.empty() ? nullptr : setBindings.data();
  VkDescriptorSetLayoutBindingFlagsCreateInfo flagsInfo = {
      VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO};
  // Only the last binding gets flags; the earlier ones stay 0, and the flag array has one entry
  // per binding, as Vulkan requires.
  if (desc.lastRangeIsBoundless && desc.descriptorRangesCount > 0)
  {
    std::vector<VkDescriptorBindingFlags>& flags = ResetScratch(t_bindingFlags);
    flags.resize(desc.descriptorRangesCount, 0);
    flags.back() = s_boundlessBindingFlags;
    flagsInfo.bindingCount = static_cast<uint32_t>(flags.size());
    flagsInfo.pBindingFlags = flags.data();
    info.pNext = &flagsInfo;
    info.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_UPDATE_AFTER_BIND_POOL_BIT;
  }
  // On failure vk stays null but the object still exists, so users of the layout see the null
  // handle.
  const VkResult result = vkCreateDescriptorSetLayout(device->device, &info, nullptr, &vk);
  if (result != VK_SUCCESS)
  {
    vk = VK_NULL_HANDLE;
    PrintVulkanFailure("vkCreateDescriptorSetLayout", result);
  }
}

VulkanDescriptorSetLayout::~VulkanDescriptorSetLayout()
{
  if (vk != VK_NULL_HANDLE)
  {
    vkDestroyDescriptorSetLayout(device->device, vk, nullptr);
  }
}

// Counts the indices callers may write, where a boundless last range is limited to the allocated
// variable count. For example, ranges of 4 and a boundless 1000 with boundlessRangeSize 256 give 4
// + 256 = 260; with a size of 0 they give 4 + 1 = 5.
uint32_t VulkanDescriptorSet::WritableDescriptorCount(const RenderDescriptorSetDesc& desc)
{
  uint32_t count = 0;
  for (uint32_t r = 0; r < desc.descriptorRangesCount; r++)
  {
    const bool boundless = desc.lastRangeIsBoundless && r + 1 == desc.descriptorRangesCount;
    const uint32_t rangeCount = desc.descriptorRanges[r].count;
    count += boundless ? std::min(rangeCount, variableDescriptorCount(desc)) : rangeCount;
  }
  return count;
}

VulkanDescriptorSet::VulkanDescriptorSet(VulkanDevice* device, const RenderDescriptorSetDesc& desc) : device(device)
{
  std::map<VkDescriptorType, VkDescriptorPoolSize>& typeCounts = t_typeCounts;
  typeCounts.clear();
  const uint32_t variableCount = variableDescriptorCount(desc);
  for (uint32_t r = 0; r < desc.descriptorRangesCount; r++)
  {
    const RenderDescriptorRange& range = desc.descriptorRanges[r];
    const bool boundless = desc.lastRangeIsBoundless && r + 1 == desc.descriptorRangesCount;
    const VkDescriptorType type = toVkDescriptorType(range.type);
    VkDescriptorPoolSize& size = typeCounts[type];
    size.type = type;
    // A boundless last range sizes the pool by the variable count, not by its declared count,
    // which matches what the allocation below asks for.
    size.descriptorCount += boundless ? variableCount : range.count;
  }

  // The set builds its own layout from the same description, so its bindings and index map agree
  // with the pool sizes counted above.
  setLayout = std::make_unique<VulkanDescriptorSetLayout>(device, desc);
  descriptorPool = createDescriptorPool(device, typeCounts, desc.lastRangeIsBoundless);
  // Without a pool the set stays unallocated, with vk null and writableCount 0, so every later
  // write is refused.
  if (descriptorPool == VK_NULL_HANDLE)
  {
    return;
  }

  VkDescriptorSetAllocateInfo info = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  info.descriptorPool = descriptorPool;
  info.descriptorSetCount = 1;
  info.pSetLayouts = &setLayout->vk;
  VkDescriptorSetVariableDescriptorCountAllocateInfo countInfo = {
      VK_STRUCTURE_TYPE_DESCRIPTOR_SET_VARIABLE_DESCRIPTOR_COUNT_ALLOCATE_INFO};
  // The variable count is attached only for a boundless layout. It points at the local
  // variableCount, which lives until the allocation call returns.
  if (desc.lastRangeIsBoundless)
  {
    countInfo.descriptorSetCount = 1;
    countInfo.pDescriptorCounts = &variableCount;
    info.pNext = &countInfo;
  }
  const VkResult result = vkAllocateDescriptorSets(device->device, &info, &vk);
  if (result != VK_SUCCESS)
  {
    vk = VK_NULL_HANDLE;
    PrintVulkanFailure("vkAllocateDescriptorSets", result);
    return;
  }
  // Set only after a successful allocation, so a failed set accepts no writes.
  writableCount = WritableDescriptorCount(desc);
}

// Destroying the pool frees the set allocated from it. The layout goes afterwards, with setLayout.
VulkanDescriptorSet::~VulkanDescriptorSet()
{
  if (descriptorPool != VK_NULL_HANDLE)
  {
    vkDestroyDescriptorPool(device->device, descriptorPool, nullptr);
  }
}

// Makes one pool per set (maxSets 1), sized exactly from the merged type counts. Its
// update-after-bind flag follows the same condition as the layout's flag.
VkDescriptorPool VulkanDescriptorSet::createDescriptorPool(
    VulkanDevice* device, const std::map<VkDescriptorType, VkDescriptorPoolSize>& typeCounts, bool lastRangeIsBoundless)
{
  std::vector<VkDescriptorPoolSize>& sizes = ResetScratch(t_poolSizes);
  for (const auto& [type, size] : typeCounts)
  {
    sizes.push_back(size);
  }
  VkDescriptorPoolCreateInfo info = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  info.flags = lastRangeIsBoundless ? VK_DESCRIPTOR_POOL_CREATE_UPDATE_AFTER_BIND_BIT : 0;
  info.maxSets = 1;
  info.poolSizeCount = static_cast<uint32_t>(sizes.size());
  info.pPoolSizes = sizes.empty() ? nullptr : sizes.data();
  VkDescriptorPool pool = VK_NULL_HANDLE;
  const VkResult result = vkCreateDescriptorPool(device->device, &info, nullptr, &pool);
  if (result != VK_SUCCESS)
  {
    PrintVulkanFailure("vkCreateDescriptorPool", result);
    return VK_NULL_HANDLE;
  }
  return pool;
}

bool VulkanDescriptorSet::prepareWrite(uint32_t descriptorIndex, VkWriteDescriptorSet& write) const
{
  // A set without storage, or an index past what the set holds, would write into memory that is not this set's.
  if (vk == VK_NULL_HANDLE || descriptorIndex >= writableCount)
  {
    return false;
  }
  // Bindings sit in range order, so the range position indexes setBindings directly.
  const uint32_t position = setLayout->indexMap.bindingPositions[descriptorIndex];
  const VkDescriptorSetLayoutBinding& binding = setLayout->setBindings[position];
  // Any binding built with immutable samplers is refused here, whatever its descriptor type.
  if (binding.pImmutableSamplers != nullptr)
  {
    return false;
  }
  write = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  write.dstSet = vk;
  write.dstBinding = binding.binding;
  // The element within the binding is the flat index minus the first flat index of its range.
  write.dstArrayElement = descriptorIndex - setLayout->indexMap.indexBases[descriptorIndex];
  write.descriptorCount = 1;
  write.descriptorType = binding.descriptorType;
  return true;
}

void VulkanDescriptorSet::setBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize,
                                    const RenderBufferStructuredView* bufferStructuredView,
                                    const RenderBufferFormattedView* bufferFormattedView)
{
  VkWriteDescriptorSet write;
  if (buffer == nullptr || !prepareWrite(descriptorIndex, write))
  {
    return;
  }
  const auto* vulkanBuffer = static_cast<const VulkanBuffer*>(buffer);
  VkDescriptorBufferInfo bufferInfo = {};
  bufferInfo.buffer = vulkanBuffer->vk;
  // A structured view moves the start by stride times first element; for example, stride 16 and
  // firstElement 10 give offset 160. The view is ignored when a formatted view is also given.
  if (bufferStructuredView != nullptr && bufferFormattedView == nullptr)
  {
    bufferInfo.offset = uint64_t(bufferStructuredView->structureByteStride) * bufferStructuredView->firstElement;
  }
  // A bufferSize of 0 means the buffer's whole described size.
  bufferInfo.range = bufferSize > 0 ? bufferSize : vulkanBuffer->desc.size;
  VkBufferView texelView = VK_NULL_HANDLE;
  // A formatted view makes this a texel-buffer write, which takes pTexelBufferView instead of
  // pBufferInfo.
  if (bufferFormattedView != nullptr)
  {
    texelView = static_cast<const VulkanBufferFormattedView*>(bufferFormattedView)->vk;
    write.pTexelBufferView = &texelView;
  }
  else
  {
    write.pBufferInfo = &bufferInfo;
  }
  // The write points at the locals bufferInfo and texelView, so the update has to happen while
  // they are still in scope.
  vkUpdateDescriptorSets(device->device, 1, &write, 0, nullptr);
}

void VulkanDescriptorSet::setTexture(uint32_t descriptorIndex, const RenderTexture* texture,
                                     RenderTextureLayout textureLayout, const RenderTextureView* textureView)
{
  VkWriteDescriptorSet write;
  if (texture == nullptr || !prepareWrite(descriptorIndex, write))
  {
    return;
  }
  VkDescriptorImageInfo imageInfo = {};
  // Without an explicit view, the texture's own default image view is bound.
  imageInfo.imageView = textureView != nullptr ? static_cast<const VulkanTextureView*>(textureView)->vk
                                               : static_cast<const VulkanTexture*>(texture)->imageView;
  imageInfo.imageLayout = toVkImageLayout(textureLayout);
  write.pImageInfo = &imageInfo;
  vkUpdateDescriptorSets(device->device, 1, &write, 0, nullptr);
}

void VulkanDescriptorSet::setSampler(uint32_t descriptorIndex, const RenderSampler* sampler)
{
  VkWriteDescriptorSet write;
  if (sampler == nullptr || !prepareWrite(descriptorIndex, write))
  {
    return;
  }
  VkDescriptorImageInfo imageInfo = {};
  imageInfo.sampler = static_cast<const VulkanSampler*>(sampler)->vk;
  // A sampler-only write carries no image, so this layout value is not used.
  imageInfo.imageLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  write.pImageInfo = &imageInfo;
  vkUpdateDescriptorSets(device->device, 1, &write, 0, nullptr);
}

void VulkanDescriptorSet::setAccelerationStructure(uint32_t descriptorIndex,
                                                   const RenderAccelerationStructure* accelerationStructure)
{
  VkWriteDescriptorSet write;
  if (accelerationStructure == nullptr || !prepareWrite(descriptorIndex, write))
  {
    return;
  }
  VkWriteDescriptorSetAccelerationStructureKHR structureInfo = {
      VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_ACCELERATION_STRUCTURE_KHR};
  structureInfo.accelerationStructureCount = 1;
  // The handle travels in the pNext record. The descriptorCount of 1 set by prepareWrite matches
  // its count of one.
  structureInfo.pAccelerationStructures = &static_cast<const VulkanAccelerationStructure*>(accelerationStructure)->vk;
  write.pNext = &structureInfo;
  vkUpdateDescriptorSets(device->device, 1, &write, 0, nullptr);
}

void VulkanDescriptorSet::setEmpty(uint32_t descriptorIndex)
{
  VkWriteDescriptorSet write;
  // Null writes need the robustness null-descriptor feature; without it the call does nothing.
  if (!device->nullDescriptorSupported || !prepareWrite(descriptorIndex, write))
  {
    return;
  }
  const VkDescriptorImageInfo imageInfo = {VK_NULL_HANDLE, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_GENERAL};
  const VkDescriptorBufferInfo bufferInfo = {VK_NULL_HANDLE, 0, VK_WHOLE_SIZE};
  const VkBufferView texelView = VK_NULL_HANDLE;
  switch (write.descriptorType)
  {
  case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE:
  case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE:
    write.pImageInfo = &imageInfo;
    break;
  case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER:
  case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER:
    write.pBufferInfo = &bufferInfo;
    break;
  case VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER:
  case VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER:
    write.pTexelBufferView = &texelView;
    break;
  // Other types, such as samplers, input attachments and acceleration structures, are left as they
  // are.
  default:
    return;
  }
  vkUpdateDescriptorSets(device->device, 1, &write, 0, nullptr);
}

// Builds its own set layouts, one per set description, in set-index order. The pipeline layout
// refers to their handles, which stay alive as long as this object does.
VulkanPipelineLayout::VulkanPipelineLayout(VulkanDevice* device, const RenderPipelineLayoutDesc& desc) : device(device)
{
  for (uint32_t i = 0; i < desc.pushConstantRangesCount; i++)
  {
    const RenderPushConstantRange& range = desc.pushConstantRanges[i];
    pushConstantRanges.push_back({toVkShaderStageFlags(range.stageFlags), range.offset, range.size});
  }
  for (uint32_t i = 0; i < desc.descriptorSetDescsCount; i++)
  {
    descriptorSetLayouts.push_back(std::make_unique<VulkanDescriptorSetLayout>(device, desc.descriptorSetDescs[i]));
  }
  std::vector<VkDescriptorSetLayout>& handles = ResetScratch(t_setLayouts);
  for (const auto& layout : descriptorSetLayouts)
  {
    handles.push_back(layout->vk);
  }
  VkPipelineLayoutCreateInfo info = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  info.setLayoutCount = static_cast<uint32_t>(handles.size());
  info.pSetLayouts = handles.empty() ? nullptr : handles.data();
  info.pushConstantRangeCount = static_cast<uint32_t>(pushConstantRanges.size());
  info.pPushConstantRanges = pushConstantRanges.empty() ? nullptr : pushConstantRanges.data();
  const VkResult result = vkCreatePipelineLayout(device->device, &info, nullptr, &vk);
  if (result != VK_SUCCESS)
  {
    vk = VK_NULL_HANDLE;
    PrintVulkanFailure("vkCreatePipelineLayout", result);
  }
}

VulkanPipelineLayout::~VulkanPipelineLayout()
{
  if (vk != VK_NULL_HANDLE)
  {
    vkDestroyPipelineLayout(device->device, vk, nullptr);
  }
  // The set layouts are released after the pipeline layout that was created from them.
  descriptorSetLayouts.clear();
}

// A null entry point name becomes an empty string. size is the code size in bytes, which is what
// Vulkan's codeSize expects.
VulkanShader::VulkanShader(VulkanDevice* device, const void* data, uint64_t size, const char* entryPointName,
                           RenderShaderFormat format)
    : entryPointName(entryPointName != nullptr ? entryPointName : ""), device(device), format(format)
{
  VkShaderModuleCreateInfo info = {VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  info.codeSize = size;
  info.pCode = static_cast<const uint32_t*>(data);
  const VkResult result = vkCreateShaderModule(device->device, &info, nullptr, &vk);
  if (result != VK_SUCCESS)
  {
    vk = VK_NULL_HANDLE;
    PrintVulkanFailure("vkCreateShaderModule", result);
  }
}

VulkanShader::~VulkanShader()
{
  if (vk != VK_NULL_HANDLE)
  {
    vkDestroyShaderModule(device->device, vk, nullptr);
  }
}

void VulkanShader::setName(const char*) {}

} // namespace easel
