/*
 * Sends each allocate and free to one of two bookkeeping schemes fixed at construction, and keeps
 * the shared used-byte and allocation counts, which change only when an allocation succeeds or a
 * known offset is freed. General keeps sorted free regions plus a map of live allocations by
 * offset. Linear keeps live and freed entries in a deque in allocation order and takes space back
 * only from the deque's ends.
 */
#include "easel/MemoryBlockAllocator.h"

namespace easel
{
namespace
{

uint64_t alignOffset(uint64_t value, uint64_t alignment)
{
  // Rounds up to a multiple of a power-of-two alignment: 13 with alignment 8 gives (13+7)&~7 = 16;
  // alignment 0 or 1 leaves the value as it is.
  return alignment <= 1 ? value : (value + alignment - 1) & ~(alignment - 1);
}

} // namespace

MemoryBlockAllocator::MemoryBlockAllocator(uint64_t blockSize, Algorithm algorithm)
    : m_blockSize(blockSize), m_algorithm(algorithm)
{
  if (m_algorithm == Algorithm::General && blockSize > 0)
  {
    m_freeRegions.emplace(0, blockSize);
  }
}

std::optional<uint64_t> MemoryBlockAllocator::allocate(uint64_t size, uint64_t alignment)
{
  // Refused before either scheme runs, so neither has to handle an empty request or one larger
  // than the block.
  if (size == 0 || size > m_blockSize)
  {
    return std::nullopt;
  }
  std::optional<uint64_t> offset =
      m_algorithm == Algorithm::General ? allocateGeneral(size, alignment) : allocateLinear(size, alignment);
  if (offset)
  {
    m_usedBytes += size;
    m_allocationCount++;
  }
  return offset;
}

void MemoryBlockAllocator::free(uint64_t offset)
{
  if (m_algorithm == Algorithm::General)
  {
    freeGeneral(offset);
  }
  else
  {
    freeLinear(offset);
  }
}

std::optional<uint64_t> MemoryBlockAllocator::allocateGeneral(uint64_t size, uint64_t alignment)
{
  for (auto it = m_freeRegions.begin(); it != m_freeRegions.end(); ++it)
  {
    const uint64_t regionStart = it->first;
    const uint64_t regionEnd = it->first + it->second;
    const uint64_t start = alignOffset(regionStart, alignment);
    // The second test catches start + size wrapping past 2^64.
    if (start + size > regionEnd || start + size < start)
    {
      continue;
    }
    m_freeRegions.erase(it);
    if (start > regionStart)
    {
      // The pieces before and after the allocation go back as free regions: region [10,40),
      // alignment 16, size 8 leaves [10,16) and [24,40) free.
      m_freeRegions.emplace(regionStart, start - regionStart);
    }
    if (start + size < regionEnd)
    {
      m_freeRegions.emplace(start + size, regionEnd - (start + size));
    }
    m_allocations.emplace(start, size);
    return start;
  }
  return std::nullopt;
}

void MemoryBlockAllocator::freeGeneral(uint64_t offset)
{
  auto found = m_allocations.find(offset);
  if (found == m_allocations.end())
  {
    return;
  }
  uint64_t start = offset;
  uint64_t end = offset + found->second;
  m_usedBytes -= found->second;
  m_allocationCount--;
  m_allocations.erase(found);

  // Merges the following region first, then the preceding one, so free neighbours on both sides
  // join into one region.
  auto next = m_freeRegions.lower_bound(start);
  if (next != m_freeRegions.end() && next->first == end)
  {
    end += next->second;
    next = m_freeRegions.erase(next);
  }
  if (next != m_freeRegions.begin())
  {
    auto previous = std::prev(next);
    if (previous->first + previous->second == start)
    {
      start = previous->first;
      m_freeRegions.erase(previous);
    }
  }
  m_freeRegions.emplace(start, end - start);
}

std::optional<uint64_t> MemoryBlockAllocator::allocateLinear(uint64_t size, uint64_t alignment)
{
  if (m_linear.empty())
  {
    m_wrapped = false;
    m_linear.push_back({0, size, false});
    return 0;
  }
  const LinearEntry& newest = m_linear.back();
  const uint64_t tail = alignOffset(newest.offset + newest.size, alignment);
  // After a wrap, new allocations must stay below the oldest live one; before it, they may run to
  // the end of the block.
  const uint64_t limit = m_wrapped ? m_linear.front().offset : m_blockSize;
  if (tail + size <= limit)
  {
    m_linear.push_back({tail, size, false});
    return tail;
  }
  // Wrap to the start of the block, below the oldest live allocation.
  if (!m_wrapped && size <= m_linear.front().offset)
  {
    m_wrapped = true;
    m_linear.push_back({0, size, false});
    return 0;
  }
  return std::nullopt;
}

void MemoryBlockAllocator::freeLinear(uint64_t offset)
{
  for (LinearEntry& entry : m_linear)
  {
    if (entry.offset == offset && !entry.freed)
    {
      entry.freed = true;
      m_usedBytes -= entry.size;
      m_allocationCount--;
      break;
    }
  }
  // Only entries at either end are dropped; one freed in the middle stays in the deque until its
  // neighbours are freed too.
  while (!m_linear.empty() && m_linear.back().freed)
  {
    m_linear.pop_back();
  }
  while (!m_linear.empty() && m_linear.front().freed)
  {
    m_linear.pop_front();
  }
  // The ring has come round while the newest allocation sits below the oldest.
  m_wrapped = !m_linear.empty() && m_linear.back().offset < m_linear.front().offset;
}

} // namespace easel
