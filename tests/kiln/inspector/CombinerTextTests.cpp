/*
 * Checks that the combiner text functions turn the two words of a combine command into a readable
 * formula. Cycle0 and Cycle1 place the eight fields of one cycle at their bit positions, and the
 * formulas are compared as strings. Each input prints its name with its raw field value in
 * brackets.
 */
#include "kiln/inspector/CombinerText.h"

#include <cstdint>
#include <gtest/gtest.h>

namespace
{
// Packs cycle-0 fields into the command's two words.
struct Cycle0
{
  uint32_t ca, cb, cc, cd, aa, ab, ac, ad;
  // For {1, 15, 4, 7, 1, 7, 4, 7}, word0 is 1 << 20 | 4 << 15 | 1 << 12 | 4 << 9 = 0x123800.
  uint32_t word0() const { return (ca << 20) | (cc << 15) | (aa << 12) | (ac << 9); }
  uint32_t word1() const { return (cb << 28) | (cd << 15) | (ab << 12) | (ad << 9); }
};

// Packs cycle-1 fields.
struct Cycle1
{
  uint32_t ca, cb, cc, cd, aa, ab, ac, ad;
  uint32_t word0() const { return (ca << 5) | cc; }
  // The second cycle's fields sit in the low bits of both words, apart from the first cycle's.
  uint32_t word1() const { return (cb << 24) | (cd << 6) | (aa << 21) | (ab << 3) | (ac << 18) | ad; }
};

struct ColorCase
{
  Cycle0 fields;
  const char* color;
  const char* alpha;
};

TEST(CombinerText, FirstCycleTexts)
{
  // The cases vary each field, because one value names a different input in each slot. For
  // example, 6 is C_ONE as a, C_KEY_CENTER as b and C_KEY_SCALE as c. A null alpha text skips the
  // alpha check.
  const ColorCase cases[] = {
      {{1, 15, 4, 7, 1, 7, 4, 7},
       "(C_TEXEL0(1) - C_ZERO(15)) * C_SHADE(4) + C_ZERO(7)",
       "(A_TEXEL0(1) - A_ZERO(7)) * A_SHADE(4) + A_ZERO(7)"},
      // a 6 is one, b 6 the key centre, d 6 one; c 15 is K5; alpha c 0 is the LOD fraction, alpha a 0 combined.
      {{6, 6, 15, 6, 0, 6, 0, 6},
       "(C_ONE(6) - C_KEY_CENTER(6)) * C_K5(15) + C_ONE(6)",
       "(A_COMBINED(0) - A_ONE(6)) * A_LOD_FRACTION(0) + A_ONE(6)"},
      // a 7 noise, b 7 K4, c 16 and 31 zero with their raw values, c 6 and 7 key scale and combined alpha.
      {{7, 7, 16, 0, 3, 5, 6, 2},
       "(C_NOISE(7) - C_K4(7)) * C_ZERO(16) + C_COMBINED(0)",
       "(A_PRIMITIVE(3) - A_ENVIRONMENT(5)) * A_PRIM_LOD_FRAC(6) + A_TEXEL1(2)"},
      {{8, 8, 31, 5, 0, 0, 0, 0},
       "(C_ZERO(8) - C_ZERO(8)) * C_ZERO(31) + C_ENVIRONMENT(5)",
       "(A_COMBINED(0) - A_COMBINED(0)) * A_LOD_FRACTION(0) + A_COMBINED(0)"},
      {{0, 0, 6, 0, 0, 0, 0, 0}, "(C_COMBINED(0) - C_COMBINED(0)) * C_KEY_SCALE(6) + C_COMBINED(0)", nullptr},
      {{0, 0, 7, 0, 0, 0, 0, 0}, "(C_COMBINED(0) - C_COMBINED(0)) * C_COMBINED_ALPHA(7) + C_COMBINED(0)", nullptr},
      {{0, 0, 14, 0, 0, 0, 0, 0}, "(C_COMBINED(0) - C_COMBINED(0)) * C_PRIM_LOD_FRAC(14) + C_COMBINED(0)", nullptr},
  };
  for (const ColorCase& c : cases)
  {
    SCOPED_TRACE(c.color);
    EXPECT_EQ(Kiln::colorCombinerText(c.fields.word0(), c.fields.word1(), false), c.color);
    if (c.alpha != nullptr)
    {
      EXPECT_EQ(Kiln::alphaCombinerText(c.fields.word0(), c.fields.word1(), false), c.alpha);
    }
  }
}

// The fields match the first FirstCycleTexts case, so the second cycle must give the same two
// formulas.
TEST(CombinerText, SecondCycleReadsItsOwnFields)
{
  const Cycle1 fields{1, 15, 4, 7, 1, 7, 4, 7};
  EXPECT_EQ(Kiln::colorCombinerText(fields.word0(), fields.word1(), true),
            "(C_TEXEL0(1) - C_ZERO(15)) * C_SHADE(4) + C_ZERO(7)");
  EXPECT_EQ(Kiln::alphaCombinerText(fields.word0(), fields.word1(), true),
            "(A_TEXEL0(1) - A_ZERO(7)) * A_SHADE(4) + A_ZERO(7)");
  // The first cycle of the same words sees zeros everywhere but its own fields.
  EXPECT_EQ(Kiln::colorCombinerText(0, 0, true), "(C_COMBINED(0) - C_COMBINED(0)) * C_COMBINED(0) + C_COMBINED(0)");
}

// Setting the top byte of word0 touches no field of either cycle: the highest one, ca at bit 20,
// ends at bit 23. Both texts must therefore stay unchanged.
TEST(CombinerText, HighBitsOfTheFirstWordAreIgnored)
{
  const Cycle0 fields{1, 15, 4, 7, 1, 7, 4, 7};
  for (bool second : {false, true})
  {
    EXPECT_EQ(Kiln::colorCombinerText(fields.word0() | 0xFF000000u, fields.word1(), second),
              Kiln::colorCombinerText(fields.word0(), fields.word1(), second));
    EXPECT_EQ(Kiln::alphaCombinerText(fields.word0() | 0xFF000000u, fields.word1(), second),
              Kiln::alphaCombinerText(fields.word0(), fields.word1(), second));
  }
}

// The name index differs from the raw field value: c 15 prints C_K5, but the name table has C_K5
// at 18. Indices past 20 give C_UNKNOWN, including the largest uint32_t.
TEST(CombinerText, InputNames)
{
  EXPECT_STREQ(Kiln::colorCombinerInputName(0), "C_COMBINED");
  EXPECT_STREQ(Kiln::colorCombinerInputName(18), "C_K5");
  EXPECT_STREQ(Kiln::colorCombinerInputName(20), "C_ZERO");
  EXPECT_STREQ(Kiln::colorCombinerInputName(21), "C_UNKNOWN");
  EXPECT_STREQ(Kiln::colorCombinerInputName(0xFFFFFFFFu), "C_UNKNOWN");
}
} // namespace
