#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Copies texels one to one; with SAMPLES the average of a multisampled texel (shader resolve).
layout(location = 0) in vec2 inUV;
layout(location = 0) out vec4 outColor;

layout(push_constant) uniform TextureCopyCB
{
  vec2 uvScroll;
  vec2 uvScale;
} cb;

#ifdef SAMPLES
layout(set = 0, binding = 1) uniform texture2DMS gInput;
#else
layout(set = 0, binding = 1) uniform texture2D gInput;
#endif

void main()
{
  ivec2 texel = ivec2(uvec2(inUV * cb.uvScale + cb.uvScroll));
#ifdef SAMPLES
  vec4 sum = vec4(0.0);
  for (int s = 0; s < SAMPLES; s++)
  {
    sum += texelFetch(gInput, texel, s);
  }
  outColor = sum * (1.0 / float(SAMPLES));
#else
  outColor = texelFetch(gInput, texel, 0);
#endif
}
