#version 450
#extension GL_GOOGLE_include_directive : require
#include "Common.glsl"
// Decodes framebuffer words read from RDRAM into the scratch textures; with COMPARE only changed words.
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

layout(set = 0, binding = 1) uniform utextureBuffer gNewInput;
#ifdef COMPARE
layout(set = 0, binding = 2) uniform utextureBuffer gCurInput;
layout(set = 0, binding = 3, std430) buffer OutputCount
{
  uint gOutputCount[];
};
#endif
layout(set = 1, binding = 0, rgba32f) uniform writeonly image2D gOutputChangeColor;
layout(set = 1, binding = 1, r32f) uniform writeonly image2D gOutputChangeDepth;
layout(set = 1, binding = 2, r32ui) uniform writeonly uimage2D gOutputChangeBoolean;

void main()
{
  uvec2 id = gl_GlobalInvocationID.xy;
  if (id.x >= cb.resolution.x || id.y >= cb.resolution.y)
  {
    return;
  }
  int bufferIndex = int(id.y * cb.resolution.x + id.x);
  ivec2 pixelCoord = ivec2(cb.offset + id);
  uint newWord = texelFetch(gNewInput, bufferIndex).r;
#ifdef COMPARE
  if (newWord == texelFetch(gCurInput, bufferIndex).r)
  {
    imageStore(gOutputChangeBoolean, pixelCoord, uvec4(0u));
    return;
  }
  atomicAdd(gOutputCount[0], 1u);
#endif
  uint swappedUint = EndianSwapUINT(newWord, cb.siz);
  if (cb.fmt == 5u)
  {
    imageStore(gOutputChangeDepth, pixelCoord, vec4(Depth16ToFloat(swappedUint)));
  }
  else
  {
    imageStore(gOutputChangeColor, pixelCoord, UINTToFloat4(swappedUint, cb.siz, cb.fmt));
  }
  imageStore(gOutputChangeBoolean, pixelCoord, uvec4(1u));
}
