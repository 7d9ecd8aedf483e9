#pragma once

#include "kiln/inspector/WindowLayout.h"
#include "kiln/presets/PresetFields.h"

#include <imgui.h>
#include <variant>

namespace Kiln
{
// The widget of one preset field, labelled id; true when it changed the record. Strings and 64-bit words have
// none.
template <class Record> bool editField(const PresetField<Record>& field, Record& record, const char* id)
{
  constexpr const char* Format = "%.3f";
  constexpr uint32_t Step = 1;
  constexpr uint32_t FastStep = 100;
  return std::visit(Overloaded{[&](bool Record::*m) { return ImGui::Checkbox(id, &(record.*m)); },
                               [&](float Record::*m) {
                                 return ImGui::DragFloat(id, &(record.*m), field.speed, field.min, field.max, Format);
                               },
                               [&](float(Record::*m)[3])
                               { return ImGui::DragFloat3(id, record.*m, field.speed, field.min, field.max, Format); },
                               [&](float(Record::*m)[4])
                               { return ImGui::DragFloat4(id, record.*m, field.speed, field.min, field.max, Format); },
                               [&](uint32_t Record::*m)
                               { return ImGui::InputScalar(id, ImGuiDataType_U32, &(record.*m), &Step, &FastStep); },
                               [](auto) { return false; }},
                    field.member);
}

// The labelled fields of a record that its table shows for it now, in the table's order; true when one changed.
// With the label beside the widget, the text comes first and the widget's own label is its id.
template <class Record> bool editFields(const PresetFields<Record>& table, Record& record)
{
  // A field beside its label keeps at least this many font heights of the line, else it goes under the label.
  constexpr float LeastFieldWidthInFonts = 10.0f;
  const auto shown = [&record](const PresetField<Record>& field)
  { return field.label != nullptr && (field.shown == nullptr || field.shown(record)); };
  // Fields with their label on their right line up, leaving room for the longest of those labels.
  const char* longest = "";
  for (const PresetField<Record>& field : table.fields)
  {
    if (shown(field) && field.widget == nullptr && ImGui::CalcTextSize(field.label).x > ImGui::CalcTextSize(longest).x)
    {
      longest = field.label;
    }
  }
  bool changed = false;
  for (const PresetField<Record>& field : table.fields)
  {
    if (!shown(field))
    {
      continue;
    }
    if (field.widget != nullptr)
    {
      ImGui::TextUnformatted(field.label);
      fieldBesideLabel(LeastFieldWidthInFonts * ImGui::GetFontSize());
    }
    else
    {
      leaveRoomForLabel(longest);
    }
    changed |= editField(field, record, field.widget != nullptr ? field.widget : field.label);
  }
  return changed;
}
} // namespace Kiln
