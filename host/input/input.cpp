#include "host/input/input.h"

#include "host/input/audio_output.h"
#include "host/input/audio_task.h"
#include "host/input/controller_pak.h"
#include "host/input/music_guard.h"

namespace vesk::input
{
namespace
{

struct InputState
{
  std::filesystem::path controls_path;
  std::mutex press_mutex;
  std::vector<PressWindow> presses;
  std::mutex pad_mutex;
  bool second_port_connected = false;
};

InputState s_state;

} // namespace

void reset_input()
{
  s_state.controls_path.clear();
  {
    std::lock_guard lock(s_state.press_mutex);
    s_state.presses.clear();
  }
  {
    std::lock_guard lock(s_state.pad_mutex);
    s_state.second_port_connected = false;
  }
  audio::reset();
  audio::set_audio_entry(nullptr);
  pak::reset();
  music::reset();
}

void load_controls(const std::filesystem::path& settings_folder)
{
  s_state.controls_path = settings_folder / "controls.cfg";
}

const std::filesystem::path& controls_path()
{
  return s_state.controls_path;
}

std::string apply_preset(std::string_view name)
{
  std::string layout;
  if (name == "vesk-xbox" || name == "xbox")
    layout = "vesk-xbox";
  else if (name == "n64")
    layout = "n64";
  else
    return "err preset '" + std::string(name) + "': vesk-xbox | n64";
  // The bindings store writes controls.cfg; until it exists nothing is saved.
  return "ok preset " + layout + " saved=0";
}

void schedule_press(double start, double duration, std::uint16_t buttons, float stick_x, float stick_y)
{
  std::lock_guard lock(s_state.press_mutex);
  s_state.presses.push_back(PressWindow{start, duration, buttons, stick_x, stick_y});
}

std::vector<PressWindow> scheduled_presses()
{
  std::lock_guard lock(s_state.press_mutex);
  return s_state.presses;
}

void clear_presses()
{
  std::lock_guard lock(s_state.press_mutex);
  s_state.presses.clear();
}

bool controller_present(int channel)
{
  if (channel == 0)
  {
    return true;
  }
  if (channel != 1)
  {
    return false;
  }
  std::lock_guard lock(s_state.pad_mutex);
  return s_state.second_port_connected;
}

void set_second_port_connected(bool connected)
{
  std::lock_guard lock(s_state.pad_mutex);
  s_state.second_port_connected = connected;
}

} // namespace vesk::input
