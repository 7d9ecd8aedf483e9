// Big-endian reads and writes of cartridge data in host byte buffers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesk::rom
{

// The caller guarantees offset + 4 <= buffer size.
inline uint32_t read_be32(const uint8_t* buffer, size_t offset)
{
  const uint8_t* p = buffer + offset;
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline uint16_t read_be16(const uint8_t* buffer, size_t offset)
{
  const uint8_t* p = buffer + offset;
  return uint16_t((p[0] << 8) | p[1]);
}

inline void write_be32(uint8_t* buffer, size_t offset, uint32_t value)
{
  uint8_t* p = buffer + offset;
  p[0] = uint8_t(value >> 24);
  p[1] = uint8_t(value >> 16);
  p[2] = uint8_t(value >> 8);
  p[3] = uint8_t(value);
}

inline void write_be16(uint8_t* buffer, size_t offset, uint16_t value)
{
  buffer[offset] = uint8_t(value >> 8);
  buffer[offset + 1] = uint8_t(value);
}

} // namespace vesk::rom
