/*
 * CPU versions of shader arithmetic that tests can compare GPU output against. They cover packed
 * 16-bit colour and compressed depth, texel decoding from a texture memory indexed modulo 4096,
 * per-vertex transform, fog, texture coordinate and lighting, image filtering, luminance histogram
 * and exposure adaptation, composition, tone mapping and a hashed per-instance colour. Each
 * function reads only its arguments, so results depend on inputs alone. Helpers in the anonymous
 * namespaces serve the public functions that follow them.
 */
#include "tests/kiln/shaders/ShaderReference.h"

#include "kiln/base/MatrixHelpers.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <glm/common.hpp>
#include <glm/exponential.hpp>
#include <glm/geometric.hpp>

namespace Kiln::reference
{
namespace
{

// Widens a 5-bit channel to 8 bits by repeating its top bits in the low ones. For example, 16
// becomes 128|4 = 132, and 31 becomes 255, which is 1.0.
float expand5(uint32_t c)
{
  c &= 0x1F;
  return float((c << 3) | (c >> 2)) / 255.0f;
}

// Widens a 4-bit value by copying it into both nibbles, so 0x8 gives 0x88 (136/255) and 0xF gives
// 1.0.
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

// Splits a 5-5-5-1 word: red in bits 15..11, green in 10..6, blue in 5..1, and bit 0 as alpha 0 or
// 1. So 0xFFFF is opaque white.
glm::vec4 rgba16ToFloat4(uint32_t v)
{
  return glm::vec4(expand5(v >> 11), expand5(v >> 6), expand5(v >> 1), (v & 1) != 0 ? 1.0f : 0.0f);
}

// e is the 3-bit exponent in bits 15..13 and m the 11-bit mantissa in bits 12..2. The mantissa is
// shifted by 6-min(e,6) and added to the base 0x40000-(0x40000>>e), then divided by 262143.
// Example: 0xFFFC gives e=7 and m=0x7FF, so 0x7FF+0x3F800 = 262143, which is 1.0.
float depth16ToFloat(uint32_t v)
{
  const uint32_t e = (v & 0xE000) >> 13;
  const uint32_t m = (v & 0x1FFC) >> 2;
  return float((m << (6 - std::min(6u, e))) + (0x40000 - (0x40000 >> e))) / float(32768 * 8 - 1);
}

// Shifting left by 14 brings bit 17 to the top. The mantissa is the 11 bits above shift
// 6-min(e,6), stored in bits 12..2 under the exponent. Example: 0x3FFFF gives e=7 and m=0x7FF, so
// the result is 0xFFFC.
uint16_t compressZ18(uint32_t z)
{
  // Leading ones of z as an 18-bit number, at most 7.
  const uint32_t e = std::min(uint32_t(std::countl_one(uint32_t(z << 14))), 7u);
  const uint32_t m = (z >> (6 - std::min(e, 6u))) & 0x7FF;
  return uint16_t((e << 13) | (m << 2));
}

uint16_t encodeDepth(float d)
{
  // Scales depth to the 18-bit range 0..262143, rounding to nearest, before compressing.
  return compressZ18(uint32_t(std::nearbyint(d * 262143.0f)));
}

// Each colour channel is clamped, scaled to 0..255 and rounded, then the dither is added with
// saturation at 255, and only the top 5 bits are kept. Example: 0.5 gives 128, plus dither 3 gives
// 131, and 131>>3 is 16. The alpha bit is bit 2 of round(alpha*range) mod 8, so alpha 1.0 without
// HDR gives 255 mod 8 = 7 and sets the bit.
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

// siz is a size code. Codes 0 and 1 pass the value through, 2 swaps the two low bytes and drops
// the rest (0x1234 becomes 0x3412), 3 reverses all four bytes, and any other code gives 0.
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

// An 8-bit value fills all four channels. Format 0 at 16 bits is 5-5-5-1, and format 0 at 32 bits
// reads RGBA from the most significant byte down. Every other pairing gives transparent black.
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

// The lower 2048 bytes hold texel data. From 2048 upward the memory holds palette entries and, for
// 32-bit RGBA, the last two bytes of each texel.
glm::vec4 textureDecode(const uint8_t* tmem, const TextureDecodeParams& p, uint32_t x, uint32_t y)
{
  const bool rgba32 = p.fmt == 0 && p.siz == 3;
  const bool usesTlut = p.tlut > 0;
  // 32-bit RGBA steps like 16-bit, because only half of each texel sits in the lower bank. x<<s is
  // halved, so x=5 gives a byte offset of 2 at size 0, 5 at size 1 and 10 at size 2.
  const uint32_t s = rgba32 ? 2 : p.siz;
  // Palette and 32-bit lookups keep addresses inside the lower 2048 bytes.
  const uint32_t mask = (rgba32 || usesTlut) ? 2047 : 4095;
  const uint32_t o = y * p.stride + uint32_t(int32_t(x << s) >> 1);
  const auto byteAt = [&](uint32_t q, uint32_t hi)
  {
    uint32_t a = p.address + q;
    // On odd rows, the 4-byte word index within the row is XORed with 1, swapping neighbouring
    // words. With stride 16, offset 4 reads from offset 0.
    if ((y & 1) != 0)
    {
      a = p.address + (q / p.stride) * p.stride + ((((q % p.stride) / 4) ^ 1) * 4) + (q & 3);
    }
    return uint32_t(tmem[((a & mask) | hi) & 4095]);
  };
  const uint32_t b0 = byteAt(o, 0);
  const uint32_t b1 = byteAt(o + 1, 0);
  // For 4-bit texels, even x takes the high nibble and odd x the low nibble of the same byte.
  const uint32_t nibble = (x & 1) == 0 ? (b0 >> 4) & 15 : b0 & 15;
  if (usesTlut)
  {
    // Palette entries are 8 bytes apart, and a 4-bit index picks from a 128-byte bank chosen by
    // palette. The first two bytes of the entry are read high byte first. Mode 0x8000 decodes the
    // entry as 5-5-5-1 and 0xC000 as grey plus alpha; any other mode gives opaque black.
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
  // For 32-bit RGBA, the last two bytes sit at the same offset in the upper bank; otherwise they
  // follow the first two.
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
      // Odd x uses the first byte pair and even x the second, each repeated across two channel
      // pairs.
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
      // The first byte is repeated into red, green and blue, and the second byte becomes alpha.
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
      // The high nibble becomes the grey level and the low nibble the alpha, each widened by
      // expand4.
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
      // The palette number becomes the high nibble above the texel nibble, so palette 3 with
      // nibble 5 gives 0x35 in every channel.
      const uint32_t v = (p.palette << 4) | nibble;
      return bytes(v, v, v, v);
    }
    if (p.fmt == 3)
    {
      // The top three bits become intensity by bit replication, and the low bit becomes alpha.
      // Nibble 0xF gives 0xE0|0x1C|0x3 = 0xFF, which is opaque white.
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
  // Unhandled size and format pairs fall through to opaque black.
  return glm::vec4(0, 0, 0, 1);
}

namespace
{

glm::vec3 three(const std::vector<float>& values, uint32_t v)
{
  return glm::vec3(values[3 * v], values[3 * v + 1], values[3 * v + 2]);
}

glm::vec2 two(const std::vector<float>& values, uint32_t v)
{
  return glm::vec2(values[2 * v], values[2 * v + 1]);
}

// M x d with d a column vector.
glm::vec4 column(const glm::mat4& m, const glm::vec4& d)
{
  return d * m;
}

glm::vec3 normalizedIfLong(const glm::vec3& v)
{
  // A zero-length vector is returned unchanged instead of being divided by zero.
  const float l = glm::length(v);
  return l > 0.0f ? v / l : v;
}

glm::vec3 lightWords(const std::vector<uint32_t>& lights, uint32_t light, uint32_t word)
{
  // Each light spans 12 words, and word picks the start of a bit-cast float triple. rspProcess
  // reads the position or direction at word 0 and the colour at word 3.
  const uint32_t base = light * 12 + word;
  return glm::vec3(std::bit_cast<float>(lights[base]), std::bit_cast<float>(lights[base + 1]),
                   std::bit_cast<float>(lights[base + 2]));
}

} // namespace

// Both the position and the texture coordinate are moved back along their velocity by
// (1-curFrameWeight). A weight of 1 keeps the raw values, and 0.25 removes three quarters of the
// velocity. The world and view-projection matrices are chosen per vertex.
RSPProcessOutput rspProcess(const RSPProcessInputs& in, uint32_t v)
{
  const uint32_t viewProjIndex = in.viewProjIndices[v];
  const glm::mat4& vp = in.viewProj[viewProjIndex];
  const glm::mat4& w = in.world[in.worldIndices[v]];
  // Normals are signed components with a stride of four, scaled so that 127 maps to 1.0.
  const glm::vec3 n =
      glm::vec3(float(in.norm[4 * v]), float(in.norm[4 * v + 1]), float(in.norm[4 * v + 2])) * (1.0f / 127.0f);
  const glm::vec3 rawPos = three(in.pos, v);
  const glm::vec3 p = rawPos - three(in.vel, v) * (1.0f - in.curFrameWeight);
  glm::vec4 clip = transformRow(glm::vec4(p, 1.0f), multiply(w, vp));

  float alpha = float(in.col[4 * v + 3]) / 255.0f;
  // Fog index 0 keeps the vertex alpha, and index k reads the multiplier and offset pair k-1.
  // Example: z/w = 0.5 with mul 255 and offset 0 gives alpha 0.5.
  if (in.fogIndices[v] > 0)
  {
    const float mul = in.fogs[2 * (in.fogIndices[v] - 1)];
    const float offset = in.fogs[2 * (in.fogIndices[v] - 1) + 1];
    alpha = std::clamp((std::max(clip.z, 0.0f) / clip.w * mul + offset) / 255.0f, 0.0f, 1.0f);
  }

  glm::vec2 tc;
  const uint32_t l = in.lookAtIndices[v];
  // Bit 0 selects generated coordinates, bits 2 and up choose a six-float axis pair, and bit 1
  // picks the arc-cosine mapping. In the linear mapping, a zero dot product gives 512, which is
  // then scaled by tc/65536.
  if ((l & 1) == 0)
  {
    tc = two(in.tc, v) - two(in.tcVel, v) * (1.0f - in.curFrameWeight);
  }
  else
  {
    const uint32_t base = (l >> 2) * 6;
    const glm::vec3 lx(in.lookAts[base], in.lookAts[base + 1], in.lookAts[base + 2]);
    const glm::vec3 ly(in.lookAts[base + 3], in.lookAts[base + 4], in.lookAts[base + 5]);
    const glm::vec3 x = normalizedIfLong(glm::vec3(column(w, glm::vec4(lx, 0.0f))));
    const glm::vec3 y = normalizedIfLong(glm::vec3(column(w, glm::vec4(ly, 0.0f))));
    const glm::vec2 d = glm::clamp(glm::vec2(glm::dot(n, x), glm::dot(n, y)), -1.0f, 1.0f);
    const glm::vec2 g = (l & 2) != 0 ? glm::vec2(std::acos(-d.x), std::acos(-d.y)) * 325.94931f : (d + 1.0f) * 512.0f;
    tc = (two(in.tc, v) / 65536.0f) * g;
  }

  glm::vec3 rgb;
  // With no lights, the vertex colour is used. Otherwise the last light in the range supplies only
  // its colour as a starting term, each earlier light adds to it, and the sum is capped at 1 per
  // channel.
  const uint32_t count = in.lightCounts[v];
  if (count == 0)
  {
    rgb = glm::vec3(float(in.col[4 * v]), float(in.col[4 * v + 1]), float(in.col[4 * v + 2])) / 255.0f;
  }
  else
  {
    const uint32_t first = in.lightIndices[v];
    rgb = lightWords(in.lights, first + count - 1, 3);
    for (uint32_t i = first; i + 1 < first + count; i++)
    {
      const glm::vec3 posDir = lightWords(in.lights, i, 0);
      const glm::vec3 col = lightWords(in.lights, i, 3);
      const uint32_t kc = in.lights[i * 12 + 9];
      // kc = 0 selects a directional term: the direction is transformed by the world matrix and
      // clamped at zero. Any other value selects a point term with attenuation from kc, kl and kq.
      if (kc == 0)
      {
        const glm::vec3 d = normalizedIfLong(glm::vec3(column(w, glm::vec4(posDir, 0.0f))));
        rgb += col * std::max(glm::dot(n, d), 0.0f);
      }
      else
      {
        const float kl = float(in.lights[i * 12 + 10]);
        const float kq = float(in.lights[i * 12 + 11]);
        const glm::vec3 q = glm::vec3(transformRow(glm::vec4(rawPos, 1.0f), w));
        glm::vec3 e = posDir - q;
        // The z difference counts twice in the squared distance, so e = (1,0,1) gives r = sqrt(3).
        const float r = std::sqrt(e.x * e.x + e.y * e.y + 2.0f * e.z * e.z);
        if (r > 0.0f)
        {
          e /= r;
        }
        const float k = std::clamp(glm::dot(n, glm::vec3(column(w, glm::vec4(e, 0.0f)))) * 4.0f, 0.0f, 1.0f);
        // Example: kc = 16 with kl = kq = 0 gives 1/(0.5+1) ≈ 0.667, which fmod leaves unchanged.
        const float a = std::fmod(1.0f / (0.5f + float(kc) / 16.0f + (kl / 32768.0f) * r + (kq / 524288.0f) * r * r),
                                  1.0000009536743164f);
        rgb += col * k * a;
      }
    }
    rgb = glm::min(rgb, glm::vec3(1.0f));
  }

  // A zero w is replaced by a tiny value so the divisions below stay finite.
  if (clip.w == 0.0f)
  {
    clip.w = 0.000001f;
  }
  const uint32_t s = viewProjIndex * 6;
  const glm::vec3 scale(in.viewports[s], in.viewports[s + 1], in.viewports[s + 2]);
  const glm::vec3 translate(in.viewports[s + 3], in.viewports[s + 4], in.viewports[s + 5]);
  // y is divided by -w, which flips it, before the viewport scale and offset chosen by the
  // view-projection index are applied. w is returned as the fourth component.
  const glm::vec3 screen = glm::vec3(clip.x / clip.w, clip.y / -clip.w, clip.z / clip.w) * scale + translate;
  return {glm::vec4(screen, clip.w), tc, glm::vec4(rgb, alpha)};
}

glm::vec4 Image::at(int x, int y) const
{
  // Out-of-range reads repeat the border texels. The image must be non-empty.
  x = std::clamp(x, 0, int(width) - 1);
  y = std::clamp(y, 0, int(height) - 1);
  return texels[size_t(y) * width + x];
}

glm::vec4 Image::nearest(const glm::vec2& uv) const
{
  // A uv of 1.0 falls past the last texel and is clamped back onto it by at().
  return at(int(std::floor(uv.x * float(width))), int(std::floor(uv.y * float(height))));
}

// Samples two points per axis and blends them with weight w and then 1-w, first across and then
// down. The sample nearest the texel therefore carries w*w ≈ 0.84 of the result.
glm::vec4 bicubic(const Image& input, uint32_t x, uint32_t y)
{
  const float w = 0.91666669f;
  const auto mix = [w](const glm::vec4& a, const glm::vec4& b) { return a * (1.0f - w) + b * w; };
  const glm::vec2 size(float(input.width), float(input.height));
  const float xa = float(x) - 0.5f + 0.38636366f;
  const float xb = float(x) + 1.5f - 0.25f;
  const float ya = float(y) - 0.5f + 0.38636366f;
  const float yb = float(y) + 1.5f - 0.25f;
  const auto sample = [&](float sx, float sy) { return input.nearest(glm::vec2(sx, sy) / size); };
  const glm::vec4 top = mix(sample(xb, ya), sample(xa, ya));
  const glm::vec4 bottom = mix(sample(xb, yb), sample(xa, yb));
  return mix(bottom, top);
}

glm::vec4 textureFilter(const Image& input, uint32_t x, uint32_t y)
{
  // The edge flags choose one of nine weight sets for four taps: a near the texel, b to its right,
  // c below and d diagonal. Each set sums to about 1. Taps that would fall off the right or bottom
  // edge get zero weight, and the bottom-right corner uses a alone.
  const bool left = x == 0;
  const bool right = x == input.width - 1;
  const bool top = y == 0;
  const bool bottom = y == input.height - 1;
  glm::vec4 w;
  if (!left && !right && !top && !bottom)
  {
    w = {0.51982701f, 0.20116401f, 0.20116401f, 0.07784700f};
  }
  else if (left && top)
  {
    w = {0.37579039f, 0.23722701f, 0.23722701f, 0.14975558f};
  }
  else if (right && top)
  {
    w = {0.61301738f, 0.0f, 0.38698259f, 0.0f};
  }
  else if (left && bottom)
  {
    w = {0.61301738f, 0.38698259f, 0.0f, 0.0f};
  }
  else if (right && bottom)
  {
    w = {1.0f, 0.0f, 0.0f, 0.0f};
  }
  else if (left)
  {
    w = {0.44197917f, 0.27901042f, 0.17103820f, 0.10797221f};
  }
  else if (right)
  {
    w = {0.72098958f, 0.0f, 0.27901042f, 0.0f};
  }
  else if (top)
  {
    w = {0.44197917f, 0.17103820f, 0.27901042f, 0.10797221f};
  }
  else
  {
    w = {0.72098958f, 0.27901042f, 0.0f, 0.0f};
  }
  const glm::vec2 texelSize(1.0f / float(input.width), 1.0f / float(input.height));
  const glm::vec2 p = {float(x), float(y)};
  const glm::vec4 a = input.nearest((p + glm::vec2(0.11301750f, 0.11301750f)) * texelSize);
  const glm::vec4 b = input.nearest((p + glm::vec2(1.5f, 0.11301723f)) * texelSize);
  const glm::vec4 c = input.nearest((p + glm::vec2(0.11301723f, 1.5f)) * texelSize);
  // The diagonal tap reads the texel directly, and at() clamps it at the edges.
  const glm::vec4 d = input.at(int(x) + 1, int(y) + 1);
  return a * w.x + b * w.y + c * w.z + d * w.w;
}

uint32_t luminanceBin(const glm::vec3& rgb, float minLuminance, float oneOverLuminanceRange)
{
  // Luminance under 0.000001 goes to bin 0. Otherwise normalised luminance maps onto bins 1 to 63,
  // so the minimum gives 1 and anything at or above the top of the range gives 63.
  const float lum = glm::dot(rgb, glm::vec3(0.2127f, 0.7152f, 0.0722f));
  if (lum < 0.000001f)
  {
    return 0;
  }
  return uint32_t(std::clamp((lum - minLuminance) * oneOverLuminanceRange, 0.0f, 1.0f) * 62.0f + 1.0f);
}

// bins needs at least 64 entries. The mean bin excludes bin 0, less one, is mapped back into
// luminance, so all pixels in bin 32 give a = 31, which is halfway up the range. The estimate then
// moves toward that luminance by 1-exp(-timeDelta*tau). A non-finite previous value counts as 1,
// and the result is floored at 0.000001.
float histogramAverage(const std::vector<uint32_t>& bins, const HistogramAverageParams& p, float previous)
{
  double weighted = 0.0;
  for (uint32_t i = 0; i < 64; i++)
  {
    weighted += double(bins[i]) * i;
  }
  const float a = float(weighted) / float(std::max(p.pixelCount - bins[0], 1u)) - 1.0f;
  const float lum = a / 62.0f * p.luminanceRange + p.minLuminance;
  const float prev = std::isfinite(previous) ? previous : 1.0f;
  const float adapted = prev + (lum - prev) * (1.0f - std::exp(-p.timeDelta * p.tau));
  return std::max(adapted, 0.000001f);
}

glm::vec4 compose(const ComposeInputs& in)
{
  const auto gamma = [](const glm::vec3& c) { return glm::pow(c, glm::vec3(1.0f / 2.2f)); };
  const glm::vec3 d(in.diffuse);
  // A near-zero diffuse alpha returns the gamma-corrected diffuse unlit. Otherwise alpha blends
  // between the unlit and lit diffuse, and reflection, refraction and transparency are added
  // unmodified.
  if (in.diffuse.a <= 0.000001f)
  {
    return glm::vec4(gamma(d), 1.0f);
  }
  const glm::vec3 light = glm::vec3(in.directLight) + glm::vec3(in.indirectLight);
  const glm::vec3 lit = glm::mix(gamma(d), gamma(d * light), in.diffuse.a);
  return glm::vec4(lit + glm::vec3(in.reflection) + glm::vec3(in.refraction) + glm::vec3(in.transparent), 1.0f);
}

glm::vec4 toneMap(const glm::vec4& color, const ToneMapParams& p)
{
  // Negative values are removed first. Exposure is divided by the average luminance, then remapped
  // so that black maps to 0 and white to 1, and alpha is only clamped.
  glm::vec4 c = glm::max(color, glm::vec4(0.0f));
  glm::vec3 rgb = glm::vec3(c) * p.exposure / p.averageLuminance;
  rgb = (rgb - p.black) / (p.white - p.black);
  return glm::clamp(glm::vec4(rgb, c.a), 0.0f, 1.0f);
}

// Each round updates v0 from v1 and then v1 from the new v0, with s0 advancing per round. A
// backoff of 0 returns val0 unchanged.
uint32_t initRand(uint32_t val0, uint32_t val1, uint32_t backoff)
{
  uint32_t v0 = val0;
  uint32_t v1 = val1;
  uint32_t s0 = 0;
  for (uint32_t n = 0; n < backoff; n++)
  {
    s0 += 0x9E3779B9u;
    v0 += ((v1 << 4) + 0xA341316Cu) ^ (v1 + s0) ^ ((v1 >> 5) + 0xC8013EA4u);
    v1 += ((v0 << 4) + 0xAD90777Du) ^ (v0 + s0) ^ ((v0 >> 5) + 0x7E95761Eu);
  }
  return v0;
}

// Negative ids give transparent black. Otherwise each channel comes from one linear congruential
// step on the 16-round seed, keeping 24 bits as a value in [0,1), with alpha 1.
glm::vec4 instanceColor(int32_t id)
{
  if (id < 0)
  {
    return glm::vec4(0.0f);
  }
  uint32_t x = initRand(uint32_t(id), 0, 16);
  glm::vec4 color(1.0f);
  for (int c = 0; c < 3; c++)
  {
    x = x * 1664525u + 1013904223u;
    color[c] = float(x & 0xFFFFFF) / 16777216.0f;
  }
  return color;
}

} // namespace Kiln::reference
