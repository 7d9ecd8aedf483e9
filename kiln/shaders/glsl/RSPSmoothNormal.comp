#version 450
// Averages the face normals around each corner of a triangle range for smooth shading.
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(push_constant) uniform RSPSmoothNormalCB
{
  uint indexStart;
  uint indexCount;
} cb;

layout(set = 0, binding = 1, std430) readonly buffer SrcWorldPos
{
  vec4 srcWorldPos[];
};
layout(set = 0, binding = 2, std430) readonly buffer SrcCol
{
  uint srcCol[];
};
layout(set = 0, binding = 3, std430) readonly buffer SrcFaceIndices
{
  uint srcFaceIndices[];
};
layout(set = 0, binding = 4, std430) writeonly buffer DstWorldNorm
{
  vec4 dstWorldNorm[];
};

void main()
{
  uint t = gl_GlobalInvocationID.x;
  if (3u * t >= cb.indexCount)
  {
    return;
  }
  uint triangleCount = cb.indexCount / 3u;
  for (uint k = 0u; k < 3u; k++)
  {
    uint corner = srcFaceIndices[cb.indexStart + 3u * t + k];
    vec3 P = srcWorldPos[corner].xyz;
    uint C = srcCol[corner];
    vec3 sum = vec3(0.0);
    for (uint u = 0u; u < triangleCount; u++)
    {
      uint i0 = srcFaceIndices[cb.indexStart + 3u * u];
      uint i1 = srcFaceIndices[cb.indexStart + 3u * u + 1u];
      uint i2 = srcFaceIndices[cb.indexStart + 3u * u + 2u];
      vec3 q0 = srcWorldPos[i0].xyz;
      vec3 q1 = srcWorldPos[i1].xyz;
      vec3 q2 = srcWorldPos[i2].xyz;
      vec3 faceNormal = normalize(cross(q1 - q0, q2 - q0));
      uint corners[3] = uint[3](i0, i1, i2);
      for (uint c = 0u; c < 3u; c++)
      {
        vec3 d = srcWorldPos[corners[c]].xyz - P;
        if (dot(d, d) <= 1.0 && srcCol[corners[c]] == C)
        {
          sum += faceNormal;
        }
      }
    }
    dstWorldNorm[corner] = vec4(normalize(sum), 1.0);
  }
}
