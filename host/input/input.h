// The controller services that start-up uses: the bindings file, presets and scheduled presses.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::input
{

// Remembers controls.cfg in the settings folder. Reading and writing the bindings belongs to the
// bindings store, which is not part of this build yet.
void load_controls(const std::filesystem::path& settings_folder);
const std::filesystem::path& controls_path();

// Every module of controllers and audio back to its process-start state, for tests: the controls path,
// the scheduled presses, the pads, the audio output and task entry, the Controller Pak images and the
// music guard.
void reset_input();

// Selects a binding layout by name ("vesk-xbox", "n64"); the result begins with "err" for other names.
std::string apply_preset(std::string_view name);

struct PressWindow
{
  double start = 0.0;
  double duration = 0.0;
  std::uint16_t buttons = 0;
  float stick_x = 0.0f;
  float stick_y = 0.0f;
};

// Holds a press on port 1 while the run clock lies in [start, start + duration).
void schedule_press(double start, double duration, std::uint16_t buttons, float stick_x, float stick_y);
std::vector<PressWindow> scheduled_presses();
void clear_presses();

// True for channel 0, and for channel 1 while port 2 has a controller.
bool controller_present(int channel);
// Records whether a controller drives port 2 (port index 1); the device assignment keeps it current.
void set_second_port_connected(bool connected);

} // namespace vesk::input
