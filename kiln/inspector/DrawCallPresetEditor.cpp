/*
 * Edits the draw-call preset library. inspectLibrary draws the preset list and, when asked, the
 * name popup for a new preset built from presetTemplate. inspectSelectedPreset edits the selected
 * preset's texture hashes, tested words and material, and lists other presets with an identical
 * filter. createPresetFromFilter only loads the template and sets newPresetRequested, and the next
 * inspectLibrary call opens the popup. Both inspect methods call library.clearCache() whenever
 * anything changed.
 */
#include "kiln/inspector/DrawCallPresetEditor.h"

#include "kiln/inspector/WindowLayout.h"
#include "kiln/presets/PresetFields.h"

#include <cstring>
#include <imgui.h>
#include <utility>
#include <variant>

namespace Kiln
{
namespace
{
// A test's checkbox and label; true when its bit is set after the click.
bool testRow(const char* label, int32_t test, DrawCallMask& mask, bool& changed)
{
  // Pushing the label first gives each row's "##Checkbox" its own ID, so two rows with the same
  // label would share one.
  ImGui::PushID(label);
  // The box shows the state from before the click. On a click, Checkbox flips `set`, and the next
  // line flips the same bit of attribute so both agree. For example, test 3 with attribute 0
  // becomes 8.
  bool set = mask.tests(test);
  if (ImGui::Checkbox("##Checkbox", &set))
  {
    mask.attribute ^= uint64_t(1) << test;
    changed = true;
  }
  ImGui::SameLine();
  if (set)
  {
    ImGui::TextUnformatted(label);
  }
  else
  {
    ImGui::TextDisabled("%s", label);
  }
  ImGui::PopID();
  return set;
}

// The filter's words that a test compares, on the test's line while they fit, each as wide as a word's largest value.
bool testedWords(int32_t test, DrawCallFilter& filter)
{
  // Sized for "4294967295", the largest uint32_t, plus frame padding on both sides, so every value
  // fits.
  const float width = ImGui::CalcTextSize("4294967295").x + 2.0f * ImGui::GetStyle().FramePadding.x;
  bool changed = false;
  // Only the fields whose bit equals `test` are drawn. A test with no such field draws nothing and
  // returns false.
  for (const PresetField<DrawCallFilter>& field : drawCallFilterFields().fields)
  {
    if (field.bit != test)
    {
      continue;
    }
    sameLineIfFits(width + ImGui::GetStyle().ItemInnerSpacing.x + ImGui::CalcTextSize(field.widget, nullptr, true).x);
    ImGui::SetNextItemWidth(width);
    // std::get throws std::bad_variant_access unless the field's member is a uint32_t pointer, so
    // every field tied to a word test must hold one.
    changed |= ImGui::DragScalar(field.widget, ImGuiDataType_U32,
                                 &(filter.*std::get<uint32_t DrawCallFilter::*>(field.member)), 1.0f);
  }
  return changed;
}
} // namespace

DrawCallPresetEditor::DrawCallPresetEditor()
{
  presetTemplate.enabled = true;
}

void DrawCallPresetEditor::createPresetFromFilter(const DrawCallFilter& filter)
{
  presetTemplate.filter = filter;
  // Sets every bit of each of the mask's four members, so the new preset tests every part of the
  // picked call.
  presetTemplate.mask = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, ~uint64_t(0)};
  newPresetRequested = true;
  // Expands and focuses the window titled WindowTitle so the name popup is visible.
  ImGui::SetWindowCollapsed(WindowTitle, false);
  ImGui::SetWindowFocus(WindowTitle);
}

