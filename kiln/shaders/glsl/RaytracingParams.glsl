// The ray-tracing parameters read by the post-process and visualization programs; the including program
// defines RT_PARAMS_BINDING.
layout(set = 0, binding = RT_PARAMS_BINDING, std140) uniform RaytracingParams
{
  mat4 view;
  mat4 viewI;
  mat4 projection;
  mat4 projectionI;
  mat4 viewProj;
  mat4 prevViewProj;
  vec4 cameraU;
  vec4 cameraV;
  vec4 cameraW;
  vec4 viewport;
  vec4 resolution;
  vec4 ambientBaseColor;
  vec4 ambientNoGIColor;
  vec4 eyeLightDiffuseColor;
  vec4 eyeLightSpecularColor;
  vec2 pixelJitter;
  float fovRadians;
  float nearDist;
  float farDist;
  float giDiffuseStrength;
  float giBackgroundStrength;
  float motionBlurStrength;
  float tonemapExposure;
  float tonemapWhite;
  float tonemapBlack;
  uint diSamples;
  uint giSamples;
  uint diReproject;
  uint giReproject;
  uint binaryLockMask;
  uint maxLights;
  uint motionBlurSamples;
  uint lightsCount;
  uint interleavedRastersCount;
  int visualizationMode;
} RtParams;
