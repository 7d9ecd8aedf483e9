/*
 * Hashes the TMEM bytes a load tile's rows cover with streaming XXH3, then adds its palette and a
 * 12-byte trailer. hashTMEM works out the row size, stride and start offset, and TMEMHasher::span
 * hashes each run, wrapping inside a 2048- or 4096-byte region. From version 5 the hasher also
 * marks the palette indices found in the hashed bytes, so that only those palette entries are
 * hashed.
 */
#include "kiln/textures/TMEMHash.h"

#define XXH_STATIC_LINKING_ONLY
#include <algorithm>
#include <bit>
#include <xxhash.h>

namespace Kiln
{
namespace
{
// Offset of the upper half of TMEM: the second half of an RGBA32 tile and every palette start
// here.
constexpr uint32_t UpperHalf = 2048;

class TMEMHasher
{
public:
  TMEMHasher(const uint8_t* TMEM, const LoadTile& tile, uint32_t tlut, uint32_t version)
      : m_TMEM(TMEM), m_tile(tile), m_trackPalette(tlut != 0 && version >= 5), m_version(version)
  {
    const bool rgba32 = tile.fmt == 0 && tile.siz == 3;
    // RGBA32 tiles (fmt 0, siz 3), and paletted tiles from version 3, wrap within 2048 bytes; all
    // other tiles wrap within the full 4096.
    m_regionSize = (rgba32 || (tlut != 0 && version >= 3)) ? 2048 : 4096;
    XXH3_64bits_reset(&m_state);
  }

  uint32_t regionSize() const { return m_regionSize; }
  uint64_t usedMask(uint32_t word) const { return m_used[word]; }

  // While tracking, each byte also marks palette indices: two 4-bit indices when siz is 0, so 0x3A
  // marks entries 10 and 3, otherwise one 8-bit index.
  void bytes(uint32_t offset, uint32_t count)
  {
    // offset + count never passes TMEM: callers keep offsets inside their region or the palette area.
    const uint8_t* data = m_TMEM + offset;
    XXH3_64bits_update(&m_state, data, count);
    if (m_trackPalette)
    {
      for (uint32_t i = 0; i < count; i++)
      {
        if (m_tile.siz == 0)
        {
          markEntry(data[i] & 0xF);
          markEntry(data[i] >> 4);
        }
        else
        {
          markEntry(data[i]);
        }
      }
    }
  }

  void raw(const void* data, size_t size) { XXH3_64bits_update(&m_state, data, size); }

  void span(uint32_t o, uint32_t upper, uint32_t n, bool oddRow)
  {
    // A run past the region end is hashed up to the end, then continues from 0 but never past its
    // own start, so no byte is hashed twice: with region 2048, o 2000 and n 100, it hashes 48
    // bytes at 2000, then 52 at 0.
    if (o + n > m_regionSize)
    {
      const uint32_t head = m_regionSize - o;
      bytes(upper | o, head);
      n = std::min(n - head, o);
      o = 0;
    }
    // From version 4, odd rows hash whole 8-byte groups in order, then the tail: rest 6 hashes 2
    // bytes at o and 4 at o+4, while rest 3 hashes 3 bytes at o+4.
    if (oddRow && m_version >= 4)
    {
      const uint32_t whole = n & ~7u;
      bytes(upper | o, whole);
      o += whole;
      const uint32_t rest = n & 7;
      if (rest >= 5)
      {
        bytes(upper | o, rest - 4);
        bytes(upper | (o + 4), 4);
      }
      else if (rest >= 1)
      {
        bytes(upper | (o + 4), rest);
      }
      return;
    }
    bytes(upper | o, n);
  }

  uint64_t digest() { return XXH3_64bits_digest(&m_state); }

private:
  void markEntry(uint32_t entry) { m_used[entry / 64] |= uint64_t(1) << (entry % 64); }

