#version 450
#extension GL_GOOGLE_include_directive : require
#include "Common.glsl"
// Encodes depth pixels into N64 depth words with their bytes swapped; MULTISAMPLE reads sample 0.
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
#ifdef MULTISAMPLE
layout(set = 1, binding = 0) uniform texture2DMS gInput;
#else
layout(set = 1, binding = 0) uniform texture2D gInput;
#endif

void main()
{
  uvec2 id = gl_GlobalInvocationID.xy;
  if (id.x >= cb.resolution.x || id.y >= cb.resolution.y)
  {
    return;
  }
  uvec2 offsetCoord = cb.offset + id;
  uint dstIndex = offsetCoord.y * cb.resolution.x + offsetCoord.x;
  float d = clamp(texelFetch(gInput, ivec2(offsetCoord), 0).r, 0.0, 1.0);
  uint v = FloatToDepth16(d);
  imageStore(gOutput, int(dstIndex), uvec4(((v << 8) & 0xFF00u) | ((v >> 8) & 0xFFu)));
}
