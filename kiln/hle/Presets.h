#pragma once

#include "kiln/base/records/Light.h"
#include "kiln/base/records/Workload.h"

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

// The preset libraries a frame applies: draw-call presets pick calls out by what they draw with and name a material
// preset, whose enabled properties replace the call's material and whose lights preset follows the object.
namespace Kiln
{
// The material block of a call; the enabled-attribute bits say which properties a preset sets.
struct MaterialProperties
{
  float rspLightDiffuseMix = 0.0f;
  float reserved = 0.0f;
  float ignoreNormalFactor = 0.0f;
  float uvDetailScale = 0.0f;
  float reflectionFactor = 0.0f;
  float reflectionFresnelFactor = 0.0f;
  float roughnessFactor = 0.0f;
  float refractionFactor = 0.0f;
  float shadowCatcherFactor = 0.0f;
  float specularColor[3] = {0.0f, 0.0f, 0.0f};
  float specularExponent = 0.0f;
  float solidAlphaMultiplier = 0.0f;
  float shadowAlphaMultiplier = 0.0f;
  float depthOrderBias = 0.0f;
  float depthDecalBias = 0.0f;
  float shadowRayBias = 0.0f;
  float selfLight[3] = {0.0f, 0.0f, 0.0f};
  uint32_t lightGroupMaskBits = 0;
  float diffuseColorMix[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  uint32_t enabledAttributes = 0;
};
static_assert(sizeof(MaterialProperties) == sizeof(ExtraParams));

// Copies into block every property whose enabled-attribute bit preset sets.
void applyMaterialProperties(const MaterialProperties& preset, MaterialProperties& block);

struct PresetMaterial
{
  bool enabled = true;
  MaterialProperties properties;
  std::string lightPresetName;
  float lightPrimColorTint = 0.0f;
  float lightPrimAlphaAttenuation = 0.0f;
  float lightEnvColorTint = 0.0f;
  float lightEnvAlphaAttenuation = 0.0f;
  float lightScale = 1.0f;
  bool interpolationEnabled = true;
};

struct PresetLights
{
  // Nested: the records also have a LightEntry, the RSP lights' accumulated direction.
  struct LightEntry
  {
    Light light;
    bool enabled = true;
  };

  bool enabled = true;
  std::map<std::string, LightEntry> lights;
};

// The key of one draw call, hashed and compared as its 88 bytes.
struct DrawCallFilter
{
  uint64_t tmemHashes[8] = {};
  uint32_t combineL = 0;
  uint32_t combineH = 0;
  uint32_t otherModeL = 0;
  uint32_t otherModeH = 0;
  uint32_t geometryMode = 0;
  uint32_t reserved = 0;

  // The call's combiner, other mode and geometry mode, and the hashes of its first eight tiles (tile copies
  // give 0).
  static DrawCallFilter fromDrawCall(const DrawCall& call, const Workload& workload);
  uint64_t hash() const;
  // Whether every non-zero hash of this filter is among other's hashes before other's first 0.
  bool hashesContainedIn(const DrawCallFilter& other) const;
};
static_assert(sizeof(DrawCallFilter) == 88);

// Which parts of a filter a draw-call preset tests; attribute bits 7 combine, 8 texture, 9 other mode, 11 geometry
// mode.
struct DrawCallMask
{
  uint32_t otherModeL = 0;
  uint32_t otherModeH = 0;
  uint32_t geometryMode = 0;
  uint64_t attribute = 0;
};

struct PresetDrawCall
{
  bool enabled = true;
  DrawCallFilter filter;
  DrawCallMask mask;
  std::string materialPresetName;

  bool matches(const DrawCallFilter& call) const;
};

using MaterialPresetLibrary = std::map<std::string, PresetMaterial>;
using LightsPresetLibrary = std::map<std::string, PresetLights>;

// Draw-call presets by name, with the matches of every filter seen so far and a copy of each material they name.
class DrawCallPresetLibrary
{
public:
  // The material indices of the presets matching the filter, in name order; valid until the next call or
  // clearCache.
  const std::vector<uint32_t>& matchMaterial(const DrawCallFilter& filter, const MaterialPresetLibrary& materials);
  const PresetMaterial& material(uint32_t index) const { return m_materialCopies[index]; }
  void clearCache();

  std::map<std::string, PresetDrawCall> presets;

private:
  std::vector<PresetMaterial> m_materialCopies;
  std::unordered_map<std::string, uint32_t> m_materialIndexByName;
  std::unordered_map<uint64_t, std::vector<uint32_t>> m_materialsByFilter;
};
} // namespace Kiln
