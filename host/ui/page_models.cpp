#include "host/ui/page_models.h"

#include "host/input/bindings.h"
#include "host/ui/controls_model.h"

#include <algorithm>
#include <cmath>
#include <imgui.h>
#include <string>
#include <vector>

namespace vesk::ui
{
namespace
{

constexpr int s_controls_tab = 1;
constexpr const char* s_slot_headings[] = {"Controller 1", "Controller 2", "Key 1", "Key 2"};

RowBinding bind_variable(DataModel* model, std::string variable)
{
  if (!model || !model->has(variable))
    return {};
  RowBinding binding;
  binding.get = [model, variable]() -> const std::string& { return model->text(variable); };
  if (model->writable(variable))
    binding.set = [model, variable](const std::string& value) { model->set(variable, value); };
  return binding;
}

// Status lines that report a refusal or a failed write.
bool is_error_status(const std::string& text)
{
  return text.rfind("err", 0) == 0 || text.find("could not be written") != std::string::npos ||
         text.find("can't be bound") != std::string::npos;
}

const BindRowIds& ids_of_row(MenuModels& models, std::size_t index)
{
  while (models.row_ids.size() <= index)
  {
    const std::string& id = models.controls.rows[models.row_ids.size()].id;
    models.row_ids.push_back({{"bp0_" + id, "bp1_" + id, "bk0_" + id, "bk1_" + id}, "reset_" + id});
  }
  return models.row_ids[index];
}

const std::array<std::string, 2>& ids_of_pad(MenuModels& models, std::size_t index)
{
  while (models.pad_ids.size() <= index)
  {
    const std::string n = std::to_string(models.pad_ids.size());
    models.pad_ids.push_back({"pad" + n + "_player1", "pad" + n + "_player2"});
  }
  return models.pad_ids[index];
}

// A label broken before its N64 button's name ("Ollie + menu accept" over "(N64 A)"), where one line is too long.
std::string broken_label(const std::string& label)
{
  const std::size_t at = label.rfind(" (");
  return at == std::string::npos ? label : label.substr(0, at) + "\n" + label.substr(at + 1);
}

// The text broken at word boundaries into lines no wider than width (inside a word too long for a line), as
// ImGui wraps text; a button's label has to be broken by hand.
std::string wrapped(const std::string& text, float width)
{
  const ImFont* font = ImGui::GetFont();
  const float scale = ImGui::GetFontSize() / font->FontSize;
  std::string lines;
  const char* at = text.c_str();
  const char* end = at + text.size();
  while (at < end)
  {
    const char* cut = std::max(font->CalcWordWrapPositionA(scale, at, end, std::max(width, 1.0f)), at + 1);
    const char* line_end = cut;
    while (line_end > at && line_end[-1] == ' ')
      --line_end;
    if (!lines.empty())
      lines += '\n';
    lines.append(at, line_end);
    at = cut;
    while (at < end && *at == ' ')
      ++at;
  }
  return lines;
}

// The binding table: the inputs' labels in a column sized from their texts, four slot columns of one width, and
// each row's reset button.
void build_binding_table(MenuModels& models, PageBuilder& builder)
{
  DataModel& model = *models.controls.model;
  const std::vector<BindRow>& rows = models.controls.rows;
  const ImGuiStyle& style = ImGui::GetStyle();
  // Slot buttons with a narrow inner margin.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                      ImVec2(std::floor(style.FramePadding.x * 0.35f), style.FramePadding.y));
  const float reset_width = ImGui::CalcTextSize("Reset").x + style.FramePadding.x * 2.0f;
  // Every label on one line when the slots keep room for their words; else each label breaks before its
  // N64 button's name, in a column as wide as the longest part.
  float label_width = 0.0f;
  float part_width = 0.0f;
  float word_width = 0.0f;
  float slot_width = 0.0f;
  for (const BindRow& row : rows)
  {
    label_width = std::max(label_width, ImGui::CalcTextSize(row.label.c_str()).x);
    part_width = std::max(part_width, ImGui::CalcTextSize(broken_label(row.label).c_str()).x);
    word_width = std::max(word_width, ImGui::CalcTextSize(wrapped(row.label, 1.0f).c_str()).x);
    const BindSlot* slots[] = {&row.pad[0], &row.pad[1], &row.key[0], &row.key[1]};
    for (std::size_t slot = 0; slot < std::size(slots); ++slot)
    {
      // A capture's prompt may clip: it does not move the columns.
      if (row.captured != static_cast<std::int32_t>(slot) + 1)
        slot_width = std::max(slot_width, ImGui::CalcTextSize((slots[slot]->words + " *").c_str()).x);
    }
  }
  slot_width += style.FramePadding.x * 2.0f;
  const float room = ImGui::GetContentRegionAvail().x - reset_width - slot_width * 4.0f - style.CellPadding.x * 12.0f;
  // Where even the broken labels leave the slots too little room, the labels wrap further (down to a word a line).
  if (label_width > room)
    label_width = std::max(word_width, room);
  constexpr ImGuiTableFlags flags = ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoSavedSettings;
  if (!ImGui::BeginTable("bindings", 6, flags))
  {
    ImGui::PopStyleVar();
    return;
  }
  ImGui::TableSetupColumn("Input", ImGuiTableColumnFlags_WidthFixed, label_width);
  for (const char* heading : s_slot_headings)
    ImGui::TableSetupColumn(heading, ImGuiTableColumnFlags_WidthStretch, 1.0f);
  ImGui::TableSetupColumn("Reset", ImGuiTableColumnFlags_WidthFixed, reset_width);
  ImGui::TableNextRow();
  for (int column = 1; column <= 4; ++column)
  {
    ImGui::TableSetColumnIndex(column);
    builder.note(s_slot_headings[column - 1]);
  }
  for (std::size_t i = 0; i < rows.size(); ++i)
  {
    const BindRow& row = rows[i];
    const BindRowIds& ids = ids_of_row(models, i);
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::PushTextWrapPos(0.0f);
    const bool fits = ImGui::CalcTextSize(row.label.c_str()).x <= label_width;
    builder.label(fits ? row.label : broken_label(row.label));
    ImGui::PopTextWrapPos();
    const BindSlot* slots[] = {&row.pad[0], &row.pad[1], &row.key[0], &row.key[1]};
    for (std::size_t slot = 0; slot < std::size(slots); ++slot)
    {
      ImGui::TableSetColumnIndex(static_cast<int>(slot) + 1);
      const bool captured = row.captured == static_cast<std::int32_t>(slot) + 1;
      if (captured)
        ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetColorU32(ImGuiCol_ButtonActive));
      // Words wider than the slot (a capture's prompt, in a narrow window) go on more lines.
      const std::string words = slots[slot]->changed ? slots[slot]->words + " *" : slots[slot]->words;
      const float inner = ImGui::GetContentRegionAvail().x - ImGui::GetStyle().FramePadding.x * 2.0f;
      const bool clicked = builder.button(ids.slots[slot].c_str(), wrapped(words, inner), slot > 0, -1.0f);
      if (captured)
        ImGui::PopStyleColor();
      if (clicked)
        model.fire("rebind", {static_cast<std::int32_t>(i), slot >= 2 ? 1 : 0, static_cast<std::int32_t>(slot % 2)});
    }
    ImGui::TableSetColumnIndex(5);
    if (builder.button(ids.reset.c_str(), "Reset", true, -1.0f))
      model.fire("reset_row", {static_cast<std::int32_t>(i)});
  }
  ImGui::EndTable();
  ImGui::PopStyleVar();
  builder.note("* differs from the layout");
}

void build_controls_page(MenuModels& models, PageBuilder& builder)
{
  DataModel& model = *models.controls.model;
  builder.row(models.preset_row, models.preset_bindings);
  ImGui::Spacing();
  if (builder.button("reset_all", model.text("reset_all_label")))
    model.fire("reset_all", {});
  builder.note("Settings folder: " + model.text("config_dir"));
  ImGui::Spacing();
  model.get("rows");
  build_binding_table(models, builder);

  model.get("pads");
  const std::vector<PadRow>& pads = models.controls.pads;
  builder.heading(pads.empty() ? "No controller connected" : "Controllers");
  for (std::size_t i = 0; i < pads.size(); ++i)
  {
    const PadRow& pad = pads[i];
    builder.text(pad.name + ": " + pad.player_text + (pad.pressing ? " (holding " + pad.pressed + ")" : ""));
    const std::array<std::string, 2>& ids = ids_of_pad(models, i);
    for (std::int32_t player = 1; player <= 2; ++player)
    {
      if (player > 1)
        ImGui::SameLine();
      if (builder.button(ids[static_cast<std::size_t>(player - 1)].c_str(), "Player " + std::to_string(player),
                         player > 1))
        model.fire("set_player", {static_cast<std::int32_t>(i), player});
    }
  }
  if (builder.button("swap_players", "Swap players 1 and 2"))
    model.fire("swap_players", {});
}

// The status line under the controls page; during a capture the help line names the capture's keys.
PageStatus controls_status(MenuModels& models)
{
  PageStatus status;
  status.text = models.controls.model->text("bind_status");
  status.error = is_error_status(status.text);
  const CaptureState& capture = models.controls.capture;
  if (capture.input >= 0)
    status.help = capture.is_key ? "Press the new key    Esc: cancel    Backspace: empty the slot"
                                 : "Press the new button, trigger or stick    Back or Esc: cancel    Backspace: empty "
                                   "the slot";
  return status;
}

// Opening rebuilds the controls rows and re-reads the reopened models; closing ends a running capture and withdraws
// a pending question.
void menu_open_changed(MenuModels& models, bool open)
{
  ControlsState& controls = models.controls;
  if (!open)
  {
    if (controls.capture.input >= 0)
      end_capture(controls, "Cancelled: unchanged");
    withdraw_question(controls);
    return;
  }
  reset_confirm_disarm(controls);
  refresh_controls_model(controls);
  refresh_pad_rows(controls);
  dirty_reopen_models(models.settings);
}

// Each open frame after its events: the capture's countdown, rows of bindings changed elsewhere, the pads, and
// graphics settings changed elsewhere.
void menu_frame(MenuModels& models)
{
  ControlsState& controls = models.controls;
  run_capture_countdown(controls);
  if (static_cast<std::int64_t>(input::bindings_generation()) != controls.bindings_seen)
  {
    refresh_controls_model(controls);
    dirty_controls(controls, "preset");
    dirty_controls(controls, "preset_is_custom");
  }
  refresh_pad_rows(controls);
  follow_graphics_changes(models.settings);
}

} // namespace

