/*
 * Turns the two words of a set-combine command into text of the form (a - b) * c + d, giving each
 * input's name and raw value. Each slot's raw field is cut out of the words by bits, at positions
 * that differ between the first and second cycle. For colour, the same raw value names different
 * inputs in different slots, so each slot has its own function that maps it to an index into
 * s_colorInputs. Alpha fields are three bits wide and index their name tables directly.
 */
#include "kiln/inspector/CombinerText.h"

#include <array>

namespace Kiln
{
namespace
{
// Indices into s_colorInputs that the slot mappers turn high raw values into.
constexpr uint32_t InputOne = 19;
constexpr uint32_t InputZero = 20;
constexpr uint32_t InputNoise = 16;
constexpr uint32_t InputKeyCenter = 6;
constexpr uint32_t InputK4 = 17;

constexpr std::array<const char*, 21> s_colorInputs = {"C_COMBINED",
                                                       "C_TEXEL0",
                                                       "C_TEXEL1",
                                                       "C_PRIMITIVE",
                                                       "C_SHADE",
                                                       "C_ENVIRONMENT",
                                                       "C_KEY_CENTER",
                                                       "C_KEY_SCALE",
                                                       "C_COMBINED_ALPHA",
                                                       "C_TEXEL0_ALPHA",
                                                       "C_TEXEL1_ALPHA",
                                                       "C_PRIMITIVE_ALPHA",
                                                       "C_SHADE_ALPHA",
                                                       "C_ENV_ALPHA",
                                                       "C_LOD_FRACTION",
                                                       "C_PRIM_LOD_FRAC",
                                                       "C_NOISE",
                                                       "C_K4",
                                                       "C_K5",
                                                       "C_ONE",
                                                       "C_ZERO"};

constexpr std::array<const char*, 8> s_alphaInputs = {"A_COMBINED", "A_TEXEL0",      "A_TEXEL1", "A_PRIMITIVE",
                                                      "A_SHADE",    "A_ENVIRONMENT", "A_ONE",    "A_ZERO"};
constexpr std::array<const char*, 8> s_alphaCInputs = {
    "A_LOD_FRACTION", "A_TEXEL0", "A_TEXEL1", "A_PRIMITIVE", "A_SHADE", "A_ENVIRONMENT", "A_PRIM_LOD_FRAC", "A_ZERO"};

// Colour c values 6 to 15.
constexpr std::array<uint32_t, 10> s_colorCInputs = {7, 8, 9, 10, 11, 12, 13, 14, 15, 18};

uint32_t bits(uint32_t word, uint32_t low, uint32_t count)
{
  // count must be below 32 or the shift is undefined; every call here uses 3 to 5. Example:
  // bits(0x00F00000, 20, 4) gives 15.
  return (word >> low) & ((1u << count) - 1u);
}

uint32_t colorAInput(uint32_t value)
{
  // Raw 0 to 5 keep their index; 6 gives C_ONE, 7 gives C_NOISE, and 8 to 15 of the four-bit field
  // give C_ZERO.
  return value < 6 ? value : (value == 6 ? InputOne : (value == 7 ? InputNoise : InputZero));
}

uint32_t colorBInput(uint32_t value)
{
  // Same as slot a except that 6 gives C_KEY_CENTER and 7 gives C_K4.
  return value < 6 ? value : (value == 6 ? InputKeyCenter : (value == 7 ? InputK4 : InputZero));
}

uint32_t colorCInput(uint32_t value)
{
  // Five-bit field: 6 to 15 go through s_colorCInputs (6 gives 7, C_KEY_SCALE; 15 gives 18, C_K5)
  // and 16 to 31 give C_ZERO.
  return value < 6 ? value : (value < 16 ? s_colorCInputs[value - 6] : InputZero);
}

uint32_t colorDInput(uint32_t value)
{
  // Three-bit field: 6 gives C_ONE and 7 gives C_ZERO.
  return value < 6 ? value : (value == 6 ? InputOne : InputZero);
}

std::string equation(const char* a, uint32_t av, const char* b, uint32_t bv, const char* c, uint32_t cv, const char* d,
                     uint32_t dv)
{
  // Example: a 1, b 15, c 4, d 7 gives "(C_TEXEL0(1) - C_ZERO(15)) * C_SHADE(4) + C_ZERO(7)".
  return std::string("(") + a + "(" + std::to_string(av) + ") - " + b + "(" + std::to_string(bv) + ")) * " + c + "(" +
         std::to_string(cv) + ") + " + d + "(" + std::to_string(dv) + ")";
}
} // namespace

const char* colorCombinerInputName(uint32_t input)
{
  // The slot mappers never return above 20, so C_UNKNOWN only shows for other callers' values.
  return input < s_colorInputs.size() ? s_colorInputs[input] : "C_UNKNOWN";
}

std::string colorCombinerText(uint32_t word0, uint32_t word1, bool secondCycle)
{
  // The first cycle's fields lie higher in each word than the second cycle's.
  const uint32_t a = secondCycle ? bits(word0, 5, 4) : bits(word0, 20, 4);
  const uint32_t b = secondCycle ? bits(word1, 24, 4) : bits(word1, 28, 4);
  const uint32_t c = secondCycle ? bits(word0, 0, 5) : bits(word0, 15, 5);
  const uint32_t d = secondCycle ? bits(word1, 6, 3) : bits(word1, 15, 3);
  return equation(colorCombinerInputName(colorAInput(a)), a, colorCombinerInputName(colorBInput(b)), b,
                  colorCombinerInputName(colorCInput(c)), c, colorCombinerInputName(colorDInput(d)), d);
}

std::string alphaCombinerText(uint32_t word0, uint32_t word1, bool secondCycle)
{
  const uint32_t a = secondCycle ? bits(word1, 21, 3) : bits(word0, 12, 3);
  const uint32_t b = secondCycle ? bits(word1, 3, 3) : bits(word1, 12, 3);
  const uint32_t c = secondCycle ? bits(word1, 18, 3) : bits(word0, 9, 3);
  const uint32_t d = secondCycle ? bits(word1, 0, 3) : bits(word1, 9, 3);
  // Every three-bit value 0 to 7 is a valid index into the eight-entry tables; slot c uses its own
  // table.
  return equation(s_alphaInputs[a], a, s_alphaInputs[b], b, s_alphaCInputs[c], c, s_alphaInputs[d], d);
}
} // namespace Kiln
