#pragma once

#include "easel/MemoryBlockAllocator.h"
#include "easel/RenderResources.h"
#include "easel/vulkan/VulkanCommon.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// Device memory for buffers and images: memory types chosen by heap type, blocks sub-allocated per memory
// type or per pool, dedicated allocations on request, host-visible blocks mapped once for their lifetime.
namespace easel
{

class VulkanMemoryPool;

struct VulkanMemoryBlock
{
  VkDeviceMemory memory = VK_NULL_HANDLE;
  uint8_t* mapped = nullptr;
  MemoryBlockAllocator allocator;

  VulkanMemoryBlock(uint64_t size, MemoryBlockAllocator::Algorithm algorithm) : allocator(size, algorithm) {}
};

struct VulkanAllocation
{
  VkDeviceMemory memory = VK_NULL_HANDLE;
  uint64_t offset = 0;
  uint64_t size = 0;
  uint8_t* mapped = nullptr; // at offset; null when the memory is not host-visible
  uint32_t memoryTypeIndex = 0;
  VulkanMemoryPool* pool = nullptr;   // the pool of the block, null for dedicated memory
  VulkanMemoryBlock* block = nullptr; // null for dedicated memory
};

struct VulkanMemoryPreference
{
  VkMemoryPropertyFlags required = 0;
  VkMemoryPropertyFlags preferred = 0;
  VkMemoryPropertyFlags notPreferred = 0;
};

// What each heap type asks of a memory type.
VulkanMemoryPreference VulkanMemoryPreferenceFor(RenderHeapType heapType);

// The memory type among typeBits that has every required flag and the fewest missing preferred and present
// unwanted flags; -1 when none has the required flags.
int32_t FindVulkanMemoryType(const VkPhysicalDeviceMemoryProperties& properties, uint32_t typeBits,
                             const VulkanMemoryPreference& preference);

class VulkanMemoryAllocator;

class VulkanMemoryPool
{
public:
  VulkanMemoryPool(VulkanMemoryAllocator* allocator, uint32_t memoryTypeIndex, bool linear, uint32_t minBlockCount,
                   uint32_t maxBlockCount);
  ~VulkanMemoryPool();

  VkResult allocate(const VkMemoryRequirements& requirements, VulkanAllocation& allocation);
  void free(const VulkanAllocation& allocation);
  uint32_t memoryTypeIndex() const { return m_memoryTypeIndex; }
  size_t blockCount() const;
  // Creates the minimum number of blocks; fails when one cannot be made.
  VkResult createMinimumBlocks();

private:
  // Makes a block of size bytes at the end of m_blocks; the caller holds m_mutex.
  VkResult addBlock(uint64_t size);
  VulkanAllocation place(VulkanMemoryBlock& block, uint64_t offset, uint64_t size);

  VulkanMemoryAllocator* m_allocator;
  uint32_t m_memoryTypeIndex;
  bool m_linear;
  uint32_t m_minBlockCount;
  uint32_t m_maxBlockCount;
  mutable std::mutex m_mutex;
  std::vector<std::unique_ptr<VulkanMemoryBlock>> m_blocks;
};

class VulkanMemoryAllocator
{
public:
  static constexpr uint64_t DefaultBlockSize = 32ull << 20;

  // Fails when the device has no memory types.
  VkResult init(VkPhysicalDevice physicalDevice, VkDevice device, bool bufferDeviceAddress);
  // Fails without memory types; otherwise sub-allocations keep bufferImageGranularity apart.
  ~VulkanMemoryAllocator();

  const VkPhysicalDeviceMemoryProperties& memoryProperties() const { return m_memoryProperties; }
  VkDevice device() const { return m_device; }

  // Places memory for the requirements in pool, or in the default pool of the best memory type for heapType.
  VkResult allocate(const VkMemoryRequirements& requirements, RenderHeapType heapType, bool dedicated,
                    VulkanMemoryPool* pool, VulkanAllocation& allocation);
  void free(VulkanAllocation& allocation);

  // Raw device memory of a whole block, mapped when host-visible.
  VkResult allocateDeviceMemory(uint64_t size, uint32_t memoryTypeIndex, VkDeviceMemory& memory, uint8_t*& mapped);
  void freeDeviceMemory(VkDeviceMemory memory, uint8_t* mapped);

private:
  VkDevice m_device = VK_NULL_HANDLE;
  bool m_bufferDeviceAddress = false;
  uint64_t m_granularity = 1;
  VkPhysicalDeviceMemoryProperties m_memoryProperties = {};
  std::vector<std::unique_ptr<VulkanMemoryPool>> m_defaultPools; // one per memory type
};

} // namespace easel
