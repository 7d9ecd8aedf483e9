#version 450
// The anchor's pixel stage: the vertex colour, times one bilinear texel of the draw's texture when it has one.
layout(set = 0, binding = 0) uniform texture2D textures[16];
layout(set = 0, binding = 1) uniform sampler linearSampler;

layout(push_constant) uniform Draw
{
  vec2 screenScale;
  vec2 screenOffset;
  int textureIndex;
} draw;

layout(location = 0) in vec2 iUV;
layout(location = 1) in vec4 iColor;
layout(location = 0) out vec4 oColor;

void main()
{
  vec4 color = iColor;
  if (draw.textureIndex >= 0)
  {
    vec2 size = vec2(textureSize(sampler2D(textures[draw.textureIndex], linearSampler), 0));
    color *= texture(sampler2D(textures[draw.textureIndex], linearSampler), iUV / size);
  }
  oColor = color;
}
