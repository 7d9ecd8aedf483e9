#include "tests/kiln/shaders/ShaderReference.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace Kiln::reference
{
namespace
{

float expand5(uint32_t c)
{
  c &= 0x1F;
  return float((c << 3) | (c >> 2)) / 255.0f;
}

float expand4(uint32_t n)
{
  n &= 0xF;
  return float((n << 4) | n) / 255.0f;
}

glm::vec4 bytes(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
  return glm::vec4(float(a), float(b), float(c), float(d)) / 255.0f;
}

} // namespace

glm::vec4 rgba16ToFloat4(uint32_t v)
{
  return glm::vec4(expand5(v >> 11), expand5(v >> 6), expand5(v >> 1), (v & 1) != 0 ? 1.0f : 0.0f);
}

float depth16ToFloat(uint32_t v)
{
  const uint32_t e = (v & 0xE000) >> 13;
  const uint32_t m = (v & 0x1FFC) >> 2;
  return float((m << (6 - std::min(6u, e))) + (0x40000 - (0x40000 >> e))) / float(32768 * 8 - 1);
}

uint16_t encodeDepth(float d)
{
  const uint32_t z = uint32_t(std::nearbyint(d * 262143.0f));
  // Leading ones of z as an 18-bit number, at most 7.
  const uint32_t e = std::min(uint32_t(std::countl_one(uint32_t(z << 14))), 7u);
  const uint32_t m = (z >> (6 - std::min(e, 6u))) & 0x7FF;
  return uint16_t((e << 13) | (m << 2));
}

uint32_t float4ToRGBA16(const glm::vec4& c, uint32_t dither, bool usesHDR)
{
  uint32_t q[3];
  for (int i = 0; i < 3; i++)
  {
    q[i] = std::min(uint32_t(std::nearbyint(std::clamp(c[i] * 255.0f, 0.0f, 255.0f))) + dither, 255u) >> 3;
  }
  const float range = usesHDR ? 65535.0f : 255.0f;
  const int modulo = int(std::fmod(std::nearbyint(c.a * range), 8.0f));
  return (q[0] << 11) | (q[1] << 6) | (q[2] << 1) | ((modulo & 4) != 0 ? 1 : 0);
}

uint32_t endianSwap(uint32_t v, uint32_t siz)
{
  switch (siz)
  {
  case 0:
  case 1:
    return v;
  case 2:
    return ((v & 0xFF) << 8) | ((v >> 8) & 0xFF);
  case 3:
    return (v << 24) | ((v & 0xFF00) << 8) | ((v >> 8) & 0xFF00) | (v >> 24);
  default:
    return 0;
  }
}

glm::vec4 uintToFloat4(uint32_t v, uint32_t siz, uint32_t fmt)
{
  if (siz == 1)
  {
    return glm::vec4(float(v) / 255.0f);
  }
  if (siz == 2 && fmt == 0)
  {
    return rgba16ToFloat4(v);
  }
  if (siz == 3 && fmt == 0)
  {
    return bytes(v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
  }
  return glm::vec4(0.0f);
}

glm::vec4 textureDecode(const uint8_t* tmem, const TextureDecodeParams& p, uint32_t x, uint32_t y)
{
  const bool rgba32 = p.fmt == 0 && p.siz == 3;
  const bool usesTlut = p.tlut > 0;
  const uint32_t s = rgba32 ? 2 : p.siz;
  const uint32_t mask = (rgba32 || usesTlut) ? 2047 : 4095;
  const uint32_t o = y * p.stride + uint32_t(int32_t(x << s) >> 1);
  const auto byteAt = [&](uint32_t q, uint32_t hi)
  {
    uint32_t a = p.address + q;
    if ((y & 1) != 0)
    {
      a = p.address + (q / p.stride) * p.stride + ((((q % p.stride) / 4) ^ 1) * 4) + (q & 3);
    }
    return uint32_t(tmem[((a & mask) | hi) & 4095]);
  };
  const uint32_t b0 = byteAt(o, 0);
  const uint32_t b1 = byteAt(o + 1, 0);
  const uint32_t nibble = (x & 1) == 0 ? (b0 >> 4) & 15 : b0 & 15;
  if (usesTlut)
  {
    const uint32_t t = p.siz == 0 ? 2048 + (p.palette << 7) + (nibble << 3) : 2048 + (b0 << 3);
    const uint32_t v = (uint32_t(tmem[t & 4095]) << 8) | tmem[(t + 1) & 4095];
    if (p.tlut == 0x8000)
    {
      return rgba16ToFloat4(v);
    }
    if (p.tlut == 0xC000)
    {
      return bytes(v >> 8, v >> 8, v >> 8, v & 0xFF);
    }
    return glm::vec4(0, 0, 0, 1);
  }
  const uint32_t o2 = rgba32 ? o : o + 2;
  const uint32_t hi = rgba32 ? 2048 : 0;
  const uint32_t b2 = byteAt(o2, hi);
  const uint32_t b3 = byteAt(o2 + 1, hi);
  switch (p.siz)
  {
  case 3:
    if (p.fmt == 0)
    {
      return bytes(b0, b1, b2, b3);
    }
    if (p.fmt >= 2 && p.fmt <= 4)
    {
      return (x & 1) != 0 ? bytes(b0, b1, b0, b1) : bytes(b2, b3, b2, b3);
    }
    break;
  case 2:
    if (p.fmt == 0)
    {
      return rgba16ToFloat4((b0 << 8) | b1);
    }
    if (p.fmt == 3)
    {
      return bytes(b0, b0, b0, b1);
    }
    if (p.fmt == 2 || p.fmt == 4)
    {
      return bytes(b0, b1, b0, b1);
    }
    break;
  case 1:
    if (p.fmt == 3)
    {
      const float i = expand4(b0 >> 4);
      return glm::vec4(i, i, i, expand4(b0));
    }
    if (p.fmt == 0 || p.fmt == 2 || p.fmt == 4)
    {
      return bytes(b0, b0, b0, b0);
    }
    break;
  case 0:
    if (p.fmt == 2)
    {
      const uint32_t v = (p.palette << 4) | nibble;
      return bytes(v, v, v, v);
    }
    if (p.fmt == 3)
    {
      const uint32_t i = nibble & 0xE;
      const float intensity = float(((i << 4) | (i << 1) | (i >> 2)) & 0xFF) / 255.0f;
      return glm::vec4(intensity, intensity, intensity, (nibble & 1) != 0 ? 1.0f : 0.0f);
    }
    if (p.fmt == 0 || p.fmt == 4)
    {
      return glm::vec4(expand4(nibble));
    }
    break;
  default:
    break;
  }
  return glm::vec4(0, 0, 0, 1);
}

} // namespace Kiln::reference
