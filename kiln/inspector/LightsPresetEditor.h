#pragma once

#include "kiln/inspector/PresetLibraryEditor.h"

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace Kiln
{
struct DebuggerCamera;
struct Workload;

// Where the light editor's markers go: a camera's matrices and the display rectangle its image fills, with the
// cursor and the left button.
struct LightView
{
  bool valid = false;
  glm::mat4 view{1.0f};
  glm::mat4 projection{1.0f};
  glm::vec3 origin{0.0f};
  glm::vec3 direction{0.0f, 0.0f, -1.0f};
  // Display pixels (left, top, width, height) that normalised device coordinates -1 to 1 span, y up.
  glm::vec4 ndcRect{0.0f};
  glm::vec2 cursor{0.0f};
  bool clicked = false;
  bool mouseDown = false;

  // Invalid while the projection is zero or the rectangle empty.
  static LightView fromMatrices(const glm::mat4& view, const glm::mat4& projection, const glm::vec4& ndcRect);
  // What the game shows: the free camera when it is on, else the first perspective projection of the workload,
  // through that projection's viewport placed in the game image. gameImage is the display rectangle (left, top,
  // width, height) of the framebuffer's fbSize pixels, widened by horizontalStretch.
  static LightView fromGame(const Workload& workload, const DebuggerCamera& camera, const glm::vec4& gameImage,
                            float horizontalStretch, const glm::vec2& fbSize);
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
  // The axis of the translation control being dragged (-1: none), with the cursor and the light's position where
  // the drag began and the axis's on-screen length per world unit.
  int dragAxis = -1;
  glm::vec2 dragCursor{0.0f};
  glm::vec3 dragPosition{0.0f};
  glm::vec2 dragAxisPixels{0.0f};
  // The name field's text and the light it was filled from.
  char lightNameBuffer[256] = {};
  std::string bufferLight;

private:
  // The three axes from the light; pressing one drags the light along it until the button is let go.
  void translationControl(Light& light, const LightView& view);
  void inspectLights(PresetLights& preset, const std::string& presetName, const LightView& view);
};
} // namespace Kiln
