/*
 * Append-only byte arena of RDRAM snapshots: add copies bytes to the end of data and records the
 * id, address and offset; find searches newest first.
 */
#include "kiln/base/records/RAMRegionStore.h"

#include <cstring>

namespace Kiln
{
void RAMRegionStore::add(uint32_t id, uint32_t address, const uint8_t* bytes, uint32_t size)
{
  const uint32_t offset = usedBytes;
  usedBytes += size;
  if (data.size() < usedBytes)
  {
    // Grows to 1.5 times the used size, so repeated adds rarely reallocate.
    data.resize(size_t(usedBytes) * 3 / 2);
  }
  if (size > 0)
  {
    std::memcpy(data.data() + offset, bytes, size);
  }
  regions.push_back({id, address, offset, size});
}

const RAMRegionStore::Region* RAMRegionStore::find(uint32_t id, uint32_t address) const
{
  for (auto it = regions.rbegin(); it != regions.rend(); ++it)
  {
    // The most recently added match wins, even if its id is lower than an earlier match's.
    if (it->address == address && it->id <= id)
    {
      return &*it;
    }
  }
  return nullptr;
}

void RAMRegionStore::reset()
{
  usedBytes = 0;
  regions.clear();
}
} // namespace Kiln
