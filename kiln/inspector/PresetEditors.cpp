/*
 * Lays out the preset editors: a Presets tab with Materials, Scenes and Lights tabs, each in its
 * own scrolling body, and a separate window for the draw-call library beside the Game editor. Each
 * editor draws its library list before its selected item. The material tab passes its changes on
 * to the draw-call library, whose matches name material presets. createDrawCallPreset turns a draw
 * call into a filter for a new draw-call preset.
 */
#include "kiln/inspector/PresetEditors.h"

#include "kiln/hle/State.h"
#include "kiln/inspector/WindowLayout.h"

#include <algorithm>
#include <imgui.h>

namespace Kiln
{
void inspectPresets(PresetEditors& editors, State& state, const LightView& view)
{
  // Each tab bar and tab item is ended only inside the if where its Begin returned true, as ImGui
  // requires.
  if (ImGui::BeginTabItem("Presets"))
  {
    if (ImGui::BeginTabBar("##presetKinds"))
    {
      if (ImGui::BeginTabItem("Materials"))
      {
        scrollingTabBody(
            "##materials",
            [&]
            {
              MaterialPresetEditor& editor = editors.materials;
              // Renamed, deleted, loaded or switched presets change what the matches name: match afresh.
              if (editor.inspectLibrary(state.submitter.materialLibrary))
              {
                state.submitter.drawCallLibrary.clearCache();
              }
              if (editor.inspectSelectedPreset(state.submitter.materialLibrary, state.submitter.lightsLibrary))
              {
                // A property edit keeps the matches and refreshes only the edited preset's copy;
                // at() finds the name, since inspectSelectedPreset returns true only for a name it
                // found.
                state.submitter.drawCallLibrary.updateMaterialCopy(
                    editor.selectedName, state.submitter.materialLibrary.presets.at(editor.selectedName));
              }
            });
        ImGui::EndTabItem();
      }
      if (ImGui::BeginTabItem("Scenes"))
      {
        scrollingTabBody("##scenes",
                         [&]
                         {
                           editors.scenes.inspectLibrary(state.submitter.sceneLibrary);
                           editors.scenes.inspectSelectedPreset(state.submitter.sceneLibrary);
                         });
        ImGui::EndTabItem();
      }
      if (ImGui::BeginTabItem("Lights"))
      {
        scrollingTabBody("##lights",
                         [&]
                         {
                           editors.lights.inspectLibrary(state.submitter.lightsLibrary, view);
                           editors.lights.inspectSelectedLight(state.submitter.lightsLibrary, view);
                         });
        ImGui::EndTabItem();
      }
      ImGui::EndTabBar();
    }
    ImGui::EndTabItem();
  }
}

void inspectDrawCallLibrary(PresetEditors& editors, State& state)
{
  // Beside the Game editor, collapsed at first: as wide as the room there, and at least as wide as its title bar.
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  // A 16-pixel gap after the Game editor; the window reaches to 8 pixels short of the right edge,
  // is never narrower than its title bar, and is 60% of the display tall.
  const float left = gameEditorWidth(display) + 16.0f;
  const ImGuiStyle& style = ImGui::GetStyle();
  // The title text plus one font height, the inner spacing and the frame padding on both sides.
  const float titleBar = ImGui::CalcTextSize(DrawCallPresetEditor::WindowTitle).x + ImGui::GetFontSize() +
                         style.ItemInnerSpacing.x + 2.0f * style.FramePadding.x;
  // Expanded, it is wide enough for a row's name beside its buttons and a test's fields beside its name.
  fitNextWindow(DrawCallPresetEditor::WindowTitle, ImVec2(left, 8.0f),
                ImVec2(std::max(display.x - left - 8.0f, titleBar), display.y * 0.6f), GameEditorTitle,
                DrawCallPresetEditor::LeastWidthInFonts * ImGui::GetFontSize());
  // FirstUseEver collapses the window only when it has no saved state.
  ImGui::SetNextWindowCollapsed(true, ImGuiCond_FirstUseEver);
  // End runs whatever Begin returned, as ImGui requires for windows; Begin returns false while the
  // window is collapsed.
  if (ImGui::Begin(DrawCallPresetEditor::WindowTitle))
  {
    editors.drawCalls.inspectLibrary(state.submitter.drawCallLibrary);
    editors.drawCalls.inspectSelectedPreset(state.submitter.drawCallLibrary, state.submitter.materialLibrary);
  }
  ImGui::End();
}

void createDrawCallPreset(PresetEditors& editors, const DrawCall& call, const Workload& workload)
{
  editors.drawCalls.createPresetFromFilter(DrawCallFilter::fromDrawCall(call, workload));
}
} // namespace Kiln
