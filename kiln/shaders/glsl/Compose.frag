#version 450
// Combines diffuse colour, lighting, reflection, refraction and transparency into the displayed colour.
layout(location = 0) in vec2 inUV;
layout(location = 0) out vec4 outColor;

layout(set = 0, binding = 0) uniform sampler gSampler;
layout(set = 0, binding = 2) uniform texture2D gDiffuse;
layout(set = 0, binding = 3) uniform texture2D gDirectLight;
layout(set = 0, binding = 4) uniform texture2D gIndirectLight;
layout(set = 0, binding = 5) uniform texture2D gReflection;
layout(set = 0, binding = 6) uniform texture2D gRefraction;
layout(set = 0, binding = 7) uniform texture2D gTransparent;

vec4 sampled(texture2D t)
{
  return textureLod(sampler2D(t, gSampler), inUV, 0.0);
}

void main()
{
  const vec3 invGamma = vec3(1.0 / 2.2);
  vec4 d = sampled(gDiffuse);
  if (d.a <= 0.000001)
  {
    outColor = vec4(pow(d.rgb, invGamma), 1.0);
    return;
  }
  vec3 light = sampled(gDirectLight).rgb + sampled(gIndirectLight).rgb;
  vec3 lit = mix(pow(d.rgb, invGamma), pow(d.rgb * light, invGamma), d.a);
  outColor = vec4(lit + sampled(gReflection).rgb + sampled(gRefraction).rgb + sampled(gTransparent).rgb, 1.0);
}
