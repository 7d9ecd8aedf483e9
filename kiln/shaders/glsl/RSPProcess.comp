#version 450
// Transforms, lights, fogs and texture-generates the loaded vertices.
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(push_constant) uniform RSPProcessCB
{
  uint vertexStart;
  uint vertexCount;
  float prevFrameWeight;
  float curFrameWeight;
} cb;

layout(set = 0, binding = 1) uniform textureBuffer srcPos;
layout(set = 0, binding = 2) uniform textureBuffer srcVel;
layout(set = 0, binding = 3) uniform textureBuffer srcTc;
layout(set = 0, binding = 4) uniform textureBuffer srcTcVel;
layout(set = 0, binding = 5) uniform utextureBuffer srcCol;
layout(set = 0, binding = 6) uniform itextureBuffer srcNorm;
layout(set = 0, binding = 7) uniform utextureBuffer srcViewProjIndices;
layout(set = 0, binding = 8) uniform utextureBuffer srcWorldIndices;
layout(set = 0, binding = 9) uniform utextureBuffer srcFogIndices;
layout(set = 0, binding = 10) uniform utextureBuffer srcLightIndices;
layout(set = 0, binding = 11) uniform utextureBuffer srcLightCounts;
layout(set = 0, binding = 12) uniform utextureBuffer srcLookAtIndices;
// Records with float3 members are read as plain words: viewport 6, fog 2, light 12, look-at 6 per record.
layout(set = 0, binding = 13, std430) readonly buffer RSPViewports
{
  float rspViewportVector[];
};
layout(set = 0, binding = 14, std430) readonly buffer RSPFogs
{
  float rspFogVector[];
};
layout(set = 0, binding = 15, std430) readonly buffer RSPLights
{
  uint rspLightVector[];
};
layout(set = 0, binding = 16, std430) readonly buffer RSPLookAts
{
  float rspLookAtVector[];
};
layout(set = 0, binding = 17, std430, row_major) readonly buffer ViewProjTransforms
{
  mat4 viewProjTransforms[];
};
layout(set = 0, binding = 18, std430, row_major) readonly buffer WorldTransforms
{
  mat4 worldTransforms[];
};
layout(set = 0, binding = 19, std430) writeonly buffer DstPos
{
  vec4 dstPos[];
};
layout(set = 0, binding = 20, std430) writeonly buffer DstTc
{
  vec2 dstTc[];
};
layout(set = 0, binding = 21, std430) writeonly buffer DstCol
{
  vec4 dstCol[];
};

vec3 fetch3(textureBuffer b, uint v)
{
  return vec3(texelFetch(b, int(3u * v)).r, texelFetch(b, int(3u * v + 1u)).r, texelFetch(b, int(3u * v + 2u)).r);
}

vec2 fetch2(textureBuffer b, uint v)
{
  return vec2(texelFetch(b, int(2u * v)).r, texelFetch(b, int(2u * v + 1u)).r);
}

vec3 lightVector(uint light, uint word)
{
  uint base = light * 12u + word;
  return uintBitsToFloat(uvec3(rspLightVector[base], rspLightVector[base + 1u], rspLightVector[base + 2u]));
}

vec3 normalizedIfLong(vec3 v)
{
  float l = length(v);
  return l > 0.0 ? v / l : v;
}

// fmod with the sign of the dividend.
float truncMod(float x, float y)
{
  return x - y * trunc(x / y);
}

