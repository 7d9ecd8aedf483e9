#pragma once

namespace Kiln
{
// The lighting and tone mapping of a whole scene: what a scene preset sets and a frame carries.
struct SceneSettings
{
  bool estimateAmbientLight = true;
  float ambientLightIntensity = 0.03f;
  float ambientBaseColor[3] = {0.03f, 0.03f, 0.03f};
  float ambientNoGIColor[3] = {0.03f, 0.03f, 0.03f};
  float eyeLightDiffuseColor[3] = {0.008f, 0.008f, 0.008f};
  float eyeLightSpecularColor[3] = {0.004f, 0.004f, 0.004f};
  float giDiffuseStrength = 1.5f;
  float giBackgroundStrength = 0.5f;
  float tonemapExposure = 0.35f;
  float tonemapWhite = 1.05f;
  float tonemapBlack = 0.0f;
  float minLuminance = 0.3f;
  float luminanceRange = 0.0f;
  float lumaUpdateTime = 1.1f;
};
} // namespace Kiln