  const uint8_t* m_TMEM;
  const LoadTile& m_tile;
  bool m_trackPalette;
  uint32_t m_version;
  uint32_t m_regionSize = 4096;
  uint64_t m_used[4] = {0, 0, 0, 0};
  XXH3_state_t m_state;
};
} // namespace

uint64_t hashTMEM(const uint8_t* TMEM, const LoadTile& loadTile, uint32_t width, uint32_t height, uint32_t tlut,
                  uint32_t version)
{
  width &= 0xFFFF;
  height &= 0xFFFF;
  TMEMHasher hasher(TMEM, loadTile, tlut, version);
  const bool rgba32 = loadTile.fmt == 0 && loadTile.siz == 3;
  const uint32_t mask = hasher.regionSize() - 1;
  const uint32_t shift = rgba32 ? 2 : loadTile.siz;
  // Width 16 gives 8 bytes at siz 0, 16 at siz 1 and 32 at siz 2; RGBA32 uses shift 2 because each
  // half holds 2 bytes per texel.
  const uint32_t rowBytes = std::max<uint32_t>((width << shift) >> 1, 1);
  const uint32_t stride = uint32_t(loadTile.line) * 8;
  const uint32_t start = (uint32_t(loadTile.tmem) * 8) & mask;
  const uint32_t halves = rgba32 ? 2 : 1;

  // For example, stride 32, height 8 and rowBytes 32 hash one run of 32*7+32 = 256 bytes.
  if (version < 2 || stride <= rowBytes)
  {
    // One contiguous span; a zero height hashes just the row. The wrap keeps it inside the region.
    const uint64_t length = uint64_t(stride) * (height > 0 ? height - 1 : 0) + rowBytes;
    const uint32_t n = uint32_t(std::min<uint64_t>(length, hasher.regionSize() * 2));
    for (uint32_t half = 0; half < halves; half++)
    {
      hasher.span(start, half * UpperHalf, n, false);
    }
  }
  else
  {
    for (uint32_t half = 0; half < halves; half++)
    {
      for (uint32_t i = 0; i < height; i++)
      {
        const uint32_t n = std::min(rowBytes, hasher.regionSize() * 2);
        // Each row is hashed at its own wrapped offset; RGBA32 hashes all lower-half rows before
        // the upper half.
        hasher.span((start + i * stride) & mask, half * UpperHalf, n, (i & 1) != 0);
      }
    }
  }

  if (tlut != 0)
  {
    // A 4-bit tile uses one of sixteen 128-byte banks, with palette 3 starting at 2048+384; an
    // 8-bit tile uses the whole upper half.
    const uint32_t paletteBase = loadTile.siz == 0 ? UpperHalf + (loadTile.palette & 0xF) * 128u : UpperHalf;
    if (version < 5)
    {
      hasher.bytes(paletteBase, loadTile.siz == 0 ? 128 : 2048);
    }
    else if (loadTile.siz == 0)
    {
      const uint64_t used = hasher.usedMask(0);
      // When all 16 entries are used, a single call feeds the hash the same byte stream as hashing
      // entry by entry would.
      if (used == 0xFFFF)
      {
        hasher.bytes(paletteBase, 128);
      }
      else
      {
        // Each used entry's 8 bytes are hashed in ascending order, clearing the lowest set bit on
        // each step.
        for (uint64_t bits = used; bits != 0; bits &= bits - 1)
        {
          hasher.bytes(paletteBase + 8 * uint32_t(std::countr_zero(bits)), 8);
        }
      }
    }
    else
    {
      for (uint32_t word = 0; word < 4; word++)
      {
        const uint64_t used = hasher.usedMask(word);
        if (used == ~uint64_t(0))
        {
          hasher.bytes(paletteBase + 512 * word, 512);
          continue;
        }
        for (uint64_t bits = used; bits != 0; bits &= bits - 1)
        {
          hasher.bytes(paletteBase + 512 * word + 8 * uint32_t(std::countr_zero(bits)), 8);
        }
      }
    }
  }

  // Width, height, tlut and line go in little-endian, then siz and fmt, so equal bytes under other
  // dimensions or formats hash differently.
  const uint16_t trailerWidth = uint16_t(width);
  const uint16_t trailerHeight = uint16_t(height);
  const uint8_t trailer[12] = {
      uint8_t(trailerWidth),  uint8_t(trailerWidth >> 8),  uint8_t(trailerHeight), uint8_t(trailerHeight >> 8),
      uint8_t(tlut),          uint8_t(tlut >> 8),          uint8_t(tlut >> 16),    uint8_t(tlut >> 24),
      uint8_t(loadTile.line), uint8_t(loadTile.line >> 8), loadTile.siz,           loadTile.fmt};
  hasher.raw(trailer, sizeof(trailer));
  return hasher.digest();
}
} // namespace Kiln
