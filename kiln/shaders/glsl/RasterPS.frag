#version 450
#extension GL_GOOGLE_include_directive : require
#include "Common.glsl"
#include "RasterRecords.glsl"
// The raster pixel stage: samples the draw's tiles from TMEM or their decoded textures, runs the colour combiner in
// one or two cycles, the alpha compare and the blender. Blending with memory is left to the pipeline: the colour
// output is what is added to the target weighted by the second output's alpha. Built with DEST_READ, the stage reads
// the target's pixel as its input attachment and blends, adds coverage and keeps memory's colour itself.

#ifdef MULTISAMPLE
layout(location = 0) sample in vec2 vertexUV;
layout(set = 3, binding = 2) uniform texture2DMS gBackgroundDepth;
#else
layout(location = 0) in vec2 vertexUV;
layout(set = 3, binding = 2) uniform texture2D gBackgroundDepth;
#endif
layout(location = 1) in vec4 vertexSmoothColor;
#ifndef SMOOTH_ONLY
layout(location = 2) flat in vec4 vertexFlatColor;
#endif

layout(location = 0, index = 0) out vec4 pixelColor;
#ifdef DEST_READ
layout(input_attachment_index = 0, set = 4, binding = 0) uniform subpassInput gTargetColor;
#else
layout(location = 0, index = 1) out vec4 pixelAlpha;
#endif

uint g_tmemTexture = 0u;

uint tmemByte(uint index)
{
  return texelFetch(gTMEM[nonuniformEXT(g_tmemTexture)], int(index & 4095u), 0).r & 0xFFu;
}

#include "TexelDecode.glsl"

const uint CycleOne = 0u;
const uint CycleTwo = 1u;
const uint CycleCopy = 2u;

// Shifts and masks rather than a bit-field extract, so that the specialiser folds fields of constant words.
uint field(uint word, int offset, int bits)
{
  return (word >> uint(offset)) & ((1u << uint(bits)) - 1u);
}

// One tile texel after clamp, mirror and mask on each axis.
int wrapTexel(int i, float extent, uint maskSize, uint clampMirror)
{
  if ((clampMirror & 2u) != 0u)
  {
    i = clamp(i, 0, max(int(floor(extent)), 0));
  }
  if (maskSize != 0u)
  {
    if ((clampMirror & 1u) != 0u && (i & int(maskSize)) != 0)
    {
      i = ~i;
    }
    i &= int(maskSize) - 1;
  }
  return i;
}

vec4 fetchTexel(uint tileSlot, int s, int t, uint tlut)
{
  RDPTile tile = RDPTiles[tileSlot];
  uint x = uint(wrapTexel(s, (tile.lrs - tile.uls) * 0.25, tile.masks, tile.cms));
  uint y = uint(wrapTexel(t, (tile.lrt - tile.ult) * 0.25, tile.maskt, tile.cmt));
  uint g = tileSlot * GPUTileWords;
  uint textureIndex = GPUTiles[g + 8u];
  uint flags = GPUTiles[g + 12u];
  if ((flags & 8u) != 0u)
  {
    g_tmemTexture = textureIndex;
    return decodeTexel(x, y, tile.fmt, tile.siz, tile.address, tile.stride, tlut, tile.palette);
  }
  // The texture may be scaled against the tile (replacements, framebuffer copies); its origin scales by ulScale.
  vec2 ulScale = vec2(uintBitsToFloat(GPUTiles[g]), uintBitsToFloat(GPUTiles[g + 1u]));
  vec2 tcScale = vec2(uintBitsToFloat(GPUTiles[g + 2u]), uintBitsToFloat(GPUTiles[g + 3u]));
  ivec2 dimensions = ivec2(uintBitsToFloat(GPUTiles[g + 9u]), uintBitsToFloat(GPUTiles[g + 10u]));
  vec2 origin = vec2(tile.uls, tile.ult) * 0.25;
  vec2 coordinate = vec2(x, y) * tcScale + origin * (tcScale - ulScale);
  ivec2 p = clamp(ivec2(floor(coordinate)), ivec2(0), max(dimensions - 1, ivec2(0)));
  return texelFetch(gTextures[nonuniformEXT(textureIndex)], p, 0);
}

