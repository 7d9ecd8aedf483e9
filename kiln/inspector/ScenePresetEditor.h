#pragma once

#include "kiln/inspector/PresetLibraryEditor.h"

namespace Kiln
{
// The scene presets' list and the lighting and tone mapping of the selected one.
class ScenePresetEditor : public PresetLibraryEditor
{
public:
  static constexpr const char* ListId = "##scenePresets";

  bool inspectLibrary(ScenePresetLibrary& library);
  void inspectSelectedPreset(ScenePresetLibrary& library);
};
} // namespace Kiln
