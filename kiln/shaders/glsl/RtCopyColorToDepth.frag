#version 450
#extension GL_GOOGLE_include_directive : require
#include "Common.glsl"
// Writes a colour target into a depth target, reading each pixel as an RGBA5551 N64 depth word.
layout(location = 0) out vec4 outColor;

layout(push_constant) uniform RenderTargetCopyCB
{
  uint usesHDR;
} cb;

#ifdef SAMPLES
layout(set = 0, binding = 1) uniform texture2DMS gInput;
#else
layout(set = 0, binding = 1) uniform texture2D gInput;
#endif

float colorToDepth(vec4 c)
{
  uvec3 q = uvec3(roundEven(clamp(c.rgb * 255.0, 0.0, 255.0)));
  q = min(q, uvec3(255u)) >> 3;
  uint v = (q.r << 11) | (q.g << 6) | (q.b << 1) | CoverageBit(c.a, cb.usesHDR != 0u);
  return Depth16ToFloat(v);
}

void main()
{
  ivec2 texel = ivec2(gl_FragCoord.xy);
#ifdef SAMPLES
  float d = 1.0;
  for (int s = 0; s < SAMPLES; s++)
  {
    d = min(d, colorToDepth(texelFetch(gInput, texel, s)));
  }
#else
  float d = colorToDepth(texelFetch(gInput, texel, 0));
#endif
  outColor = vec4(0.0);
  gl_FragDepth = d;
}
