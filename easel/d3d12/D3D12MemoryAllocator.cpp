/*
 * Places Direct3D 12 resources in large heaps. A D3D12MemoryPool keeps a list of blocks, each a
 * heap plus a MemoryBlockAllocator that hands out offsets. createResource finds a block with
 * matching heap flags and room, or adds one, and makes a placed resource there. The
 * D3D12Allocation returned with each resource records pool, block index and offset, and gives the
 * space back when destroyed. D3D12MemoryAllocator chooses between a caller's pool, a default pool
 * per heap type made on first use, and a committed resource with its own heap.
 */
#include "easel/d3d12/D3D12MemoryAllocator.h"

#include "easel/RenderRaytracing.h"

#include <algorithm>

namespace easel
{

namespace
{

// Each ordinary block is 64 MiB; only resources up to half of it (32 MiB) may go to a default
// pool.
constexpr uint64_t s_defaultBlockSize = 64ull * 1024 * 1024;
// D3D12_HEAP_FLAG_CREATE_NOT_ZEROED, newer than the platform headers.
constexpr D3D12_HEAP_FLAGS s_heapFlagCreateNotZeroed = D3D12_HEAP_FLAGS(0x1000);

} // namespace

// Committed allocations have no pool, so only pooled ones give space back.
D3D12Allocation::~D3D12Allocation()
{
  if (m_pool != nullptr)
  {
    m_pool->free(m_block, m_offset);
  }
}

D3D12MemoryPool::D3D12MemoryPool(ID3D12Device* device, const D3D12MemoryPoolDesc& desc, bool resourceHeapTier1)
    : m_device(device), m_desc(desc), m_resourceHeapTier1(resourceHeapTier1)
{
}

D3D12MemoryPool::~D3D12MemoryPool()
{
  for (Block& block : m_blocks)
  {
    ReleaseCom(block.heap);
  }
}

// Holds the pool lock throughout; a block that cannot be made stops the loop and returns its
// error, keeping the blocks already made.
HRESULT D3D12MemoryPool::init()
{
  std::lock_guard lock(m_mutex);
  // Without a category of their own, the first blocks serve buffers (heaps on tier 1 hold one category).
  const D3D12_HEAP_FLAGS flags = m_resourceHeapTier1 && m_desc.heapFlags == D3D12_HEAP_FLAG_NONE
                                     ? D3D12_HEAP_FLAG_ALLOW_ONLY_BUFFERS
                                     : m_desc.heapFlags;
  for (uint32_t i = 0; i < m_desc.minBlockCount; i++)
  {
    size_t index = 0;
    const HRESULT result = addBlock(s_defaultBlockSize, D3D12_DEFAULT_RESOURCE_PLACEMENT_ALIGNMENT, flags, index);
    if (FAILED(result))
    {
      return result;
    }
  }
  return S_OK;
}

// Picks the heap flags a resource needs. Flags set in the pool description win, and on tier 2 or
// higher every resource shares one heap kind. On tier 1 a buffer needs buffer-only heaps, a
// texture with a render-target or depth-stencil flag needs RT/DS-only heaps, and any other texture
// the non-RT/DS kind; blocks are then matched on these flags exactly.
D3D12_HEAP_FLAGS D3D12MemoryPool::flagsFor(const D3D12_RESOURCE_DESC& resourceDesc) const
{
  if (!m_resourceHeapTier1 || m_desc.heapFlags != D3D12_HEAP_FLAG_NONE)
  {
    return m_desc.heapFlags;
  }
  if (resourceDesc.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER)
  {
    return D3D12_HEAP_FLAG_ALLOW_ONLY_BUFFERS;
  }
  const D3D12_RESOURCE_FLAGS targets =
      D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET | D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL;
  return (resourceDesc.Flags & targets) ? D3D12_HEAP_FLAG_ALLOW_ONLY_RT_DS_TEXTURES
                                        : D3D12_HEAP_FLAG_ALLOW_ONLY_NON_RT_DS_TEXTURES;
}

HRESULT D3D12MemoryPool::addBlock(uint64_t size, uint64_t alignment, D3D12_HEAP_FLAGS flags, size_t& index)
{
  D3D12_HEAP_DESC heapDesc = {};
  heapDesc.SizeInBytes = AlignUp(size, alignment);
  heapDesc.Properties = m_desc.heapProperties;
  heapDesc.Alignment = alignment;
  heapDesc.Flags = m_desc.notZeroed ? D3D12_HEAP_FLAGS(flags | s_heapFlagCreateNotZeroed) : flags;
  ID3D12Heap* heap = nullptr;
  const HRESULT result = m_device->CreateHeap(&heapDesc, __uuidof(ID3D12Heap), reinterpret_cast<void**>(&heap));
  if (FAILED(result))
  {
    return result;
  }
  const MemoryBlockAllocator::Algorithm algorithm =
      m_desc.linear ? MemoryBlockAllocator::Algorithm::Linear : MemoryBlockAllocator::Algorithm::General;
  Block block = {heap, flags, std::make_unique<MemoryBlockAllocator>(heapDesc.SizeInBytes, algorithm)};
  // Reuse the entry of a block that was given back.
  for (size_t i = 0; i < m_blocks.size(); i++)
  {
    if (m_blocks[i].heap == nullptr)
    {
      m_blocks[i] = std::move(block);
      index = i;
      return S_OK;
    }
  }
  m_blocks.push_back(std::move(block));
  index = m_blocks.size() - 1;
  return S_OK;
}

size_t D3D12MemoryPool::liveBlockCount() const
{
  return size_t(
      std::count_if(m_blocks.begin(), m_blocks.end(), [](const Block& block) { return block.heap != nullptr; }));
}

HRESULT D3D12MemoryPool::createResource(const D3D12_RESOURCE_DESC& resourceDesc, D3D12_RESOURCE_STATES initialState,
                                        const D3D12_CLEAR_VALUE* clearValue,
                                        std::unique_ptr<D3D12Allocation>& allocation, ID3D12Resource** resource)
{
  // Size and alignment come from the device before the lock is taken; a size of UINT64_MAX means
  // the description is invalid.
  D3D12_RESOURCE_ALLOCATION_INFO info = m_device->GetResourceAllocationInfo(0, 1, &resourceDesc);
  if (info.SizeInBytes == UINT64_MAX)
  {
    return E_INVALIDARG;
  }
  // The alignment is at least the 64 KiB default placement alignment, so anything the device
  // reports as smaller is raised.
  const uint64_t alignment = std::max<uint64_t>(info.Alignment, D3D12_DEFAULT_RESOURCE_PLACEMENT_ALIGNMENT);
  const D3D12_HEAP_FLAGS flags = flagsFor(resourceDesc);

  std::lock_guard lock(m_mutex);
  size_t blockIndex = m_blocks.size();
  uint64_t offset = 0;
  // First fit: the first live block with the same flags and room wins; given-back blocks and
  // blocks of another category are skipped.
  for (size_t i = 0; i < m_blocks.size(); i++)
  {
    Block& block = m_blocks[i];
    if (block.heap == nullptr || block.flags != flags)
    {
      continue;
    }
    if (const auto placed = block.space->allocate(info.SizeInBytes, alignment))
    {
      blockIndex = i;
      offset = *placed;
      break;
    }
  }
  if (blockIndex == m_blocks.size())
  {
    // maxBlockCount counts live heaps only, so given-back entries do not count against it.
    if (m_desc.maxBlockCount != 0 && liveBlockCount() >= m_desc.maxBlockCount)
    {
      return E_OUTOFMEMORY;
    }
    // The new block takes the default size or the resource size, whichever is larger: a 100 MiB
    // resource gets a 100 MiB block, a 1 MiB one a 64 MiB block. Its heap alignment is at least 64
    // KiB.
    const HRESULT result = addBlock(std::max(s_defaultBlockSize, info.SizeInBytes),
                                    std::max<uint64_t>(alignment, 65536), flags, blockIndex);
    if (FAILED(result))
    {
      return result;
    }
    offset = *m_blocks[blockIndex].space->allocate(info.SizeInBytes, alignment);
  }

  Block& block = m_blocks[blockIndex];
  const HRESULT result = m_device->CreatePlacedResource(block.heap, offset, &resourceDesc, initialState, clearValue,
                                                        __uuidof(ID3D12Resource), reinterpret_cast<void**>(resource));
  if (FAILED(result))
  {
    // The offset goes back to its block if the placed resource cannot be made, so a failed call
    // keeps no space.
    block.space->free(offset);
    return result;
  }
  allocation = std::make_unique<D3D12Allocation>(this, blockIndex, offset);
  return S_OK;
}

// Called from the D3D12Allocation destructor. A block that has just become empty is given back
// only while more live blocks than max(minBlockCount, 1) exist. Its entry stays in the list, so
// block indices held by other allocations stay valid. Example: with minBlockCount 0 and two live
// blocks, the emptied one is given back; with only one live block it is kept.
void D3D12MemoryPool::free(size_t blockIndex, uint64_t offset)
{
  std::lock_guard lock(m_mutex);
  Block& block = m_blocks[blockIndex];
  block.space->free(offset);
  if (!block.space->empty())
  {
    return;
  }
  // Give empty blocks back beyond the ones the pool keeps (at least one, so a resource made and freed in a loop
  // does not make a heap each time).
  if (liveBlockCount() > std::max<size_t>(m_desc.minBlockCount, 1))
  {
    ReleaseCom(block.heap);
  }
}

// m_resourceHeapTier1 keeps its default of true if the options query fails, so pools then split
// heaps by resource kind.
D3D12MemoryAllocator::D3D12MemoryAllocator(ID3D12Device* device) : m_device(device)
{
  D3D12_FEATURE_DATA_D3D12_OPTIONS options = {};
  if (SUCCEEDED(m_device->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS, &options, sizeof(options))))
  {
    m_resourceHeapTier1 = options.ResourceHeapTier == D3D12_RESOURCE_HEAP_TIER_1;
  }
}

