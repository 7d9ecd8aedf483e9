// The settings models of the menu's pages: the game title, general.cfg's switches, graphics.cfg's options,
// the master volume and the five cheats. Every read asks the live setting; every change applies at once and
// writes its file at once. Present thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::ui
{

class DataModel;
class ModelContext;
struct ControlsState;

enum class SettingsFile
{
  General,
  Graphics,
  Cheats,
  Count
};

// What the settings models keep between frames; one per menu.
struct SettingsModels
{
  // Models whose every variable is marked dirty each time the menu opens: graphics, sound and cheats.
  std::vector<DataModel*> reopen_models;
  DataModel* graphics_model = nullptr;
  // The graphics settings' change count the graphics model last showed (see graphics_generation).
  std::uint64_t graphics_seen = 0;
  // Each file's last failed write as the pages show it (empty after a good one), and the pages that show it.
  std::array<std::string, static_cast<std::size_t>(SettingsFile::Count)> save_errors;
  std::array<std::vector<DataModel*>, static_cast<std::size_t>(SettingsFile::Count)> save_error_pages;
};

// Creates "app_model", "general_model", "controls_model" (over the controls state), "graphics_model" and
// "sound_model".
void build_models(ModelContext& context, SettingsModels& settings, ControlsState& controls);
// Creates "cheats_model" and adds it to the reopened models.
void build_cheats_model(ModelContext& context, SettingsModels& settings);
// Marks every variable of the reopened models dirty (the menu opens).
void dirty_reopen_models(SettingsModels& settings);
// Changes of the graphics settings from anywhere (the menu, the command channel, Alt+Enter): a count that moves
// with each.
std::uint64_t graphics_generation();
// Marks the graphics model dirty when the graphics settings changed since it last did (each open frame).
void follow_graphics_changes(SettingsModels& settings);

// Binds a general.cfg switch as "On"/"Off": only the exact text "On" switches it on; a change saves
// general.cfg.
void bind_onoff(SettingsModels& settings, DataModel& model, std::string name, std::function<bool()> get,
                std::function<void(bool)> set);
void bind_string(DataModel& model, std::string name, std::function<std::string()> get,
                 std::function<void(const std::string&)> set);

// Validates and applies one graphics option, writes graphics.cfg and hands the change to the renderer.
void apply_graphics_setting(SettingsModels& settings, std::string_view key, std::string_view value);

} // namespace vesk::ui
