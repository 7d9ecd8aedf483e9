#version 450
// One triangle covering the target; uv 0 at the top-left, 1 at the bottom-right. POSITION_ONLY leaves out the
// uv for pixel shaders that read the pixel position instead.
#ifndef POSITION_ONLY
layout(location = 0) out vec2 outUV;
#endif

void main()
{
  int id = gl_VertexIndex;
  vec2 uv = vec2(id == 2 ? 2.0 : 0.0, id == 1 ? 2.0 : 0.0);
  // Vulkan's y points down: the position's y is negated.
  gl_Position = vec4(uv.x * 2.0 - 1.0, -(uv.y * -2.0 + 1.0), 1.0, 1.0);
#ifndef POSITION_ONLY
  outUV = uv;
#endif
}