// filter: 0 point, 2 bilinear, 3 average; three-point unless bilinearOnly.
vec4 sampleTile(uint tileSlot, vec2 uv, uint filterMode, bool bilinearOnly, uint tlut)
{
  RDPTile tile = RDPTiles[tileSlot];
  vec2 st = uv * vec2(tile.shifts, tile.shiftt) - vec2(tile.uls, tile.ult) * 0.25;
  // Point sampling lands on whole texels (a copy or a 1:1 rectangle at a pixel's centre): interpolation error must
  // not take the texel before. The nudge stays below the RDP's 1/32-texel coordinate step.
  vec2 base = floor(filterMode == 0u ? st + 1.0 / 64.0 : st);
  ivec2 i = ivec2(base);
  vec4 c00 = fetchTexel(tileSlot, i.x, i.y, tlut);
  if (filterMode == 0u)
  {
    return c00;
  }
  vec4 c10 = fetchTexel(tileSlot, i.x + 1, i.y, tlut);
  vec4 c01 = fetchTexel(tileSlot, i.x, i.y + 1, tlut);
  vec4 c11 = fetchTexel(tileSlot, i.x + 1, i.y + 1, tlut);
  vec2 f = st - base;
  if (filterMode == 3u)
  {
    return (c00 + c10 + c01 + c11) * 0.25;
  }
  if (bilinearOnly)
  {
    return mix(mix(c00, c10, f.x), mix(c01, c11, f.x), f.y);
  }
  // The RDP's three-point filter: the triangle of the pixel's half of the texel square.
  if (f.x + f.y < 1.0)
  {
    return c00 + f.x * (c10 - c00) + f.y * (c01 - c00);
  }
  return c11 + (1.0 - f.x) * (c01 - c11) + (1.0 - f.y) * (c10 - c11);
}

struct CombinerInputs
{
  vec4 combined;
  vec4 texel0;
  vec4 texel1;
  vec4 prim;
  vec4 shade;
  vec4 env;
  vec3 keyCenter;
  vec3 keyScale;
  float lodFraction;
  float primLodFraction;
  float noise;
  float k4;
  float k5;
};

vec3 commonRGB(uint s, CombinerInputs v)
{
  if (s == 0u)
  {
    return v.combined.rgb;
  }
  if (s == 1u)
  {
    return v.texel0.rgb;
  }
  if (s == 2u)
  {
    return v.texel1.rgb;
  }
  if (s == 3u)
  {
    return v.prim.rgb;
  }
  if (s == 4u)
  {
    return v.shade.rgb;
  }
  return v.env.rgb;
}

vec3 rgbA(uint s, CombinerInputs v)
{
  if (s <= 5u)
  {
    return commonRGB(s, v);
  }
  if (s == 6u)
  {
    return vec3(1.0);
  }
  if (s == 7u)
  {
    return vec3(v.noise);
  }
  return vec3(0.0);
}

vec3 rgbB(uint s, CombinerInputs v)
{
  if (s <= 5u)
  {
    return commonRGB(s, v);
  }
  if (s == 6u)
  {
    return v.keyCenter;
  }
  if (s == 7u)
  {
    return vec3(v.k4);
  }
  return vec3(0.0);
}

vec3 rgbC(uint s, CombinerInputs v)
{
  if (s <= 5u)
  {
    return commonRGB(s, v);
  }
  if (s == 6u)
  {
    return v.keyScale;
  }
  if (s == 7u)
  {
    return vec3(v.combined.a);
  }
  if (s == 8u)
  {
    return vec3(v.texel0.a);
  }
  if (s == 9u)
  {
    return vec3(v.texel1.a);
  }
  if (s == 10u)
  {
    return vec3(v.prim.a);
  }
  if (s == 11u)
  {
    return vec3(v.shade.a);
  }
  if (s == 12u)
  {
    return vec3(v.env.a);
  }
  if (s == 13u)
  {
    return vec3(v.lodFraction);
  }
  if (s == 14u)
  {
    return vec3(v.primLodFraction);
  }
  if (s == 15u)
  {
    return vec3(v.k5);
  }
  return vec3(0.0);
}

vec3 rgbD(uint s, CombinerInputs v)
{
  if (s <= 5u)
  {
    return commonRGB(s, v);
  }
  return s == 6u ? vec3(1.0) : vec3(0.0);
}

