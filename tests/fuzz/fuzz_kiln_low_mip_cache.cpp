// libFuzzer harness: a pack's low-mip cache through the reader's checks, then every byte an upload would copy is
// read.
#include "kiln/textures/LowMipCache.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  std::vector<Kiln::LowMipCache::Entry> entries;
  if (!Kiln::LowMipCache::parse(data, size, entries))
  {
    return 0;
  }
  uint32_t sum = 0;
  for (const Kiln::LowMipCache::Entry& entry : entries)
  {
    for (size_t level = 0; level < entry.levelSizes.size(); level++)
    {
      if (entry.levelSizes[level] != 0)
      {
        sum += data[entry.levelOffsets[level]] + data[entry.levelOffsets[level] + entry.levelSizes[level] - 1];
      }
    }
  }
  volatile uint32_t sink = sum;
  (void)sink;
  return 0;
}