void main()
{
  if (gl_GlobalInvocationID.x >= cb.vertexCount)
  {
    return;
  }
  uint v = cb.vertexStart + gl_GlobalInvocationID.x;
  uint viewProjIndex = texelFetch(srcViewProjIndices, int(v)).r;
  mat4 VP = viewProjTransforms[viewProjIndex];
  mat4 W = worldTransforms[texelFetch(srcWorldIndices, int(v)).r];
  vec3 n = vec3(texelFetch(srcNorm, int(4u * v)).r, texelFetch(srcNorm, int(4u * v + 1u)).r,
                texelFetch(srcNorm, int(4u * v + 2u)).r) *
           (1.0 / 127.0);
  vec3 rawPos = fetch3(srcPos, v);
  vec3 p = rawPos - fetch3(srcVel, v) * (1.0 - cb.curFrameWeight);
  vec4 clip = vec4(p, 1.0) * (W * VP);

  float alpha;
  uint fogIndex = texelFetch(srcFogIndices, int(v)).r;
  if (fogIndex > 0u)
  {
    float fogMul = rspFogVector[2u * (fogIndex - 1u)];
    float fogOffset = rspFogVector[2u * (fogIndex - 1u) + 1u];
    alpha = clamp((max(clip.z, 0.0) / clip.w * fogMul + fogOffset) / 255.0, 0.0, 1.0);
  }
  else
  {
    alpha = float(texelFetch(srcCol, int(4u * v + 3u)).r) / 255.0;
  }

  vec2 tc;
  uint l = texelFetch(srcLookAtIndices, int(v)).r;
  if ((l & 1u) == 0u)
  {
    tc = fetch2(srcTc, v) - fetch2(srcTcVel, v) * (1.0 - cb.curFrameWeight);
  }
  else
  {
    uint base = (l >> 2) * 6u;
    vec3 lx = vec3(rspLookAtVector[base], rspLookAtVector[base + 1u], rspLookAtVector[base + 2u]);
    vec3 ly = vec3(rspLookAtVector[base + 3u], rspLookAtVector[base + 4u], rspLookAtVector[base + 5u]);
    vec3 X = normalizedIfLong((W * vec4(lx, 0.0)).xyz);
    vec3 Y = normalizedIfLong((W * vec4(ly, 0.0)).xyz);
    vec2 d = clamp(vec2(dot(n, X), dot(n, Y)), -1.0, 1.0);
    vec2 g = (l & 2u) != 0u ? acos(-d) * 325.94931 : (d + 1.0) * 512.0;
    tc = (fetch2(srcTc, v) / 65536.0) * g;
  }

  vec3 rgb;
  uint count = texelFetch(srcLightCounts, int(v)).r;
  if (count == 0u)
  {
    rgb = vec3(texelFetch(srcCol, int(4u * v)).r, texelFetch(srcCol, int(4u * v + 1u)).r,
               texelFetch(srcCol, int(4u * v + 2u)).r) /
          255.0;
  }
  else
  {
    uint first = texelFetch(srcLightIndices, int(v)).r;
    rgb = lightVector(first + count - 1u, 3u);
    for (uint i = first; i + 1u < first + count; i++)
    {
      vec3 posDir = lightVector(i, 0u);
      vec3 col = lightVector(i, 3u);
      uint kc = rspLightVector[i * 12u + 9u];
      if (kc == 0u)
      {
        vec3 d = normalizedIfLong((W * vec4(posDir, 0.0)).xyz);
        rgb += col * max(dot(n, d), 0.0);
      }
      else
      {
        float kl = float(rspLightVector[i * 12u + 10u]);
        float kq = float(rspLightVector[i * 12u + 11u]);
        vec3 q = (vec4(rawPos, 1.0) * W).xyz;
        vec3 e = posDir - q;
        float r = sqrt(e.x * e.x + e.y * e.y + 2.0 * e.z * e.z);
        if (r > 0.0)
        {
          e /= r;
        }
        float k = clamp(dot(n, (W * vec4(e, 0.0)).xyz) * 4.0, 0.0, 1.0);
        float a = truncMod(1.0 / (0.5 + float(kc) / 16.0 + (kl / 32768.0) * r + (kq / 524288.0) * r * r),
                           1.0000009536743164);
        rgb += col * k * a;
      }
    }
    rgb = min(rgb, vec3(1.0));
  }

  if (clip.w == 0.0)
  {
    clip.w = 0.000001;
  }
  uint sBase = viewProjIndex * 6u;
  vec3 scale = vec3(rspViewportVector[sBase], rspViewportVector[sBase + 1u], rspViewportVector[sBase + 2u]);
  vec3 translate = vec3(rspViewportVector[sBase + 3u], rspViewportVector[sBase + 4u], rspViewportVector[sBase + 5u]);
  vec3 screen = vec3(clip.x / clip.w, clip.y / -clip.w, clip.z / clip.w) * scale + translate;
  dstPos[v] = vec4(screen, clip.w);
  dstTc[v] = tc;
  dstCol[v] = vec4(rgb, alpha);
}
