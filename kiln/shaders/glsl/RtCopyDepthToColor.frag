#version 450
#extension GL_GOOGLE_include_directive : require
#include "Common.glsl"
// Writes a depth target into a colour target as the RGBA5551 reading of the N64 depth word.
layout(location = 0) out vec4 outColor;

#ifdef SAMPLES
layout(set = 0, binding = 1) uniform texture2DMS gInput;
#else
layout(set = 0, binding = 1) uniform texture2D gInput;
#endif

void main()
{
  ivec2 texel = ivec2(gl_FragCoord.xy);
#ifdef SAMPLES
  float d = 1.0;
  for (int s = 0; s < SAMPLES; s++)
  {
    d = min(d, texelFetch(gInput, texel, s).r);
  }
#else
  float d = texelFetch(gInput, texel, 0).r;
#endif
  outColor = RGBA16ToFloat4(FloatToDepth16(d));
}
