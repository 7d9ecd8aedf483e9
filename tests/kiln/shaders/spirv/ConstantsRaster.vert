#version 450
// A vertex stage that, like the raster shaders, reads its draw words from specialisation constants.
layout(constant_id = 0) const uint kOtherModeL = 0;
layout(constant_id = 1) const uint kOtherModeH = 0;
layout(constant_id = 4) const uint kFlags = 0;

layout(location = 0) in vec4 iPosition;
layout(location = 1) in vec2 iUV;
layout(location = 2) in vec4 iColor;
layout(location = 0) out vec2 oUV;
layout(location = 1) out vec4 oColor;

struct Params
{
  uint omL;
  uint omH;
  uint flags;
};

void main()
{
  Params p;
  p.omL = kOtherModeL;
  p.omH = kOtherModeH;
  p.flags = kFlags;
  vec4 position = iPosition;
  if ((p.flags & 1u) != 0u)
  {
    position.xy = floor(position.xy);
  }
  if (((p.omH >> 20) & 3u) == 2u)
  {
    position.z = 0.0;
  }
  oUV = (p.flags & 8u) != 0u ? iUV : iUV * 0.5;
  oColor = ((p.omL >> 4) & 1u) != 0u ? iColor.bgra : iColor;
  gl_Position = position;
}
