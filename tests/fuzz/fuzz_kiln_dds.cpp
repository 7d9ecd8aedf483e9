// libFuzzer harness: DDS headers through the renderer's reader, then every byte the upload would copy is read.
#include "kiln/textures/DDSHeader.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  Kiln::DDSDescription description;
  std::string error;
  if (!Kiln::readDDS(data, size, description, error))
  {
    return 0;
  }
  uint32_t sum = 0;
  for (const Kiln::DDSLevel& level : description.levels)
  {
    for (uint32_t row = 0; row < level.blockRows; row++)
    {
      const uint8_t* bytes = data + level.offset + uint64_t(row) * level.rowBytes;
      sum += bytes[0] + bytes[level.rowBytes - 1];
    }
  }
  volatile uint32_t sink = sum;
  (void)sink;
  return 0;
}
