#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Averages ResolutionScale blocks of the input into one output texel.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(push_constant) uniform BoxFilterCB
{
  ivec2 Resolution;
  ivec2 ResolutionScale;
  ivec2 Misalignment;
} cb;

layout(set = 0, binding = 1) uniform texture2D gInput;
layout(set = 0, binding = 2, rgba32f) uniform writeonly image2D gOutput;

void main()
{
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  vec4 sum = vec4(0.0);
  for (int i = 0; i < cb.ResolutionScale.x; i++)
  {
    for (int j = 0; j < cb.ResolutionScale.y; j++)
    {
      uvec2 coord = uvec2(p * cb.ResolutionScale + ivec2(i, j) + cb.Misalignment);
      coord = clamp(coord, uvec2(0u), uvec2(cb.Resolution - 1));
      sum += texelFetch(gInput, ivec2(coord), 0);
    }
  }
  imageStore(gOutput, p, sum / float(cb.ResolutionScale.x * cb.ResolutionScale.y));
}
