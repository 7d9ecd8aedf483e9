/*
 * Packs float colours by quantizing each channel to a byte, keeping its top five bits for 5551,
 * and unpacks by dividing by 255; depth words become an 18-bit z that one scale maps to [0, 1].
 */
#include "kiln/base/ColorPacking.h"

#include <cmath>

namespace Kiln
{
namespace
{

// Nearest integer to c x 255 in 0..255, ties rounded down; NaN gives 0.
uint32_t quantize(float c)
{
  float v = c * 255.0f;
  v = (v > 0.0f) ? v : 0.0f;
  v = (v < 255.0f) ? v : 255.0f;
  const float whole = std::trunc(v);
  const float almostTwo = 1.99999988f; // 2 - 2^-23
  return uint32_t(whole) + uint32_t(std::trunc((v - whole) * almostTwo));
}

float expand5(uint32_t value)
{
  value &= 0x1F;
  // Repeats the top bits to fill eight: 31 gives 255 (1.0), 16 gives 132.
  return float((value << 3) | (value >> 2)) / 255.0f;
}

} // namespace

uint32_t packRGBA8(const glm::vec4& color)
{
  return (quantize(color.r) << 24) | (quantize(color.g) << 16) | (quantize(color.b) << 8) | quantize(color.a);
}

glm::vec4 unpackRGBA8(uint32_t word)
{
  return glm::vec4(float((word >> 24) & 0xFF), float((word >> 16) & 0xFF), float((word >> 8) & 0xFF),
                   float(word & 0xFF)) /
         255.0f;
}

uint16_t packRGBA5551(const glm::vec4& color)
{
  const uint32_t r = quantize(color.r) >> 3;
  const uint32_t g = quantize(color.g) >> 3;
  const uint32_t b = quantize(color.b) >> 3;
  // Alpha is one bit: set for any alpha whose byte is not 0.
  const uint32_t a = quantize(color.a) != 0 ? 1 : 0;
  return uint16_t((r << 11) | (g << 6) | (b << 1) | a);
}

glm::vec4 unpackRGBA5551(uint16_t word)
{
  return glm::vec4(expand5(word >> 11), expand5(word >> 6), expand5(word >> 1), (word & 1) != 0 ? 1.0f : 0.0f);
}

float depthFromZ18(double z18)
{
  return float(z18 / 262143.0);
}

float decodeN64Depth(uint16_t word)
{
  const int32_t exponent = (word >> 13) & 0x7;
  const int32_t mantissa = (word >> 2) & 0x7FF;
  const int32_t shift = exponent < 6 ? 6 - exponent : 0;
  // Word 0 gives 0 - 0x40000 + 0x40000 = 0; exponent 7 with mantissa 0x7FF gives 0x7FF - 0x800 +
  // 0x40000 = 0x3FFFF, which maps to 1.0.
  const int32_t depth = (mantissa << shift) - (0x40000 >> exponent) + 0x40000;
  return depthFromZ18(depth);
}

bool hasUnitFixedScale(int16_t stepS, int16_t stepT)
{
  // 0x0400 is 1024/1024 = 1.0, and 0xFC00 as int16 is -1024, so -1.0.
  const auto unit = [](int16_t step) { return step == 0x0400 || step == int16_t(0xFC00); };
  return unit(stepS) && unit(stepT);
}

} // namespace Kiln
