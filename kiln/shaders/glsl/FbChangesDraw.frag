#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Draws uploaded framebuffer changes into a render target: colour, or with DEPTH the depth.
layout(location = 0) in vec2 inUV;
layout(location = 0) out vec4 outColor;

layout(push_constant) uniform FbChangesDrawCommonCB
{
  uvec2 Resolution;
} cb;

#ifdef DEPTH
layout(set = 0, binding = 2) uniform texture2D gDepth;
#else
layout(set = 0, binding = 1) uniform texture2D gColor;
#endif
layout(set = 0, binding = 3) uniform utexture2D gBoolean;

void main()
{
  ivec2 pixel = ivec2(uvec2(inUV * vec2(cb.Resolution)));
  if (texelFetch(gBoolean, pixel, 0).r == 0u)
  {
    discard;
  }
#ifdef DEPTH
  outColor = vec4(0.0);
  gl_FragDepth = texelFetch(gDepth, pixel, 0).r;
#else
  outColor = texelFetch(gColor, pixel, 0);
#endif
}
