// The controls page's rows: one per bindable input with its two controller and two keyboard slots, one
// per connected controller, the rebinding capture that turns the next key, button, trigger or stick
// direction into a binding, and the status line. Present thread; the texts the "ui" command reads and
// capture_active go to the menu's shared state.
#pragma once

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

struct BindRow
{
  std::string id;
  std::string label;
  std::string p0, p1;                                  // controller slots in words, "-" when empty
  std::string k0, k1;                                  // keyboard slots in words, "-" when empty
  std::int32_t cap = 0;                                // 1 p0, 2 p1, 3 k0, 4 k1 being captured
  bool m0 = false, m1 = false, m2 = false, m3 = false; // the slot differs from the base layout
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

extern std::vector<BindRow> rows;
extern std::vector<PadRow> pads;
extern std::int64_t bindings_seen;
extern std::string bind_status;
extern CaptureState capture;
// The controls model, once made; rows, pads and status mark their variables dirty through it.
extern DataModel* controls_model_handle;
// Marks a variable of the controls model dirty once the model exists.
void dirty_controls(const char* variable);

// The monotonic clock the capture reads (nanoseconds); tests put in their own.
using Clock = std::int64_t (*)();
void set_capture_clock(Clock clock);
std::int64_t capture_now();

void refresh_controls_model();
void refresh_pad_rows();
bool capture_from_event(const SDL_Event& event);
void apply_capture(const std::string& field);
void end_capture(const std::string& status);
void log_controls(const std::string& text);
// The status line after a rebind or a row reset: the refusal, or the change and whether controls.cfg has it.
std::string edit_status(const input::EditResult& result);
void reset_confirm_disarm();
std::string binding_cell_text(const std::vector<std::string>& list, std::size_t index);
// The countdown of a running capture: the prompt's seconds, and the time-out.
void run_capture_countdown();
void publish_capture();

// The reset-all confirmation and its caption (controls model).
extern bool reset_all_armed;
extern std::string reset_all_label;

// Every row, pad, capture and the reset-all state back to the start (tests and menu teardown); the published
// texts and capture_active are the shared state's.
void reset_controls_state();

} // namespace vesk::ui
