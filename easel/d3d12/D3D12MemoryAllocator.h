#pragma once

#include "easel/MemoryBlockAllocator.h"
#include "easel/d3d12/D3D12Common.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace easel
{

class D3D12MemoryPool;

// Where a resource's memory came from: its own committed heap, or a place in one block of a pool.
class D3D12Allocation
{
public:
  D3D12Allocation() = default;
  D3D12Allocation(D3D12MemoryPool* pool, size_t block, uint64_t offset) : m_pool(pool), m_block(block), m_offset(offset)
  {
  }
  ~D3D12Allocation();
  D3D12Allocation(const D3D12Allocation&) = delete;
  D3D12Allocation& operator=(const D3D12Allocation&) = delete;

private:
  D3D12MemoryPool* m_pool = nullptr;
  size_t m_block = 0;
  uint64_t m_offset = 0;
};

struct D3D12AllocationDesc
{
  bool committed = false;
  D3D12_HEAP_TYPE heapType = D3D12_HEAP_TYPE_DEFAULT;
  D3D12MemoryPool* pool = nullptr;
};

struct D3D12MemoryPoolDesc
{
  D3D12_HEAP_PROPERTIES heapProperties = {};
  D3D12_HEAP_FLAGS heapFlags = D3D12_HEAP_FLAG_NONE;
  bool linear = false;
  uint32_t minBlockCount = 0;
  uint32_t maxBlockCount = 0; // 0: no limit
  bool notZeroed = false;     // new blocks need not be cleared (their resources are written before they are read)
};

// Heaps of one kind that resources are placed in, sub-allocated with the shared block allocator.
class D3D12MemoryPool
{
public:
  D3D12MemoryPool(ID3D12Device* device, const D3D12MemoryPoolDesc& desc, bool resourceHeapTier1);
  ~D3D12MemoryPool();

  // Creates the pool's first minBlockCount blocks.
  HRESULT init();
  HRESULT createResource(const D3D12_RESOURCE_DESC& resourceDesc, D3D12_RESOURCE_STATES initialState,
                         const D3D12_CLEAR_VALUE* clearValue, std::unique_ptr<D3D12Allocation>& allocation,
                         ID3D12Resource** resource);
  void free(size_t block, uint64_t offset);

private:
  struct Block
  {
    ID3D12Heap* heap = nullptr;
    D3D12_HEAP_FLAGS flags = D3D12_HEAP_FLAG_NONE;
    std::unique_ptr<MemoryBlockAllocator> space;
  };

  D3D12_HEAP_FLAGS flagsFor(const D3D12_RESOURCE_DESC& resourceDesc) const;
  HRESULT addBlock(uint64_t size, uint64_t alignment, D3D12_HEAP_FLAGS flags, size_t& index);
  // Blocks that still hold a heap (given-back entries keep their slot); the caller holds m_mutex.
  size_t liveBlockCount() const;

  ID3D12Device* m_device;
  D3D12MemoryPoolDesc m_desc;
  bool m_resourceHeapTier1;
  std::mutex m_mutex;
  std::vector<Block> m_blocks;
};

// The device's memory: resources without a pool share the blocks of one default pool per heap type, except
// multisampled textures, large resources and those asked for committed, which get heaps of their own.
class D3D12MemoryAllocator
{
public:
  explicit D3D12MemoryAllocator(ID3D12Device* device);
  ~D3D12MemoryAllocator();

  HRESULT createResource(const D3D12AllocationDesc& allocationDesc, const D3D12_RESOURCE_DESC& resourceDesc,
                         D3D12_RESOURCE_STATES initialState, const D3D12_CLEAR_VALUE* clearValue,
                         std::unique_ptr<D3D12Allocation>& allocation, ID3D12Resource** resource);
  HRESULT createPool(const D3D12MemoryPoolDesc& desc, std::unique_ptr<D3D12MemoryPool>& pool);

private:
  D3D12MemoryPool* defaultPool(D3D12_HEAP_TYPE heapType);
  HRESULT createCommitted(D3D12_HEAP_TYPE heapType, const D3D12_RESOURCE_DESC& resourceDesc,
                          D3D12_RESOURCE_STATES initialState, const D3D12_CLEAR_VALUE* clearValue,
                          std::unique_ptr<D3D12Allocation>& allocation, ID3D12Resource** resource);

  ID3D12Device* m_device;
  bool m_resourceHeapTier1 = true;
  std::mutex m_defaultPoolsMutex;
  // DEFAULT, UPLOAD, READBACK and GPU_UPLOAD heaps.
  std::unique_ptr<D3D12MemoryPool> m_defaultPools[4];
};

} // namespace easel
