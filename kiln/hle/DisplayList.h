#pragma once

#include <cstdint>

namespace Kiln
{
// One display-list command, read in place from RDRAM (32-bit words in host byte order).
struct DisplayList
{
  uint32_t w0;
  uint32_t w1;

  static uint32_t bits(uint32_t word, uint32_t offset, uint32_t width)
  {
    return (word >> (offset & 31)) & ~(0xFFFFFFFFu << (width & 31));
  }

  uint32_t w0Bits(uint32_t offset, uint32_t width) const { return bits(w0, offset, width); }
  uint32_t w1Bits(uint32_t offset, uint32_t width) const { return bits(w1, offset, width); }
};
static_assert(sizeof(DisplayList) == 8);
} // namespace Kiln
