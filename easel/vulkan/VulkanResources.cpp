/*
 * Implements the Vulkan objects behind the renderer's resource interfaces: buffers and formatted
 * buffer views, textures and texture views, samplers, memory pools, timestamp query pools and
 * acceleration structures. Buffers and textures create the Vulkan object, query its memory
 * requirements, take memory from the device allocator (through a pool when one is given) and bind
 * it. If any of those steps fails, the constructor logs, destroys what it made and leaves the
 * handle null. The other types create one handle in the constructor and destroy it in the
 * destructor only if it is non-null. Views copy the device pointer from their parent and use it
 * when destroyed, so the device must outlive them.
 */
#include "easel/vulkan/VulkanResources.h"

#include "easel/RenderCommon.h"
#include "easel/vulkan/VulkanDevice.h"

#include <algorithm>

namespace easel
{
namespace
{

// Picks the default view type from the texture's own dimension and array size. The CUBE flag is
// not consulted, so a 2D cube texture with 6 layers gets a 2D_ARRAY view.
VkImageViewType textureViewType(const RenderTextureDesc& desc)
{
  switch (desc.dimension)
  {
  case RenderTextureDimension::TEXTURE_1D:
    return desc.arraySize > 1 ? VK_IMAGE_VIEW_TYPE_1D_ARRAY : VK_IMAGE_VIEW_TYPE_1D;
  case RenderTextureDimension::TEXTURE_3D:
    return VK_IMAGE_VIEW_TYPE_3D;
  default:
    return desc.arraySize > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
  }
}

VkFilter toVkFilter(RenderFilter filter)
{
  switch (filter)
  {
  case RenderFilter::NEAREST:
    return VK_FILTER_NEAREST;
  case RenderFilter::LINEAR:
    return VK_FILTER_LINEAR;
  // NEAREST and LINEAR are the only inputs with a real filter; any other value yields the MAX_ENUM
  // sentinel, which the sampler passes on unchanged.
  default:
    return VK_FILTER_MAX_ENUM;
  }
}

VkSamplerMipmapMode toVkMipmapMode(RenderMipmapMode mode)
{
  switch (mode)
  {
  case RenderMipmapMode::NEAREST:
    return VK_SAMPLER_MIPMAP_MODE_NEAREST;
  case RenderMipmapMode::LINEAR:
    return VK_SAMPLER_MIPMAP_MODE_LINEAR;
  default:
    return VK_SAMPLER_MIPMAP_MODE_MAX_ENUM;
  }
}

VkSamplerAddressMode toVkAddressMode(RenderTextureAddressMode mode)
{
  // Assumes the renderer enum is offset by one from VkSamplerAddressMode. Value 1 becomes 0
  // (REPEAT) and value 5 becomes 4 (MIRROR_CLAMP_TO_EDGE); 0 and anything above 5 give MAX_ENUM.
  const uint32_t value = static_cast<uint32_t>(mode);
  return value >= 1 && value <= 5 ? static_cast<VkSamplerAddressMode>(value - 1) : VK_SAMPLER_ADDRESS_MODE_MAX_ENUM;
}

VkBorderColor toVkBorderColor(RenderBorderColor color)
{
  switch (color)
  {
  case RenderBorderColor::TRANSPARENT_BLACK:
    return VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  case RenderBorderColor::OPAQUE_BLACK:
    return VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
  case RenderBorderColor::OPAQUE_WHITE:
    return VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
  default:
    return VK_BORDER_COLOR_MAX_ENUM;
  }
}

} // namespace

// Translates buffer flags and heap type into usage bits. For example, CONSTANT on a DEFAULT heap
// with bufferDeviceAddress true yields UNIFORM_BUFFER, SHADER_DEVICE_ADDRESS, TRANSFER_SRC and
// TRANSFER_DST.
VkBufferUsageFlags VulkanBufferUsage(const RenderBufferDesc& desc, bool bufferDeviceAddress)
{
  VkBufferUsageFlags usage = 0;
  const uint32_t flags = desc.flags;
  if (flags & RenderBufferFlag::VERTEX)
    usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
  if (flags & RenderBufferFlag::INDEX)
    usage |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
  if (flags & RenderBufferFlag::STORAGE)
  {
    usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    // STORAGE together with FORMATTED adds the storage texel bit here and the uniform texel bit
    // below, so such a buffer gets both.
    if (flags & RenderBufferFlag::FORMATTED)
      usage |= VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT;
  }
  if (flags & RenderBufferFlag::CONSTANT)
    usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
  if (flags & RenderBufferFlag::FORMATTED)
    usage |= VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT;
  if (flags & RenderBufferFlag::ACCELERATION_STRUCTURE)
    usage |= VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_STORAGE_BIT_KHR;
  if (flags & RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT)
    usage |= VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR;
  // Scratch space is written by acceleration-structure builds, so it takes plain storage usage;
  // builds reach it by device address, which is added below.
  if (flags & RenderBufferFlag::ACCELERATION_STRUCTURE_SCRATCH)
    usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  if (flags & RenderBufferFlag::SHADER_BINDING_TABLE)
    usage |= VK_BUFFER_USAGE_SHADER_BINDING_TABLE_BIT_KHR;
  const uint32_t addressed = RenderBufferFlag::CONSTANT | RenderBufferFlag::ACCELERATION_STRUCTURE |
                             RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT |
                             RenderBufferFlag::ACCELERATION_STRUCTURE_SCRATCH | RenderBufferFlag::SHADER_BINDING_TABLE;
  // The address bit needs both one of these flags and the device capability. A buffer flagged only
  // VERTEX, INDEX, STORAGE or FORMATTED never gets it.
  if ((flags & addressed) && bufferDeviceAddress)
    usage |= VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
  // DEFAULT and GPU_UPLOAD buffers can be both copy source and destination, UPLOAD only a source,
  // and READBACK only a destination. Any other heap type gets no transfer bits.
  switch (desc.heapType)
  {
  case RenderHeapType::DEFAULT:
  case RenderHeapType::GPU_UPLOAD:
    usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    break;
  case RenderHeapType::UPLOAD:
    usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    break;
  case RenderHeapType::READBACK:
    usage |= VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    break;
  default:
    break;
  }
  return usage;
}

VulkanBuffer::VulkanBuffer(VulkanDevice* device, VulkanPool* pool, const RenderBufferDesc& desc)
    : device(device), pool(pool), desc(desc)
{
  VkBufferCreateInfo info = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  info.size = desc.size;
  info.usage = VulkanBufferUsage(desc, device->capabilities.bufferDeviceAddress);
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  VkResult result = vkCreateBuffer(device->device, &info, nullptr, &vk);
  if (result == VK_SUCCESS)
  {
    VkMemoryRequirements requirements;
    vkGetBufferMemoryRequirements(device->device, vk, &requirements);
    // Shader binding table records are located from group base addresses, so the memory alignment
    // is raised to shaderGroupBaseAlignment. For example, a requirement of 16 with a base
    // alignment of 64 becomes 64; a zero property leaves the requirement as it was.
    if ((desc.flags & RenderBufferFlag::SHADER_BINDING_TABLE) &&
        device->rtPipelineProperties.shaderGroupBaseAlignment != 0)
    {
      requirements.alignment =
          std::max<uint64_t>(requirements.alignment, device->rtPipelineProperties.shaderGroupBaseAlignment);
    }
    // A null pool is passed through when the buffer is not pool-backed, or when the pool never
    // obtained its memory pool.
    result = device->allocator->allocate(requirements, desc.heapType, desc.committed,
                                         pool != nullptr ? pool->vk.get() : nullptr, allocation);
    if (result == VK_SUCCESS)
    {
      result = vkBindBufferMemory(device->device, vk, allocation.memory, allocation.offset);
    }
  }
  // Any of the create, allocate or bind steps can lead here. Resetting vk makes the destructor
  // skip cleanup, so a failed buffer is left with a null handle that callers must check.
  if (result != VK_SUCCESS)
  {
    PrintVulkanFailure("vmaCreateBuffer", result);
    if (vk != VK_NULL_HANDLE)
    {
      vkDestroyBuffer(device->device, vk, nullptr);
      vk = VK_NULL_HANDLE;
    }
    device->allocator->free(allocation);
  }
}

// Memory is freed only together with a live handle; the constructor already released it on its own
// failure path.
VulkanBuffer::~VulkanBuffer()
{
  if (vk != VK_NULL_HANDLE)
  {
    vkDestroyBuffer(device->device, vk, nullptr);
    device->allocator->free(allocation);
  }
}

// The flags and range are ignored. The call returns the allocation's persistent mapping, or logs
// and returns null when the allocation has no mapping.
void* VulkanBuffer::map(uint32_t, const RenderRange*)
{
  if (allocation.mapped == nullptr)
  {
    PrintVulkanFailure("vmaMapMemory", VK_ERROR_MEMORY_MAP_FAILED);
    return nullptr;
  }
  return allocation.mapped;
}

void VulkanBuffer::unmap(uint32_t, const RenderRange*)
{
  // Host-visible blocks stay mapped for their lifetime and are coherent.
}

std::unique_ptr<RenderBufferFormattedView> VulkanBuffer::createBufferFormattedView(RenderFormat format)
{
  return std::make_unique<VulkanBufferFormattedView>(this, format);
}

void VulkanBuffer::setName(const char*) {}

// Valid only for buffers created with SHADER_DEVICE_ADDRESS usage, which VulkanBufferUsage adds
// only for the addressed flags on devices with bufferDeviceAddress.
uint64_t VulkanBuffer::getDeviceAddress() const
{
  VkBufferDeviceAddressInfo info = {VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO};
  info.buffer = vk;
  return vkGetBufferDeviceAddress(device->device, &info);
}

// The view always spans the whole buffer from offset 0. Vulkan requires the buffer to carry a
// texel usage bit, which VulkanBufferUsage sets only for FORMATTED.
VulkanBufferFormattedView::VulkanBufferFormattedView(VulkanBuffer* buffer, RenderFormat format)
    : buffer(buffer), device(buffer->device)
{
  VkBufferViewCreateInfo info = {VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO};
  info.buffer = buffer->vk;
  info.format = toVkFormat(format);
  info.offset = 0;
  info.range = buffer->desc.size;
  const VkResult result = vkCreateBufferView(buffer->device->device, &info, nullptr, &vk);
  if (result != VK_SUCCESS)
  {
    vk = VK_NULL_HANDLE;
    PrintVulkanFailure("vkCreateBufferView", result);
  }
}

VulkanBufferFormattedView::~VulkanBufferFormattedView()
{
  if (vk != VK_NULL_HANDLE)
  {
    vkDestroyBufferView(device->device, vk, nullptr);
  }
}

VulkanTexture::VulkanTexture(VulkanDevice* device, VulkanPool* pool, const RenderTextureDesc& desc)
    : device(device), pool(pool), ownership(true), desc(desc)
{
  // The stored copy drops the optimizedClearValue pointer. Below, desc names the parameter, which
  // shadows the member; createImageView later reads the member.
  this->desc.optimizedClearValue = nullptr;
  VkImageCreateInfo info = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  if (desc.flags & RenderTextureFlag::CUBE)
    info.flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
  // Sample-location compatibility applies only to depth targets.
  if ((desc.flags & RenderTextureFlag::DEPTH_TARGET) && desc.multisampling.sampleLocationsEnabled)
    info.flags |= VK_IMAGE_CREATE_SAMPLE_LOCATIONS_COMPATIBLE_DEPTH_BIT_EXT;
  switch (desc.dimension)
  {
  case RenderTextureDimension::TEXTURE_1D:
    info.imageType = VK_IMAGE_TYPE_1D;
    break;
  case RenderTextureDimension::TEXTURE_3D:
    info.imageType = VK_IMAGE_TYPE_3D;
    break;
  default:
    info.imageType = VK_IMAGE_TYPE_2D;
    break;
  }
  info.format = toVkFormat(desc.format);
  info.extent = {desc.width, desc.height, desc.depth};
  info.mipLevels = desc.mipLevels;
  info.arrayLayers = desc.arraySize;
  // The count is cast straight to a flag bit, so it must be a power of two such as 1, 4 or 8,
  // whose numeric value equals the Vulkan bit.
  info.samples = static_cast<VkSampleCountFlagBits>(desc.multisampling.sampleCount);
  info.tiling =
      desc.textureArrangement == RenderTextureArrangement::ROW_MAJOR ? VK_IMAGE_TILING_LINEAR : VK_IMAGE_TILING_OPTIMAL;
  // Every texture made by this constructor can be copied and sampled, whatever its flags.
  info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  if (desc.flags & RenderTextureFlag::RENDER_TARGET)
    info.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  // Any render target may be colour attachment 0 of a framebuffer that reads it.
  if ((desc.flags & RenderTextureFlag::RENDER_TARGET) && device->capabilities.colorAttachmentRead)
    info.usage |= VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT;
  if (desc.flags & RenderTextureFlag::DEPTH_TARGET)
    info.usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
  if (desc.flags & RenderTextureFlag::STORAGE)
    info.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkResult result = vkCreateImage(device->device, &info, nullptr, &vk);
  if (result == VK_SUCCESS)
  {
    VkMemoryRequirements requirements;
    vkGetImageMemoryRequirements(device->device, vk, &requirements);
    // Texture memory always comes from the DEFAULT heap type, even inside a pool created with
    // another heapType.
    result = device->allocator->allocate(requirements, RenderHeapType::DEFAULT, desc.committed,
                                         pool != nullptr ? pool->vk.get() : nullptr, allocation);
    if (result == VK_SUCCESS)
    {
      result = vkBindImageMemory(device->device, vk, allocation.memory, allocation.offset);
    }
  }
  // Returns before createImageView, so a texture that fails here gets no default view.
  if (result != VK_SUCCESS)
  {
    PrintVulkanFailure("vmaCreateImage", result);
    if (vk != VK_NULL_HANDLE)
    {
      vkDestroyImage(device->device, vk, nullptr);
      vk = VK_NULL_HANDLE;
    }
    device->allocator->free(allocation);
    return;
  }
  // Builds the default view over every mip and layer, in the image's own format.
  createImageView(info.format);
}

// Wraps an image this object does not own. With ownership false, the destructor neither destroys
// the image nor frees memory, and no default view is created.
VulkanTexture::VulkanTexture(VulkanDevice* device, VkImage image) : vk(image), device(device), ownership(false) {}

VulkanTexture::~VulkanTexture()
{
  if (imageView != VK_NULL_HANDLE)
  {
    vkDestroyImageView(device->device, imageView, nullptr);
  }
  if (ownership && vk != VK_NULL_HANDLE)
  {
    vkDestroyImage(device->device, vk, nullptr);
    device->allocator->free(allocation);
  }
}

// Stores the format and the full subresource range in members, then creates a view over them. A
// depth target uses only the depth aspect, so stencil is excluded from this view.
void VulkanTexture::createImageView(VkFormat format)
{
  imageFormat = format;
  imageSubresourceRange.aspectMask =
      (desc.flags & RenderTextureFlag::DEPTH_TARGET) ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
  imageSubresourceRange.baseMipLevel = 0;
  imageSubresourceRange.levelCount = desc.mipLevels;
  imageSubresourceRange.baseArrayLayer = 0;
  imageSubresourceRange.layerCount = desc.arraySize;

  VkImageViewCreateInfo info = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  info.image = vk;
  info.viewType = textureViewType(desc);
  info.format = format;
  info.subresourceRange = imageSubresourceRange;
  const VkResult result = vkCreateImageView(device->device, &info, nullptr, &imageView);
  if (result != VK_SUCCESS)
  {
    imageView = VK_NULL_HANDLE;
    PrintVulkanFailure("vkCreateImageView", result);
  }
}

std::unique_ptr<RenderTextureView> VulkanTexture::createTextureView(const RenderTextureViewDesc& viewDesc)
{
  return std::make_unique<VulkanTextureView>(this, viewDesc);
}

void VulkanTexture::setName(const char*) {}

// One cube uses six layers, so seven or more layers select CUBE_ARRAY. For example, 6 layers give
// CUBE and 12 give CUBE_ARRAY. An unknown dimension gives MAX_ENUM.
VkImageViewType VulkanImageViewType(RenderTextureViewDimension dimension, uint32_t layerCount)
{
  switch (dimension)
  {
  case RenderTextureViewDimension::TEXTURE_1D:
    return layerCount < 2 ? VK_IMAGE_VIEW_TYPE_1D : VK_IMAGE_VIEW_TYPE_1D_ARRAY;
  case RenderTextureViewDimension::TEXTURE_2D:
    return layerCount < 2 ? VK_IMAGE_VIEW_TYPE_2D : VK_IMAGE_VIEW_TYPE_2D_ARRAY;
  case RenderTextureViewDimension::TEXTURE_3D:
    return VK_IMAGE_VIEW_TYPE_3D;
  case RenderTextureViewDimension::TEXTURE_CUBE:
    return layerCount < 7 ? VK_IMAGE_VIEW_TYPE_CUBE : VK_IMAGE_VIEW_TYPE_CUBE_ARRAY;
  default:
    return VK_IMAGE_VIEW_TYPE_MAX_ENUM;
  }
}

VkComponentSwizzle toVkComponentSwizzle(RenderSwizzle swizzle)
{
  // Values 0 to 6 are cast directly, matching VkComponentSwizzle (0 IDENTITY, 1 ZERO, 2 ONE, 3 R
  // through 6 A). Larger values fall back to IDENTITY.
  const uint32_t value = static_cast<uint32_t>(swizzle);
  return value <= 6 ? static_cast<VkComponentSwizzle>(value) : VK_COMPONENT_SWIZZLE_IDENTITY;
}

VulkanTextureView::VulkanTextureView(VulkanTexture* texture, const RenderTextureViewDesc& desc,
                                     VkImageAspectFlags aspect)
    : texture(texture), device(texture->device), desc(desc)
{
  // Resolves the view's mip and layer window against the texture's desc. Its layer count then
  // decides between array and non-array view types.
  const RenderSubresourceRange range = RenderTextureViewRange(texture->desc, desc);
  VkImageViewCreateInfo info = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  info.image = texture->vk;
  info.viewType = VulkanImageViewType(desc.dimension, range.arrayLayerCount);
  // The view's format comes from the view desc, not from the texture, so a view can reinterpret
  // the image's format.
  info.format = toVkFormat(desc.format);
  info.components = {toVkComponentSwizzle(desc.componentMapping.r), toVkComponentSwizzle(desc.componentMapping.g),
                     toVkComponentSwizzle(desc.componentMapping.b), toVkComponentSwizzle(desc.componentMapping.a)};
  // A zero aspect argument falls back to the texture's own aspect().
  info.subresourceRange.aspectMask = aspect != 0 ? aspect : texture->aspect();
  info.subresourceRange.baseMipLevel = range.baseMipLevel;
  info.subresourceRange.levelCount = range.mipLevelCount;
  info.subresourceRange.baseArrayLayer = range.baseArrayLayer;
  info.subresourceRange.layerCount = range.arrayLayerCount;
  const VkResult result = vkCreateImageView(texture->device->device, &info, nullptr, &vk);
  if (result != VK_SUCCESS)
  {
    vk = VK_NULL_HANDLE;
    PrintVulkanFailure("vkCreateImageView", result);
  }
}

VulkanTextureView::~VulkanTextureView()
{
  if (vk != VK_NULL_HANDLE)
  {
    vkDestroyImageView(device->device, vk, nullptr);
  }
}

VulkanSampler::VulkanSampler(VulkanDevice* device, const RenderSamplerDesc& desc) : device(device)
{
  VkSamplerCreateInfo info = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  info.magFilter = toVkFilter(desc.magFilter);
  info.minFilter = toVkFilter(desc.minFilter);
  // The filters, mipmap mode, address modes and border colour all go through the helpers above,
  // which return MAX_ENUM for inputs they do not map.
  info.mipmapMode = toVkMipmapMode(desc.mipmapMode);
  info.addressModeU = toVkAddressMode(desc.addressU);
  info.addressModeV = toVkAddressMode(desc.addressV);
  info.addressModeW = toVkAddressMode(desc.addressW);
  info.mipLodBias = desc.mipLODBias;
  info.anisotropyEnable = desc.anisotropyEnabled;
  info.maxAnisotropy = float(desc.maxAnisotropy);
  info.compareEnable = desc.comparisonEnabled;
  info.compareOp = toVkCompareOp(desc.comparisonFunc);
  info.minLod = desc.minLOD;
  info.maxLod = desc.maxLOD;
  info.borderColor = toVkBorderColor(desc.borderColor);
  info.unnormalizedCoordinates = VK_FALSE;
  const VkResult result = vkCreateSampler(device->device, &info, nullptr, &vk);
  if (result != VK_SUCCESS)
  {
    vk = VK_NULL_HANDLE;
    PrintVulkanFailure("vkCreateSampler", result);
  }
}

VulkanSampler::~VulkanSampler()
{
  if (vk != VK_NULL_HANDLE)
  {
    vkDestroySampler(device->device, vk, nullptr);
  }
}

VulkanPool::VulkanPool(VulkanDevice* device, const RenderPoolDesc& desc) : device(device), heapType(desc.heapType)
{
  // Only READBACK, UPLOAD and DEFAULT get a derived preference; other heap types, such as
  // GPU_UPLOAD, search with a default-constructed one.
  VulkanMemoryPreference preference;
  switch (desc.heapType)
  {
  case RenderHeapType::READBACK:
  case RenderHeapType::UPLOAD:
  case RenderHeapType::DEFAULT:
    preference = VulkanMemoryPreferenceFor(desc.heapType);
    break;
  default:
    break;
  }
  // ~0u allows every memory type. A negative index means no type matched, and the pool is left
  // with an empty vk.
  const int32_t type = FindVulkanMemoryType(device->allocator->memoryProperties(), ~0u, preference);
  if (type < 0)
  {
    PrintVulkanFailure("vmaFindMemoryTypeIndex", VK_ERROR_FEATURE_NOT_PRESENT);
    return;
  }
  auto pool = std::make_unique<VulkanMemoryPool>(device->allocator.get(), static_cast<uint32_t>(type),
                                                 desc.useLinearAlgorithm, desc.minBlockCount, desc.maxBlockCount);
  // If block creation fails, the local pool is destroyed when it leaves scope and vk is never set.
  const VkResult result = pool->createMinimumBlocks();
  if (result != VK_SUCCESS)
  {
    PrintVulkanFailure("vmaCreatePool", result);
    return;
  }
  // Only a fully set-up pool is stored in vk, which buffers and textures read through
  // pool->vk.get().
  vk = std::move(pool);
}

VulkanPool::~VulkanPool() = default;

// Resources created here pass this pool to their constructor. If vk stayed empty, they receive a
// null memory pool.
std::unique_ptr<RenderBuffer> VulkanPool::createBuffer(const RenderBufferDesc& desc)
{
  return std::make_unique<VulkanBuffer>(device, this, desc);
}

std::unique_ptr<RenderTexture> VulkanPool::createTexture(const RenderTextureDesc& desc)
{
  return std::make_unique<VulkanTexture>(device, this, desc);
}

VulkanQueryPool::VulkanQueryPool(VulkanDevice* device, uint32_t queryCount) : device(device)
{
  VkQueryPoolCreateInfo info = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
  info.queryType = VK_QUERY_TYPE_TIMESTAMP;
  info.queryCount = queryCount;
  const VkResult result = vkCreateQueryPool(device->device, &info, nullptr, &vk);
  if (result != VK_SUCCESS)
  {
    vk = VK_NULL_HANDLE;
    PrintVulkanFailure("vkCreateQueryPool", result);
    return;
  }
  // The results vector is sized only on success, so getCount returns 0 and queryResults does
  // nothing after a failed creation.
  results.assign(queryCount, 0);
}

VulkanQueryPool::~VulkanQueryPool()
{
  if (vk != VK_NULL_HANDLE)
  {
    vkDestroyQueryPool(device->device, vk, nullptr);
  }
}

void VulkanQueryPool::queryResults()
{
  if (vk == VK_NULL_HANDLE || results.empty())
  {
    return;
  }
  const uint32_t count = static_cast<uint32_t>(results.size());
  // Reads every query in one call, with an 8-byte stride, into results. Without a wait flag,
  // VK_NOT_READY is treated as failure and skips the conversion below.
  const VkResult result = vkGetQueryPoolResults(device->device, vk, 0, count, sizeof(uint64_t) * count, results.data(),
                                                sizeof(uint64_t), VK_QUERY_RESULT_64_BIT);
  if (result != VK_SUCCESS)
  {
    PrintVulkanFailure("vkGetQueryPoolResults", result);
    return;
  }
  // After conversion, getResults returns nanoseconds scaled by the device's timestampPeriod rather
  // than raw ticks.
  const uint64_t factor = VulkanTimestampFactor(device->physicalDeviceProperties.limits.timestampPeriod);
  for (uint64_t& value : results)
  {
    value = VulkanTimestampToNanoseconds(value, factor);
  }
}

const uint64_t* VulkanQueryPool::getResults() const
{
  return results.data();
}

uint32_t VulkanQueryPool::getCount() const
{
  return static_cast<uint32_t>(results.size());
}

VulkanAccelerationStructure::VulkanAccelerationStructure(VulkanDevice* device,
                                                         const RenderAccelerationStructureDesc& desc)
    : device(device), type(desc.type)
{
  VkAccelerationStructureCreateInfoKHR info = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_CREATE_INFO_KHR};
  // The structure is placed inside a caller-supplied buffer at the given offset, and the ref must
  // be a VulkanBuffer. A null ref passes VK_NULL_HANDLE.
  info.buffer = desc.buffer.ref != nullptr ? static_cast<const VulkanBuffer*>(desc.buffer.ref)->vk : VK_NULL_HANDLE;
  info.offset = desc.buffer.offset;
  info.size = desc.size;
  switch (desc.type)
  {
  case RenderAccelerationStructureType::TOP_LEVEL:
    info.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR;
    break;
  case RenderAccelerationStructureType::BOTTOM_LEVEL:
    info.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
    break;
  default:
    info.type = VK_ACCELERATION_STRUCTURE_TYPE_MAX_ENUM_KHR;
    break;
  }
  const VkResult result = vkCreateAccelerationStructureKHR(device->device, &info, nullptr, &vk);
  if (result != VK_SUCCESS)
  {
    vk = VK_NULL_HANDLE;
    PrintVulkanFailure("vkCreateAccelerationStructureKHR", result);
  }
}

// Only the structure is destroyed; its backing buffer is not released here.
VulkanAccelerationStructure::~VulkanAccelerationStructure()
{
  if (vk != VK_NULL_HANDLE)
  {
    vkDestroyAccelerationStructureKHR(device->device, vk, nullptr);
  }
}

} // namespace easel
