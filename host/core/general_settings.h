// general.cfg: skip_intro, show_fps and the master volume, each with a one-run command-line override.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

namespace vesk::general_settings
{

// -1 none, else the command line's value (0/1, or 0..100 for the volume).
extern std::atomic<std::int32_t> skip_intro_override;
extern std::atomic<std::int32_t> show_fps_override;
extern std::atomic<std::int32_t> volume_override;

void load(const std::filesystem::path& settings_folder);
// general.cfg of the settings folder load was given (empty before).
const std::filesystem::path& path();
// Writes general.cfg; false (with the system's reason in error) when the old file had to stay.
bool save(std::string* error = nullptr);

bool skip_intro();
bool show_fps();
float volume();
// What general.cfg holds (and later runs get) whatever the command line says for this run.
bool saved_skip_intro();
bool saved_show_fps();
std::int32_t saved_volume();

void set_skip_intro(bool on);
void set_show_fps(bool on);
void set_volume(std::int32_t percent);

// Back to the process-start state (defaults, no overrides, no path), for tests.
void reset();

} // namespace vesk::general_settings
