#include "kiln/inspector/ScenePresetEditor.h"

#include <cfloat>
#include <imgui.h>

namespace Kiln
{
bool ScenePresetEditor::inspectLibrary(ScenePresetLibrary& library)
{
  const bool rows = inspectRows(ListId, library);
  return inspectLibraryActions(library, PresetScene()) || rows;
}

void ScenePresetEditor::inspectSelectedPreset(ScenePresetLibrary& library)
{
  const auto found = selectedName.empty() ? library.presets.end() : library.presets.find(selectedName);
  if (found == library.presets.end())
  {
    return;
  }
  PresetScene& scene = found->second;
  constexpr float speed = 0.01f;
  const char* format = "%.3f";
  ImGui::PushID(selectedName.c_str());
  ImGui::Checkbox("Estimate Ambient", &scene.estimateAmbientLight);
  if (scene.estimateAmbientLight)
  {
    ImGui::DragFloat("Ambient Intensity", &scene.ambientLightIntensity, speed, 0.0f, FLT_MAX, format);
  }
  else
  {
    ImGui::DragFloat3("Ambient Base Color", scene.ambientBaseColor, speed, 0.0f, 100.0f, format);
    ImGui::DragFloat3("Ambient No GI Color", scene.ambientNoGIColor, speed, 0.0f, 100.0f, format);
  }
  ImGui::DragFloat3("Eye Light Diffuse Color", scene.eyeLightDiffuseColor, speed, 0.0f, 100.0f, format);
  ImGui::DragFloat3("Eye Light Specular Color", scene.eyeLightSpecularColor, speed, 0.0f, 100.0f, format);
  struct Row
  {
    const char* label;
    float* value;
    float min;
    float max;
  };
  const Row rows[] = {
      {"GI Diffuse Strength", &scene.giDiffuseStrength, 0.0f, 100.0f},
      {"GI Background Strength", &scene.giBackgroundStrength, 0.0f, 100.0f},
      {"Exposure", &scene.tonemapExposure, 0.0f, 20.0f},
      {"White Point", &scene.tonemapWhite, 0.0f, 10.0f},
      {"Black Level", &scene.tonemapBlack, 0.0f, 10.0f},
      {"Eye Adaption Minimum", &scene.minLuminance, -20.0f, 20.0f},
      {"Eye Adaption Range", &scene.luminanceRange, -20.0f, 20.0f},
      {"Eye Adaption Update Time", &scene.lumaUpdateTime, 0.0f, 4.0f},
  };
  for (const Row& row : rows)
  {
    ImGui::DragFloat(row.label, row.value, speed, row.min, row.max, format);
  }
  ImGui::PopID();
}
} // namespace Kiln
