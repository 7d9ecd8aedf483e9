#pragma once

#include <cstdint>
#include <glm/vec4.hpp>

// Conversions between RDP colour and depth words and the renderer's floats.
namespace Kiln
{

// RGBA8: R in bits 24-31 down to A in bits 0-7.
uint32_t packRGBA8(const glm::vec4& color);
glm::vec4 unpackRGBA8(uint32_t word);

// RGBA5551: R bits 11-15, G 6-10, B 1-5, A bit 0.
uint16_t packRGBA5551(const glm::vec4& color);
glm::vec4 unpackRGBA5551(uint16_t word);

// The RDP's depth z18 (unsigned 15.3, 0 to 0x3FFFF) as a depth in [0, 1]. Triangles, primitive depth and the depth
// image all go through this one scale, so that a z18 comes back from the write-back as it went in.
float depthFromZ18(double z18);

// The RDP's 16-bit depth (3-bit exponent, 11-bit mantissa, 2-bit dz) as a depth in [0, 1].
float decodeN64Depth(uint16_t word);

// Texture-rectangle steps (s5.10) of exactly +1.0 or -1.0 in both S and T.
bool hasUnitFixedScale(int16_t stepS, int16_t stepT);

// One word of 32 flags.
class BitFlags
{
public:
  void clear() { zero(); }
  void zero() { m_word = 0; }
  void assign(uint32_t word) { m_word = word; }
  void unset(uint32_t flag) { m_word &= ~(1u << flag); }
  bool test(uint32_t flag) const { return (m_word & (1u << flag)) != 0; }
  bool any() const { return m_word != 0; }
  uint32_t word() const { return m_word; }

private:
  uint32_t m_word = 0;
};

} // namespace Kiln
