#include "kiln/inspector/MaterialPresetEditor.h"

#include <cfloat>
#include <imgui.h>

namespace Kiln
{
namespace
{
enum class Field
{
  Float,
  Float3,
  Float4,
  Integer
};

// One row of the properties panel: its label, enable bit, value, widget and range.
struct PropertyRow
{
  const char* label;
  uint32_t bit;
  size_t offset;
  Field field;
  float speed;
  float min;
  float max;
};

#define KILN_PROPERTY(name) offsetof(MaterialProperties, name)
constexpr PropertyRow s_rows[] = {
    {"Ignore normal factor", 0, KILN_PROPERTY(ignoreNormalFactor), Field::Float, 1.0f, 0.0f, 1.0f},
    {"UV detail scale", 1, KILN_PROPERTY(uvDetailScale), Field::Float, 0.01f, -50.0f, 50.0f},
    {"Reflection factor", 2, KILN_PROPERTY(reflectionFactor), Field::Float, 0.01f, 0.0f, 1.0f},
    {"Reflection fresnel factor", 3, KILN_PROPERTY(reflectionFresnelFactor), Field::Float, 0.01f, 0.0f, 1.0f},
    {"Roughness factor", 4, KILN_PROPERTY(roughnessFactor), Field::Float, 0.001f, 0.0f, 1.0f},
    {"Refraction factor", 5, KILN_PROPERTY(refractionFactor), Field::Float, 0.01f, 0.0f, 2.0f},
    {"Shadow catcher factor", 6, KILN_PROPERTY(shadowCatcherFactor), Field::Float, 0.01f, 0.0f, 1.0f},
    {"Specular color", 7, KILN_PROPERTY(specularColor), Field::Float3, 0.01f, 0.0f, 100.0f},
    {"Specular exponent", 8, KILN_PROPERTY(specularExponent), Field::Float, 0.1f, 0.0f, 1000.0f},
    {"Solid alpha multiplier", 9, KILN_PROPERTY(solidAlphaMultiplier), Field::Float, 0.01f, 0.0f, 10.0f},
    {"Shadow alpha multiplier", 10, KILN_PROPERTY(shadowAlphaMultiplier), Field::Float, 0.01f, 0.0f, 10.0f},
    {"Depth order bias", 11, KILN_PROPERTY(depthOrderBias), Field::Float, 0.01f, -10000.0f, 10000.0f},
    {"Depth decal bias", 18, KILN_PROPERTY(depthDecalBias), Field::Float, 0.01f, 0.0f, 1000.0f},
    {"Shadow ray bias", 13, KILN_PROPERTY(shadowRayBias), Field::Float, 1.0f, 0.0f, 1000.0f},
    {"Self light", 14, KILN_PROPERTY(selfLight), Field::Float3, 0.01f, 0.0f, 10.0f},
    {"Diffuse color mix", 16, KILN_PROPERTY(diffuseColorMix), Field::Float4, 0.01f, 0.0f, 1.0f},
    {"Light group mask bits", 15, KILN_PROPERTY(lightGroupMaskBits), Field::Integer, 0.0f, 0.0f, 0.0f},
};
#undef KILN_PROPERTY

constexpr uint32_t s_step = 1;
constexpr uint32_t s_fastStep = 100;

bool propertyRow(const PropertyRow& row, MaterialProperties& properties)
{
  bool changed = false;
  ImGui::PushID(row.label);
  bool set = ((properties.enabledAttributes >> row.bit) & 1) != 0;
  if (ImGui::Checkbox("", &set))
  {
    properties.enabledAttributes ^= 1u << row.bit;
    changed = true;
  }
  ImGui::SameLine();
  if (set)
  {
    ImGui::TextUnformatted(row.label);
    ImGui::SameLine();
    void* value = reinterpret_cast<uint8_t*>(&properties) + row.offset;
    switch (row.field)
    {
    case Field::Float:
      changed |= ImGui::DragFloat("##value", static_cast<float*>(value), row.speed, row.min, row.max, "%.3f");
      break;
    case Field::Float3:
      changed |= ImGui::DragFloat3("##value", static_cast<float*>(value), row.speed, row.min, row.max, "%.3f");
      break;
    case Field::Float4:
      changed |= ImGui::DragFloat4("##value", static_cast<float*>(value), row.speed, row.min, row.max, "%.3f");
      break;
    case Field::Integer:
      changed |= ImGui::InputScalar("##value", ImGuiDataType_U32, value, &s_step, &s_fastStep);
      break;
    }
  }
  else
  {
    ImGui::TextDisabled("%s", row.label);
  }
  ImGui::PopID();
  return changed;
}

bool lightDrag(const char* text, const char* id, float* value, float speed, float max)
{
  ImGui::TextUnformatted(text);
  ImGui::SameLine();
  return ImGui::DragFloat(id, value, speed, 0.0f, max, "%.3f");
}
} // namespace

bool MaterialPresetEditor::inspectLibrary(MaterialPresetLibrary& library)
{
  const bool rows = inspectRows(ListId, library);
  return inspectLibraryActions(library, PresetMaterial()) || rows;
}

bool MaterialPresetEditor::inspectSelectedPreset(MaterialPresetLibrary& library, const LightsPresetLibrary& lights)
{
  const auto found = selectedName.empty() ? library.presets.end() : library.presets.find(selectedName);
  if (found == library.presets.end())
  {
    return false;
  }
  PresetMaterial& material = found->second;
  bool changed = false;
  ImGui::PushID(selectedName.c_str());
  for (const PropertyRow& row : s_rows)
  {
    changed |= propertyRow(row, material.properties);
  }
  ImGui::Separator();
  if (ImGui::BeginCombo("Light preset", material.lightPresetName.c_str()))
  {
    if (ImGui::Selectable("Clear"))
    {
      changed |= !material.lightPresetName.empty();
      material.lightPresetName.clear();
    }
    for (const auto& [name, preset] : lights.presets)
    {
      const bool selected = !material.lightPresetName.empty() && name == material.lightPresetName;
      if (ImGui::Selectable(name.c_str(), selected))
      {
        changed |= name != material.lightPresetName;
        material.lightPresetName = name;
      }
      if (selected)
      {
        ImGui::SetItemDefaultFocus();
      }
    }
    ImGui::EndCombo();
  }
  if (!material.lightPresetName.empty())
  {
    changed |= lightDrag("Light scale", "##lightScale", &material.lightScale, 0.5f, FLT_MAX);
    changed |= lightDrag("Light prim color tint", "##lightPrimColorTint", &material.lightPrimColorTint, 0.01f, 1.0f);
    changed |= lightDrag("Light prim alpha attenuation", "##lightPrimAlphaAttenuation",
                         &material.lightPrimAlphaAttenuation, 0.01f, 1.0f);
    changed |= lightDrag("Light env color tint", "##lightEnvColorTint", &material.lightEnvColorTint, 0.01f, 1.0f);
    changed |= lightDrag("Light env alpha attenuation", "##lightEnvAlphaAttenuation",
                         &material.lightEnvAlphaAttenuation, 0.01f, 1.0f);
  }
  ImGui::TextUnformatted("Interpolation");
  ImGui::SameLine();
  changed |= ImGui::Checkbox("##enabled", &material.interpolationEnabled);
  ImGui::PopID();
  return changed;
}
} // namespace Kiln
