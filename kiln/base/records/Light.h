#pragma once

#include <cstdint>

namespace Kiln
{
// A scene light of the light presets, as a frame's light list keeps it.
struct Light
{
  float position[3] = {0.0f, 0.0f, 0.0f};
  float direction[3] = {0.0f, -10.0f, 0.0f};
  float diffuseColor[3] = {1.0f, 1.0f, 1.0f};
  float attenuationRadius = 500.0f;
  float pointRadius = 5.0f;
  float spotFalloffCosine = 1.0f;
  float spotMaxCosine = 1.0f;
  float specularColor[3] = {0.5f, 0.5f, 0.5f};
  float shadowOffset = 5.0f;
  float attenuationExponent = 1.0f;
  float flickerIntensity = 0.0f;
  uint32_t groupBits = 1;
};
static_assert(sizeof(Light) == 80);
} // namespace Kiln
