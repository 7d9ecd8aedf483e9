#pragma once

#include "kiln/inspector/PresetLibraryEditor.h"

namespace Kiln
{
// The material presets' list and the properties of the selected one.
class MaterialPresetEditor : public PresetLibraryEditor
{
public:
  static constexpr const char* ListId = "##materialPresets";

  bool inspectLibrary(MaterialPresetLibrary& library);
  // True when a property, the lights preset or its tints changed.
  bool inspectSelectedPreset(MaterialPresetLibrary& library, const LightsPresetLibrary& lights);
};
} // namespace Kiln
