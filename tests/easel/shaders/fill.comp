#version 450
layout(local_size_x = 64) in;
layout(constant_id = 0) const uint MULTIPLIER = 1u;
layout(push_constant) uniform Params
{
  uint base;
} params;
layout(set = 0, binding = 0) buffer Values
{
  uint values[];
};

void main()
{
  uint i = gl_GlobalInvocationID.x;
  values[i] = i * MULTIPLIER + params.base;
}
