#version 450
// Reads the pixel's colour target 0 and writes dst * scale + add back to it.
layout(input_attachment_index = 0, set = 0, binding = 0) uniform subpassInput dst;
layout(push_constant) uniform Step
{
  float scale;
  float add;
} step;
layout(location = 0) out vec4 outColor;

void main()
{
  outColor = vec4(subpassLoad(dst).r * step.scale + step.add, 0.0, 0.0, 1.0);
}
