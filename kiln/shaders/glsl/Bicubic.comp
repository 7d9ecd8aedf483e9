#version 450
// Bicubic-style resampling from four filtered samples per output texel.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(push_constant) uniform BicubicCB
{
  uvec2 InputResolution;
  uvec2 OutputResolution;
} cb;

layout(set = 0, binding = 1) uniform texture2D gInput;
layout(set = 0, binding = 2, rgba32f) uniform writeonly image2D gOutput;
layout(set = 0, binding = 3) uniform sampler gSampler;

const float Weight = 0.91666669;

vec4 filtered(float x, float y)
{
  return textureLod(sampler2D(gInput, gSampler), vec2(x, y) / vec2(cb.InputResolution), 0.0);
}

void main()
{
  uvec2 p = gl_GlobalInvocationID.xy;
  if (p.x >= cb.OutputResolution.x || p.y >= cb.OutputResolution.y)
  {
    return;
  }
  vec2 s = vec2(p);
  float xa = s.x - 0.5 + 0.38636366;
  float xb = s.x + 1.5 - 0.25;
  float ya = s.y - 0.5 + 0.38636366;
  float yb = s.y + 1.5 - 0.25;
  vec4 top = mix(filtered(xb, ya), filtered(xa, ya), Weight);
  vec4 bottom = mix(filtered(xb, yb), filtered(xa, yb), Weight);
  imageStore(gOutput, ivec2(p), mix(bottom, top, Weight));
}
