#version 450
#extension GL_GOOGLE_include_directive : require
#include "Common.glsl"
#include "RasterRecords.glsl"
// The post-blend noise of dithered rectangles. With the pipelines' add and reverse-subtract blending, ADD and
// SUBTRACT together add noise centred on zero; SUBTRACT_NEGATIVE only darkens.

// The ubershader vertex stage's outputs; the noise does not read them.
layout(location = 0) in vec2 vertexUV;
layout(location = 1) in vec4 vertexSmoothColor;
layout(location = 2) flat in vec4 vertexFlatColor;

layout(location = 0) out vec4 pixelColor;

void main()
{
  uvec2 pixel = uvec2(floor(gl_FragCoord.xy));
  uint s = initRand(frameParams.frameCount, rasterParams.renderIndex * (pixel.y * 65536u + pixel.x), 16u);
  float a = frameParams.ditherNoiseStrength * 7.0 / 255.0;
  vec3 n;
  s = s * 1664525u + 1013904223u;
  n.r = float(s & 0xFFFFFFu) * exp2(-24.0) * a;
  s = s * 1664525u + 1013904223u;
  n.g = float(s & 0xFFFFFFu) * exp2(-24.0) * a;
  s = s * 1664525u + 1013904223u;
  n.b = float(s & 0xFFFFFFu) * exp2(-24.0) * a;
#if defined(NOISE_ADD)
  pixelColor = vec4(max(n - a / 2.0, 0.0), 0.0);
#elif defined(NOISE_SUBTRACT)
  pixelColor = vec4(max(a / 2.0 - n, 0.0), 0.0);
#else
  pixelColor = vec4(max(a - n, 0.0), 0.0);
#endif
}
