#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Filters each texel from three filtered samples and its diagonal neighbour, weighted by where the texel lies.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(push_constant) uniform TextureCB
{
  uvec2 TextureSize;
  vec2 TexelSize;
} cb;

layout(set = 0, binding = 1) uniform texture2D gInput;
layout(set = 0, binding = 2, rgba32f) uniform writeonly image2D gOutput;
layout(set = 0, binding = 3) uniform sampler gSampler;

vec4 weights(uvec2 p)
{
  bool left = p.x == 0u;
  bool right = p.x == cb.TextureSize.x - 1u;
  bool top = p.y == 0u;
  bool bottom = p.y == cb.TextureSize.y - 1u;
  if (!left && !right && !top && !bottom)
  {
    return vec4(0.51982701, 0.20116401, 0.20116401, 0.07784700);
  }
  if (left && top)
  {
    return vec4(0.37579039, 0.23722701, 0.23722701, 0.14975558);
  }
  if (right && top)
  {
    return vec4(0.61301738, 0.0, 0.38698259, 0.0);
  }
  if (left && bottom)
  {
    return vec4(0.61301738, 0.38698259, 0.0, 0.0);
  }
  if (right && bottom)
  {
    return vec4(1.0, 0.0, 0.0, 0.0);
  }
  if (left)
  {
    return vec4(0.44197917, 0.27901042, 0.17103820, 0.10797221);
  }
  if (right)
  {
    return vec4(0.72098958, 0.0, 0.27901042, 0.0);
  }
  if (top)
  {
    return vec4(0.44197917, 0.17103820, 0.27901042, 0.10797221);
  }
  return vec4(0.72098958, 0.27901042, 0.0, 0.0);
}

void main()
{
  uvec2 p = gl_GlobalInvocationID.xy;
  vec2 s = vec2(p);
  vec4 a = textureLod(sampler2D(gInput, gSampler), (s + vec2(0.11301750, 0.11301750)) * cb.TexelSize, 0.0);
  vec4 b = textureLod(sampler2D(gInput, gSampler), (s + vec2(1.5, 0.11301723)) * cb.TexelSize, 0.0);
  vec4 c = textureLod(sampler2D(gInput, gSampler), (s + vec2(0.11301723, 1.5)) * cb.TexelSize, 0.0);
  // The diagonal neighbour lies outside at the right column and bottom row, where its weight is 0: clamp the fetch.
  ivec2 diagonal = min(ivec2(p + 1u), ivec2(textureSize(gInput, 0)) - 1);
  vec4 d = texelFetch(gInput, diagonal, 0);
  vec4 w = weights(p);
  imageStore(gOutput, ivec2(p), a * w.x + b * w.y + c * w.z + d * w.w);
}