D3D12MemoryAllocator::~D3D12MemoryAllocator() = default;

// Maps the heap type to one of the four default-pool slots; any other type gets no pool, and the
// caller falls back to a committed resource. Pools are made on first use under the lock with
// minBlockCount 0, so they start with no blocks. Only DEFAULT pools skip zeroing their new heaps.
D3D12MemoryPool* D3D12MemoryAllocator::defaultPool(D3D12_HEAP_TYPE heapType)
{
  int index = -1;
  switch (heapType)
  {
  case D3D12_HEAP_TYPE_DEFAULT:
    index = 0;
    break;
  case D3D12_HEAP_TYPE_UPLOAD:
    index = 1;
    break;
  case D3D12_HEAP_TYPE_READBACK:
    index = 2;
    break;
  default:
    index = heapType == D3D12HeapTypeGpuUpload ? 3 : -1;
    break;
  }
  if (index < 0)
  {
    return nullptr;
  }
  std::lock_guard lock(m_defaultPoolsMutex);
  if (m_defaultPools[index] == nullptr)
  {
    D3D12MemoryPoolDesc desc;
    desc.heapProperties.Type = heapType;
    desc.notZeroed = heapType == D3D12_HEAP_TYPE_DEFAULT;
    m_defaultPools[index] = std::make_unique<D3D12MemoryPool>(m_device, desc, m_resourceHeapTier1);
  }
  return m_defaultPools[index].get();
}

