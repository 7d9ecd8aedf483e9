#include "kiln/inspector/DrawCallPresetEditor.h"

#include <cstring>
#include <imgui.h>

namespace Kiln
{
namespace
{
constexpr uint64_t CombineBit = 1u << 7;
constexpr uint64_t TextureBit = 1u << 8;
constexpr uint64_t OtherModeBit = 1u << 9;
constexpr uint64_t GeometryModeBit = 1u << 11;

// A test's checkbox and label; true when its bit is set after the click.
bool testRow(const char* label, uint64_t bit, DrawCallMask& mask, bool& changed)
{
  ImGui::PushID(label);
  bool set = (mask.attribute & bit) != 0;
  if (ImGui::Checkbox("##Checkbox", &set))
  {
    mask.attribute ^= bit;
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

bool dragU32(const char* id, uint32_t& value)
{
  return ImGui::DragScalar(id, ImGuiDataType_U32, &value, 1.0f);
}
} // namespace

DrawCallPresetEditor::DrawCallPresetEditor()
{
  presetTemplate.enabled = true;
}

void DrawCallPresetEditor::createPresetFromFilter(const DrawCallFilter& filter)
{
  presetTemplate.filter = filter;
  presetTemplate.mask = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, ~uint64_t(0)};
  newPresetRequested = true;
  ImGui::SetWindowCollapsed(WindowTitle, false);
  ImGui::SetWindowFocus(WindowTitle);
}

bool DrawCallPresetEditor::inspectLibrary(DrawCallPresetLibrary& library)
{
  bool changed = inspectRows(ListId, library);
  if (newPresetRequested)
  {
    ImGui::OpenPopup(newNamePopupId);
    selectedName.clear();
    nameBuffer[0] = '\0';
    newPresetRequested = false;
  }
  if (inspectLibraryActions(library, presetTemplate))
  {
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
  const auto found = selectedName.empty() ? library.presets.end() : library.presets.find(selectedName);
  if (found == library.presets.end())
  {
    return;
  }
  PresetDrawCall& preset = found->second;
  DrawCallFilter& filter = preset.filter;
  bool changed = false;
  ImGui::PushID(selectedName.c_str());
  if (testRow("Texture hashes", TextureBit, preset.mask, changed))
  {
    ImGui::Indent();
    for (int i = 0; i < 2; i++)
    {
      ImGui::PushID(i);
      changed |= ImGui::DragScalar("Hash", ImGuiDataType_U64, &filter.tmemHashes[i], 1.0f);
      ImGui::PopID();
    }
    ImGui::Unindent();
  }
  if (testRow("Combine", CombineBit, preset.mask, changed))
  {
    ImGui::SameLine();
    changed |= dragU32("##colorCombinerL", filter.combineL);
    ImGui::SameLine();
    changed |= dragU32("##colorCombinerH", filter.combineH);
  }
  if (testRow("Other mode", OtherModeBit, preset.mask, changed))
  {
    ImGui::SameLine();
    changed |= dragU32("##otherModeL", filter.otherModeL);
    ImGui::SameLine();
    changed |= dragU32("##otherModeH", filter.otherModeH);
  }
  if (testRow("Geometry mode", GeometryModeBit, preset.mask, changed))
  {
    ImGui::SameLine();
    changed |= dragU32("##geometryMode", filter.geometryMode);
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
    if (name == selectedName || std::memcmp(&other.filter, &filter, sizeof(DrawCallFilter)) != 0)
    {
      continue;
    }
    if (!indented)
    {
      ImGui::Separator();
      ImGui::TextUnformatted("Duplicate calls:");
      ImGui::Indent();
      indented = true;
    }
    if (ImGui::Selectable(name.c_str()))
    {
      selectedName = name;
      scrollToSelection = true;
      break;
    }
  }
  if (indented)
  {
    ImGui::Unindent();
  }
  ImGui::PopID();
  if (changed)
  {
    library.clearCache();
  }
}
} // namespace Kiln
