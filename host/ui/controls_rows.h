// The controls page's rows: one per bindable input with its two controller and two keyboard slots, one
// per connected controller, the rebinding capture that turns the next key, button, trigger or stick
// direction into a binding, and the status line. Present thread; the texts the "ui" command reads and
// capture_active go to the menu's shared state.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

union SDL_Event;

namespace vesk::input
{
struct EditResult;
} // namespace vesk::input

namespace vesk::ui
{

class DataModel;

// One slot of a binding row: its binding in words ("-" when empty, the prompt while captured) and whether it
// differs from the base layout's default.
struct BindSlot
{
  std::string words;
  bool changed = false;
};

struct BindRow
{
  std::string id;    // the input's configuration key
  std::string label; // the input's display label
  std::array<BindSlot, 2> pad;
  std::array<BindSlot, 2> key;
  std::int32_t captured = 0; // 0 none; 1, 2 controller slot 0, 1; 3, 4 keyboard slot 0, 1
};

struct PadRow
{
  std::string name;
  std::string player_text;
  std::string pressed;
  std::int32_t player = 0;
  bool pressing = false;
  std::int32_t instance_id = -1;
};

struct CaptureState
{
  std::int32_t input = -1;
  bool is_key = false;
  std::uint32_t slot = 0;
  std::int64_t deadline = 0;
  std::int32_t seconds_shown = 5;
};

inline constexpr std::int64_t capture_time_ns = 5'000'000'000;
inline constexpr const char* reset_all_caption = "Reset all to default";

// The monotonic clock the capture reads (nanoseconds).
using Clock = std::int64_t (*)();

// Everything the controls page keeps between frames; one per menu.
struct ControlsState
{
  explicit ControlsState(Clock now);

  Clock clock;
  std::vector<BindRow> rows;
  std::vector<PadRow> pads;
  std::int64_t bindings_seen = -1;
  std::string bind_status;
  CaptureState capture;
  DataModel* model = nullptr; // the controls model, once made: rows, pads and status mark it dirty
  bool reset_all_armed = false;
  std::string reset_all_label = reset_all_caption;
  std::string preset_armed; // a layout chosen over custom bindings, waiting to be chosen again
};

// Marks a variable of the controls model dirty once the model exists.
void dirty_controls(ControlsState& controls, const char* variable);

void refresh_controls_model(ControlsState& controls);
void refresh_pad_rows(ControlsState& controls);
bool capture_from_event(ControlsState& controls, const SDL_Event& event);
void apply_capture(ControlsState& controls, const std::string& field);
void end_capture(ControlsState& controls, const std::string& status);
// The page's status line; log_controls also prints it, for what the user did on the page.
void set_controls_status(ControlsState& controls, const std::string& text);
void log_controls(ControlsState& controls, const std::string& text);
// The status line after a rebind or a row reset: the refusal, or the change, the backup it wrote and whether
// controls.cfg has it.
std::string edit_status(const input::EditResult& result);
// Cancels a pending confirmation: reset-all's and a layout's over custom bindings; true when one was pending.
bool reset_confirm_disarm(ControlsState& controls);
// Cancels a pending confirmation and, when one was pending, replaces its question on the status line.
void withdraw_question(ControlsState& controls);
std::string binding_cell_text(const std::vector<std::string>& list, std::size_t index);
// The countdown of a running capture: the prompt's seconds, and the time-out.
void run_capture_countdown(ControlsState& controls);
void publish_capture(const ControlsState& controls);

} // namespace vesk::ui
