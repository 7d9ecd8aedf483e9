/*
 * Binds the menu pages' variables to the live settings. Each read asks general_settings,
 * gfx_settings, dd or cheats afresh, and each write applies the change, saves its file and passes
 * the outcome to report_save. report_save keeps one error text per file in SettingsModels and
 * dirties "save_error" on every page that bind_save_error registered for that file. Graphics
 * changes made elsewhere are caught by comparing graphics_generation with graphics_seen. The
 * SettingsModels must outlive its models, because their callbacks hold pointers to it and to its
 * save_errors strings.
 */
#include "host/ui/settings_models.h"

#include "common/console.h"
#include "host/cheats.h"
#include "host/core/general_settings.h"
#include "host/gfx/hooks/draw_distance.h"
#include "host/gfx_settings.h"
#include "host/ui/controls_model.h"
#include "host/ui/data_model.h"
#include "host/ui/ui.h"

#include <algorithm>
#include <atomic>

namespace vesk::ui
{
namespace
{

// Indexed by SettingsFile; the static_assert keeps the two in step when a file is added.
constexpr const char* s_file_names[] = {"general.cfg", "graphics.cfg", "cheats.cfg"};
static_assert(std::size(s_file_names) == static_cast<std::size_t>(SettingsFile::Count));

std::size_t index_of(SettingsFile file)
{
  return static_cast<std::size_t>(file);
}

// Shows the outcome of a write on the file's pages; a failure is also logged.
void report_save(SettingsModels& settings, SettingsFile file, bool saved, const std::string& reason)
{
  // This is the same string that bind_save_error's getter reads through a pointer, so a page shows
  // the new text as soon as it is dirtied.
  std::string& text = settings.save_errors[index_of(file)];
  const char* name = s_file_names[index_of(file)];
  if (saved)
  {
    text.clear();
  }
  else
  {
    // For General with reason "disk full" this gives "Could not save general.cfg (disk full): the
    // old file is kept and the change holds for this run"; an empty reason drops the parenthesis.
    text = std::string("Could not save ") + name + (reason.empty() ? "" : " (" + reason + ")") +
           ": the old file is kept and the change holds for this run";
    // The temporary string built by the conditional lives until the end of the full expression, so
    // its c_str() stays valid for the call.
    print_error_flush("[vesk] settings: can't write %s%s; the old file is kept\n", name,
                      reason.empty() ? "" : (" (" + reason + ")").c_str());
  }
  // Dirtied after a good write too, so a cleared error disappears from every page of that file.
  for (DataModel* page : settings.save_error_pages[index_of(file)])
    page->dirty("save_error");
}

void bind_save_error(SettingsModels& settings, DataModel& model, SettingsFile file)
{
  settings.save_error_pages[index_of(file)].push_back(&model);
  // The pointer targets an element of a std::array inside SettingsModels, so it stays valid as
  // long as that object does not move.
  const std::string* text = &settings.save_errors[index_of(file)];
  model.bind("save_error", VarKind::Text, [text] { return Value(*text); });
}

void save_general(SettingsModels& settings)
{
  std::string reason;
  const bool saved = general_settings::save(&reason);
  report_save(settings, SettingsFile::General, saved, reason);
}

// What the renderer set up draws for 1 << i samples; 0 without one. Handed over on the Gfx Thread, read by the menu
// under the UI lock: no lock of its own, so none is ordered against the UI lock.
std::array<std::atomic<std::uint32_t>, std::tuple_size_v<SamplesDrawn>> s_samples_drawn{};

// The anti-aliasing row's text while the renderer cannot draw the setting's sample count: the setting, and what is
// drawn instead; empty while it draws it.
std::string msaa_shown()
{
  // A setting below 1 counts as 1 sample. If asked is 8 and drawn is 4, this gives "8x (this GPU
  // cannot: 4x)"; if drawn is 1, it gives "none".
  const auto asked = static_cast<std::uint32_t>(std::max(gfx_settings::current().msaa, 1));
  const std::uint32_t drawn = samples_drawn(asked);
  if (drawn == asked)
    return {};
  return std::to_string(asked) + "x (this GPU cannot: " + (drawn > 1 ? std::to_string(drawn) + "x" : "none") + ")";
}

void build_graphics_model(SettingsModels& settings, DataModel& model)
{
  SettingsModels* m = &settings;
  settings.graphics_model = &model;
  // Starts at the current count so that the first follow_graphics_changes call does not dirty the
  // page needlessly.
  settings.graphics_seen = graphics_generation();
  // Reads go through the current settings; writes go through apply_graphics_setting under key,
  // which is the name gfx_settings knows.
  const auto bind_graphics =
      [&model, m](std::string name, std::function<std::string(const GfxSettings&)> read, std::string key)
  {
    bind_string(
        model, std::move(name), [read] { return read(gfx_settings::current()); },
        [m, key](const std::string& value) { apply_graphics_setting(*m, key, value); });
  };
  bind_string(
      model, "gfx_preset", [] { return gfx_settings::preset_name(); },
      [m](const std::string& value) { apply_graphics_setting(*m, "preset", value); });
  // "custom" is only shown, never applied: apply_graphics_setting ignores a preset of "custom".
  model.bind("gfx_preset_is_custom", VarKind::Bool, [] { return Value(gfx_settings::preset_name() == "custom"); });
  bind_graphics(
      "aspect", [](const GfxSettings& s) { return s.aspect; }, "aspect");
  bind_graphics(
      "hud", [](const GfxSettings& s) { return s.hud; }, "hud");
  model.bind("show_hud", VarKind::Bool, [] { return Value(true); });
  bind_graphics(
      "split", [](const GfxSettings& s) { return std::string(s.split ? "wide" : "original"); }, "split");
  bind_graphics(
      "border", [](const GfxSettings& s) { return s.border; }, "border");
  bind_string(
      model, "draw_distance", [] { return dd::mode(); },
      [m](const std::string& value) { apply_graphics_setting(*m, "draw_distance", value); });
  model.bind("show_dd", VarKind::Bool, [] { return Value(dd::is_supported()); });
  bind_graphics(
      "msaa", [](const GfxSettings& s) { return std::to_string(s.msaa); }, "msaa");
  model.bind("msaa_shown", VarKind::Text, [] { return Value(msaa_shown()); });
  // Any text other than "fullscreen" writes "0", which means windowed.
  bind_string(
      model, "window_mode", [] { return std::string(gfx_settings::current().fullscreen ? "fullscreen" : "windowed"); },
      [m](const std::string& value) { apply_graphics_setting(*m, "fullscreen", value == "fullscreen" ? "1" : "0"); });
  bind_graphics(
      "res_scale", [](const GfxSettings& s) { return std::to_string(s.res_scale); }, "res_scale");
  bind_graphics(
      "refresh",
      [](const GfxSettings& s)
      {
        // A negative value shows "display", 0 shows "original", and any other value shows the
        // number, for example 60 as "60".
        if (s.refresh < 0)
          return std::string("display");
        return s.refresh == 0 ? std::string("original") : std::to_string(s.refresh);
      },
      "refresh");
  model.bind("show_msaa8", VarKind::Bool, [] { return Value(true); });
  bind_save_error(settings, model, SettingsFile::Graphics);
}

// A row that the command line sets for this run: the value later runs get ("saved_" + name: a press on the row
// starts from it), and the note under the row that says which option sets it and what later runs get.
void bind_run_override(DataModel& model, const std::string& name, const std::atomic<std::int32_t>& override_value,
                       std::function<std::string(std::int32_t)> option, std::function<std::string()> saved)
{
  model.bind("saved_" + name, VarKind::Text, [saved] { return Value(saved()); });
  // override_value is held by reference, so the atomic must outlive the model; the callers here
  // pass general_settings' own overrides.
  model.bind("note_" + name, VarKind::Text,
             [&override_value, option, saved]
             {
               const std::int32_t value = override_value.load();
               // A negative override means the command line did not set this row, so no note is
               // shown. With --volume 40 and a saved 80, the note ends in "...for later runs: 80".
               if (value < 0)
                 return Value(std::string());
               return Value(option(value) +
                            " on the command line sets this for this run; a change here is for later runs: " + saved());
             });
}

// Marks what a change of a row the command line may set shows beside its value.
void dirty_run_override(DataModel& model, const std::string& name)
{
  model.dirty("saved_" + name);
  model.dirty("note_" + name);
}

// The option of an on/off override as it was given.
std::function<std::string(std::int32_t)> switch_option(const char* on_option, const char* off_option)
{
  // Any nonzero override value counts as the on option.
  return [on_option, off_option](std::int32_t value) { return std::string(value != 0 ? on_option : off_option); };
}

std::string on_off(bool on)
{
  return on ? "On" : "Off";
}

void build_sound_model(SettingsModels& settings, DataModel& model)
{
  SettingsModels* m = &settings;
  DataModel* page = &model;
  model.bind(
      "main_volume", VarKind::Int,
      [] { return Value(static_cast<std::int32_t>(general_settings::volume() * 100.0f + 0.5f)); },
      [m, page](const Value& value)
      {
        general_settings::set_volume(value_int(value));
        save_general(*m);
        // The saved value may have changed, so the "saved_" and "note_" texts are re-read.
        dirty_run_override(*page, "main_volume");
      });
  bind_run_override(
      model, "main_volume", general_settings::volume_override,
      [](std::int32_t value) { return "--volume " + std::to_string(value); },
      [] { return std::to_string(general_settings::saved_volume()); });
  bind_save_error(settings, model, SettingsFile::General);
}

} // namespace

void bind_onoff(SettingsModels& settings, DataModel& model, std::string name, std::function<bool()> get,
                std::function<void(bool)> set)
{
  SettingsModels* m = &settings;
  DataModel* page = &model;
  // A copy is needed because name is moved into bind, while the setter still needs the variable's
  // name to dirty its override texts.
  const std::string variable = name;
  model.bind(
      std::move(name), VarKind::OnOff, [get] { return Value(on_off(get())); },
      [m, page, variable, set](const Value& value)
      {
        set(value_text(value) == "On");
        // Every switch bound here belongs to general.cfg, so each change saves that file.
        save_general(*m);
        dirty_run_override(*page, variable);
      });
}

void bind_string(DataModel& model, std::string name, std::function<std::string()> get,
                 std::function<void(const std::string&)> set)
{
  model.bind(
      std::move(name), VarKind::Text, [get] { return Value(get()); },
      [set](const Value& value) { set(value_text(value)); });
}

void apply_graphics_setting(SettingsModels& settings, std::string_view key, std::string_view value)
{
  // "custom" is not a preset that can be applied, so nothing is set or saved.
  if (key == "preset" && value == "custom")
    return;
  // When set_option rejects the key or value, nothing is written and no outcome is reported.
  if (!gfx_settings::set_option(key, value))
    return;
  std::string reason;
  const bool saved = gfx_settings::save(gfx_settings::file_path(settings_folder()), &reason);
  report_save(settings, SettingsFile::Graphics, saved, reason);
  // The change is handed to the renderer after the save attempt, so it takes effect even when the
  // write failed.
  gfx_settings::post();
  if (key == "preset")
    print_flush("[vesk] settings: graphics preset %.*s\n", static_cast<int>(value.size()), value.data());
  if (settings.graphics_model)
  {
    settings.graphics_model->dirty_all();
    // Catching up graphics_seen here keeps follow_graphics_changes from dirtying the page a second
    // time for this same change.
    settings.graphics_seen = graphics_generation();
  }
}

std::uint32_t samples_drawn(std::uint32_t samples)
{
  for (std::size_t i = 0; i < s_samples_drawn.size(); ++i)
  {
    // Only powers of two from 1 to 16 have an entry; 4 matches at i = 2. Other counts, and entries
    // still at 0, are returned as asked.
    if (samples == 1u << i)
    {
      const std::uint32_t drawn = s_samples_drawn[i];
      return drawn != 0 ? drawn : samples;
    }
  }
  return samples;
}

void set_samples_drawn(const SamplesDrawn& drawn)
{
  // Both arrays have the SamplesDrawn size, so the indices match.
  for (std::size_t i = 0; i < drawn.size(); ++i)
    s_samples_drawn[i] = drawn[i];
}

std::uint64_t graphics_generation()
{
  // The graphics page re-reads whenever either the settings count or the draw-distance count
  // changes this sum.
  return gfx_settings::generation() + dd::mode_generation();
}

void follow_graphics_changes(SettingsModels& settings)
{
  const std::uint64_t now = graphics_generation();
  // This does nothing when graphics_model was never created.
  if (now == settings.graphics_seen || !settings.graphics_model)
    return;
  settings.graphics_seen = now;
  settings.graphics_model->dirty_all();
}

void build_models(ModelContext& context, SettingsModels& settings, ControlsState& controls)
{
  // create may return null; each model whose creation fails is skipped, along with all of its
  // bindings.
  if (DataModel* app = context.create("app_model"))
    app->bind("game_title", VarKind::Text, [] { return Value(std::string("Vesk Curbline 3")); });
  if (DataModel* general = context.create("general_model"))
  {
    bind_onoff(settings, *general, "skip_intro", general_settings::skip_intro, general_settings::set_skip_intro);
    bind_run_override(*general, "skip_intro", general_settings::skip_intro_override,
                      switch_option("--skip-intro", "--no-skip-intro"),
                      [] { return on_off(general_settings::saved_skip_intro()); });
    bind_onoff(settings, *general, "show_fps", general_settings::show_fps, general_settings::set_show_fps);
    bind_run_override(*general, "show_fps", general_settings::show_fps_override,
                      switch_option("--show-fps", "--no-show-fps"),
                      [] { return on_off(general_settings::saved_show_fps()); });
    // Placed after both switches, so the "save_error" variable is bound last on the general page.
    bind_save_error(settings, *general, SettingsFile::General);
  }
  if (DataModel* model = context.create("controls_model"))
    bind_controls_model(*model, controls);
  if (DataModel* graphics = context.create("graphics_model"))
  {
    build_graphics_model(settings, *graphics);
    // Graphics and sound are re-read each time the menu opens; the general page is not.
    settings.reopen_models.push_back(graphics);
  }
  if (DataModel* sound = context.create("sound_model"))
  {
    build_sound_model(settings, *sound);
    settings.reopen_models.push_back(sound);
  }
}

void build_cheats_model(ModelContext& context, SettingsModels& settings)
{
  DataModel* model = context.create("cheats_model");
  if (!model)
    return;
  SettingsModels* m = &settings;
  // Each cheat gets four variables under its key: whether it is available, its title, its note and
  // its On/Off state.
  for (int i = 0; i < static_cast<int>(cheats::Cheat::Count); ++i)
  {
    const std::string key = cheats::key(i).key;
    model->bind("has_" + key, VarKind::Bool, [i] { return Value(cheats::available(i)); });
    model->bind("title_" + key, VarKind::Text, [i] { return Value(std::string(cheats::key(i).title)); });
    model->bind("note_" + key, VarKind::Text, [i] { return Value(cheats::description(i)); });
    model->bind(
        key, VarKind::OnOff, [i] { return Value(std::string(cheats::is_on(i) ? "On" : "Off")); },
        [m, i](const Value& value)
        {
          std::string reason;
          // cheats::set applies the cheat and writes cheats.cfg in one call; its result and reason
          // feed the cheats pages' error line.
          const bool saved = cheats::set(i, value_text(value) == "On", &reason);
          report_save(*m, SettingsFile::Cheats, saved, reason);
        });
  }
  bind_save_error(settings, *model, SettingsFile::Cheats);
  settings.reopen_models.push_back(model);
}

void dirty_reopen_models(SettingsModels& settings)
{
  // Called when the menu opens, so these pages show values that changed while it was closed.
  for (DataModel* model : settings.reopen_models)
    model->dirty_all();
}

} // namespace vesk::ui
