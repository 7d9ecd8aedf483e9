#include "host/ui/page_models.h"

#include "host/input/bindings.h"
#include "host/ui/controls_rows.h"
#include "host/ui/data_model.h"
#include "host/ui/menu_controller.h"
#include "host/ui/menu_pages.h"
#include "host/ui/settings_models.h"

#include <array>
#include <imgui.h>
#include <string>
#include <vector>

namespace vesk::ui
{
namespace
{

constexpr int s_controls_tab = 1;

// Element ids of one binding row: the four slots (the prefixes marked_text uses) and its reset button.
struct RowIds
{
  std::array<std::string, 4> slots;
  std::string reset;
};

struct ControlsPage
{
  DataModel* model = nullptr;
  RowDef preset;
  RowBinding preset_binding;
  std::vector<RowIds> row_ids;
  std::vector<std::array<std::string, 2>> pad_ids;
};

ControlsPage s_controls;

RowBinding bind_variable(DataModel* model, std::string variable)
{
  if (!model || !model->has(variable))
    return {};
  RowBinding binding;
  binding.get = [model, variable] { return model->text(variable); };
  if (model->writable(variable))
    binding.set = [model, variable](const std::string& value) { model->set(variable, value); };
  return binding;
}

void show_save_error(PageBuilder& builder, DataModel* model)
{
  const std::string error = model->text("save_error");
  if (!error.empty())
    builder.text(error);
}

const RowIds& ids_of_row(std::size_t index)
{
  while (s_controls.row_ids.size() <= index)
  {
    const std::string& id = rows[s_controls.row_ids.size()].id;
    s_controls.row_ids.push_back({{"bp0_" + id, "bp1_" + id, "bk0_" + id, "bk1_" + id}, "reset_" + id});
  }
  return s_controls.row_ids[index];
}

const std::array<std::string, 2>& ids_of_pad(std::size_t index)
{
  while (s_controls.pad_ids.size() <= index)
  {
    const std::string n = std::to_string(s_controls.pad_ids.size());
    s_controls.pad_ids.push_back({"pad" + n + "_player1", "pad" + n + "_player2"});
  }
  return s_controls.pad_ids[index];
}

std::string slot_label(const std::string& words, bool changed)
{
  return changed ? words + " *" : words;
}

void build_controls_page(PageBuilder& builder)
{
  DataModel& model = *s_controls.model;
  builder.row(s_controls.preset, s_controls.preset_binding);
  if (builder.button("reset_all", model.text("reset_all_label")))
    model.fire("reset_all", {});
  builder.text(model.text("bind_status"));
  builder.text("Settings folder: " + model.text("config_dir"));
  builder.text("Input: controller 1, controller 2, key 1, key 2 (* differs from the layout)");
  model.get("rows");
  for (std::size_t i = 0; i < rows.size(); ++i)
  {
    const BindRow& row = rows[i];
    const RowIds& ids = ids_of_row(i);
    builder.text(row.label);
    ImGui::SameLine(ImGui::GetContentRegionAvail().x * 0.35f);
    const std::array<std::pair<const std::string*, bool>, 4> slots = {
        {{&row.p0, row.m0}, {&row.p1, row.m1}, {&row.k0, row.m2}, {&row.k1, row.m3}}};
    for (std::size_t slot = 0; slot < slots.size(); ++slot)
    {
      if (builder.button(ids.slots[slot].c_str(), slot_label(*slots[slot].first, slots[slot].second), slot > 0))
        model.fire("rebind", {static_cast<std::int32_t>(i), slot >= 2 ? 1 : 0, static_cast<std::int32_t>(slot % 2)});
    }
    if (builder.button(ids.reset.c_str(), "Reset", true))
      model.fire("reset_row", {static_cast<std::int32_t>(i)});
  }
  model.get("pads");
  builder.text(pads.empty() ? "No controller connected" : "Controllers");
  for (std::size_t i = 0; i < pads.size(); ++i)
  {
    const PadRow& pad = pads[i];
    builder.text(pad.name + ": " + pad.player_text + " (holding " + pad.pressed + ")");
    const std::array<std::string, 2>& ids = ids_of_pad(i);
    for (std::int32_t player = 1; player <= 2; ++player)
    {
      if (builder.button(ids[static_cast<std::size_t>(player - 1)].c_str(), "Player " + std::to_string(player),
                         player > 1))
        model.fire("set_player", {static_cast<std::int32_t>(i), player});
    }
  }
  if (builder.button("swap_players", "Swap players 1 and 2"))
    model.fire("swap_players", {});
}

// Opening rebuilds the controls rows and re-reads the reopened models; closing ends a running capture.
void menu_open_changed(bool open)
{
  if (!open)
  {
    if (capture.input >= 0)
      end_capture("Cancelled: unchanged");
    return;
  }
  reset_confirm_disarm();
  refresh_controls_model();
  refresh_pad_rows();
  dirty_reopen_models();
}

// Each open frame after its events: the capture's countdown, rows of bindings changed elsewhere, the pads.
void menu_frame()
{
  run_capture_countdown();
  if (static_cast<std::int64_t>(input::bindings_generation()) != bindings_seen)
  {
    refresh_controls_model();
    dirty_controls("preset");
    dirty_controls("preset_is_custom");
  }
  refresh_pad_rows();
}

} // namespace

void connect_pages(ModelContext& models)
{
  set_menu_listener({menu_open_changed, capture_from_event, menu_frame});
  set_row_binder([&models](std::string_view model, std::string_view variable)
                 { return bind_variable(models.find(model), std::string(variable)); });
  const char* page_models[] = {"general_model", nullptr, "graphics_model", "sound_model", "cheats_model"};
  static_assert(std::size(page_models) == tab_count);
  for (int tab = 0; tab < tab_count; ++tab)
  {
    DataModel* model = page_models[tab] ? models.find(page_models[tab]) : nullptr;
    if (model && model->has("save_error"))
      set_page_extension(tab, [model](PageBuilder& builder) { show_save_error(builder, model); });
  }
  s_controls = {};
  s_controls.model = models.find("controls_model");
  if (!s_controls.model || !s_controls.model->has("rows"))
  {
    set_page_extension(s_controls_tab, {});
    return;
  }
  s_controls.preset.id = "preset";
  s_controls.preset.label = "Layout";
  s_controls.preset.model = "controls_model";
  s_controls.preset.variable = "preset";
  s_controls.preset.kind = ControlKind::Select;
  s_controls.preset.choices = {{"vesk-xbox", "Face buttons (vesk-xbox)"}, {"n64", "N64"}};
  s_controls.preset_binding = bind_variable(s_controls.model, "preset");
  set_page_extension(s_controls_tab, build_controls_page);
}

void disconnect_pages()
{
  set_menu_listener({});
  set_row_binder({});
  for (int tab = 0; tab < tab_count; ++tab)
    set_page_extension(tab, {});
  s_controls = {};
}

} // namespace vesk::ui
