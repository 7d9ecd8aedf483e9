#include "easel/DescriptorHeapAllocator.h"

#include "common/assert.h"

namespace easel
{

DescriptorHeapAllocator::DescriptorHeapAllocator(uint32_t capacity)
{
  reset(capacity);
}

void DescriptorHeapAllocator::reset(uint32_t capacity)
{
  std::lock_guard lock(m_mutex);
  m_byOffset.clear();
  m_bySize.clear();
  m_capacity = capacity;
  m_freeCount = capacity;
  if (capacity > 0)
  {
    addRange(0, capacity);
  }
}

void DescriptorHeapAllocator::addRange(uint32_t first, uint32_t length)
{
  // A new entry goes after existing ones of the same length, so equal lengths are taken in the order they were freed.
  auto offsetEntry = m_byOffset.emplace(first, FreeRange{length, {}}).first;
  offsetEntry->second.sizeEntry = m_bySize.emplace(length, offsetEntry);
}

void DescriptorHeapAllocator::removeRange(OffsetMap::iterator range)
{
  m_bySize.erase(range->second.sizeEntry);
  m_byOffset.erase(range);
}

int32_t DescriptorHeapAllocator::allocate(uint32_t count)
{
  std::lock_guard lock(m_mutex);
  if (count == 0 || m_freeCount < count)
  {
    return -1;
  }
  const auto best = m_bySize.lower_bound(count);
  if (best == m_bySize.end())
  {
    return -1;
  }
  const OffsetMap::iterator range = best->second;
  const uint32_t first = range->first;
  const uint32_t length = range->second.length;
  removeRange(range);
  if (length > count)
  {
    addRange(first + count, length - count);
  }
  m_freeCount -= count;
  return int32_t(first);
}

void DescriptorHeapAllocator::free(uint32_t first, uint32_t count)
{
  if (count == 0)
  {
    return;
  }
  std::lock_guard lock(m_mutex);
  uint32_t start = first;
  uint32_t end = first + count;
  auto after = m_byOffset.upper_bound(first);
  // Freeing descriptors that are free already (or outside the heap) would count them twice and merge
  // ranges that overlap: the allocator's books would be wrong from then on.
  VESK_ASSERT(end > first && end <= m_capacity);
  VESK_ASSERT(after == m_byOffset.end() || after->first >= end);
  VESK_ASSERT(after == m_byOffset.begin() || std::prev(after)->first + std::prev(after)->second.length <= first);
  m_freeCount += count;
  if (after != m_byOffset.begin())
  {
    auto before = std::prev(after);
    if (before->first + before->second.length == start)
    {
      start = before->first;
      removeRange(before);
    }
  }
  if (after != m_byOffset.end() && after->first == end)
  {
    end += after->second.length;
    removeRange(after);
  }
  addRange(start, end - start);
}

uint32_t DescriptorHeapAllocator::freeCount() const
{
  std::lock_guard lock(m_mutex);
  return m_freeCount;
}

std::vector<std::pair<uint32_t, uint32_t>> DescriptorHeapAllocator::freeRanges() const
{
  std::lock_guard lock(m_mutex);
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  ranges.reserve(m_byOffset.size());
  for (const auto& [first, range] : m_byOffset)
  {
    ranges.emplace_back(first, range.length);
  }
  return ranges;
}

} // namespace easel