float commonAlpha(uint s, CombinerInputs v)
{
  if (s == 1u)
  {
    return v.texel0.a;
  }
  if (s == 2u)
  {
    return v.texel1.a;
  }
  if (s == 3u)
  {
    return v.prim.a;
  }
  if (s == 4u)
  {
    return v.shade.a;
  }
  return v.env.a;
}

float alphaABD(uint s, CombinerInputs v)
{
  if (s == 0u)
  {
    return v.combined.a;
  }
  if (s <= 5u)
  {
    return commonAlpha(s, v);
  }
  return s == 6u ? 1.0 : 0.0;
}

float alphaC(uint s, CombinerInputs v)
{
  if (s == 0u)
  {
    return v.lodFraction;
  }
  if (s <= 5u)
  {
    return commonAlpha(s, v);
  }
  return s == 6u ? v.primLodFraction : 0.0;
}

// (A - B) * C + D of one combiner cycle; cycle 0 or 1 picks the settings of the set-combine words.
vec4 combineCycle(uint cycle, uint ccL, uint ccH, CombinerInputs v)
{
  uint a, b, c, d, aa, ab, ac, ad;
  if (cycle == 0u)
  {
    a = field(ccH, 20, 4);
    c = field(ccH, 15, 5);
    aa = field(ccH, 12, 3);
    ac = field(ccH, 9, 3);
    b = field(ccL, 28, 4);
    d = field(ccL, 15, 3);
    ab = field(ccL, 12, 3);
    ad = field(ccL, 9, 3);
  }
  else
  {
    a = field(ccH, 5, 4);
    c = field(ccH, 0, 5);
    b = field(ccL, 24, 4);
    aa = field(ccL, 21, 3);
    ac = field(ccL, 18, 3);
    d = field(ccL, 6, 3);
    ab = field(ccL, 3, 3);
    ad = field(ccL, 0, 3);
  }
  vec3 rgb = (rgbA(a, v) - rgbB(b, v)) * rgbC(c, v) + rgbD(d, v);
  float alpha = (alphaABD(aa, v) - alphaABD(ab, v)) * alphaC(ac, v) + alphaABD(ad, v);
  return clamp(vec4(rgb, alpha), 0.0, 1.0);
}

// A blender value as c + k x memory colour.
struct Blended
{
  vec3 c;
  float k;
};

Blended blenderColor(uint s, Blended pixel, RDPParams p)
{
  Blended value;
  value.c = vec3(0.0);
  value.k = 0.0;
  if (s == 0u)
  {
    value = pixel;
  }
  else if (s == 1u)
  {
    value.k = 1.0;
  }
  else if (s == 2u)
  {
    value.c = p.blendColor.rgb;
  }
  else
  {
    value.c = p.fogColor.rgb;
  }
  return value;
}

// A drawn pixel's coverage in samples of eight. The GPU draws a fragment only where it covers the pixel's (or, when
// multisampled, the sample's) centre, so every fragment counts as wholly covered.
const uint FullCoverage = 8u;

struct Coverage
{
  uint samples; // 0 to 8
  float alpha;  // the alpha that coverage select gives the blender and the alpha compare
};

// Coverage times alpha scales the coverage by the combined alpha, and is the alpha coverage select gives.
Coverage pixelCoverage(uint omL, float combinedAlpha)
{
  Coverage c;
  c.samples = FullCoverage;
  c.alpha = 1.0;
  if ((omL & 0x1000u) != 0u)
  {
    uint product = (uint(roundEven(clamp(combinedAlpha, 0.0, 1.0) * 255.0)) * c.samples + 4u) >> 3;
    c.samples = product >> 5;
    c.alpha = float(product) / 255.0;
  }
  return c;
}

// The target's alpha holds the coverage as n / range, range being 255 or 65535, whose value modulo 8 the write-back
// reads; a full 1.0 reads as 7. Clamp gives 1.0 at 7 or more samples (which saturates when added) and the samples
// otherwise, wrap the samples modulo 8, full 1.0 and save nothing. Wrap, save and clamp with coverage times alpha
// add it to the target's alpha; the others write it.
float coverageOutput(uint omL, uint samples, bool highColor)
{
  float range = highColor ? 65535.0 : 255.0;
  uint destination = field(omL, 8, 2);
  if (destination == 0u)
  {
    return samples >= 7u ? 1.0 : float(samples) / range;
  }
  if (destination == 1u)
  {
    return float(samples & 7u) / range;
  }
  return destination == 2u ? 1.0 : 0.0;
}

