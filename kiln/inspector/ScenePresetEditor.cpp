/*
 * Draws the scene presets' library list and footer through the shared library editor, and the
 * editable fields of the preset named by the selection.
 */
#include "kiln/inspector/ScenePresetEditor.h"

#include "kiln/inspector/PresetFieldEditor.h"

#include <imgui.h>

namespace Kiln
{
bool ScenePresetEditor::inspectLibrary(ScenePresetLibrary& library)
{
  // The rows are drawn first so the footer acts on a Delete or Rename in the same frame; a new
  // preset starts as a default PresetScene.
  const bool rows = inspectRows(ListId, library);
  return inspectLibraryActions(library, PresetScene()) || rows;
}

void ScenePresetEditor::inspectSelectedPreset(ScenePresetLibrary& library)
{
  // The selection may name no preset, for instance after a load, in which case no panel is drawn.
  const auto found = selectedName.empty() ? library.presets.end() : library.presets.find(selectedName);
  if (found == library.presets.end())
  {
    return;
  }
  ImGui::PushID(selectedName.c_str());
  // Only the SceneSettings part of the preset is edited, through the scene field table.
  editFields(sceneFields(), static_cast<SceneSettings&>(found->second));
  ImGui::PopID();
}
} // namespace Kiln
