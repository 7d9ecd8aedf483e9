#pragma once

#include "kiln/hle/DisplayList.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace KilnTest
{
constexpr uint32_t ListAddress = 0x10000;

// Stores a word as the game writes it (big-endian bytes at N64 addresses) into an RDRAM image that keeps
// 32-bit words in host byte order, so byte a of the N64 lives at host offset a ^ 3.
inline void storeWord(std::vector<uint8_t>& rdram, uint32_t address, uint32_t value)
{
  for (uint32_t i = 0; i < 4; i++)
  {
    rdram[(address + i) ^ 3] = uint8_t(value >> (24 - 8 * i));
  }
}

inline void storeByte(std::vector<uint8_t>& rdram, uint32_t address, uint8_t value)
{
  rdram[address ^ 3] = value;
}

inline void storeHalf(std::vector<uint8_t>& rdram, uint32_t address, uint16_t value)
{
  storeByte(rdram, address, uint8_t(value >> 8));
  storeByte(rdram, address + 1, uint8_t(value));
}

// A fixed-point matrix from sixteen values row by row.
inline void storeMatrix(std::vector<uint8_t>& rdram, uint32_t address, const float (&values)[16])
{
  for (uint32_t i = 0; i < 16; i++)
  {
    const int32_t fixed = int32_t(std::lround(double(values[i]) * 65536.0));
    storeHalf(rdram, address + i * 2, uint16_t(uint32_t(fixed) >> 16));
    storeHalf(rdram, address + 32 + i * 2, uint16_t(fixed));
  }
}

inline void storeVertex(std::vector<uint8_t>& rdram, uint32_t address, int16_t x, int16_t y, int16_t z, int16_t s,
                        int16_t t, uint32_t rgba)
{
  const int16_t values[6] = {x, y, z, 0, s, t};
  for (uint32_t i = 0; i < 6; i++)
  {
    storeHalf(rdram, address + i * 2, uint16_t(values[i]));
  }
  storeWord(rdram, address + 12, rgba);
}

inline void storeViewport(std::vector<uint8_t>& rdram, uint32_t address, int16_t sx, int16_t sy, int16_t sz, int16_t tx,
                          int16_t ty, int16_t tz)
{
  const int16_t values[8] = {sx, sy, sz, 0, tx, ty, tz, 0};
  for (uint32_t i = 0; i < 8; i++)
  {
    storeHalf(rdram, address + i * 2, uint16_t(values[i]));
  }
}

// Writes display-list commands one after another from a start address.
class DisplayListBuilder
{
public:
  DisplayListBuilder(std::vector<uint8_t>& rdram, uint32_t start) : m_rdram(rdram), m_start(start), m_next(start) {}

  DisplayListBuilder& cmd(uint32_t w0, uint32_t w1)
  {
    storeWord(m_rdram, m_next, w0);
    storeWord(m_rdram, m_next + 4, w1);
    m_next += 8;
    return *this;
  }

  uint32_t start() const { return m_start; }
  uint32_t next() const { return m_next; }
  Kiln::DisplayList* list() const { return at(m_start); }
  Kiln::DisplayList* end() const { return at(m_next); }
  Kiln::DisplayList* at(uint32_t address) const { return reinterpret_cast<Kiln::DisplayList*>(&m_rdram[address]); }

private:
  std::vector<uint8_t>& m_rdram;
  uint32_t m_start;
  uint32_t m_next;
};

// Command words of the RDP commands in GBI numbering.
namespace Cmd
{
inline uint32_t xy(uint32_t x, uint32_t y)
{
  return ((x & 0xFFF) << 12) | (y & 0xFFF);
}
constexpr uint32_t FullSync = 0xE9000000;
constexpr uint32_t SetOtherMode = 0xEF000000;
constexpr uint32_t FillRect = 0xF6000000;
constexpr uint32_t TexRect = 0xE4000000;
constexpr uint32_t SetColorImage = 0xFF000000;
constexpr uint32_t SetDepthImage = 0xFE000000;
constexpr uint32_t SetTextureImage = 0xFD000000;
constexpr uint32_t SetCombine = 0xFC000000;
constexpr uint32_t SetEnvColor = 0xFB000000;
constexpr uint32_t SetPrimColor = 0xFA000000;
constexpr uint32_t SetFillColor = 0xF7000000;
constexpr uint32_t SetTile = 0xF5000000;
constexpr uint32_t LoadTile = 0xF4000000;
constexpr uint32_t LoadBlock = 0xF3000000;
constexpr uint32_t SetTileSize = 0xF2000000;
constexpr uint32_t LoadTLUT = 0xF0000000;
constexpr uint32_t SetScissor = 0xED000000;
constexpr uint32_t TileSync = 0xE8000000;
constexpr uint32_t CycleFill = 3u << 20;
constexpr uint32_t CycleCopy = 2u << 20;
// F3DEX2 list commands used by the fixture's family.
constexpr uint32_t DisplayListCall = 0xDE000000;
constexpr uint32_t DisplayListBranch = 0xDE010000;
constexpr uint32_t EndDisplayList = 0xDF000000;

inline uint32_t image(uint32_t base, uint32_t fmt, uint32_t siz, uint32_t width)
{
  return base | (fmt << 21) | (siz << 19) | ((width - 1) & 0xFFF);
}
} // namespace Cmd
} // namespace KilnTest
