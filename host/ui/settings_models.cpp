#include "host/ui/settings_models.h"

#include "common/console.h"
#include "host/cheats.h"
#include "host/core/general_settings.h"
#include "host/gfx/hooks/draw_distance.h"
#include "host/gfx_settings.h"
#include "host/ui/controls_model.h"
#include "host/ui/data_model.h"
#include "host/ui/ui.h"
#include "ultraos/renderer_context.h"

#include <array>

namespace vesk::ui
{

std::vector<DataModel*> reopen_models;
DataModel* graphics_model_handle = nullptr;

namespace
{

enum class SettingsFile
{
  General,
  Graphics,
  Cheats,
  Count
};

constexpr const char* s_file_names[] = {"general.cfg", "graphics.cfg", "cheats.cfg"};
static_assert(std::size(s_file_names) == static_cast<std::size_t>(SettingsFile::Count));

// The pages that show a file's last failed write, and that report.
struct SaveReports
{
  std::array<std::string, static_cast<std::size_t>(SettingsFile::Count)> text;
  std::array<std::vector<DataModel*>, static_cast<std::size_t>(SettingsFile::Count)> pages;
};

SaveReports s_reports;

std::size_t index_of(SettingsFile file)
{
  return static_cast<std::size_t>(file);
}

// Shows the outcome of a write on the file's pages; a failure is also logged.
void report_save(SettingsFile file, bool saved, const std::string& reason)
{
  std::string& text = s_reports.text[index_of(file)];
  const char* name = s_file_names[index_of(file)];
  if (saved)
  {
    text.clear();
  }
  else
  {
    text = std::string("Could not save ") + name + (reason.empty() ? "" : " (" + reason + ")") +
           ": the old file is kept and the change holds for this run";
    print_error_flush("[vesk] settings: can't write %s%s; the old file is kept\n", name,
                      reason.empty() ? "" : (" (" + reason + ")").c_str());
  }
  for (DataModel* page : s_reports.pages[index_of(file)])
    page->dirty("save_error");
}

void bind_save_error(DataModel& model, SettingsFile file)
{
  s_reports.pages[index_of(file)].push_back(&model);
  model.bind("save_error", VarKind::Text, [file] { return Value(s_reports.text[index_of(file)]); });
}

void save_general()
{
  std::string reason;
  const bool saved = general_settings::save(&reason);
  report_save(SettingsFile::General, saved, reason);
}

void bind_graphics(DataModel& model, std::string name, std::function<std::string(const GfxSettings&)> read,
                   std::string key)
{
  bind_string(
      model, std::move(name), [read] { return read(gfx_settings::current()); },
      [key](const std::string& value) { apply_graphics_setting(key, value); });
}

void build_graphics_model(DataModel& model)
{
  graphics_model_handle = &model;
  bind_string(
      model, "gfx_preset", [] { return gfx_settings::preset_name(); },
      [](const std::string& value) { apply_graphics_setting("preset", value); });
  model.bind("gfx_preset_is_custom", VarKind::Bool, [] { return Value(gfx_settings::preset_name() == "custom"); });
  bind_graphics(
      model, "aspect", [](const GfxSettings& s) { return s.aspect; }, "aspect");
  bind_graphics(
      model, "hud", [](const GfxSettings& s) { return s.hud; }, "hud");
  model.bind("show_hud", VarKind::Bool, [] { return Value(true); });
  bind_graphics(
      model, "split", [](const GfxSettings& s) { return std::string(s.split ? "wide" : "original"); }, "split");
  bind_graphics(
      model, "border", [](const GfxSettings& s) { return s.border; }, "border");
  bind_string(
      model, "draw_distance", [] { return dd::mode(); },
      [](const std::string& value) { apply_graphics_setting("draw_distance", value); });
  model.bind("show_dd", VarKind::Bool, [] { return Value(dd::is_supported()); });
  bind_graphics(
      model, "msaa", [](const GfxSettings& s) { return std::to_string(s.msaa); }, "msaa");
  bind_string(
      model, "window_mode", [] { return std::string(gfx_settings::current().fullscreen ? "fullscreen" : "windowed"); },
      [](const std::string& value) { apply_graphics_setting("fullscreen", value == "fullscreen" ? "1" : "0"); });
  bind_graphics(
      model, "res_scale", [](const GfxSettings& s) { return std::to_string(s.res_scale); }, "res_scale");
  bind_graphics(
      model, "refresh",
      [](const GfxSettings& s)
      {
        if (s.refresh < 0)
          return std::string("display");
        return s.refresh == 0 ? std::string("original") : std::to_string(s.refresh);
      },
      "refresh");
  model.bind("show_msaa8", VarKind::Bool, [] { return Value(true); });
  bind_save_error(model, SettingsFile::Graphics);
}

void build_sound_model(DataModel& model)
{
  model.bind(
      "main_volume", VarKind::Int,
      [] { return Value(static_cast<std::int32_t>(general_settings::volume() * 100.0f + 0.5f)); },
      [](const Value& value)
      {
        general_settings::set_volume(value_int(value));
        save_general();
      });
  bind_save_error(model, SettingsFile::General);
}

} // namespace

void bind_onoff(DataModel& model, std::string name, std::function<bool()> get, std::function<void(bool)> set)
{
  model.bind(
      std::move(name), VarKind::OnOff, [get] { return Value(std::string(get() ? "On" : "Off")); },
      [set](const Value& value)
      {
        set(value_text(value) == "On");
        save_general();
        general_settings::mark_changed();
      });
}

void bind_string(DataModel& model, std::string name, std::function<std::string()> get,
                 std::function<void(const std::string&)> set)
{
  model.bind(
      std::move(name), VarKind::Text, [get] { return Value(get()); },
      [set](const Value& value) { set(value_text(value)); });
}

void apply_graphics_setting(std::string_view key, std::string_view value)
{
  if (key == "preset" && value == "custom")
    return;
  if (!gfx_settings::set_option(key, value))
    return;
  std::string reason;
  const bool saved = gfx_settings::save(settings_folder() / "graphics.cfg", &reason);
  report_save(SettingsFile::Graphics, saved, reason);
  general_settings::mark_changed();
  ultraos::renderer::set_graphics_config(ultraos::renderer::get_graphics_config());
  if (key == "preset")
    print_flush("[vesk] settings: graphics preset %.*s\n", static_cast<int>(value.size()), value.data());
  if (graphics_model_handle)
    graphics_model_handle->dirty_all();
}

void build_models(ModelContext& context)
{
  if (DataModel* app = context.create("app_model"))
    app->bind("game_title", VarKind::Text, [] { return Value(std::string("Vesk Curbline 3")); });
  if (DataModel* general = context.create("general_model"))
  {
    bind_onoff(*general, "skip_intro", general_settings::skip_intro, general_settings::set_skip_intro);
    bind_onoff(*general, "show_fps", general_settings::show_fps, general_settings::set_show_fps);
    bind_save_error(*general, SettingsFile::General);
  }
  if (DataModel* controls = context.create("controls_model"))
    bind_controls_model(*controls);
  if (DataModel* graphics = context.create("graphics_model"))
  {
    build_graphics_model(*graphics);
    reopen_models.push_back(graphics);
  }
  if (DataModel* sound = context.create("sound_model"))
  {
    build_sound_model(*sound);
    reopen_models.push_back(sound);
  }
}

void build_cheats_model(ModelContext& context)
{
  DataModel* model = context.create("cheats_model");
  if (!model)
    return;
  for (int i = 0; i < static_cast<int>(cheats::Cheat::Count); ++i)
  {
    const std::string key = cheats::key(i).key;
    model->bind("has_" + key, VarKind::Bool, [i] { return Value(cheats::available(i)); });
    model->bind("title_" + key, VarKind::Text, [i] { return Value(std::string(cheats::key(i).title)); });
    model->bind("note_" + key, VarKind::Text, [i] { return Value(cheats::description(i)); });
    model->bind(
        key, VarKind::OnOff, [i] { return Value(std::string(cheats::is_on(i) ? "On" : "Off")); },
        [i](const Value& value) { report_save(SettingsFile::Cheats, cheats::set(i, value_text(value) == "On"), {}); });
  }
  bind_save_error(*model, SettingsFile::Cheats);
  reopen_models.push_back(model);
}

void dirty_reopen_models()
{
  for (DataModel* model : reopen_models)
    model->dirty_all();
}

void reset_settings_models()
{
  reopen_models.clear();
  graphics_model_handle = nullptr;
  s_reports = SaveReports{};
}

} // namespace vesk::ui
