#version 450
// Draws the VI image into the swap chain; PIXEL_SCALING keeps texel edges sharp.
layout(location = 0) in vec2 inUV;
layout(location = 0) out vec4 outColor;

layout(push_constant) uniform VideoInterfaceCB
{
  vec2 videoResolution;
  vec2 textureResolution;
  float gamma;
} cb;

layout(set = 0, binding = 1) uniform texture2D gInput;
layout(set = 0, binding = 2) uniform sampler gSampler;

void main()
{
#ifdef PIXEL_SCALING
  vec2 p = inUV * cb.videoResolution;
  vec2 seam = floor(p + 0.5);
  vec2 q = clamp(seam + (p - seam) / fwidth(p), seam - 0.5, seam + 0.5);
  vec2 c = q / cb.textureResolution;
#else
  vec2 c = inUV / cb.textureResolution * cb.videoResolution;
#endif
  vec2 edge = cb.videoResolution / cb.textureResolution;
  vec2 half_ = 0.5 / cb.textureResolution;
  vec2 outside = step(edge, c);
  vec4 color = pow(textureLod(sampler2D(gInput, gSampler), clamp(c, half_, edge - half_), 0.0), vec4(cb.gamma));
  float mask = max(1.0 - outside.x - outside.y, 0.0);
  outColor = vec4(color.rgb * mask, 1.0);
}
