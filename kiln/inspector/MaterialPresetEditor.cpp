/*
 * Draws the material presets' list and the selected preset's editor. Each property row pairs a
 * checkbox for the property's bit in enabledAttributes with its value field. A combo then picks a
 * lights preset by name, and the material's other fields follow. inspectLibrary reports whether
 * the list or its actions changed the library, and inspectSelectedPreset whether the selected
 * preset changed, so the caller can refresh what depends on them.
 */
#include "kiln/inspector/MaterialPresetEditor.h"

#include "kiln/inspector/PresetFieldEditor.h"
#include "kiln/inspector/WindowLayout.h"

#include <imgui.h>

namespace Kiln
{
namespace
{
// The least width of a property's field beside its label, in font heights (four numbers of a colour fit).
constexpr float FieldWidthInFonts = 14.0f;

// A property's box sets its enable bit; its value is edited while the bit is set.
bool propertyRow(const PresetField<MaterialProperties>& field, MaterialProperties& properties)
{
  bool changed = false;
  ImGui::PushID(field.label);
  // Reads the field's bit: with bit 3 and enabledAttributes 0b1000 the box starts ticked.
  bool set = ((properties.enabledAttributes >> field.bit) & 1) != 0;
  if (ImGui::Checkbox("", &set))
  {
    // The checkbox has already flipped set, so XOR keeps the bit equal to the box, and the value
    // field appears in the same frame the box is ticked.
    properties.enabledAttributes ^= 1u << field.bit;
    changed = true;
  }
  ImGui::SameLine();
  if (set)
  {
    ImGui::TextUnformatted(field.label);
    fieldBesideLabel(FieldWidthInFonts * ImGui::GetFontSize());
    changed |= editField(field, properties, "##value");
  }
  else
  {
    ImGui::TextDisabled("%s", field.label);
  }
  ImGui::PopID();
  return changed;
}
} // namespace

bool MaterialPresetEditor::inspectLibrary(MaterialPresetLibrary& library)
{
  // The rows' result is held apart so inspectLibraryActions, on the left of ||, is called every
  // frame whatever the rows returned.
  const bool rows = inspectRows(ListId, library);
  return inspectLibraryActions(library, PresetMaterial()) || rows;
}

bool MaterialPresetEditor::inspectSelectedPreset(MaterialPresetLibrary& library, const LightsPresetLibrary& lights)
{
  // No name means nothing is selected, and a name no longer in the library also leaves the panel
  // empty.
  const auto found = selectedName.empty() ? library.presets.end() : library.presets.find(selectedName);
  if (found == library.presets.end())
  {
    return false;
  }
  PresetMaterial& material = found->second;
  bool changed = false;
  ImGui::PushID(selectedName.c_str());
  for (const PresetField<MaterialProperties>& field : materialPropertyFields().fields)
  {
    // Fields without a label get no row here.
    if (field.label != nullptr)
    {
      changed |= propertyRow(field, material.properties);
    }
  }
  ImGui::Separator();
  if (ImGui::BeginCombo("Light preset", material.lightPresetName.c_str()))
  {
    if (ImGui::Selectable("Clear"))
    {
      // Counts as a change only when a preset was named.
      changed |= !material.lightPresetName.empty();
      material.lightPresetName.clear();
    }
    for (const auto& [name, preset] : lights.presets)
    {
      // No entry shows as selected while the material names no preset.
      const bool selected = !material.lightPresetName.empty() && name == material.lightPresetName;
      if (ImGui::Selectable(name.c_str(), selected))
      {
        changed |= name != material.lightPresetName;
        material.lightPresetName = name;
      }
      if (selected)
      {
        ImGui::SetItemDefaultFocus();
      }
    }
    ImGui::EndCombo();
  }
  changed |= editFields(materialFields(), material);
  ImGui::PopID();
  return changed;
}
} // namespace Kiln
