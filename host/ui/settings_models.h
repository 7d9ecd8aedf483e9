// The settings models of the menu's pages: the game title, general.cfg's switches, graphics.cfg's options,
// the master volume and the five cheats. Every read asks the live setting; every change applies at once and
// writes its file at once. Present thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::ui
{

class DataModel;
class ModelContext;

// Models whose every variable is marked dirty each time the menu opens: graphics, sound and cheats.
extern std::vector<DataModel*> reopen_models;
extern DataModel* graphics_model_handle;

// Creates "app_model", "general_model", "controls_model", "graphics_model" and "sound_model".
void build_models(ModelContext& context);
// Creates "cheats_model" and adds it to the reopened models.
void build_cheats_model(ModelContext& context);
// Marks every variable of the reopened models dirty (the menu opens).
void dirty_reopen_models();

// Binds a general.cfg switch as "On"/"Off": only the exact text "On" switches it on; a change saves
// general.cfg and raises the settings-changed flag.
void bind_onoff(DataModel& model, std::string name, std::function<bool()> get, std::function<void(bool)> set);
void bind_string(DataModel& model, std::string name, std::function<std::string()> get,
                 std::function<void(const std::string&)> set);

// Validates and applies one graphics option, writes graphics.cfg and hands the change to the renderer.
void apply_graphics_setting(std::string_view key, std::string_view value);

// The handles and save reports back to nothing (menu teardown and tests).
void reset_settings_models();

} // namespace vesk::ui
