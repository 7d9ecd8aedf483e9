#version 450
#extension GL_GOOGLE_include_directive : require
#include "Common.glsl"
// Reads a framebuffer of one format as another.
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
} cb;

layout(set = 0, binding = 1) uniform texture2D gInputColor;
layout(set = 0, binding = 2) uniform utexture1D gInputTLUT;
layout(set = 0, binding = 3, rgba32f) uniform writeonly image2D gOutput;

uint tlutByte(uint index)
{
  return texelFetch(gInputTLUT, int(index & 4095u), 0).r & 0xFFu;
}

void main()
{
  uvec2 id = gl_GlobalInvocationID.xy;
  if (id.x >= cb.resolution.x || id.y >= cb.resolution.y)
  {
    return;
  }
  uvec2 sc = uvec2(uint(floor(float(id.x) * cb.sampleScale)), id.y);
  vec4 src = texelFetch(gInputColor, ivec2(sc), 0);
  vec4 result = src;
  if (cb.srcFmt == 0u && cb.srcSiz == 2u && cb.dstSiz == 1u && cb.tlutFormat > 0u)
  {
    uvec2 c = sc + cb.ditherOffset;
    uint seed = initRand(cb.ditherRandomSeed, c.y * cb.resolution.x + c.x, 16u);
    uint dither = DitherPatternValue(cb.ditherPattern, c, seed);
    uint w = Float4ToRGBA16(src, dither, cb.usesHDR != 0u);
    uint index = (id.x & 1u) == 0u ? (w >> 8) & 0xFFu : w & 0xFFu;
    uint t = 2048u + index * 8u;
    uint e = (tlutByte(t) << 8) | tlutByte(t + 1u);
    uint tlutType = cb.tlutFormat - 1u;
    if (tlutType == 0x8000u)
    {
      result = RGBA16ToFloat4(e);
    }
    else if (tlutType == 0xC000u)
    {
      result = vec4(float(e >> 8), float(e >> 8), float(e >> 8), float(e & 0xFFu)) / 255.0;
    }
    else
    {
      result = vec4(0.0, 0.0, 0.0, 1.0);
    }
  }
  else if (cb.srcSiz == 1u && (cb.dstFmt == 2u || cb.dstFmt == 4u) && cb.dstSiz == 1u)
  {
    uint v = FloatToUINT8((sc.x & 1u) != 0u ? src.g : src.r);
    result = vec4(float(v) / 255.0);
  }
  else if (cb.srcSiz == 1u && cb.dstFmt == 3u && cb.dstSiz == 1u)
  {
    uint v = FloatToUINT8((sc.x & 1u) != 0u ? src.g : src.r);
    float i = Expand4(v >> 4);
    result = vec4(i, i, i, Expand4(v));
  }
  else if (cb.srcFmt == 0u && cb.srcSiz == 2u && cb.dstFmt == 3u && cb.dstSiz == 2u)
  {
    uvec4 q = uvec4(roundEven(clamp(src * 1023.0, 0.0, 1023.0)));
    uint p = (q.r << 22) | (q.g << 12) | (q.b << 2) | (q.a > 0u ? 3u : 0u);
    float i = float(p >> 16) / 65535.0;
    result = vec4(i, i, i, float(p & 0xFFFFu) / 65535.0);
  }
  imageStore(gOutput, ivec2(id), result);
}
