/*
 * Picks memory types by scoring their property flags against what a heap type asks for, and hands
 * out device memory either as dedicated allocations or as pieces of large blocks.
 * VulkanMemoryAllocator::allocate rounds each request up to bufferImageGranularity, then sends it
 * to a caller's pool, to its own vkAllocateMemory, or to the default pool that init makes for each
 * memory type. Each pool guards its block list with a mutex, places requests in the first block
 * that fits through MemoryBlockAllocator, grows by blocks of at least 32 MiB and frees blocks that
 * empty out. Every block and dedicated allocation is made by allocateDeviceMemory, which maps
 * host-visible memory once, and is released by freeDeviceMemory.
 */
#include "easel/vulkan/VulkanMemoryAllocator.h"

#include <algorithm>
#include <bit>

namespace easel
{

// A heap type not listed keeps all-zero masks, which every allowed memory type meets at cost zero,
// so the lowest allowed index is chosen.
VulkanMemoryPreference VulkanMemoryPreferenceFor(RenderHeapType heapType)
{
  VulkanMemoryPreference preference;
  switch (heapType)
  {
  case RenderHeapType::UPLOAD:
    preference.required = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    // Upload memory must be host-visible and coherent; cached types cost one more point.
    preference.notPreferred = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
    break;
  case RenderHeapType::READBACK:
    preference.required = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    // Readback needs the same flags as upload, but here cached types score better.
    preference.preferred = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
    break;
  case RenderHeapType::GPU_UPLOAD:
    preference.required = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    preference.preferred = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    break;
  case RenderHeapType::DEFAULT:
    // DEFAULT requires nothing, so when no device-local type is allowed it still falls back to
    // host-visible memory.
    preference.preferred = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    preference.notPreferred = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    break;
  default:
    break;
  }
  return preference;
}

// Worked example for DEFAULT (prefer DEVICE_LOCAL, avoid HOST_VISIBLE): a DEVICE_LOCAL type costs
// 0, DEVICE_LOCAL|HOST_VISIBLE costs 1, and HOST_VISIBLE alone costs 2, so the first type wins.
int32_t FindVulkanMemoryType(const VkPhysicalDeviceMemoryProperties& properties, uint32_t typeBits,
                             const VulkanMemoryPreference& preference)
{
  int32_t best = -1;
  int bestCost = 1 << 30;
  for (uint32_t i = 0; i < properties.memoryTypeCount; i++)
  {
    // Bit i of typeBits marks memory type i as allowed for the resource.
    if ((typeBits & (1u << i)) == 0)
    {
      continue;
    }
    const VkMemoryPropertyFlags flags = properties.memoryTypes[i].propertyFlags;
    if ((flags & preference.required) != preference.required)
    {
      continue;
    }
    const int cost = std::popcount(preference.preferred & ~flags) + std::popcount(preference.notPreferred & flags);
    // Strict less-than keeps the earlier index when two types cost the same.
    if (cost < bestCost)
    {
      best = static_cast<int32_t>(i);
      bestCost = cost;
    }
  }
  return best;
}

VulkanMemoryPool::VulkanMemoryPool(VulkanMemoryAllocator* allocator, uint32_t memoryTypeIndex, bool linear,
                                   uint32_t minBlockCount, uint32_t maxBlockCount)
    : m_allocator(allocator), m_memoryTypeIndex(memoryTypeIndex), m_linear(linear), m_minBlockCount(minBlockCount),
      m_maxBlockCount(maxBlockCount)
{
}

VulkanMemoryPool::~VulkanMemoryPool()
{
  // Frees every block without taking m_mutex, so no allocate or free may run on this pool while it
  // is destroyed.
  for (const auto& block : m_blocks)
  {
    m_allocator->freeDeviceMemory(block->memory, block->mapped);
  }
}

size_t VulkanMemoryPool::blockCount() const
{
  std::lock_guard lock(m_mutex);
  return m_blocks.size();
}

VkResult VulkanMemoryPool::createMinimumBlocks()
{
  std::lock_guard lock(m_mutex);
  // Stops at the first failed block; any blocks made before it stay in the pool.
  while (m_blocks.size() < m_minBlockCount)
  {
    const VkResult result = addBlock(VulkanMemoryAllocator::DefaultBlockSize);
    if (result != VK_SUCCESS)
    {
      return result;
    }
  }
  return VK_SUCCESS;
}

VkResult VulkanMemoryPool::addBlock(uint64_t size)
{
  // The linear flag picks the sub-allocation algorithm for every block of this pool.
  const auto algorithm = m_linear ? MemoryBlockAllocator::Algorithm::Linear : MemoryBlockAllocator::Algorithm::General;
  auto block = std::make_unique<VulkanMemoryBlock>(size, algorithm);
  const VkResult result = m_allocator->allocateDeviceMemory(size, m_memoryTypeIndex, block->memory, block->mapped);
  if (result == VK_SUCCESS)
  {
    // The block is kept only when its memory was made; on failure the unique_ptr discards it.
    m_blocks.push_back(std::move(block));
  }
  return result;
}

VulkanAllocation VulkanMemoryPool::place(VulkanMemoryBlock& block, uint64_t offset, uint64_t size)
{
  // The mapped pointer is moved forward by offset, so the caller writes at the start of its own
  // range.
  return {block.memory,      offset, size,  block.mapped != nullptr ? block.mapped + offset : nullptr,
          m_memoryTypeIndex, this,   &block};
}

VkResult VulkanMemoryPool::allocate(const VkMemoryRequirements& requirements, VulkanAllocation& allocation)
{
  std::lock_guard lock(m_mutex);
  for (const auto& block : m_blocks)
  {
    if (auto offset = block->allocator.allocate(requirements.size, requirements.alignment))
    {
      allocation = place(*block, *offset, requirements.size);
      return VK_SUCCESS;
    }
  }
  // A maximum of zero means the pool may grow without limit.
  if (m_maxBlockCount != 0 && m_blocks.size() >= m_maxBlockCount)
  {
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  }
  // An oversized request gets a block of its own size, e.g. a 40 MiB request makes a 40 MiB block
  // instead of a 32 MiB one.
  const VkResult result = addBlock(std::max(VulkanMemoryAllocator::DefaultBlockSize, requirements.size));
  if (result != VK_SUCCESS)
  {
    return result;
  }
  VulkanMemoryBlock& block = *m_blocks.back();
  // The offset is dereferenced without a check, counting on the new empty block to hold the
  // request.
  allocation = place(block, *block.allocator.allocate(requirements.size, requirements.alignment), requirements.size);
  return VK_SUCCESS;
}

void VulkanMemoryPool::free(const VulkanAllocation& allocation)
{
  std::lock_guard lock(m_mutex);
  // Blocks are matched by address, so an allocation whose block is not in this pool is ignored.
  auto found =
      std::find_if(m_blocks.begin(), m_blocks.end(),
                   [&](const std::unique_ptr<VulkanMemoryBlock>& block) { return block.get() == allocation.block; });
  if (found == m_blocks.end())
  {
    return;
  }
  (*found)->allocator.free(allocation.offset);
  // Give empty blocks back, keeping the pool's minimum.
  if ((*found)->allocator.empty() && m_blocks.size() > std::max<uint32_t>(m_minBlockCount, 1))
  {
    // Example: with a minimum of 2 and three blocks, a block that empties is freed; once only two
    // remain, an empty block is kept.
    m_allocator->freeDeviceMemory((*found)->memory, (*found)->mapped);
    m_blocks.erase(found);
  }
}

VkResult VulkanMemoryAllocator::init(VkPhysicalDevice physicalDevice, VkDevice device, bool bufferDeviceAddress)
{
  m_device = device;
  m_bufferDeviceAddress = bufferDeviceAddress;
  // With volk, these pointers stay null until the entry points are loaded, so this check catches
  // init being called too early.
  if (vkGetPhysicalDeviceMemoryProperties == nullptr || vkAllocateMemory == nullptr)
  {
    return VK_ERROR_INITIALIZATION_FAILED;
  }
  vkGetPhysicalDeviceMemoryProperties(physicalDevice, &m_memoryProperties);
  VkPhysicalDeviceProperties properties;
  vkGetPhysicalDeviceProperties(physicalDevice, &properties);
  // Clamped to 1 so the rounding in allocate never divides by zero.
  m_granularity = std::max<uint64_t>(properties.limits.bufferImageGranularity, 1);
  if (m_memoryProperties.memoryTypeCount == 0)
  {
    return VK_ERROR_INITIALIZATION_FAILED;
  }
  for (uint32_t i = 0; i < m_memoryProperties.memoryTypeCount; i++)
  {
    // Default pools use the general algorithm with no minimum and no maximum, so they grow on
    // demand and keep at least one block once made.
    m_defaultPools.push_back(std::make_unique<VulkanMemoryPool>(this, i, false, 0, 0));
  }
  return VK_SUCCESS;
}

VulkanMemoryAllocator::~VulkanMemoryAllocator()
{
  // Pools free their blocks through freeDeviceMemory, which needs m_device, so they are cleared
  // here while the allocator is still whole.
  m_defaultPools.clear();
}

VkResult VulkanMemoryAllocator::allocate(const VkMemoryRequirements& exactRequirements, RenderHeapType heapType,
                                         bool dedicated, VulkanMemoryPool* pool, VulkanAllocation& allocation)
{
  // Linear and optimal resources may share a block: keep every sub-allocation on its own granularity pages.
  VkMemoryRequirements requirements = exactRequirements;
  // Example: granularity 4096 with size 5000 and alignment 256 becomes alignment 4096 and size
  // 8192.
  requirements.alignment = std::max<uint64_t>(requirements.alignment, m_granularity);
  requirements.size = (requirements.size + m_granularity - 1) / m_granularity * m_granularity;
  if (pool != nullptr)
  {
    // A caller's pool is usable only when its memory type is among those the resource allows.
    if ((requirements.memoryTypeBits & (1u << pool->memoryTypeIndex())) == 0)
    {
      return VK_ERROR_FEATURE_NOT_PRESENT;
    }
    return pool->allocate(requirements, allocation);
  }
  const int32_t type =
      FindVulkanMemoryType(m_memoryProperties, requirements.memoryTypeBits, VulkanMemoryPreferenceFor(heapType));
  if (type < 0)
  {
    return VK_ERROR_FEATURE_NOT_PRESENT;
  }
  // Requests above half a default block (16 MiB) get their own memory; offset stays 0 and pool and
  // block stay null, so free takes the raw path.
  if (dedicated || requirements.size > DefaultBlockSize / 2)
  {
    allocation = {};
    allocation.size = requirements.size;
    allocation.memoryTypeIndex = static_cast<uint32_t>(type);
    return allocateDeviceMemory(requirements.size, allocation.memoryTypeIndex, allocation.memory, allocation.mapped);
  }
  return m_defaultPools[type]->allocate(requirements, allocation);
}

void VulkanMemoryAllocator::free(VulkanAllocation& allocation)
{
  if (allocation.pool != nullptr)
  {
    allocation.pool->free(allocation);
  }
  else if (allocation.memory != VK_NULL_HANDLE)
  {
    freeDeviceMemory(allocation.memory, allocation.mapped);
  }
  // Resetting the record makes a second free of the same allocation do nothing.
  allocation = {};
}

VkResult VulkanMemoryAllocator::allocateDeviceMemory(uint64_t size, uint32_t memoryTypeIndex, VkDeviceMemory& memory,
                                                     uint8_t*& mapped)
{
  VkMemoryAllocateFlagsInfo flagsInfo = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO};
  flagsInfo.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
  VkMemoryAllocateInfo info = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  // The device-address flag is chained only when buffer device addresses were enabled in init.
  info.pNext = m_bufferDeviceAddress ? &flagsInfo : nullptr;
  info.allocationSize = size;
  info.memoryTypeIndex = memoryTypeIndex;
  memory = VK_NULL_HANDLE;
  mapped = nullptr;
  VkResult result = vkAllocateMemory(m_device, &info, nullptr, &memory);
  if (result != VK_SUCCESS)
  {
    memory = VK_NULL_HANDLE;
    return result;
  }
  // Host-visible memory is mapped whole, once, for its lifetime; sub-allocations only add offsets
  // to this pointer.
  if (m_memoryProperties.memoryTypes[memoryTypeIndex].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT)
  {
    void* pointer = nullptr;
    result = vkMapMemory(m_device, memory, 0, VK_WHOLE_SIZE, 0, &pointer);
    if (result != VK_SUCCESS)
    {
      // If mapping fails the memory is freed at once and memory is returned null, so the caller
      // has nothing to release.
      vkFreeMemory(m_device, memory, nullptr);
      memory = VK_NULL_HANDLE;
      return result;
    }
    mapped = static_cast<uint8_t*>(pointer);
  }
  return VK_SUCCESS;
}

void VulkanMemoryAllocator::freeDeviceMemory(VkDeviceMemory memory, uint8_t* mapped)
{
  if (memory == VK_NULL_HANDLE)
  {
    return;
  }
  if (mapped != nullptr)
  {
    // Memory that was mapped is unmapped before it is freed.
    vkUnmapMemory(m_device, memory);
  }
  vkFreeMemory(m_device, memory, nullptr);
}

} // namespace easel
