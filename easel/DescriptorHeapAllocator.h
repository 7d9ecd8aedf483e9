#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace easel
{

// Free-range bookkeeping of one descriptor heap: best fit by length, neighbours merge when freed.
// Thread-safe: allocate and free hold one mutex for their whole run.
class DescriptorHeapAllocator
{
public:
  explicit DescriptorHeapAllocator(uint32_t capacity = 0);

  // Starts over with one free range covering capacity descriptors.
  void reset(uint32_t capacity);

  // First descriptor of a free run of count descriptors, or -1 when there is none (count 0 is refused too).
  // Takes the shortest free range that fits; among ranges of equal length the one freed earliest.
  int32_t allocate(uint32_t count);
  void free(uint32_t first, uint32_t count);

  uint32_t capacity() const { return m_capacity; }
  uint32_t freeCount() const;
  // Free ranges as (first, length), by first descriptor.
  std::vector<std::pair<uint32_t, uint32_t>> freeRanges() const;

private:
  struct FreeRange;
  using OffsetMap = std::map<uint32_t, FreeRange>;
  using SizeMap = std::multimap<uint32_t, OffsetMap::iterator>;

  struct FreeRange
  {
    uint32_t length;
    SizeMap::iterator sizeEntry;
  };

  void addRange(uint32_t first, uint32_t length);
  void removeRange(OffsetMap::iterator range);

  mutable std::mutex m_mutex;
  uint32_t m_capacity = 0;
  uint32_t m_freeCount = 0;
  OffsetMap m_byOffset;
  SizeMap m_bySize;
};

} // namespace easel
