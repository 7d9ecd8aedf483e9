/*
 * Computes on the CPU the colour one pixel of a raster draw should end with, for comparison with
 * the GPU shader. rasterPixel drives the rest: it picks tiles by level of detail, samples them
 * through sampleTile and fetchTexel, and runs one or two combiner cycles decoded by combineCycle.
 * It then applies coverage, alpha compare and one or two blender cycles, and folds in the memory
 * colour. packCombine writes the combine-word layout that combineCycle reads back, so tests can
 * build ccL and ccH from selector structs.
 */
#include "tests/kiln/shaders/RasterReference.h"

#include "tests/kiln/shaders/ShaderReference.h"

#include <algorithm>
#include <cmath>
#include <glm/common.hpp>

namespace Kiln::reference
{
namespace
{

// Returns count bits of word starting at bit offset; count must stay below 32. Example:
// bits(0xABCD, 4, 8) is 0xBC.
uint32_t bits(uint32_t word, int offset, int count)
{
  return (word >> offset) & ((1u << count) - 1);
}

// Bit 1 of clampMirror clamps to [0, floor(extent)] first; a non-zero maskSize, a power of two,
// then mirrors when bit 0 is set and wraps. With maskSize 4 and mirror, 5 becomes ~5 = -6, and -6
// & 3 = 2, so indices 4 to 7 read 3, 2, 1, 0.
int wrapTexel(int i, float extent, uint32_t maskSize, uint32_t clampMirror)
{
  if ((clampMirror & 2) != 0)
  {
    i = std::clamp(i, 0, std::max(int(std::floor(extent)), 0));
  }
  if (maskSize != 0)
  {
    if ((clampMirror & 1) != 0 && (i & int(maskSize)) != 0)
    {
      i = ~i;
    }
    i &= int(maskSize) - 1;
  }
  return i;
}

// Tile bounds are in quarter texels, hence the 0.25 for the clamp extent; the wrapped index reads
// either raw TMEM through textureDecode or the decoded image.
glm::vec4 fetchTexel(const RasterDraw& d, uint32_t t, int s, int u)
{
  const RDPTile& tile = d.tiles[t];
  const uint32_t x = uint32_t(wrapTexel(s, (tile.lrs - tile.uls) * 0.25f, tile.masks, tile.cms));
  const uint32_t y = uint32_t(wrapTexel(u, (tile.lrt - tile.ult) * 0.25f, tile.maskt, tile.cmt));
  if (d.rawTMEM[t])
  {
    TextureDecodeParams p;
    p.fmt = tile.fmt;
    p.siz = tile.siz;
    p.address = tile.address;
    p.stride = tile.stride;
    p.tlut = d.omH & 0xC000;
    p.palette = tile.palette;
    return textureDecode(d.tmem, p, x, y);
  }
  const glm::vec2 origin = glm::vec2(tile.uls, tile.ult) * 0.25f;
  // Example: origin 2, tcScale 0.5, ulScale 1 and x = 3 give 1.5 + 2 x -0.5 = 0.5, which is column
  // 0; results outside the image repeat its edge texels.
  const glm::vec2 coordinate = glm::vec2(x, y) * d.tcScale + origin * (d.tcScale - d.ulScale);
  const int cx = std::clamp(int(std::floor(coordinate.x)), 0, int(d.decodedWidth) - 1);
  const int cy = std::clamp(int(std::floor(coordinate.y)), 0, int(d.decodedHeight) - 1);
  return d.decoded[cy * d.decodedWidth + cx];
}

// st is the texel-space position: uv scaled by the tile shifts, minus the tile origin in texels.
// Filter 0 returns the texel at floor(st); any other filter fetches four neighbours, each wrapped
// on its own.
glm::vec4 sampleTile(const RasterDraw& d, uint32_t t, glm::vec2 uv, uint32_t filter, bool bilinearOnly)
{
  const RDPTile& tile = d.tiles[t];
  const glm::vec2 st = uv * glm::vec2(tile.shifts, tile.shiftt) - glm::vec2(tile.uls, tile.ult) * 0.25f;
  const glm::vec2 base = glm::floor(st);
  const int i = int(base.x);
  const int j = int(base.y);
  const glm::vec4 c00 = fetchTexel(d, t, i, j);
  if (filter == 0)
  {
    return c00;
  }
  const glm::vec4 c10 = fetchTexel(d, t, i + 1, j);
  const glm::vec4 c01 = fetchTexel(d, t, i, j + 1);
  const glm::vec4 c11 = fetchTexel(d, t, i + 1, j + 1);
  const glm::vec2 f = st - base;
  if (filter == 3)
  {
    return (c00 + c10 + c01 + c11) * 0.25f;
  }
  if (bilinearOnly)
  {
    return glm::mix(glm::mix(c00, c10, f.x), glm::mix(c01, c11, f.x), f.y);
  }
  // Three-point filtering splits the texel square along its anti-diagonal. Example: f = (0.3, 0.4)
  // sums to 0.7 and gives c00 + 0.3 (c10 - c00) + 0.4 (c01 - c00), while f = (0.7, 0.6)
  // interpolates from the c11 corner.
  if (f.x + f.y < 1.0f)
  {
    return c00 + f.x * (c10 - c00) + f.y * (c01 - c00);
  }
  return c11 + (1.0f - f.x) * (c01 - c11) + (1.0f - f.y) * (c10 - c11);
}

struct Inputs
{
  glm::vec4 combined{0.0f};
  glm::vec4 texel0{0.0f};
  glm::vec4 texel1{0.0f};
  glm::vec4 prim{0.0f};
  glm::vec4 shade{0.0f};
  glm::vec4 env{0.0f};
  glm::vec3 keyCenter{0.0f};
  glm::vec3 keyScale{0.0f};
  float noise = 0.0f;
  float k4 = 0.0f;
  float k5 = 0.0f;
  float primLodFraction = 0.0f;
  float lodFraction = 0.0f;
};

// s must be 0 to 5; the array order is the selector numbering.
glm::vec3 commonRGB(uint32_t s, const Inputs& v)
{
  const glm::vec4* values[] = {&v.combined, &v.texel0, &v.texel1, &v.prim, &v.shade, &v.env};
  return glm::vec3(*values[s]);
}

float commonAlpha(uint32_t s, const Inputs& v)
{
  const glm::vec4* values[] = {&v.combined, &v.texel0, &v.texel1, &v.prim, &v.shade, &v.env};
  return values[s]->a;
}

// Cycle 0 reads the high fields and any other value reads the low ones, the layout packCombine
// writes. The result is (A - B) x C + D per RGB channel, and the same form for alpha. Selectors
// past each table give zero, so the tests' pass(d, alphaD) yields just D.
glm::vec4 combineCycle(uint32_t cycle, uint32_t ccL, uint32_t ccH, const Inputs& v)
{
  uint32_t a, b, c, d, aa, ab, ac, ad;
  if (cycle == 0)
  {
    a = bits(ccH, 20, 4), c = bits(ccH, 15, 5), aa = bits(ccH, 12, 3), ac = bits(ccH, 9, 3);
    b = bits(ccL, 28, 4), d = bits(ccL, 15, 3), ab = bits(ccL, 12, 3), ad = bits(ccL, 9, 3);
  }
  else
  {
    a = bits(ccH, 5, 4), c = bits(ccH, 0, 5), b = bits(ccL, 24, 4), aa = bits(ccL, 21, 3);
    ac = bits(ccL, 18, 3), d = bits(ccL, 6, 3), ab = bits(ccL, 3, 3), ad = bits(ccL, 0, 3);
  }
  const glm::vec3 A = a <= 5   ? commonRGB(a, v)
                      : a == 6 ? glm::vec3(1.0f)
                      : a == 7 ? glm::vec3(v.noise)
                               : glm::vec3(0.0f);
  const glm::vec3 B = b <= 5 ? commonRGB(b, v) : b == 6 ? v.keyCenter : b == 7 ? glm::vec3(v.k4) : glm::vec3(0.0f);
  glm::vec3 C(0.0f);
  if (c <= 5)
  {
    C = commonRGB(c, v);
  }
  else if (c == 6)
  {
    C = v.keyScale;
  }
  else if (c >= 7 && c <= 12)
  {
    C = glm::vec3(commonAlpha(c - 7, v));
  }
  else if (c == 13)
  {
    C = glm::vec3(v.lodFraction);
  }
  else if (c == 14)
  {
    C = glm::vec3(v.primLodFraction);
  }
  else if (c == 15)
  {
    C = glm::vec3(v.k5);
  }
  const glm::vec3 D = d <= 5 ? commonRGB(d, v) : d == 6 ? glm::vec3(1.0f) : glm::vec3(0.0f);
  auto abd = [&](uint32_t s) { return s <= 5 ? commonAlpha(s, v) : s == 6 ? 1.0f : 0.0f; };
  // Alpha C has its own table: 0 is the LOD fraction, not the combined alpha.
  const float AC = ac == 0 ? v.lodFraction : ac <= 5 ? commonAlpha(ac, v) : ac == 6 ? v.primLodFraction : 0.0f;
  const glm::vec3 rgb = (A - B) * C + D;
  const float alpha = (abd(aa) - abd(ab)) * AC + abd(ad);
  return glm::clamp(glm::vec4(rgb, alpha), 0.0f, 1.0f);
}

// A blender value: c + k x memory.
struct Blended
{
  glm::vec3 c{0.0f};
  float k = 0.0f;
};

// Selector 0 carries the pixel with any memory factor it already has, 1 is memory (k = 1), 2 the
// blend colour, 3 the fog colour.
Blended blenderColor(uint32_t s, const Blended& pixel, const RDPParams& p)
{
  Blended value;
  if (s == 0)
  {
    value = pixel;
  }
  else if (s == 1)
  {
    value.k = 1.0f;
  }
  else
  {
    const float* color = s == 2 ? p.blendColor : p.fogColor;
    value.c = glm::vec3(color[0], color[1], color[2]);
  }
  return value;
}

// Offset 0 reads the first cycle's fields at bits 30, 26, 22 and 18 of omL; offset 2 reads the
// second cycle's fields two bits lower. Example: P pixel, A pixel alpha, M memory and B 1 - A give
// c = pixel x a and k = 1 - a.
Blended blendCycle(uint32_t omL, int offset, bool force, const Blended& pixel, float pixelAlpha, float shadeAlpha,
                   const RDPParams& p)
{
  const Blended P = blenderColor(bits(omL, 30 - offset, 2), pixel, p);
  if (!force)
  {
    return P;
  }
  const Blended M = blenderColor(bits(omL, 22 - offset, 2), pixel, p);
  const uint32_t aSelect = bits(omL, 26 - offset, 2);
  const uint32_t bSelect = bits(omL, 18 - offset, 2);
  const float a = aSelect == 0 ? pixelAlpha : aSelect == 1 ? p.fogColor[3] : aSelect == 2 ? shadeAlpha : 0.0f;
  const float b = bSelect == 0 ? 1.0f - a : bSelect == 3 ? 0.0f : 1.0f;
  Blended result;
  result.c = P.c * a + M.c * b;
  result.k = P.k * a + M.k * b;
  return result;
}

// What a drawn pixel adds to an 8-bit target's alpha, whose value modulo 8 is the coverage the write-back reads
// (1.0 reads as 7): clamp saturates at 7 coverage, wrap adds modulo 8, full writes 7, save keeps memory's.
float coverageAlpha8(uint32_t omL, uint32_t samples)
{
  // Results are in 1/255 steps of the 8-bit target alpha, so 5 samples under clamp add 5/255.
  switch (bits(omL, 8, 2))
  {
  case 0:
    return samples >= 7 ? 1.0f : float(samples) / 255.0f;
  case 1:
    return float(samples & 7) / 255.0f;
  case 2:
    return 1.0f;
  default:
    return 0.0f;
  }
}

glm::vec4 vec4Of(const float* v)
{
  return glm::vec4(v[0], v[1], v[2], v[3]);
}

} // namespace

// No field is masked, so each must fit its width: RGB a and b 4 bits, RGB c 5 bits, and d and
// every alpha selector 3 bits.
void packCombine(const CombineCycle& c0, const CombineCycle& c1, uint32_t& ccL, uint32_t& ccH)
{
  ccH = (c0.a << 20) | (c0.c << 15) | (c0.aa << 12) | (c0.ac << 9) | (c1.a << 5) | c1.c;
  ccL = (c0.b << 28) | (c1.b << 24) | (c1.aa << 21) | (c1.ac << 18) | (c0.d << 15) | (c0.ab << 12) | (c0.ad << 9) |
        (c1.d << 6) | (c1.ab << 3) | c1.ad;
}

// omH bits 20 and 21: 0 one cycle, 1 two cycles, 2 copy; copy forces point sampling and skips the
// combiner and blender.
RasterPixel rasterPixel(const RasterDraw& d, glm::vec2 uv, const glm::vec4& shade, glm::uvec2 pixel,
                        const glm::vec4& memory)
{
  const uint32_t cycle = bits(d.omH, 20, 2);
  const bool copy = cycle == 2;
  const uint32_t filter = copy ? 0 : bits(d.omH, 12, 2);
  const bool bilinearOnly = (d.flags & (1u << 4)) != 0;
  uint32_t tile0 = 0;
  uint32_t tile1 = 1;
  float lodFraction = 0.0f;
  // Example: lod 3 gives level floor(log2 3) = 1 and fraction 3 / 2 - 1 = 0.5, sampling tiles 1
  // and 2. Lod 4 over two tiles gives level 2, clamped to tile 1 with fraction 1. A lod below 1
  // stays at level 0.
  if ((d.omH & 0x10000) != 0 && d.tiles.size() >= 2)
  {
    const uint32_t maxLevel = uint32_t(d.tiles.size()) - 1;
    const float lod = std::max(d.texelsPerPixel, d.params.primLOD[0]);
    uint32_t level = 0;
    if (lod >= 1.0f)
    {
      level = uint32_t(std::floor(std::log2(lod)));
      lodFraction = lod / std::exp2(float(level)) - 1.0f;
    }
    if (level >= maxLevel)
    {
      level = maxLevel;
      lodFraction = 1.0f;
    }
    tile0 = level;
    tile1 = std::min(level + 1, maxLevel);
  }
  glm::vec4 texel0(0.0f);
  glm::vec4 texel1(0.0f);
  // Texel 1 needs flags bit 18 and a second tile; unread texels stay zero.
  if (((d.flags & (1u << 17)) != 0 || copy) && !d.tiles.empty())
  {
    texel0 = sampleTile(d, tile0, uv, filter, bilinearOnly);
  }
  if ((d.flags & (1u << 18)) != 0 && d.tiles.size() > 1)
  {
    texel1 = sampleTile(d, tile1, uv, filter, bilinearOnly);
  }
  // The noise depends only on the frame count and pixel position, so tests can reproduce it; its
  // low byte is scaled to [0, 1].
  const float noise = float(initRand(d.frameCount, pixel.y * 65536u + pixel.x, 16) & 0xFF) / 255.0f;

  glm::vec4 combined = texel0;
  const RDPParams& p = d.params;
  if (!copy)
  {
    Inputs v;
    v.texel0 = texel0;
    v.texel1 = texel1;
    v.prim = vec4Of(p.primColor);
    v.shade = shade;
    v.env = vec4Of(p.envColor);
    v.keyCenter = glm::vec3(p.keyCenter[0], p.keyCenter[1], p.keyCenter[2]);
    v.keyScale = glm::vec3(p.keyScale[0], p.keyScale[1], p.keyScale[2]);
    v.noise = noise;
    v.k4 = float(p.convertK[4]) / 255.0f;
    v.k5 = float(p.convertK[5]) / 255.0f;
    v.primLodFraction = p.primLOD[1];
    v.lodFraction = lodFraction;
    // The swap makes the second cycle's texel 0 selector read texel 1; one-cycle draws evaluate
    // only the cycle-1 fields.
    if (cycle == 1)
    {
      v.combined = combineCycle(0, d.ccL, d.ccH, v);
      std::swap(v.texel0, v.texel1);
    }
    combined = combineCycle(1, d.ccL, d.ccH, v);
  }

  // A drawn pixel covers all eight samples; coverage times alpha scales them by the combined alpha, and coverage
  // select makes that product (or the full coverage, alpha 1) the alpha of the alpha compare and the blender.
  uint32_t samples = 8;
  float coverageAlpha = 1.0f;
  // Example: a = 0.5 rounds to 128, (128 x 8 + 4) >> 3 = 128, so 4 samples remain and the coverage
  // alpha is 128 / 255.
  if ((d.omL & 0x1000) != 0)
  {
    const uint32_t product = (uint32_t(std::lround(combined.a * 255.0f)) * samples + 4) >> 3;
    samples = product >> 5;
    coverageAlpha = float(product) / 255.0f;
  }
  const float blendAlpha = (d.omL & 0x2000) != 0 ? coverageAlpha : combined.a;

  RasterPixel result;
  // Mode 1 compares with the blend colour's alpha and 3 with noise; in copy, any non-zero mode
  // drops alpha 0.
  const uint32_t alphaCompare = bits(d.omL, 0, 2);
  if (copy)
  {
    result.discarded = alphaCompare != 0 && combined.a <= 0.0f;
  }
  else
  {
    result.discarded = (alphaCompare == 1 && blendAlpha < p.blendColor[3]) || (alphaCompare == 3 && blendAlpha < noise);
  }
  if (result.discarded)
  {
    result.color = memory;
    return result;
  }

  Blended blended;
  blended.c = glm::vec3(combined);
  // In two cycles the first blender cycle always blends; force (omL bit 14) governs only the last
  // cycle.
  if (cycle == 0 || cycle == 1)
  {
    const bool force = (d.omL & 0x4000) != 0;
    if (cycle == 1)
    {
      blended = blendCycle(d.omL, 0, true, blended, blendAlpha, shade.a, p);
      blended = blendCycle(d.omL, 2, force, blended, blendAlpha, shade.a, p);
    }
    else
    {
      blended = blendCycle(d.omL, 0, force, blended, blendAlpha, shade.a, p);
    }
    // Colour on coverage writes only where the coverage wraps; over no coverage in memory a part of a pixel does not.
    if ((d.omL & 0x80) != 0 && samples < 8)
    {
      blended.c = glm::vec3(0.0f);
      blended.k = 1.0f;
    }
  }
  const float k = std::clamp(blended.k, 0.0f, 1.0f);
  // Copy keeps the texel alpha; otherwise memory alpha gains the coverage increment, capped at 1.
  const float alpha = copy ? combined.a : std::min(memory.a + coverageAlpha8(d.omL, samples), 1.0f);
  result.color = glm::vec4(glm::clamp(blended.c + k * glm::vec3(memory), 0.0f, 1.0f), alpha);
  // RGB is replaced and alpha kept: 0x20C0F0FF gives red 0x20 / 255, green 0xC0 / 255, blue 0xF0 /
  // 255.
  if (d.highlightColor != 0)
  {
    const uint32_t h = d.highlightColor;
    result.color =
        glm::vec4(float(h >> 24) / 255.0f, float((h >> 16) & 0xFF) / 255.0f, float((h >> 8) & 0xFF) / 255.0f, alpha);
  }
  return result;
}

} // namespace Kiln::reference
