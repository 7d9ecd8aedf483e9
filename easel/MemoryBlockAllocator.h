#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <unordered_map>

namespace easel
{

// Places sub-allocations inside one memory block of a fixed size. Pure bookkeeping: it never touches memory.
// General: first fit over a free list, neighbours merge when freed.
// Linear: allocations follow each other; space comes back when the oldest or the newest ones are freed
// (queue or stack use), and the next allocation wraps to the start of the block when the end is full.
class MemoryBlockAllocator
{
public:
  enum class Algorithm
  {
    General,
    Linear,
  };

  MemoryBlockAllocator(uint64_t blockSize, Algorithm algorithm);

  // The offset of a new allocation of size bytes aligned to alignment (a power of two), or none when it does not fit.
  std::optional<uint64_t> allocate(uint64_t size, uint64_t alignment);
  // Frees the allocation that starts at offset; unknown offsets are ignored.
  void free(uint64_t offset);

  uint64_t blockSize() const { return m_blockSize; }
  uint64_t usedBytes() const { return m_usedBytes; }
  uint32_t allocationCount() const { return m_allocationCount; }
  bool empty() const { return m_allocationCount == 0; }

private:
  struct LinearEntry
  {
    uint64_t offset;
    uint64_t size;
    bool freed;
  };

  std::optional<uint64_t> allocateGeneral(uint64_t size, uint64_t alignment);
  std::optional<uint64_t> allocateLinear(uint64_t size, uint64_t alignment);
  void freeGeneral(uint64_t offset);
  void freeLinear(uint64_t offset);

  uint64_t m_blockSize;
  Algorithm m_algorithm;
  uint64_t m_usedBytes = 0;
  uint32_t m_allocationCount = 0;

  std::map<uint64_t, uint64_t> m_freeRegions;           // offset -> size (general)
  std::unordered_map<uint64_t, uint64_t> m_allocations; // offset -> size (general)
  std::deque<LinearEntry> m_linear;                     // in allocation order (linear)
  bool m_wrapped = false;
};

} // namespace easel
