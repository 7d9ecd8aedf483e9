#version 450
// Writes add without reading the target: a draw that shares a readable framebuffer.
layout(push_constant) uniform Step
{
  float scale;
  float add;
} step;
layout(location = 0) out vec4 outColor;

void main()
{
  outColor = vec4(step.add, 0.0, 0.0, 1.0);
}
