#pragma once

#include "kiln/base/records/Light.h"
#include "kiln/base/records/SceneSettings.h"
#include "kiln/base/records/Workload.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <unordered_map>
#include <vector>

// The preset libraries a frame applies: draw-call presets pick calls out by what they draw with and name a material
// preset, whose enabled properties replace the call's material and whose lights preset follows the object.
namespace Kiln
{
// What every preset kind shares: the enabled flag and its part of a library file entry. readJson false: the entry
// is not a preset of this kind; it throws nlohmann::json::exception on a key of the wrong type.
struct PresetBase
{
  virtual ~PresetBase() = default;
  virtual bool readJson(const nlohmann::json& entry);
  virtual bool writeJson(nlohmann::json& entry) const;

  bool enabled = true;
};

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

// Copies into block every property whose enabled-attribute bit preset sets (the bits of materialPropertyFields).
void applyMaterialProperties(const MaterialProperties& preset, MaterialProperties& block);

// The JSON "description" object of a material block.
void materialPropertiesToJson(const MaterialProperties& properties, nlohmann::json& description);
MaterialProperties materialPropertiesFromJson(const nlohmann::json& description);

struct PresetMaterial : PresetBase
{
  bool readJson(const nlohmann::json& entry) override;
  bool writeJson(nlohmann::json& entry) const override;

  MaterialProperties properties;
  std::string lightPresetName;
  float lightPrimColorTint = 0.0f;
  float lightPrimAlphaAttenuation = 0.0f;
  float lightEnvColorTint = 0.0f;
  float lightEnvAlphaAttenuation = 0.0f;
  float lightScale = 1.0f;
  bool interpolationEnabled = true;
};

// The JSON "description" object of a light; absent keys take the light's defaults.
void lightToJson(const Light& light, nlohmann::json& description);
Light lightFromJson(const nlohmann::json& description);

struct PresetLights : PresetBase
{
  // Nested: the records also have a LightEntry, the RSP lights' accumulated direction.
  struct LightEntry
  {
    Light light;
    bool enabled = true;
  };

  bool readJson(const nlohmann::json& entry) override;
  bool writeJson(nlohmann::json& entry) const override;

  std::map<std::string, LightEntry> lights;
};

// The lighting and tone mapping of a whole scene.
struct PresetScene : PresetBase, SceneSettings
{
  bool readJson(const nlohmann::json& entry) override;
  bool writeJson(nlohmann::json& entry) const override;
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

// Which parts of a filter a draw-call preset tests: the attribute bits of its tests, and the bits of the words the
// other-mode and geometry-mode tests compare.
struct DrawCallMask
{
  static constexpr int32_t CombineTest = 7;
  static constexpr int32_t TextureTest = 8;
  static constexpr int32_t OtherModeTest = 9;
  static constexpr int32_t GeometryModeTest = 11;

  bool tests(int32_t test) const { return ((attribute >> test) & 1) != 0; }

  uint32_t otherModeL = 0;
  uint32_t otherModeH = 0;
  uint32_t geometryMode = 0;
  uint64_t attribute = 0;
};

struct PresetDrawCall : PresetBase
{
  bool readJson(const nlohmann::json& entry) override;
  bool writeJson(nlohmann::json& entry) const override;

  DrawCallFilter filter;
  DrawCallMask mask;
  std::string materialPresetName;

  bool matches(const DrawCallFilter& call) const;
};

// The presets of one kind by name and their library file: {"presets": [entries]}, each entry {"name": ...,
// "enabled": ..., and the keys of its kind}.
template <class Preset> class PresetLibrary
{
public:
  // Adds the file's presets (replacing those of the same names). A path that is a folder, a file that cannot be
  // opened, is too large, is not JSON or holds a key of the wrong type changes nothing: false, with the reason
  // printed to standard error and given in error.
  bool load(const std::filesystem::path& path, std::string* error = nullptr);
  // Writes the library through a temporary file renamed over path: a failed save leaves the previous file whole
  // and says "Unable to save file to <path>." or "Error when saving file to <path>.", the reason on the next line.
  bool save(const std::filesystem::path& path, std::string* error = nullptr) const;
  // Adds the document's presets; throws nlohmann::json::exception on a malformed document, with the entries before
  // the fault stored.
  void fromJson(const nlohmann::json& document);
  // Fills a null document; a library without presets leaves it null.
  void toJson(nlohmann::json& document) const;

  std::map<std::string, Preset> presets;
};

extern template class PresetLibrary<PresetDrawCall>;
extern template class PresetLibrary<PresetMaterial>;
extern template class PresetLibrary<PresetScene>;
extern template class PresetLibrary<PresetLights>;
using MaterialPresetLibrary = PresetLibrary<PresetMaterial>;
using ScenePresetLibrary = PresetLibrary<PresetScene>;
using LightsPresetLibrary = PresetLibrary<PresetLights>;

// The library files loaded at start from the renderer's configuration folder.
struct PresetLibraryFiles
{
  static constexpr const char* DrawCalls = "drawcall-presets.json";
  static constexpr const char* Materials = "material-presets.json";
  static constexpr const char* Scenes = "scene-presets.json";
  static constexpr const char* Lights = "lights-presets.json";
};

// The largest library file read.
constexpr size_t MaxPresetFileSize = 64u << 20;

// Draw-call presets by name, with the matches of every filter seen so far and a copy of each material they name.
class DrawCallPresetLibrary : public PresetLibrary<PresetDrawCall>
{
public:
  // The material indices of the presets matching the filter, in name order; valid until the next call or
  // clearCache.
  const std::vector<uint32_t>& matchMaterial(const DrawCallFilter& filter, const MaterialPresetLibrary& materials);
  const PresetMaterial& material(uint32_t index) const { return m_materialCopies[index]; }
  void clearCache();
  // Overwrites the copy of that material preset, when one was taken.
  void updateMaterialCopy(const std::string& name, const PresetMaterial& material);

private:
  std::vector<PresetMaterial> m_materialCopies;
  std::unordered_map<std::string, uint32_t> m_materialIndexByName;
  std::unordered_map<uint64_t, std::vector<uint32_t>> m_materialsByFilter;
};
} // namespace Kiln
