#version 450
#extension GL_GOOGLE_include_directive : require
#include "Common.glsl"
// Shows one of the ray-tracing buffers, chosen by visualizationMode.
layout(location = 0) in vec2 inUV;
layout(location = 0) out vec4 outColor;

#define RT_PARAMS_BINDING 25
#include "RaytracingParams.glsl"
layout(set = 0, binding = 46, rgba32f) uniform readonly image2D gShadingPosition;
layout(set = 0, binding = 47, rgba32f) uniform readonly image2D gShadingNormal;
layout(set = 0, binding = 48, rgba32f) uniform readonly image2D gShadingSpecular;
layout(set = 0, binding = 49, rgba32f) uniform readonly image2D gDiffuse;
layout(set = 0, binding = 50, r32i) uniform readonly iimage2D gInstanceId;
layout(set = 0, binding = 51, rgba32f) uniform readonly image2D gDirectLightAccum;
layout(set = 0, binding = 52, rgba32f) uniform readonly image2D gIndirectLightAccum;
layout(set = 0, binding = 53, rgba32f) uniform readonly image2D gReflection;
layout(set = 0, binding = 54, rgba32f) uniform readonly image2D gRefraction;
layout(set = 0, binding = 55, rgba32f) uniform readonly image2D gTransparent;
layout(set = 0, binding = 56, rg32f) uniform readonly image2D gFlow;
layout(set = 0, binding = 57, r32f) uniform readonly image2D gReactiveMask;
layout(set = 0, binding = 58, r32f) uniform readonly image2D gLockMask;
layout(set = 0, binding = 60, r32f) uniform readonly image2D gDepth;
layout(set = 0, binding = 65, rgba32f) uniform readonly image2D gFilteredDirectLight;
layout(set = 0, binding = 66, rgba32f) uniform readonly image2D gFilteredIndirectLight;

vec4 instanceColor(int id)
{
  if (id < 0)
  {
    return vec4(0.0);
  }
  uint x = initRand(uint(id), 0u, 16u);
  vec3 color;
  for (int c = 0; c < 3; c++)
  {
    x = x * 1664525u + 1013904223u;
    color[c] = float(x & 0xFFFFFFu) / 16777216.0;
  }
  return vec4(color, 1.0);
}

// White on the segment from each 32 x 32 cell's centre along that centre's flow.
vec4 motionVector(uvec2 pixel)
{
  vec2 c = floor(vec2(pixel) / 32.0) * 32.0 + 16.0;
  // The nearest texel to the centre; cells cut by the image edge read its last texel.
  vec2 f = imageLoad(gFlow, min(ivec2(round(c)), imageSize(gFlow) - 1)).xy;
  vec2 p = vec2(pixel);
  float lengthSquared = dot(f, f);
  float t = lengthSquared > 0.0 ? clamp(dot(p - c, f) / lengthSquared, 0.0, 1.0) : 0.0;
  return distance(p, c + f * t) < 1.0 ? vec4(1.0) : vec4(0.0);
}

void main()
{
  uvec2 pixel = uvec2(inUV * RtParams.resolution.xy);
  ivec2 at = ivec2(pixel);
  switch (RtParams.visualizationMode)
  {
  case 1:
    outColor = vec4(imageLoad(gShadingPosition, at).rgb, 1.0);
    break;
  case 2:
    outColor = vec4(imageLoad(gShadingNormal, at).rgb, 1.0);
    break;
  case 3:
    outColor = vec4(imageLoad(gShadingSpecular, at).rgb, 1.0);
    break;
  case 4:
    outColor = vec4(imageLoad(gDiffuse, at).rgb, 1.0);
    break;
  case 5:
    outColor = instanceColor(imageLoad(gInstanceId, at).r);
    break;
  case 6:
    outColor = vec4(imageLoad(gDirectLightAccum, at).rgb, 1.0);
    break;
  case 7:
    outColor = vec4(imageLoad(gFilteredDirectLight, at).rgb, 1.0);
    break;
  case 8:
    outColor = vec4(imageLoad(gIndirectLightAccum, at).rgb, 1.0);
    break;
  case 9:
    outColor = vec4(imageLoad(gFilteredIndirectLight, at).rgb, 1.0);
    break;
  case 10:
    outColor = vec4(imageLoad(gReflection, at).rgb, 1.0);
    break;
  case 11:
    outColor = vec4(imageLoad(gRefraction, at).rgb, 1.0);
    break;
  case 12:
    outColor = vec4(imageLoad(gTransparent, at).rgb, 1.0);
    break;
  case 13:
    outColor = motionVector(pixel);
    break;
  case 14:
    outColor = vec4(imageLoad(gReactiveMask, at).rrr, 1.0);
    break;
  case 15:
    outColor = vec4(imageLoad(gLockMask, at).rrr, 1.0);
    break;
  case 16:
    outColor = vec4(imageLoad(gDepth, at).rrr, 1.0);
    break;
  default:
    outColor = vec4(0.5, 0.5, 0.5, 1.0);
    break;
  }
}