#ifdef DEST_READ
// Memory's coverage as the target's alpha holds it (see coverageOutput).
uint storedCoverage(float alpha, bool highColor)
{
  return uint(roundEven(clamp(alpha, 0.0, 1.0) * (highColor ? 65535.0 : 255.0))) & 7u;
}

// The coverage the RDP leaves: clamp saturates memory's plus the pixel's at 7, wrap takes it modulo 8, full is 7 and
// save keeps memory's. Stored as the target's alpha, 7 as 1.0.
float destinationCoverage(uint omL, uint memory, uint samples, bool highColor)
{
  uint destination = field(omL, 8, 2);
  uint sum = memory + samples;
  uint coverage = destination == 0u ? min(sum, 7u) : (destination == 1u ? sum & 7u : (destination == 2u ? 7u : memory));
  return coverage >= 7u ? 1.0 : float(coverage) / (highColor ? 65535.0 : 255.0);
}
#endif

// One blender cycle; offset is 0 for the first cycle's fields, 2 for the second's. Memory alpha is taken as 1.
Blended blendCycle(uint omL, int offset, bool force, Blended pixel, float pixelAlpha, float shadeAlpha, RDPParams p)
{
  Blended P = blenderColor(field(omL, 30 - offset, 2), pixel, p);
  if (!force)
  {
    return P;
  }
  Blended M = blenderColor(field(omL, 22 - offset, 2), pixel, p);
  uint aSelect = field(omL, 26 - offset, 2);
  uint bSelect = field(omL, 18 - offset, 2);
  float a = aSelect == 0u ? pixelAlpha : (aSelect == 1u ? p.fogColor.a : (aSelect == 2u ? shadeAlpha : 0.0));
  float b = bSelect == 0u ? 1.0 - a : (bSelect == 3u ? 0.0 : 1.0);
  Blended result;
  result.c = P.c * a + M.c * b;
  result.k = P.k * a + M.k * b;
  return result;
}

// The pixel's delta z in units of the 15-bit z: primitive depth's as set; a triangle's |dz/dx| + |dz/dy|, each in
// whole units per native pixel, raised to the power of two above the sum's top bit (1 for 0, 0x8000 from 0x4000 on).
uint pixelDeltaZ(uint omL, RDPParams p, vec2 depthSlopes)
{
  if ((omL & 0x4u) != 0u)
  {
    return uint(roundEven(p.primDepth.y * 65535.0));
  }
  uvec2 units = uvec2(min(depthSlopes * fbParams.resolutionScale * (262143.0 / 8.0), vec2(32767.0)));
  uint sum = units.x + units.y;
  if (sum >= 0x4000u)
  {
    return 0x8000u;
  }
  return sum == 0u ? 1u : 2u << uint(findMSB(sum));
}

// The decal compare: the pixel's z18 lies within the larger of its delta z and memory's (eight z18 a unit) of
// memory's z18, which must not be the farthest. Memory is the word the depth image holds, whose delta z bits this
// renderer leaves 0: dz 1, which the RDP doubles to at least 16 >> exponent below exponent 3.
bool depthDecalFails(float depth, uint deltaZ)
{
  // Sample 0 of a multisampled image, the only level of a single-sampled one.
  uint word = FloatToDepth16(texelFetch(gBackgroundDepth, ivec2(gl_FragCoord.xy), 0).r);
  uint memory = Depth16ToZ18(word);
  uint exponent = word >> 13;
  uint memoryDeltaZ = exponent < 3u ? 16u >> exponent : 1u;
  int window = int(max(deltaZ, memoryDeltaZ) << 3);
  return memory == 0x3FFFFu || abs(int(FloatToZ18(depth)) - int(memory)) > window;
}

