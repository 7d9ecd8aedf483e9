#pragma once

#include "kiln/inspector/PresetLibraryEditor.h"

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

namespace Kiln
{
struct DebuggerCamera;

// Where the light editor's markers go: the inspector camera's matrices and the display, with the cursor.
struct LightView
{
  bool valid = false;
  glm::mat4 view{1.0f};
  glm::mat4 projection{1.0f};
  glm::vec3 origin{0.0f};
  glm::vec3 direction{0.0f, 0.0f, -1.0f};
  glm::vec2 displaySize{0.0f};
  glm::vec2 cursor{0.0f};
  bool clicked = false;

  // Invalid while the camera has no projection.
  static LightView fromCamera(const DebuggerCamera& camera, const glm::vec2& displaySize, const glm::vec2& cursor,
                              bool clicked);
  // Display pixels of a world point; false behind the camera.
  bool project(const glm::vec3& point, glm::vec2& screen, float* pixelsPerUnit = nullptr) const;
};

// A name not yet in the preset's lights: a trailing number counts up keeping its width (point_00 -> point_01,
// a99 -> a100); other names get "_" and a three-digit counter (lamp -> lamp_000).
std::string makeUniqueLightName(const std::map<std::string, PresetLights::LightEntry>& lights,
                                const std::string& baseName);

// The lights presets, each opening to its lights with markers in the 3D view, and the selected light's panel.
class LightsPresetEditor : public PresetLibraryEditor
{
public:
  static constexpr const char* ListId = "##lightPresets";

  bool inspectLibrary(LightsPresetLibrary& library, const LightView& view);
  void inspectSelectedLight(LightsPresetLibrary& library, const LightView& view);

  std::string selectedLight;
  // Set when a marker was clicked: the next panel draws no translation control, so the click does not drag.
  bool skipGizmo = false;
  // The name field's text and the light it was filled from.
  char lightNameBuffer[256] = {};
  std::string bufferLight;

private:
  void inspectLights(PresetLights& preset, const std::string& presetName, const LightView& view);
};
} // namespace Kiln
