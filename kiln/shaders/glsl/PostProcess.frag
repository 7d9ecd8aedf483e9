#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
// Motion blur along the flow, then exposure against the average luminance and the black and white points.
layout(location = 0) in vec2 inUV;
layout(location = 0) out vec4 outColor;

#define RT_PARAMS_BINDING 0
#include "RaytracingParams.glsl"
layout(set = 0, binding = 1) uniform texture2D gInput;
layout(set = 0, binding = 2) uniform texture2D gFlow;
layout(set = 0, binding = 3) uniform texture2D gLumaAvg;
layout(set = 0, binding = 4) uniform sampler gSampler;

vec4 sampled(texture2D t, vec2 uv)
{
  return textureLod(sampler2D(t, gSampler), uv, 0.0);
}

void main()
{
  vec4 color = vec4(sampled(gInput, inUV).rgb, 1.0);
  if (RtParams.motionBlurStrength > 0.0 && RtParams.motionBlurSamples > 0u)
  {
    vec2 f = sampled(gFlow, inUV).xy / RtParams.resolution.xy;
    if (length(f) > 0.000001)
    {
      vec2 start = inUV - f * RtParams.motionBlurStrength * 0.5;
      float step = RtParams.motionBlurStrength / float(RtParams.motionBlurSamples);
      vec3 sum = vec3(0.0);
      for (uint i = 0u; i < RtParams.motionBlurSamples; i++)
      {
        sum += sampled(gInput, clamp(start + f * float(i) * step, 0.0, 1.0)).rgb;
      }
      color = vec4(sum / float(RtParams.motionBlurSamples), 1.0);
    }
  }
  color = max(color, 0.0);
  color.rgb = color.rgb * RtParams.tonemapExposure / texelFetch(gLumaAvg, ivec2(0), 0).r;
  color.rgb = (color.rgb - RtParams.tonemapBlack) / (RtParams.tonemapWhite - RtParams.tonemapBlack);
  outColor = clamp(color, 0.0, 1.0);
}