// The blender and the coverage the pixel leaves, written to the target's colour and alpha.
void writePixel(RenderParams rp, RDPParams p, uint highlightColor, vec4 combined, Coverage coverage, float blendAlpha,
                float shadeAlpha)
{
  uint cycle = field(rp.omH, 20, 2);
  Blended result;
  result.c = combined.rgb;
  result.k = 0.0;
  if (cycle == CycleOne || cycle == CycleTwo)
  {
    bool force = (rp.omL & 0x4000u) != 0u;
    if (cycle == CycleTwo)
    {
      result = blendCycle(rp.omL, 0, true, result, blendAlpha, shadeAlpha, p);
      result = blendCycle(rp.omL, 2, force, result, blendAlpha, shadeAlpha, p);
    }
    else
    {
      result = blendCycle(rp.omL, 0, force, result, blendAlpha, shadeAlpha, p);
    }
  }
  bool highColor = (rp.flags & (1u << 29)) != 0u;
  bool colorOnCoverage = cycle != CycleCopy && (rp.omL & 0x80u) != 0u;
#ifdef DEST_READ
  vec4 memory = subpassLoad(gTargetColor);
  vec3 color = clamp(result.c + result.k * memory.rgb, 0.0, 1.0);
  // Copy mode writes the texel's alpha as it is.
  float alpha = combined.a;
  if (cycle != CycleCopy)
  {
    uint memoryCoverage = storedCoverage(memory.a, highColor);
    // Colour on coverage writes the colour only where memory's coverage plus the pixel's wraps past 7.
    if (colorOnCoverage && memoryCoverage + coverage.samples < 8u)
    {
      color = memory.rgb;
    }
    alpha = destinationCoverage(rp.omL, memoryCoverage, coverage.samples, highColor);
  }
#else
  // Colour on coverage writes the colour only where the coverage wraps, which a whole pixel always does; a part of
  // one is taken to meet no coverage in memory, and keeps memory's colour.
  if (colorOnCoverage && coverage.samples < FullCoverage)
  {
    result.c = vec3(0.0);
    result.k = 1.0;
  }
  float memoryWeight = clamp(result.k, 0.0, 1.0);
  float sourceWeight = 1.0 - memoryWeight;
  vec3 color = sourceWeight > 1.0 / 512.0 ? clamp(result.c / sourceWeight, 0.0, 1.0) : vec3(0.0);
  // Copy mode writes the texel's alpha as it is.
  float alpha = cycle == CycleCopy ? combined.a : coverageOutput(rp.omL, coverage.samples, highColor);
#endif

  if (highlightColor != 0u)
  {
    uint h = highlightColor;
    color = vec3(float(h >> 24), float((h >> 16) & 0xFFu), float((h >> 8) & 0xFFu)) / 255.0;
#ifndef DEST_READ
    sourceWeight = 1.0;
#endif
  }
#ifndef SPECIALIZED
  if (frameParams.viewUbershaders != 0u)
  {
    color = mix(color, vec3(1.0, 0.0, 1.0), 0.5);
  }
#endif
  pixelColor = vec4(color, alpha);
#ifndef DEST_READ
  pixelAlpha = vec4(sourceWeight);
#endif
}

