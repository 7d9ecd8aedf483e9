#version 450
#extension GL_EXT_nonuniform_qualifier : require
#extension GL_EXT_samplerless_texture_functions : require
layout(local_size_x = 8) in;
layout(set = 0, binding = 0) buffer Values
{
  uint values[];
};
layout(set = 1, binding = 0) uniform texture2D textures[];

void main()
{
  uint i = gl_GlobalInvocationID.x;
  values[i] = packUnorm4x8(texelFetch(textures[nonuniformEXT(i)], ivec2(0, 0), 0));
}
