#version 450
#extension GL_GOOGLE_include_directive : require
#include "Common.glsl"
// Reads a framebuffer of one format as another: the texels the RDP reads from the framebuffer's bytes.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(push_constant) uniform FbReinterpretCB
{
  uvec2 resolution;
  float sampleScale;
  uint srcSiz;
  uint srcFmt;
  uint dstSiz;
  uint dstFmt;
  uint tlutFormat;
  uint ditherPattern;
  uint ditherRandomSeed;
  uvec2 ditherOffset;
  uint usesHDR;
  float texelScale;
} cb;

layout(set = 0, binding = 1) uniform texture2D gInputColor;
layout(set = 0, binding = 2) uniform utexture1D gInputTLUT;
layout(set = 0, binding = 3, rgba32f) uniform writeonly image2D gOutput;

uint tlutByte(uint index)
{
  return texelFetch(gInputTLUT, int(index & 4095u), 0).r & 0xFFu;
}

// The word of native pixel n of the row, read at scaled texel p, as the write-back stores it: 8 bits (the red byte on
// even columns, the green on odd ones), RGBA5551 with the framebuffer's dither (a depth image's copy holds its words
// as RGBA5551), or RGBA32.
uint sourceWord(uvec2 p, uint n)
{
  vec4 src = texelFetch(gInputColor, ivec2(p), 0);
  if (cb.srcSiz == 1u)
  {
    return FloatToUINT8((n & 1u) != 0u ? src.g : src.r);
  }
  if (cb.srcSiz == 2u)
  {
    uvec2 c = p + cb.ditherOffset;
    uint seed = initRand(cb.ditherRandomSeed, c.y * cb.resolution.x + c.x, 16u);
    return Float4ToRGBA16(src, DitherPatternValue(cb.ditherPattern, c, seed), cb.usesHDR != 0u);
  }
  return Float4ToRGBA32(src);
}

vec4 paletteEntry(uint t)
{
  uint e = (tlutByte(t) << 8) | tlutByte(t + 1u);
  uint tlutType = cb.tlutFormat - 1u;
  if (tlutType == 0x8000u)
  {
    return RGBA16ToFloat4(e);
  }
  if (tlutType == 0xC000u)
  {
    return vec4(float(e >> 8), float(e >> 8), float(e >> 8), float(e & 0xFFu)) / 255.0;
  }
  return vec4(0.0, 0.0, 0.0, 1.0);
}

// A texel of dstSiz bits read as the texture decode reads it from TMEM.
vec4 decodeValue(uint v, uint x)
{
  if (cb.tlutFormat > 0u)
  {
    return paletteEntry(2048u + ((cb.dstSiz == 0u ? v : v >> ((4u << cb.dstSiz) - 8u)) << 3));
  }
  uint fmt = cb.dstFmt;
  if (cb.dstSiz == 0u)
  {
    if (fmt == 3u)
    {
      uint i = v & 0xEu;
      float intensity = float(((i << 4) | (i << 1) | (i >> 2)) & 0xFFu) / 255.0;
      return vec4(intensity, intensity, intensity, (v & 1u) != 0u ? 1.0 : 0.0);
    }
    if (fmt == 2u)
    {
      return vec4(float(v) / 255.0);
    }
    return (fmt == 0u || fmt == 4u) ? vec4(Expand4(v)) : vec4(0.0, 0.0, 0.0, 1.0);
  }
  if (cb.dstSiz == 1u)
  {
    if (fmt == 3u)
    {
      float i = Expand4(v >> 4);
      return vec4(i, i, i, Expand4(v));
    }
    return (fmt == 0u || fmt == 2u || fmt == 4u) ? vec4(float(v) / 255.0) : vec4(0.0, 0.0, 0.0, 1.0);
  }
  if (cb.dstSiz == 2u)
  {
    vec4 b = vec4(float(v >> 8), float(v & 0xFFu), 0.0, 0.0) / 255.0;
    if (fmt == 0u)
    {
      return RGBA16ToFloat4(v);
    }
    if (fmt == 3u)
    {
      return b.xxxy;
    }
    return (fmt == 2u || fmt == 4u) ? b.xyxy : vec4(0.0, 0.0, 0.0, 1.0);
  }
  vec4 b = vec4(float(v >> 24), float((v >> 16) & 0xFFu), float((v >> 8) & 0xFFu), float(v & 0xFFu)) / 255.0;
  if (fmt == 0u)
  {
    return b;
  }
  if (fmt >= 2u && fmt <= 4u)
  {
    return (x & 1u) != 0u ? b.xyxy : b.zwzw;
  }
  return vec4(0.0, 0.0, 0.0, 1.0);
}

void main()
{
  uvec2 id = gl_GlobalInvocationID.xy;
  if (id.x >= cb.resolution.x || id.y >= cb.resolution.y)
  {
    return;
  }
  uvec2 sc = uvec2(uint(floor(float(id.x) * cb.sampleScale)), id.y);
  vec4 result;
  if (cb.srcFmt == 0u && cb.srcSiz == 2u && cb.dstFmt == 3u && cb.dstSiz == 2u)
  {
    // IA16 of RGBA16 keeps ten bits a channel.
    vec4 src = texelFetch(gInputColor, ivec2(sc), 0);
    uvec4 q = uvec4(roundEven(clamp(src * 1023.0, 0.0, 1023.0)));
    uint p = (q.r << 22) | (q.g << 12) | (q.b << 2) | (q.a > 0u ? 3u : 0u);
    float i = float(p >> 16) / 65535.0;
    result = vec4(i, i, i, float(p & 0xFFFFu) / 65535.0);
  }
  else if (cb.srcSiz > 3u || cb.dstSiz > 3u || cb.srcSiz == 0u)
  {
    result = texelFetch(gInputColor, ivec2(sc), 0);
  }
  else
  {
    // Bytes belong to native texels: texel t of the read, at the same place within it in the source pixels.
    float native = (float(id.x) + 0.5) / cb.texelScale;
    uint t = uint(native);
    float within = native - float(t);
    uint srcBits = 4u << cb.srcSiz;
    uint dstBits = 4u << cb.dstSiz;
    uint v;
    if (dstBits <= srcBits)
    {
      // A part of one pixel's word, the first texel in the high bits.
      uint parts = srcBits / dstBits;
      uint part = t % parts;
      uint n = t / parts;
      uint word = sourceWord(uvec2(uint((float(n) + within) * cb.texelScale), id.y), n);
      v = (word >> ((parts - 1u - part) * dstBits)) & (0xFFFFFFFFu >> (32u - dstBits));
    }
    else
    {
      // The words of consecutive pixels, the first in the high bits.
      uint count = dstBits / srcBits;
      v = 0u;
      for (uint k = 0u; k < count; k++)
      {
        uint n = t * count + k;
        v = (v << srcBits) | sourceWord(uvec2(uint((float(n) + within) * cb.texelScale), id.y), n);
      }
    }
    result = decodeValue(v, t);
  }
  imageStore(gOutput, ivec2(id), result);
}
