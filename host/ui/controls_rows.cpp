#include "host/ui/controls_rows.h"

#include "common/console.h"
#include "common/platform.h"
#include "host/input/binding_descriptions.h"
#include "host/input/bindings.h"
#include "host/input/controller_list.h"
#include "host/input/rebind.h"
#include "host/ui/data_model.h"
#include "host/ui/menu_state.h"

#include <SDL.h>
#include <cstdlib>

namespace vesk::ui
{

std::vector<BindRow> rows;
std::vector<PadRow> pads;
std::int64_t bindings_seen = -1;
std::string bind_status;
CaptureState capture;
DataModel* controls_model_handle = nullptr;
bool reset_all_armed = false;
std::string reset_all_label = "Reset all to default";

namespace
{

constexpr const char* s_reset_all_caption = "Reset all to default";
constexpr const char* s_cancelled = "Cancelled: unchanged";

std::int64_t monotonic_clock()
{
  return static_cast<std::int64_t>(platform::monotonic_ns());
}

Clock s_clock = monotonic_clock;

std::string entry_or_empty(const std::vector<std::string>& list, std::size_t index)
{
  return index < list.size() ? list[index] : std::string();
}

bool same_pad(const PadRow& a, const PadRow& b)
{
  return a.name == b.name && a.player == b.player && a.pressed == b.pressed && a.instance_id == b.instance_id;
}

// What a key press means to the running capture; true when the capture consumed it.
bool capture_key(const SDL_KeyboardEvent& key)
{
  if (key.repeat)
    return true;
  const SDL_Scancode scancode = key.keysym.scancode;
  if (scancode == SDL_SCANCODE_ESCAPE)
  {
    end_capture(s_cancelled);
    return true;
  }
  if (scancode == SDL_SCANCODE_BACKSPACE || scancode == SDL_SCANCODE_DELETE)
  {
    apply_capture("none");
    return true;
  }
  if (!capture.is_key)
    return true;
  const std::string name = SDL_GetScancodeName(scancode);
  if (name.empty() || name.find(',') != std::string::npos)
    end_capture("That key can't be bound (its name has a comma): unchanged");
  else
    apply_capture("key:" + name);
  return true;
}

bool capture_button(const SDL_ControllerButtonEvent& event)
{
  const auto button = static_cast<SDL_GameControllerButton>(event.button);
  if (button == SDL_CONTROLLER_BUTTON_BACK || (button == SDL_CONTROLLER_BUTTON_B && capture.is_key))
  {
    end_capture(s_cancelled);
    return true;
  }
  if (capture.is_key)
    return true;
  const char* name = SDL_GameControllerGetStringForButton(button);
  if (name && *name)
    apply_capture(std::string("button:") + name);
  return true;
}

bool capture_axis(const SDL_ControllerAxisEvent& event)
{
  if (capture.is_key)
    return true;
  const auto axis = static_cast<SDL_GameControllerAxis>(event.axis);
  const char* name = SDL_GameControllerGetStringForAxis(axis);
  if (!name || !*name)
    return true;
  const int value = event.value;
  if (axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT || axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT)
  {
    if (value >= 0x4000)
      apply_capture(std::string("axis:") + name + "+");
    return true;
  }
  if (std::abs(value) >= 0x6000)
    apply_capture(std::string("axis:") + name + (value > 0 ? "+" : "-"));
  return true;
}

} // namespace

void dirty_controls(const char* variable)
{
  if (controls_model_handle)
    controls_model_handle->dirty(variable);
}

void set_capture_clock(Clock clock)
{
  s_clock = clock ? clock : monotonic_clock;
}

std::int64_t capture_now()
{
  return s_clock();
}

std::string binding_cell_text(const std::vector<std::string>& list, std::size_t index)
{
  if (index >= list.size())
    return "-";
  std::string text = input::describe_field(list[index]);
  if (index == 1 && list.size() >= 3)
    text += " +" + std::to_string(list.size() - 2);
  return text;
}

void refresh_controls_model()
{
  const int n = input::input_count();
  rows.resize(static_cast<std::size_t>(n));
  const std::int32_t seconds = capture.input >= 0 ? capture.seconds_shown : 0;
  const std::string prompt = (capture.is_key ? "Press a key (" : "Press a button (") + std::to_string(seconds) + ")";
  std::string marked;
  for (int i = 0; i < n; ++i)
  {
    BindRow& row = rows[static_cast<std::size_t>(i)];
    row.id = input::input_key(i);
    row.label = input::input_label(i);
    const std::vector<std::string> pad = input::binding_texts(i, false);
    const std::vector<std::string> keys = input::binding_texts(i, true);
    row.p0 = binding_cell_text(pad, 0);
    row.p1 = binding_cell_text(pad, 1);
    row.k0 = binding_cell_text(keys, 0);
    row.k1 = binding_cell_text(keys, 1);
    const auto input = static_cast<std::uint32_t>(i);
    const std::vector<std::string> pad_defaults = input::default_binding_texts(input, false);
    const std::vector<std::string> key_defaults = input::default_binding_texts(input, true);
    row.m0 = entry_or_empty(pad, 0) != entry_or_empty(pad_defaults, 0);
    row.m1 = entry_or_empty(pad, 1) != entry_or_empty(pad_defaults, 1);
    row.m2 = entry_or_empty(keys, 0) != entry_or_empty(key_defaults, 0);
    row.m3 = entry_or_empty(keys, 1) != entry_or_empty(key_defaults, 1);
    const std::pair<bool, const char*> marks[] = {
        {row.m0, "bp0_"}, {row.m1, "bp1_"}, {row.m2, "bk0_"}, {row.m3, "bk1_"}};
    for (const auto& [set, prefix] : marks)
    {
      if (!set)
        continue;
      if (!marked.empty())
        marked += ",";
      marked += prefix + row.id;
    }
    row.cap = 0;
    if (i == capture.input)
    {
      row.cap = static_cast<std::int32_t>(capture.slot) + 1 + (capture.is_key ? 2 : 0);
      std::string& cell =
          capture.is_key ? (capture.slot == 0 ? row.k0 : row.k1) : (capture.slot == 0 ? row.p0 : row.p1);
      cell = prompt;
    }
  }
  bindings_seen = static_cast<std::int64_t>(input::bindings_generation());
  {
    SharedState& s = shared();
    std::lock_guard lock(s.state_mutex);
    s.marked_text = marked.empty() ? "-" : marked;
  }
  dirty_controls("rows");
}

void refresh_pad_rows()
{
  std::vector<PadRow> fresh;
  for (const input::ControllerInfo& info : input::list_controllers())
  {
    PadRow row;
    row.name = info.name;
    row.player = info.port;
    row.player_text = info.port != 0 ? "Player " + std::to_string(info.port) : "No player yet";
    row.pressing = !info.held.empty();
    row.pressed = info.held.empty() ? "-" : info.held;
    row.instance_id = info.id;
    fresh.push_back(std::move(row));
  }
  if (fresh.size() == pads.size() && std::equal(fresh.begin(), fresh.end(), pads.begin(), same_pad))
    return;
  pads = std::move(fresh);
  dirty_controls("pads");
}

void run_capture_countdown()
{
  if (capture.input < 0)
    return;
  const std::int64_t remaining = capture.deadline - capture_now();
  if (remaining <= 0)
  {
    end_capture("No input in 5 seconds: unchanged");
    return;
  }
  const auto seconds = static_cast<std::int32_t>(remaining / 1'000'000'000 + 1);
  if (seconds != capture.seconds_shown)
  {
    capture.seconds_shown = seconds;
    refresh_controls_model();
  }
}

bool capture_from_event(const SDL_Event& event)
{
  if (capture.input < 0)
    return false;
  switch (event.type)
  {
  case SDL_MOUSEMOTION:
    return false;
  case SDL_MOUSEBUTTONDOWN:
    end_capture(s_cancelled);
    return true;
  case SDL_KEYDOWN:
    return capture_key(event.key);
  case SDL_CONTROLLERBUTTONDOWN:
    return capture_button(event.cbutton);
  case SDL_CONTROLLERAXISMOTION:
    return capture_axis(event.caxis);
  default:
    return true;
  }
}

void apply_capture(const std::string& field)
{
  end_capture(
      edit_status(input::rebind(static_cast<std::uint32_t>(capture.input), capture.is_key, capture.slot, field)));
}

std::string edit_status(const input::EditResult& result)
{
  if (!result.ok)
    return result.message;
  if (!result.saved)
    return result.detail + " (controls.cfg could not be written; the change holds for this run)";
  return result.detail;
}

void end_capture(const std::string& status)
{
  capture.input = -1;
  shared().capture_active.store(false);
  publish_capture();
  log_controls(status);
  refresh_controls_model();
}

void publish_capture()
{
  std::string text = "-";
  if (capture.input >= 0)
    text = input::input_key(capture.input) + (capture.is_key ? ":key:" : ":pad:") + std::to_string(capture.slot);
  SharedState& s = shared();
  std::lock_guard lock(s.state_mutex);
  s.capture_text = std::move(text);
}

void log_controls(const std::string& text)
{
  bind_status = text;
  {
    SharedState& s = shared();
    std::lock_guard lock(s.state_mutex);
    s.bind_status_copy = text;
  }
  dirty_controls("bind_status");
  print_flush("[vesk-ui] controls: %s\n", text.c_str());
}

void reset_confirm_disarm()
{
  if (!reset_all_armed)
    return;
  reset_all_armed = false;
  reset_all_label = s_reset_all_caption;
  dirty_controls("reset_all_label");
}

void reset_controls_state()
{
  rows.clear();
  pads.clear();
  bindings_seen = -1;
  bind_status.clear();
  capture = CaptureState{};
  controls_model_handle = nullptr;
  reset_all_armed = false;
  reset_all_label = s_reset_all_caption;
  s_clock = monotonic_clock;
}

} // namespace vesk::ui
