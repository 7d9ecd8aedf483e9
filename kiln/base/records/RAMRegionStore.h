#pragma once

#include <cstdint>
#include <vector>

namespace Kiln
{
// Copies of RDRAM regions taken while a workload is built, so the workload thread sees them as they were then.
class RAMRegionStore
{
public:
  struct Region
  {
    uint32_t id = 0;
    uint32_t address = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
  };

  void add(uint32_t id, uint32_t address, const uint8_t* bytes, uint32_t size);
  // The newest region at the address whose id is at most the given one.
  const Region* find(uint32_t id, uint32_t address) const;
  const uint8_t* dataOf(const Region& region) const { return data.data() + region.offset; }
  // Keeps the byte allocation.
  void reset();

  uint32_t usedBytes = 0;
  std::vector<uint8_t> data;
  std::vector<Region> regions;
};
} // namespace Kiln
