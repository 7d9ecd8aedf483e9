#pragma once

#include "kiln/inspector/PresetLibraryEditor.h"

namespace Kiln
{
// The draw-call presets' list and the filter, tests and material of the selected one. A call picked in the frame
// debugger becomes the template of the next new preset; every change clears the library's matches so the next frame
// is matched afresh.
class DrawCallPresetEditor : public PresetLibraryEditor
{
public:
  static constexpr const char* ListId = "##drawCallPresets";
  static constexpr const char* WindowTitle = "Draw call library";
  // The least width of the expanded window, in font heights.
  static constexpr float LeastWidthInFonts = 28.0f;
  // The name popup's note while the template tests nothing.
  static constexpr const char* NewPresetMatchesAll =
      "This preset tests nothing yet: it matches every draw call.\n"
      "\"Create draw call mod\" in the Debugger tab starts one from a call.";

  DrawCallPresetEditor();

  // The next new preset tests every part of this filter; opens the name popup and brings the window forward.
  void createPresetFromFilter(const DrawCallFilter& filter);
  bool inspectLibrary(DrawCallPresetLibrary& library);
  void inspectSelectedPreset(DrawCallPresetLibrary& library, const MaterialPresetLibrary& materials);

  PresetDrawCall presetTemplate;
  bool newPresetRequested = false;
};
} // namespace Kiln
