/*
 * Loads the preset libraries from a folder and, once per frame, applies them to the workload
 * FrameSubmitter is filling. applyPresets first adds the enabled lights of every enabled lights
 * preset to the scene. It then walks every game call in pair, projection and call order. Each call
 * starts from materialDefaults of its otherModeL, and each matching material preset is layered
 * over that. A material that names a lights preset adds that preset's enabled lights, placed and
 * tinted for the call. One ExtraParams block is pushed per call in walk order, so data.extraParams
 * lines up with the calls.
 */
#include "kiln/hle/FrameSubmitter.h"
#include "kiln/hle/FullSync.h"

#include <cstring>
#include <filesystem>

namespace Kiln
{
namespace
{
// A light of a material's lights preset, placed at the object and tinted by the call's colours.
Light attachedLight(const Light& source, const PresetMaterial& material, const DrawCall& call, const DrawData& data)
{
  Light light = source;
  float translation[3] = {0.0f, 0.0f, 0.0f};
  // The translation is column 3 of the call's maxWorldMatrix transform. An index past the end
  // leaves the light unshifted.
  if (call.maxWorldMatrix < data.worldTransforms.size())
  {
    const glm::mat4& world = data.worldTransforms[call.maxWorldMatrix];
    translation[0] = world[3][0];
    translation[1] = world[3][1];
    translation[2] = world[3][2];
  }
  for (uint32_t i = 0; i < 3; i++)
  {
    // The position is scaled before it is moved. For example, position 2 with scale 0.5 and
    // translation 10 gives 11.
    light.position[i] = source.position[i] * material.lightScale + translation[i];
  }
  light.attenuationRadius *= material.lightScale;
  auto tint = [&light](const float color[4], float colorTint, float alphaAttenuation)
  {
    if (colorTint > 0.0f)
    {
      for (uint32_t i = 0; i < 3; i++)
      {
        // The tint blends the factor from 1 toward the channel value. Tint 0.5 on a channel of 0.2
        // gives 1 + 0.5 * (0.2 - 1) = 0.6.
        const float factor = 1.0f + colorTint * (color[i] - 1.0f);
        light.diffuseColor[i] *= factor;
        light.specularColor[i] *= factor;
      }
    }
    // Alpha attenuation scales the radius the same way from the colour's alpha. A setting of zero
    // or below leaves the radius unchanged.
    if (alphaAttenuation > 0.0f)
    {
      light.attenuationRadius *= 1.0f + alphaAttenuation * (color[3] - 1.0f);
    }
  };
  // Primitive colour and then environment colour are applied, so both factors multiply.
  tint(call.rdpParams.primColor, material.lightPrimColorTint, material.lightPrimAlphaAttenuation);
  tint(call.rdpParams.envColor, material.lightEnvColorTint, material.lightEnvAlphaAttenuation);
  return light;
}

// Copies the enabled lights as stored, without the placement and tint that attachedLight applies.
void appendEnabledLights(const PresetLights& preset, std::vector<Light>& lights)
{
  for (const auto& [name, entry] : preset.lights)
  {
    if (entry.enabled)
    {
      lights.push_back(entry.light);
    }
  }
}
} // namespace

void FrameSubmitter::loadPresetLibraries(const std::filesystem::path& folder)
{
  // A file that does not exist is skipped. The error_code overload makes a failed existence check
  // count as absent instead of throwing.
  auto loadIfPresent = [&folder](auto& library, const char* name)
  {
    const std::filesystem::path path = folder / name;
    std::error_code code;
    if (std::filesystem::exists(path, code))
    {
      library.load(path);
    }
  };
  loadIfPresent(drawCallLibrary, PresetLibraryFiles::DrawCalls);
  loadIfPresent(materialLibrary, PresetLibraryFiles::Materials);
  loadIfPresent(sceneLibrary, PresetLibraryFiles::Scenes);
  loadIfPresent(lightsLibrary, PresetLibraryFiles::Lights);
  // Runs once, after all four loads.
  drawCallLibrary.clearCache();
}

void FrameSubmitter::applyPresets()
{
  Workload& w = *m_workload;
  for (const auto& [name, preset] : lightsLibrary.presets)
  {
    if (preset.enabled)
    {
      appendEnabledLights(preset, w.sceneLights);
    }
  }
  DrawData& data = w.drawData;
  // An empty result shared by frames that have no draw-call presets; being static, it outlives
  // every reference taken to it.
  static const std::vector<uint32_t> s_noMatches;
  for (uint32_t p = 0; p < w.fbPairCount; p++)
  {
    FramebufferPair& pair = w.fbPairs[p];
    for (uint32_t j = 0; j < pair.projectionCount; j++)
    {
      Projection& projection = pair.projections[j];
      for (uint32_t k = 0; k < projection.gameCallCount; k++)
      {
        GameCall& call = projection.gameCalls[k];
        const DrawCall& c = call.callDesc;
        MaterialProperties block;
        const ExtraParams defaults = materialDefaults(c.otherModeL);
        // The block starts as a byte copy of the defaults, and each match then edits it through
        // applyMaterialProperties.
        std::memcpy(&block, defaults.data(), sizeof(block));
        // No preset, nothing to match: the filter and its cache entry are skipped.
        const std::vector<uint32_t>& matches =
            drawCallLibrary.presets.empty()
                ? s_noMatches
                : drawCallLibrary.matchMaterial(DrawCallFilter::fromDrawCall(c, w), materialLibrary);
        for (uint32_t index : matches)
        {
          const PresetMaterial& material = drawCallLibrary.material(index);
          applyMaterialProperties(material.properties, block);
          // Every match overwrites enabled, so the last matching material decides whether the call
          // draws.
          call.enabled = material.enabled ? 1 : 0;
          // An empty or unknown lightPresetName adds no lights for this match.
          const auto lights = material.lightPresetName.empty() ? lightsLibrary.presets.end()
                                                               : lightsLibrary.presets.find(material.lightPresetName);
          if (lights == lightsLibrary.presets.end())
          {
            continue;
          }
          for (const auto& [name, entry] : lights->second.lights)
          {
            if (entry.enabled)
            {
              w.sceneLights.push_back(attachedLight(entry.light, material, c, data));
            }
          }
        }
        ExtraParams bytes;
        std::memcpy(bytes.data(), &block, sizeof(block));
        // Pushed even when nothing matched, so there is always exactly one entry per call.
        data.extraParams.push_back(bytes);
      }
    }
  }
  // The interpolation matcher copies the scene lights into the perspective projections on the workload thread while
  // the inspector may read this workload: room made here keeps their records in place.
  for (uint32_t p = 0; p < w.fbPairCount; p++)
  {
    FramebufferPair& pair = w.fbPairs[p];
    for (uint32_t j = 0; j < pair.projectionCount; j++)
    {
      if (pair.projections[j].type == ProjectionType::Perspective)
      {
        pair.projections[j].lights.reserve(uint32_t(w.sceneLights.size()));
      }
    }
  }
}
} // namespace Kiln
