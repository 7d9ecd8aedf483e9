#version 450
#extension GL_GOOGLE_include_directive : require
#include "Common.glsl"
// Encodes render-target pixels into N64 framebuffer words as they lie in RDRAM.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(push_constant) uniform FbCommonCB
{
  uvec2 offset;
  uvec2 resolution;
  uint fmt;
  uint siz;
  uint ditherPattern;
  uint ditherRandomSeed;
  uint usesHDR;
} cb;

layout(set = 0, binding = 1, r32ui) uniform writeonly uimageBuffer gOutput;
layout(set = 1, binding = 0) uniform texture2D gInput;

void main()
{
  uvec2 id = gl_GlobalInvocationID.xy;
  if (id.x >= cb.resolution.x || id.y >= cb.resolution.y)
  {
    return;
  }
  uvec2 offsetCoord = cb.offset + id;
  uint dstIndex = offsetCoord.y * cb.resolution.x + offsetCoord.x;
  vec4 color = texelFetch(gInput, ivec2(offsetCoord), 0);
  bool oddColumn = (offsetCoord.x & 1u) != 0u;
  // The seed's rounds are costly and only the noise pattern reads it.
  uint randomSeed = cb.ditherPattern == 2u ? initRand(cb.ditherRandomSeed, dstIndex, 16u) : 0u;
  uint ditherValue = DitherPatternValue(cb.ditherPattern, offsetCoord, randomSeed);
  uint nativeUint = Float4ToUINT(color, cb.siz, cb.fmt, oddColumn, ditherValue, cb.usesHDR != 0u);
  imageStore(gOutput, int(dstIndex), uvec4(EndianSwapUINT(nativeUint, cb.siz)));
}
