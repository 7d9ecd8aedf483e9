/*
 * Checks Kiln::hashTMEM against streams rebuilt by hand for each hash version. The fixture fills a
 * 4 KiB TMEM with a pattern, tile() builds a LoadTile and hash() calls the function under test.
 * Stream copies spans of the same TMEM in the order a version should read them, then appends
 * width, height, tlut, line, siz and fmt and hashes it all with XXH3. Each test pins one layout
 * rule: wrapping at the end of TMEM, row gaps, palette wrapping and banks, the odd-row tail,
 * RGBA32 halves and the 16-bit size fields.
 */
#include "kiln/textures/TMEMHash.h"

#define XXH_STATIC_LINKING_ONLY
#include <array>
#include <gtest/gtest.h>
#include <vector>
#include <xxhash.h>

namespace
{
using Kiln::LoadTile;

// The byte stream a hash should cover, assembled by hand.
class Stream
{
public:
  // Holds a reference, so the TMEM array must outlive the Stream.
  explicit Stream(const std::array<uint8_t, 4096>& tmem) : m_tmem(tmem) {}

  Stream& span(uint32_t offset, uint32_t size)
  {
    // Copies without wrapping; offset + size must stay within 4096.
    m_bytes.insert(m_bytes.end(), m_tmem.begin() + offset, m_tmem.begin() + offset + size);
    return *this;
  }

  uint64_t hash(uint16_t width, uint16_t height, uint32_t tlut, const LoadTile& tile)
  {
    // Width, height and line as little-endian 16 bits, tlut as 32 bits, then siz and fmt as single
    // bytes.
    const uint8_t trailer[12] = {uint8_t(width),
                                 uint8_t(width >> 8),
                                 uint8_t(height),
                                 uint8_t(height >> 8),
                                 uint8_t(tlut),
                                 uint8_t(tlut >> 8),
                                 uint8_t(tlut >> 16),
                                 uint8_t(tlut >> 24),
                                 uint8_t(tile.line),
                                 uint8_t(tile.line >> 8),
                                 tile.siz,
                                 tile.fmt};
    m_bytes.insert(m_bytes.end(), std::begin(trailer), std::end(trailer));
    return XXH3_64bits(m_bytes.data(), m_bytes.size());
  }

private:
  const std::array<uint8_t, 4096>& m_tmem;
  std::vector<uint8_t> m_bytes;
};

class TMEMHashTest : public testing::Test
{
protected:
  TMEMHashTest()
  {
    for (uint32_t i = 0; i < tmem.size(); i++)
    {
      // Adding i >> 8 makes each 256-byte block differ, so a span read from the wrong block
      // changes the hash.
      tmem[i] = uint8_t(i * 7 + 3 + (i >> 8));
    }
  }

  static LoadTile tile(uint8_t fmt, uint8_t siz, uint16_t line, uint16_t address, uint8_t palette = 0)
  {
    LoadTile t;
    t.fmt = fmt;
    t.siz = siz;
    t.line = line;
    t.tmem = address;
    t.palette = palette;
    return t;
  }

  uint64_t hash(const LoadTile& t, uint32_t width, uint32_t height, uint32_t tlut, uint32_t version)
  {
    return Kiln::hashTMEM(tmem.data(), t, width, height, tlut, version);
  }

