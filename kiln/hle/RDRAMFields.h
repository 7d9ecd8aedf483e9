// Fields of RDRAM records at their N64 byte offsets: words are stored in host order, so bytes sit at
// offset ^ 3 and halfwords at offset ^ 2.
#pragma once

#include <cstdint>
#include <cstring>

namespace Kiln
{
inline uint8_t readU8(const uint8_t* base, uint32_t offset)
{
  return base[offset ^ 3];
}

inline uint16_t readU16(const uint8_t* base, uint32_t offset)
{
  uint16_t value = 0;
  std::memcpy(&value, base + (offset ^ 2), sizeof(value));
  return value;
}

inline int16_t readS16(const uint8_t* base, uint32_t offset)
{
  return int16_t(readU16(base, offset));
}

inline uint32_t readU32(const uint8_t* base, uint32_t offset)
{
  uint32_t value = 0;
  std::memcpy(&value, base + offset, sizeof(value));
  return value;
}
} // namespace Kiln
