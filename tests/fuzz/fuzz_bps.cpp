// Any bytes as patch.bps against a small fixed source image.
#include "libxrt/src/mods/bps.h"

#include <array>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  static const std::array<std::uint8_t, 64> source = []
  {
    std::array<std::uint8_t, 64> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<std::uint8_t>(i * 7);
    return bytes;
  }();
  std::vector<std::uint8_t> out;
  xrt::mods::apply_bps_patch(source, {data, size}, out);
  return 0;
}
