#version 450
// Transforms vertices into world space with their motion.
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(push_constant) uniform RSPWorldCB
{
  uint vertexStart;
  uint vertexCount;
  float prevFrameWeight;
  float curFrameWeight;
} cb;

layout(set = 0, binding = 1) uniform textureBuffer srcPos;
layout(set = 0, binding = 2) uniform textureBuffer srcVel;
layout(set = 0, binding = 3) uniform itextureBuffer srcNorm;
layout(set = 0, binding = 4) uniform utextureBuffer srcIndices;
layout(set = 0, binding = 5, std430, row_major) readonly buffer WorldMats
{
  mat4 worldMats[];
};
layout(set = 0, binding = 6, std430, row_major) readonly buffer InvTWorldMats
{
  mat4 invTWorldMats[];
};
layout(set = 0, binding = 7, std430, row_major) readonly buffer PrevWorldMats
{
  mat4 prevWorldMats[];
};
layout(set = 0, binding = 8, std430) writeonly buffer DstPos
{
  vec4 dstPos[];
};
layout(set = 0, binding = 9, std430) writeonly buffer DstNorm
{
  vec4 dstNorm[];
};
layout(set = 0, binding = 10, std430) writeonly buffer DstVel
{
  vec4 dstVel[];
};

vec3 fetch3(textureBuffer b, uint v)
{
  return vec3(texelFetch(b, int(3u * v)).r, texelFetch(b, int(3u * v + 1u)).r, texelFetch(b, int(3u * v + 2u)).r);
}

void main()
{
  if (gl_GlobalInvocationID.x >= cb.vertexCount)
  {
    return;
  }
  uint v = cb.vertexStart + gl_GlobalInvocationID.x;
  uint m = texelFetch(srcIndices, int(v)).r;
  vec3 pos = fetch3(srcPos, v);
  vec3 vel = fetch3(srcVel, v);
  vec3 n = vec3(texelFetch(srcNorm, int(4u * v)).r, texelFetch(srcNorm, int(4u * v + 1u)).r,
                texelFetch(srcNorm, int(4u * v + 2u)).r);
  vec4 world = vec4(pos - vel * (1.0 - cb.curFrameWeight), 1.0) * worldMats[m];
  vec4 previous = vec4(pos - vel * (1.0 - cb.prevFrameWeight), 1.0) * prevWorldMats[m];
  vec4 normal = vec4(0.0, 0.0, 0.0, 1.0);
  if (n != vec3(0.0))
  {
    normal = vec4(normalize((vec4(n, 0.0) * invTWorldMats[m]).xyz), 1.0);
  }
  dstPos[v] = world;
  dstNorm[v] = normal;
  dstVel[v] = world - previous;
}