MenuListener connect_pages(MenuModels& models, MenuPages& pages)
{
  build_models(models.context, models.settings, models.controls);
  build_cheats_model(models.context, models.settings);
  ModelContext& context = models.context;
  pages.set_row_binder([&context](std::string_view model, std::string_view variable)
                       { return bind_variable(context.find(model), std::string(variable)); });
  const char* page_models[] = {"general_model", nullptr, "graphics_model", "sound_model", "cheats_model"};
  static_assert(std::size(page_models) == tab_count);
  for (int tab = 0; tab < tab_count; ++tab)
  {
    DataModel* model = page_models[tab] ? context.find(page_models[tab]) : nullptr;
    if (model && model->has("save_error"))
      pages.set_page_status(tab, [model] { return PageStatus{model->text("save_error"), true, {}}; });
  }
  DataModel* controls = context.find("controls_model");
  if (controls && controls->has("rows"))
  {
    RowDef& preset = models.preset_row;
    preset.id = "preset";
    preset.label = "Layout";
    preset.model = "controls_model";
    preset.variable = "preset";
    preset.kind = ControlKind::Select;
    preset.choices = {{"vesk-xbox", "Face buttons", "A ollies and accepts, B grabs and goes back, X flips, Y grinds"},
                      {"n64", "N64", "The N64 controller's layout"},
                      {"custom", "Custom", "Your own bindings below", false}};
    models.preset_bindings.value = bind_variable(controls, "preset");
    pages.set_page_extension(s_controls_tab, [&models](PageBuilder& builder) { build_controls_page(models, builder); });
    pages.set_page_status(s_controls_tab, [&models] { return controls_status(models); });
  }
  pages.bind();
  return {[&models](bool open) { menu_open_changed(models, open); },
          [&models](const SDL_Event& event) { return capture_from_event(models.controls, event); },
          [&models] { menu_frame(models); }};
}

} // namespace vesk::ui