bool DrawCallPresetEditor::inspectLibrary(DrawCallPresetLibrary& library)
{
  bool changed = inspectRows(ListId, library);
  // The popup note appears only while no attribute bit is set.
  newPresetNote = presetTemplate.mask.attribute == 0 ? NewPresetMatchesAll : nullptr;
  if (newPresetRequested)
  {
    // The name and buffer are emptied so the popup starts blank. Resetting the flag makes one
    // request open the popup once.
    ImGui::OpenPopup(newNamePopupId);
    selectedName.clear();
    nameBuffer[0] = '\0';
    newPresetRequested = false;
  }
  if (inspectLibraryActions(library, presetTemplate))
  {
    // When the actions report a change, the template's filter goes back to a default
    // DrawCallFilter while its mask is kept.
    presetTemplate.filter = DrawCallFilter();
    changed = true;
  }
  if (changed)
  {
    library.clearCache();
  }
  return changed;
}

void DrawCallPresetEditor::inspectSelectedPreset(DrawCallPresetLibrary& library, const MaterialPresetLibrary& materials)
{
  // An empty or unknown selected name draws nothing.
  const auto found = selectedName.empty() ? library.presets.end() : library.presets.find(selectedName);
  if (found == library.presets.end())
  {
    return;
  }
  PresetDrawCall& preset = found->second;
  DrawCallFilter& filter = preset.filter;
  bool changed = false;
  ImGui::PushID(selectedName.c_str());
  // Fields leave room on their right for the longest label, with or without a scrollbar.
  ImGui::PushItemWidth(-(ImGui::CalcTextSize("Material preset").x + ImGui::GetStyle().ItemInnerSpacing.x));
  if (testRow("Texture hashes", DrawCallMask::TextureTest, preset.mask, changed))
  {
    ImGui::Indent();
    // Two hashes share the label "Hash", so the pushed index keeps their IDs distinct.
    for (int i = 0; i < 2; i++)
    {
      ImGui::PushID(i);
      changed |= ImGui::DragScalar("Hash", ImGuiDataType_U64, &filter.tmemHashes[i], 1.0f);
      ImGui::PopID();
    }
    ImGui::Unindent();
  }
  const std::pair<const char*, int32_t> wordTests[] = {{"Combine", DrawCallMask::CombineTest},
                                                       {"Other mode", DrawCallMask::OtherModeTest},
                                                       {"Geometry mode", DrawCallMask::GeometryModeTest}};
  for (const auto& [label, test] : wordTests)
  {
    // The words are drawn only while their test bit is set.
    if (testRow(label, test, preset.mask, changed))
    {
      changed |= testedWords(test, filter);
    }
  }
  if (ImGui::BeginCombo("Material preset", preset.materialPresetName.c_str()))
  {
    if (ImGui::Selectable("Clear"))
    {
      preset.materialPresetName.clear();
      changed = true;
    }
    for (const auto& [name, material] : materials.presets)
    {
      // An empty material name matches no entry, so nothing is marked as selected.
      const bool selected = !preset.materialPresetName.empty() && name == preset.materialPresetName;
      if (ImGui::Selectable(name.c_str(), selected))
      {
        preset.materialPresetName = name;
        changed = true;
      }
      if (selected)
      {
        ImGui::SetItemDefaultFocus();
      }
    }
    ImGui::EndCombo();
  }
  bool indented = false;
  for (const auto& [name, other] : library.presets)
  {
    // Filters are compared byte by byte over the whole struct, and the selected preset itself is
    // skipped.
    if (name == selectedName || std::memcmp(&other.filter, &filter, sizeof(DrawCallFilter)) != 0)
    {
      continue;
    }
    // The separator, heading and indent are drawn once, at the first duplicate.
    if (!indented)
    {
      ImGui::Separator();
      ImGui::TextUnformatted("Duplicate calls:");
      ImGui::Indent();
      indented = true;
    }
    if (wrappingSelectable(name.c_str(), false))
    {
      selectedName = name;
      scrollToSelection = true;
      // Stops at once because selectedName has changed and `filter` still belongs to the preset
      // drawn above.
      break;
    }
  }
  if (indented)
  {
    ImGui::Unindent();
  }
  ImGui::PopItemWidth();
  ImGui::PopID();
  if (changed)
  {
    library.clearCache();
  }
}
} // namespace Kiln
