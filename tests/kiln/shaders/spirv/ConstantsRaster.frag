#version 450
// A pixel stage that, like the raster shaders, branches on combiner, other-mode and flag words given as
// specialisation constants.
layout(constant_id = 0) const uint kOtherModeL = 0;
layout(constant_id = 1) const uint kOtherModeH = 0;
layout(constant_id = 2) const uint kCombinerL = 0;
layout(constant_id = 3) const uint kCombinerH = 0;
layout(constant_id = 4) const uint kFlags = 0;

layout(set = 0, binding = 0) uniform texture2D uTexture;
layout(set = 0, binding = 1) uniform sampler uSampler;

layout(location = 0) in vec2 vUV;
layout(location = 1) in vec4 vColor;
layout(location = 0) out vec4 oColor;

struct Params
{
  uint omL;
  uint omH;
  uint ccL;
  uint ccH;
  uint flags;
};

vec4 combinerInput(uint select, vec4 shade, vec4 texel)
{
  vec4 result = vec4(0.0);
  switch (select)
  {
  case 0u:
    result = shade;
    break;
  case 1u:
    result = texel;
    break;
  case 2u:
    result = vec4(1.0);
    break;
  default:
    break;
  }
  return result;
}

void main()
{
  Params p;
  p.omL = kOtherModeL;
  p.omH = kOtherModeH;
  p.ccL = kCombinerL;
  p.ccH = kCombinerH;
  p.flags = kFlags;
  vec4 texel = vec4(1.0);
  if ((p.flags & (1u << 17)) != 0u)
  {
    texel = texture(sampler2D(uTexture, uSampler), vUV);
  }
  vec4 a = combinerInput(p.ccL & 3u, vColor, texel);
  vec4 b = combinerInput((p.ccL >> 2) & 3u, vColor, texel);
  vec4 c = combinerInput(p.ccH & 3u, vColor, texel);
  vec4 color = (a - b) * c + b;
  if (((p.omH >> 20) & 3u) == 1u)
  {
    color = color * combinerInput((p.ccH >> 2) & 3u, vColor, texel);
  }
  if ((p.omL & 3u) != 0u && color.a < 0.5)
  {
    discard;
  }
  oColor = (p.flags & (1u << 29)) != 0u ? clamp(color, 0.0, 1.0) : color;
}
