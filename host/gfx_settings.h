// graphics.cfg and the process-wide graphics settings record.
#pragma once

#include "host/core/settings_file.h"
#include "host/gfx/hooks/widescreen.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vesk
{

struct GfxSettings
{
  std::string aspect = "16:9";
  std::int32_t window_width = 1280;
  std::int32_t window_height = 720;
  bool window_auto = true;
  std::int32_t res_scale = 0;
  std::int32_t downsample = 1;
  std::int32_t msaa = 4;
  bool fullscreen = false;
  std::int32_t refresh = 60;
  std::int32_t hpfb = -1;
  std::string hud = "expand";
  bool split = true;
  std::string border = "fill";
  std::string fog = "original";
};

// Written by start-up and later, under the settings lock, by set_option (the settings menu and the command
// channel); threads other than the writer's read it through gfx_settings::current().
extern GfxSettings g_gfx_settings;

} // namespace vesk

namespace vesk::gfx_settings
{

struct Preset
{
  const char* name;
  const char* aspect;
  const char* hud;
  bool split;
  const char* border;
  std::int32_t refresh;
  const char* draw_distance;
};

inline constexpr Preset s_presets[] = {
    {"original", "original", "original", false, "original", 0, "original"},
    {"enhanced", "16:9", "expand", true, "fill", 60, "full"},
};

// graphics.cfg of the settings folder.
std::filesystem::path file_path(const std::filesystem::path& settings_folder);
// Read, Missing (defaults) or Unreadable (defaults, and the file must be left as it is).
settings_file::ReadStatus load(const std::filesystem::path& path);
// Writes graphics.cfg at path; false (with the system's reason in error) when the old file had to stay.
bool save(const std::filesystem::path& path, std::string* error = nullptr);
bool set_option(std::string_view name, std::string_view value);
// Whether set_option takes the value for the setting; nothing is changed.
bool takes(std::string_view name, std::string_view value);
// The values set_option takes for the setting, as an option's message lists them ("16:9|21:9|expand|original").
std::string allowed_values(std::string_view name);
void apply();

// A copy of the settings taken under the settings lock.
GfxSettings current();
// A count that moves with every change set_option or flip_fullscreen makes.
std::uint64_t generation();
// The settings with the generation they were taken at, both under the settings lock: of two snapshots the one with
// the greater generation holds every change the other holds.
struct Snapshot
{
  GfxSettings settings;
  std::uint64_t generation = 0;
};
Snapshot snapshot();
// The one route of a settings change to the renderer (any thread): queues a configuration update carrying a
// snapshot for the Gfx Thread, which applies it.
void post();
// Inverts the fullscreen setting under the lock; returns the new value.
bool flip_fullscreen();

// True when the last load found the file present but unreadable; it is then never overwritten by start-up.
bool last_load_unreadable();

std::string preset_name();
bool matches_preset(const Preset& preset);
float aspect_value(std::string_view aspect);
// The settings' line (describe() describes the current ones).
std::string describe();
std::string describe(const GfxSettings& s);
std::string describe_live();

// Back to the built-in defaults, for tests.
void reset();

} // namespace vesk::gfx_settings
