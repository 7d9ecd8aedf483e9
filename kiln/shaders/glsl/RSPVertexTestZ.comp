#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Collapses a group of triangles to one point when its test vertex is not in front of the background.
layout(local_size_x = 1, local_size_y = 1, local_size_z = 1) in;

layout(push_constant) uniform RSPVertexTestZCB
{
  vec2 resolutionScale;
  uint vertexIndex;
  uint srcIndexStart;
  uint dstIndexStart;
  uint indexCount;
} cb;

layout(set = 0, binding = 1, std430) readonly buffer ScreenPos
{
  vec4 screenPos[];
};
layout(set = 0, binding = 2, std430) readonly buffer SrcFaceIndices
{
  uint srcFaceIndices[];
};
layout(set = 0, binding = 3, std430) writeonly buffer DstFaceIndices
{
  uint dstFaceIndices[];
};
#ifdef MULTISAMPLE
layout(set = 1, binding = 2) uniform texture2DMS gBackgroundDepth;
#else
layout(set = 1, binding = 2) uniform texture2D gBackgroundDepth;
#endif

void main()
{
  vec4 s = screenPos[cb.vertexIndex];
  float b = texelFetch(gBackgroundDepth, ivec2(s.xy * cb.resolutionScale), 0).r;
  bool hidden = b <= s.z;
  for (uint i = 0u; i < cb.indexCount; i++)
  {
    dstFaceIndices[cb.dstIndexStart + i] = hidden ? cb.vertexIndex : srcFaceIndices[cb.srcIndexStart + i];
  }
}
