#version 450
// The anchor's vertex stage: the renderer's vertex records placed with the draw's screen transform, as the raster
// stage places them, and nothing else.
layout(location = 0) in vec4 iPosition;
layout(location = 1) in vec2 iUV;
layout(location = 2) in vec4 iColor;

layout(push_constant) uniform Draw
{
  vec2 screenScale;
  vec2 screenOffset;
  int textureIndex;
} draw;

layout(location = 0) out vec2 oUV;
layout(location = 1) out vec4 oColor;

void main()
{
  vec2 xy = iPosition.xy * draw.screenScale + draw.screenOffset;
  float w = iPosition.w;
  gl_Position = vec4(xy.x * w, -xy.y * w, iPosition.z * w, w);
  oUV = iUV;
  oColor = iColor;
}
