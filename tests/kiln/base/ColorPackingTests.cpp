/*
 * Checks the colour and depth packing helpers against fixed tables and exhaustive sweeps: float
 * RGBA to 8-bit and 5551 words and back, 16-bit depth words to normalised depth, every 18-bit
 * depth through its float, then the unit fixed-scale check and BitFlags.
 */
#include "kiln/base/ColorPacking.h"

#include <cmath>
#include <gtest/gtest.h>

namespace Kiln
{
namespace
{

struct PackCase
{
  glm::vec4 color;
  uint32_t rgba8;
  uint16_t rgba5551;
};

TEST(ColorPacking, PacksWithClampAndTiesDown)
{
  const float below = 128.4f / 255.0f;
  const float above = 128.6f / 255.0f;
  // Negatives and NaN give 0, values above 1 give 255, and exact halves round down (127.5 gives
  // 0x7F, 0.5 gives 0). The 5551 column fits each 8-bit channel shifted right by three, 0x81 → 16,
  // with the alpha bit set whenever the 8-bit alpha is nonzero.
  const PackCase cases[] = {
      {{1, 0, 0, 1}, 0xFF0000FF, 0xF801},
      {{-1, 2, 0.5f, 0}, 0x00FF7F00, 0x07DE},
      {{above, above, above, above}, 0x81818181, 0x8421},
      {{below, below, below, below}, 0x80808080, 0x8421},
      {{1, 1, 1, 1}, 0xFFFFFFFF, 0xFFFF},
      {{1, 1, 1, 0}, 0xFFFFFF00, 0xFFFE},
      {{0, 0, 0, 0.5f / 255.0f}, 0x00000000, 0x0000},
      {{0, 0, 0, 0.6f / 255.0f}, 0x00000001, 0x0001},
      {{NAN, 0, 0, 1}, 0x000000FF, 0x0001},
  };
  for (const PackCase& c : cases)
  {
    EXPECT_EQ(packRGBA8(c.color), c.rgba8) << c.color.r << " " << c.color.g << " " << c.color.b << " " << c.color.a;
    EXPECT_EQ(packRGBA5551(c.color), c.rgba5551) << c.color.r << " " << c.color.g << " " << c.color.b;
  }
}

TEST(ColorPacking, UnpacksBothWords)
{
  EXPECT_EQ(unpackRGBA5551(0xFFFF), glm::vec4(1, 1, 1, 1));
  EXPECT_EQ(unpackRGBA5551(0x0842), glm::vec4(8 / 255.0f, 8 / 255.0f, 8 / 255.0f, 0));
  // The depth word of depth 1.0 read as colour: blue is 30 of 31.
  EXPECT_EQ(unpackRGBA5551(0xFFFC), glm::vec4(1, 1, 247 / 255.0f, 0));
  EXPECT_EQ(unpackRGBA8(0xFF00807F), glm::vec4(1, 0, 128 / 255.0f, 127 / 255.0f));
  // The expected values fit a 5-bit channel v widening to (v << 3) | (v >> 2), so 1 → 8, 30 → 247
  // and 31 → 255; shifting right by three gives v back, so every 16-bit word must round-trip
  // exactly.
  for (uint32_t word = 0; word < 0x10000; word++)
  {
    ASSERT_EQ(packRGBA5551(unpackRGBA5551(uint16_t(word))), word);
  }
}

TEST(ColorPacking, DecodesDepthThroughEveryExponent)
{
  struct DepthCase
  {
    uint16_t word;
    uint32_t depth;
  };
  // Each depth is an 18-bit value divided by 262143, which is 2^18 − 1, so the largest depth is
  // 1.0; 0xFFFC and 0xFFFF decode alike.
  const DepthCase cases[] = {
      {0xFFFC, 262143}, {0x0000, 0},       {0x2000, 0x20000}, {0x8000, 245760},
      {0x0004, 64},     {0x3FFC, 0x2FFE0}, {0xE000, 0x3F800}, {0xFFFF, 262143},
  };
  for (const DepthCase& c : cases)
  {
    EXPECT_EQ(decodeN64Depth(c.word), float(c.depth) / 262143.0f) << std::hex << c.word;
  }
}

// Every z18 comes back from its depth through the write-back's float arithmetic (round to nearest of d x 262143 in
// single precision), and depths keep the order of their z18, so the GPU's compare orders them as the RDP does.
TEST(ColorPacking, EveryZ18RoundTripsThroughItsDepth)
{
  uint32_t wrong = 0;
  float previous = -1.0f;
  for (uint32_t z = 0; z <= 0x3FFFF; z++)
  {
    const float d = depthFromZ18(z);
    const uint32_t back = uint32_t(std::nearbyint(d * 262143.0f));
    // All mismatches are counted, but only the first eight are reported.
    if ((back != z || !(d > previous)) && wrong++ < 8)
    {
      ADD_FAILURE() << std::hex << z << " comes back as " << back;
    }
    previous = d;
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(depthFromZ18(0), 0.0f);
  EXPECT_EQ(depthFromZ18(0x3FFFF), 1.0f);
}

TEST(ColorPacking, UnitFixedScaleAndFlags)
{
  EXPECT_TRUE(hasUnitFixedScale(0x0400, int16_t(0xFC00)));
  EXPECT_FALSE(hasUnitFixedScale(0x0400, 0x0000));
  EXPECT_FALSE(hasUnitFixedScale(0x0200, 0x0400));

  BitFlags flags;
  EXPECT_FALSE(flags.any());
  flags.assign(0x80000001);
  flags.unset(31);
  EXPECT_EQ(flags.word(), 1u);
  EXPECT_TRUE(flags.test(0));
  EXPECT_FALSE(flags.test(31));
  flags.clear();
  EXPECT_FALSE(flags.any());
}

} // namespace
} // namespace Kiln