// A committed resource gets a heap of its own, and DEFAULT heaps skip zeroing. The allocation
// returned has no pool, so destroying it frees nothing in any pool.
HRESULT D3D12MemoryAllocator::createCommitted(D3D12_HEAP_TYPE heapType, const D3D12_RESOURCE_DESC& resourceDesc,
                                              D3D12_RESOURCE_STATES initialState, const D3D12_CLEAR_VALUE* clearValue,
                                              std::unique_ptr<D3D12Allocation>& allocation, ID3D12Resource** resource)
{
  D3D12_HEAP_PROPERTIES heapProperties = {};
  heapProperties.Type = heapType;
  const D3D12_HEAP_FLAGS heapFlags =
      heapType == D3D12_HEAP_TYPE_DEFAULT ? s_heapFlagCreateNotZeroed : D3D12_HEAP_FLAG_NONE;
  const HRESULT result =
      m_device->CreateCommittedResource(&heapProperties, heapFlags, &resourceDesc, initialState, clearValue,
                                        __uuidof(ID3D12Resource), reinterpret_cast<void**>(resource));
  if (SUCCEEDED(result))
  {
    allocation = std::make_unique<D3D12Allocation>();
  }
  return result;
}

// An explicit pool is used unless committed is set, and its result is returned as is. Otherwise a
// single-sample resource of at most 32 MiB tries the default pool for its heap type. Multisampled,
// larger or committed resources, those the pool cannot place, and heap types without a default
// pool become committed. Example: a 40 MiB buffer skips the pool, and so does a 4 MiB texture with
// 4 samples.
HRESULT D3D12MemoryAllocator::createResource(const D3D12AllocationDesc& allocationDesc,
                                             const D3D12_RESOURCE_DESC& resourceDesc,
                                             D3D12_RESOURCE_STATES initialState, const D3D12_CLEAR_VALUE* clearValue,
                                             std::unique_ptr<D3D12Allocation>& allocation, ID3D12Resource** resource)
{
  if (allocationDesc.pool != nullptr && !allocationDesc.committed)
  {
    return allocationDesc.pool->createResource(resourceDesc, initialState, clearValue, allocation, resource);
  }
  if (!allocationDesc.committed && resourceDesc.SampleDesc.Count <= 1)
  {
    const D3D12_RESOURCE_ALLOCATION_INFO info = m_device->GetResourceAllocationInfo(0, 1, &resourceDesc);
    D3D12MemoryPool* pool = info.SizeInBytes <= s_defaultBlockSize / 2 ? defaultPool(allocationDesc.heapType) : nullptr;
    // A default pool that cannot place the resource leaves it to a heap of its own.
    if (pool != nullptr &&
        SUCCEEDED(pool->createResource(resourceDesc, initialState, clearValue, allocation, resource)))
    {
      return S_OK;
    }
  }
  return createCommitted(allocationDesc.heapType, resourceDesc, initialState, clearValue, allocation, resource);
}

// The pool is handed out only after init has made its first blocks; on failure the pool argument
// is left unchanged.
HRESULT D3D12MemoryAllocator::createPool(const D3D12MemoryPoolDesc& desc, std::unique_ptr<D3D12MemoryPool>& pool)
{
  auto created = std::make_unique<D3D12MemoryPool>(m_device, desc, m_resourceHeapTier1);
  const HRESULT result = created->init();
  if (FAILED(result))
  {
    return result;
  }
  pool = std::move(created);
  return S_OK;
}

} // namespace easel
