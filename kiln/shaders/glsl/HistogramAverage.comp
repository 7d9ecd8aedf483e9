#version 450
// Averages the luminance histogram and adapts the stored luminance towards it over time.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(push_constant) uniform HistogramAverageCB
{
  uint pixelCount;
  float minLuminance;
  float luminanceRange;
  float timeDelta;
  float tau;
} cb;

layout(set = 0, binding = 1, std430) readonly buffer LuminanceHistogramBuffer
{
  uint LuminanceHistogram[];
};
layout(set = 0, binding = 2, r32f) uniform image2D LuminanceOutput;

shared float HistogramShared[64];

void main()
{
  uint i = gl_LocalInvocationIndex;
  uint count = LuminanceHistogram[i];
  HistogramShared[i] = float(count) * float(i);
  barrier();
  for (uint step = 32u; step > 0u; step >>= 1)
  {
    if (i < step)
    {
      HistogramShared[i] += HistogramShared[i + step];
    }
    barrier();
  }
  if (i == 0u)
  {
    float a = HistogramShared[0] / float(max(cb.pixelCount - LuminanceHistogram[0], 1u)) - 1.0;
    float lum = a / 62.0 * cb.luminanceRange + cb.minLuminance;
    float prev = imageLoad(LuminanceOutput, ivec2(0)).r;
    if (isinf(prev) || isnan(prev))
    {
      prev = 1.0;
    }
    float adapted = prev + (lum - prev) * (1.0 - exp(-cb.timeDelta * cb.tau));
    imageStore(LuminanceOutput, ivec2(0), vec4(max(adapted, 0.000001)));
  }
}
