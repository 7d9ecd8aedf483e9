#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Counts the input's pixels into 64 luminance bins: bin 0 for black, 1 to 63 over the luminance range.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(push_constant) uniform LuminanceHistogramCB
{
  uint inputWidth;
  uint inputHeight;
  float minLuminance;
  float oneOverLuminanceRange;
} cb;

layout(set = 0, binding = 1) uniform texture2D HDRTexture;
layout(set = 0, binding = 2, std430) buffer LuminanceHistogramBuffer
{
  uint LuminanceHistogram[];
};

shared uint HistogramShared[64];

void main()
{
  uint i = gl_LocalInvocationIndex;
  HistogramShared[i] = 0u;
  barrier();
  uvec2 id = gl_GlobalInvocationID.xy;
  if (id.x < cb.inputWidth && id.y < cb.inputHeight)
  {
    float lum = dot(texelFetch(HDRTexture, ivec2(id), 0).rgb, vec3(0.2127, 0.7152, 0.0722));
    uint bin = 0u;
    if (lum >= 0.000001)
    {
      bin = uint(clamp((lum - cb.minLuminance) * cb.oneOverLuminanceRange, 0.0, 1.0) * 62.0 + 1.0);
    }
    atomicAdd(HistogramShared[bin], 1u);
  }
  barrier();
  atomicAdd(LuminanceHistogram[i], HistogramShared[i]);
}
