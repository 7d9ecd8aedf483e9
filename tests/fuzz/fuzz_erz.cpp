// libFuzzer harness: ERZ containers through both entry points of the decoder.
#include "host/rom/erz.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  vesk::erz::UnpackInfo info;
  std::string error;
  std::vector<uint8_t> out;
  vesk::erz::unpack(data, size, out, info, error, true);

  // A destination of the header's size, as the boot hook gives it (capped lower than RDRAM caps it there, which
  // keeps the runs fast; a larger claim is refused before decoding).
  if (vesk::erz::read_header({data, size}, info, error))
  {
    std::vector<uint8_t> dest(std::min<size_t>(info.unpacked_size, size_t{1} << 20));
    vesk::erz::unpack_into({data, size}, dest, info, error, true);
  }
  return 0;
}