void main()
{
  RenderIndices indices = instanceRenderIndices[rasterParams.renderIndex];
  RenderParams rp = loadRenderParams(indices.instanceIndex);
#ifndef SPECIALIZED
  // The ubershader's pipelines cull nothing: the front faces a draw culls, where a specialised pipeline's rasterizer
  // culls them, are dropped here. A primitive's pixels all face one way, so no quad loses only some of them.
  if ((rp.flags & (1u << 2)) != 0u && gl_FrontFacing)
  {
    discard;
  }
#endif
  RDPParams p = instanceRDPParams[indices.instanceIndex];
  uint cycle = field(rp.omH, 20, 2);
  bool readsTexel0 = (rp.flags & (1u << 17)) != 0u;
  bool readsTexel1 = (rp.flags & (1u << 18)) != 0u;
  bool bilinearOnly = (rp.flags & (1u << 4)) != 0u;
  uint filterMode = cycle == CycleCopy ? 0u : field(rp.omH, 12, 2);
  uint tlut = rp.omH & 0xC000u;
#ifdef SMOOTH_ONLY
  vec4 shade = vertexSmoothColor;
#else
  vec4 shade = (rp.flags & (1u << 3)) != 0u ? vertexSmoothColor : vertexFlatColor;
#endif

  // Derivatives before any pixel is discarded.
  vec2 depthSlopes = abs(vec2(dFdx(gl_FragCoord.z), dFdy(gl_FragCoord.z)));

  // Texture level of detail in native texels per pixel, unless the draw scales it with the resolution.
  vec2 dx = dFdx(vertexUV);
  vec2 dy = dFdy(vertexUV);
  float lod = max(max(abs(dx.x), abs(dx.y)), max(abs(dy.x), abs(dy.y)));
  if ((rp.flags & (1u << 28)) == 0u)
  {
    lod *= fbParams.resolutionScale.y;
  }
  uint tile0 = indices.rdpTileIndex;
  uint tile1 = indices.rdpTileIndex + 1u;
  float lodFraction = 0.0;
  if ((rp.omH & 0x10000u) != 0u && indices.rdpTileCount >= 2u)
  {
    uint maxLevel = indices.rdpTileCount - 1u;
    lod = max(lod, p.primLOD.x);
    uint level = 0u;
    if (lod >= 1.0)
    {
      level = uint(floor(log2(lod)));
      lodFraction = lod / exp2(float(level)) - 1.0;
    }
    if (level >= maxLevel)
    {
      level = maxLevel;
      lodFraction = 1.0;
    }
    tile0 = indices.rdpTileIndex + level;
    tile1 = indices.rdpTileIndex + min(level + 1u, maxLevel);
  }

  vec4 texel0 = vec4(0.0);
  vec4 texel1 = vec4(0.0);
  if ((readsTexel0 || cycle == CycleCopy) && indices.rdpTileCount > 0u)
  {
    texel0 = sampleTile(tile0, vertexUV, filterMode, bilinearOnly, tlut);
  }
  if (readsTexel1 && indices.rdpTileCount > 1u)
  {
    texel1 = sampleTile(tile1, vertexUV, filterMode, bilinearOnly, tlut);
  }

  uvec2 pixel = uvec2(gl_FragCoord.xy);
  uint seed = initRand(frameParams.frameCount, pixel.y * 65536u + pixel.x, 16u);
  float noise = float(seed & 0xFFu) / 255.0;

  vec4 combined;
  if (cycle == CycleCopy)
  {
    combined = texel0;
  }
  else
  {
    CombinerInputs v;
    v.combined = vec4(0.0);
    v.texel0 = texel0;
    v.texel1 = texel1;
    v.prim = p.primColor;
    v.shade = shade;
    v.env = p.envColor;
    v.keyCenter = vec3(p.keyCenter[0], p.keyCenter[1], p.keyCenter[2]);
    v.keyScale = vec3(p.keyScale[0], p.keyScale[1], p.keyScale[2]);
    v.lodFraction = lodFraction;
    v.primLodFraction = p.primLOD.y;
    v.noise = noise;
    v.k4 = float(p.convertK[4]) / 255.0;
    v.k5 = float(p.convertK[5]) / 255.0;
    if (cycle == CycleTwo)
    {
      v.combined = combineCycle(0u, rp.ccL, rp.ccH, v);
      // The second cycle reads the second texel as texel 0 and the first as texel 1.
      v.texel0 = texel1;
      v.texel1 = texel0;
    }
    combined = combineCycle(1u, rp.ccL, rp.ccH, v);
  }

  // Coverage select makes the coverage the alpha of the alpha compare and the blender.
  Coverage coverage = pixelCoverage(rp.omL, combined.a);
  float blendAlpha = (rp.omL & 0x2000u) != 0u ? coverage.alpha : combined.a;

  // Alpha compare: 1 against the blend colour's alpha, 3 against noise; copy mode drops texels without alpha.
  uint alphaCompare = field(rp.omL, 0, 2);
  if (cycle == CycleCopy)
  {
    if (alphaCompare != 0u && combined.a <= 0.0)
    {
      discard;
    }
  }
  else if (alphaCompare == 1u && blendAlpha < p.blendColor.a)
  {
    discard;
  }
  else if (alphaCompare == 3u && blendAlpha < noise)
  {
    discard;
  }

  float depth = gl_FragCoord.z;
  if ((rp.omL & 0x4u) != 0u)
  {
    depth = p.primDepth.x;
  }
  if ((rp.omL & 0x10u) != 0u && field(rp.omL, 10, 2) == 3u &&
      depthDecalFails(depth, pixelDeltaZ(rp.omL, p, depthSlopes)))
  {
    discard;
  }
  // The word the RDP keeps, so that later draws compare against its z18.
  gl_FragDepth = Depth16ToFloat(FloatToDepth16(depth));

  writePixel(rp, p, indices.highlightColor, combined, coverage, blendAlpha, shade.a);
}