  std::array<uint8_t, 4096> tmem;
};

TEST_F(TMEMHashTest, SpanThatPassesTheRegionEndWrapsOnlyOnce)
{
  // Starts 104 bytes before the end: 104 bytes there, then 200 from offset 0.
  const LoadTile t = tile(0, 2, 38, 499);
  // Address 499 in 8-byte words is byte 3992; 152 two-byte pixels are 304 bytes, 104 before the
  // end plus 200 from offset 0.
  EXPECT_EQ(hash(t, 152, 1, 0, 1), Stream(tmem).span(3992, 104).span(0, 200).hash(152, 1, 0, t));
  // 5,000 bytes from offset 104 never re-hash bytes from their own start on: 3,992 bytes, then 104.
  const LoadTile wide = tile(0, 2, 0, 13);
  // Address 13 is byte 104; only 4096 bytes are hashed although the row asks for 5,000.
  EXPECT_EQ(hash(wide, 2500, 1, 0, 1), Stream(tmem).span(104, 3992).span(0, 104).hash(2500, 1, 0, wide));
}

TEST_F(TMEMHashTest, VersionTwoSkipsTheGapsBetweenRows)
{
  // line counts 8-byte words: a stride of 8 is exactly one row of four 2-byte pixels, so three
  // rows are 24 contiguous bytes.
  const LoadTile tight = tile(0, 2, 1, 0);
  EXPECT_EQ(hash(tight, 4, 3, 0, 2), Stream(tmem).span(0, 24).hash(4, 3, 0, tight));
  const LoadTile gapped = tile(0, 2, 2, 0);
  // With stride 16, version 2 takes 8 bytes at 0, 16 and 32, while version 1 hashes the whole 40
  // bytes from the first row to the end of the last.
  EXPECT_EQ(hash(gapped, 4, 3, 0, 2), Stream(tmem).span(0, 8).span(16, 8).span(32, 8).hash(4, 3, 0, gapped));
  EXPECT_EQ(hash(gapped, 4, 3, 0, 1), Stream(tmem).span(0, 40).hash(4, 3, 0, gapped));
}

TEST_F(TMEMHashTest, PalettedTexturesWrapAtTwoKilobytesFromVersionThree)
{
  const LoadTile t = tile(2, 1, 0, 255);
  // Address 255 is byte 2040; 16 one-byte pixels run 8 bytes past 2048, so with tlut 0x8000 they
  // wrap to offset 0 and the upper 2 KiB follows, while with tlut 0 they run on to 2056.
  EXPECT_EQ(hash(t, 16, 1, 0x8000, 3), Stream(tmem).span(2040, 8).span(0, 8).span(2048, 2048).hash(16, 1, 0x8000, t));
  EXPECT_EQ(hash(t, 16, 1, 0, 3), Stream(tmem).span(2040, 16).hash(16, 1, 0, t));
}

TEST_F(TMEMHashTest, VersionFourHashesTheOddRowTailInStoredOrder)
{
  const LoadTile t = tile(2, 1, 2, 0);
  // Row 0 is bytes 0 to 12; for row 1 at stride 16, version 4 takes 16 to 23, byte 24, then 28 to
  // 31, while version 3 takes 13 straight bytes from 16.
  EXPECT_EQ(hash(t, 13, 2, 0, 4), Stream(tmem).span(0, 13).span(16, 8).span(24, 1).span(28, 4).hash(13, 2, 0, t));
  EXPECT_EQ(hash(t, 13, 2, 0, 3), Stream(tmem).span(0, 13).span(16, 13).hash(13, 2, 0, t));
}

TEST_F(TMEMHashTest, VersionFiveHashesOnlyThePaletteEntriesInUse)
{
  // The two pixel bytes give indices 0 and 3; version 5 hashes only the 8-byte palette entries at
  // 0 and 24 of bank 2, version 4 the whole 128-byte bank.
  tmem[0] = 0x03;
  tmem[1] = 0x00;
  const LoadTile t = tile(2, 0, 0, 0, 2);
  const uint32_t bank = 2048 + 2 * 128;
  EXPECT_EQ(hash(t, 4, 1, 0x8000, 5), Stream(tmem).span(0, 2).span(bank, 8).span(bank + 24, 8).hash(4, 1, 0x8000, t));
  EXPECT_EQ(hash(t, 4, 1, 0x8000, 4), Stream(tmem).span(0, 2).span(bank, 128).hash(4, 1, 0x8000, t));
}

TEST_F(TMEMHashTest, RGBA32HashesAllLowerRowsBeforeTheUpperHalf)
{
  const LoadTile t = tile(0, 3, 1, 0);
  // Rows of 4 bytes at stride 8 from the low half (0 and 8), then the same offsets plus 2048.
  EXPECT_EQ(hash(t, 2, 2, 0, 3), Stream(tmem).span(0, 4).span(8, 4).span(2048, 4).span(2056, 4).hash(2, 2, 0, t));
}

TEST_F(TMEMHashTest, WidthAndHeightUseTheirLowSixteenBits)
{
  const LoadTile t = tile(0, 2, 0, 0);
  // 70000 is 65536 + 4464, so its low 16 bits equal 4464 and the hashes match.
  EXPECT_EQ(hash(t, 70000, 1, 0, 5), hash(t, 4464, 1, 0, 5));
  EXPECT_NE(hash(t, 4464, 1, 0, 5), hash(t, 4465, 1, 0, 5));
  // No height: just the first row, inside TMEM.
  EXPECT_EQ(hash(t, 4, 0, 0, 1), Stream(tmem).span(0, 8).hash(4, 0, 0, t));
}
} // namespace
