/*
 * Carries out the controls screen's actions and binds them into the UI data model: choosing a
 * layout preset, capturing a new binding, resetting one row or every row, and assigning
 * controllers to player ports. Each action works on one ControlsState, usually disarms any pending
 * confirmation first, and writes its outcome to the status line with log_controls. Destructive
 * choices take two steps: a layout chosen over custom bindings, and reset_all, only arm on the
 * first choice and act on a repeat. The bound lambdas keep a pointer to the ControlsState, so it
 * must outlive the model's bindings.
 */
#include "host/ui/controls_model.h"

#include "common/console.h"
#include "common/platform.h"
#include "host/input/bindings.h"
#include "host/input/controller_list.h"
#include "host/input/rebind.h"
#include "host/ui/controls_rows.h"
#include "host/ui/data_model.h"
#include "host/ui/menu_state.h"
#include "host/ui/ui.h"

#include <vector>

namespace vesk::ui
{
namespace
{

// The status passed to end_capture when another action interrupts a running capture.
constexpr const char* s_cancelled = "Cancelled: unchanged";

void cancel_running_capture(ControlsState& controls)
{
  // A negative input means no capture is running; begin_capture only stores values from 0 to
  // input_count() - 1.
  if (controls.capture.input >= 0)
    end_capture(controls, s_cancelled);
}

std::string layout_words(std::string_view preset)
{
  // Only a name that parses to 1 reads as the N64 layout; any other result, including an unknown
  // name, reads as the face-button layout.
  return input::parse_preset_name(preset) == 1 ? "N64 layout" : "face-button layout";
}

std::string base_layout_words()
{
  return layout_words(input::base_preset_name());
}

// An event's handler with its parameter count: fewer parameters do nothing.
template <std::size_t N, typename F> EventHandler with_parameters(F handler)
{
  return [handler](const std::vector<std::int32_t>& parameters)
  {
    if (parameters.size() >= N)
      handler(parameters);
  };
}

} // namespace

void set_controls_preset(ControlsState& controls, const std::string& value)
{
  // A layout replaces every custom binding: the first choice asks, the same choice again does it.
  const bool confirmed = !controls.preset_armed.empty() && controls.preset_armed == value;
  reset_confirm_disarm(controls);
  const std::string layout = layout_words(value);
  // Only arms when the current preset is custom and value parses to nonzero. Choosing X over
  // custom bindings arms it; choosing X again applies it. From any other preset, the choice
  // applies at once.
  if (!confirmed && input::preset_name() == "custom" && input::parse_preset_name(value))
  {
    controls.preset_armed = value;
    log_controls(controls, "Replace your custom bindings with the " + layout +
                               "? Choose it again to do it; anything else cancels.");
    return;
  }
  const input::PresetResult result = input::apply_preset_keeping_backup(value);
  const std::string& reply = result.reply;
  print_flush("[vesk] settings: controls preset %s -> %s\n", value.c_str(), reply.c_str());
  // Marked dirty even when applying fails, so the view reads preset_is_custom again.
  dirty_controls(controls, "preset_is_custom");
  // A reply that does not start with "ok" ends here, leaving only the console line. A reply
  // containing "saved=0" means the preset applies for this run only.
  if (reply.rfind("ok", 0) != 0)
    return;
  if (reply.find("saved=0") != std::string::npos)
    log_controls(controls, "Switched to the " + layout + " for this run; controls.cfg could not be written (" +
                               result.save_error + ") and keeps the old bindings");
  else if (!result.backup.empty())
    log_controls(controls, "Switched to the " + layout + " (" + platform::path_to_utf8(result.backup.filename()) +
                               " keeps the old file)");
  else
    log_controls(controls, "Switched to the " + layout);
}

void begin_capture(ControlsState& controls, std::int32_t input, bool keyboard, std::int32_t slot)
{
  // An input out of range, or a slot other than 0 or 1, is ignored without any status message.
  if (input < 0 || input >= input::input_count() || (slot != 0 && slot != 1))
    return;
  reset_confirm_disarm(controls);
  CaptureState& capture = controls.capture;
  capture.input = input;
  capture.is_key = keyboard;
  capture.slot = static_cast<std::uint32_t>(slot);
  // The deadline is the state's clock plus capture_time_ns; seconds_shown starts the on-screen
  // countdown at 5.
  capture.deadline = controls.clock() + capture_time_ns;
  capture.seconds_shown = 5;
  shared().capture_active.store(true);
  publish_capture(controls);
  log_controls(controls, input::input_label(input) +
                             (keyboard ? ": press a key (Esc cancels, Backspace empties the slot)"
                                       : ": press a button, trigger or stick direction (Back or Esc cancels, "
                                         "Backspace empties the slot)"));
  refresh_controls_model(controls);
}

void reset_all(ControlsState& controls)
{
  cancel_running_capture(controls);
  const std::string layout = base_layout_words();
  // The first call only arms the action and relabels its button. A second call, with nothing
  // disarming it in between, applies the base preset; the capture cancel above does not disarm it.
  if (!controls.reset_all_armed)
  {
    controls.reset_all_armed = true;
    controls.reset_all_label = "Confirm: reset all";
    dirty_controls(controls, "reset_all_label");
    log_controls(controls,
                 "Put every binding back to the " + layout + "? Choose Confirm to do it; anything else cancels.");
    return;
  }
  reset_confirm_disarm(controls);
  // Always returns to the base preset, whichever preset is current, and keeps a backup of the old
  // file.
  const input::PresetResult result = input::apply_preset_keeping_backup(input::base_preset_name());
  const std::string& reply = result.reply;
  print_flush("[vesk] settings: controls reset all -> %s\n", reply.c_str());
  refresh_controls_model(controls);
  dirty_controls(controls, "preset");
  dirty_controls(controls, "preset_is_custom");
  // Unlike set_controls_preset, a failed reply is shown to the user as it stands.
  if (reply.rfind("ok", 0) != 0)
    log_controls(controls, reply);
  else if (reply.find("saved=0") != std::string::npos)
    log_controls(controls, "Every binding is back to the " + layout +
                               " for this run; controls.cfg could not be written (" + result.save_error +
                               ") and keeps the old bindings");
  else if (!result.backup.empty())
    log_controls(controls, "Every binding is back to the " + layout + " (" +
                               platform::path_to_utf8(result.backup.filename()) + " keeps the old file)");
  else
    log_controls(controls, "Every binding is back to the " + layout);
}

void reset_row(ControlsState& controls, std::int32_t input)
{
  cancel_running_capture(controls);
  reset_confirm_disarm(controls);
  // edit_status turns reset_bindings' result into the status text.
  log_controls(controls, edit_status(input::reset_bindings(static_cast<std::uint32_t>(input))));
  refresh_controls_model(controls);
}

void set_player(ControlsState& controls, std::int32_t pad, std::int32_t player)
{
  // pad indexes controls.pads; players 1 and 2 become ports 0 and 1.
  if (pad < 0 || static_cast<std::size_t>(pad) >= controls.pads.size() || (player != 1 && player != 2))
    return;
  reset_confirm_disarm(controls);
  const PadRow& row = controls.pads[static_cast<std::size_t>(pad)];
  input::request_port_assign(row.instance_id, player - 1);
  log_controls(controls, row.name + " is player " + std::to_string(player));
}

void swap_players(ControlsState& controls)
{
  reset_confirm_disarm(controls);
  input::request_port_swap();
  log_controls(controls, "Players 1 and 2 swapped");
}

void bind_controls_model(DataModel& model, ControlsState& controls)
{
  // Every getter and handler below captures this pointer rather than a copy of the state.
  ControlsState* c = &controls;
  controls.model = &model;
  model.bind(
      "preset", VarKind::Text, [] { return Value(input::preset_name()); },
      [c](const Value& value) { set_controls_preset(*c, value_text(value)); });
  model.bind("config_dir", VarKind::Text, [] { return Value(platform::path_to_utf8(settings_folder())); });
  model.bind("preset_is_custom", VarKind::Bool, [] { return Value(input::preset_name() == "custom"); });
  refresh_controls_model(controls);
  publish_capture(controls);
  set_controls_status(controls, "Choose a slot, then press the new button or key.");
  model.bind("rows", VarKind::List, {});
  model.bind("pads", VarKind::List, {});
  model.bind("bind_status", VarKind::Text, [c] { return Value(c->bind_status); });
  model.bind("reset_all_label", VarKind::Text, [c] { return Value(c->reset_all_label); });
  // reset_all and swap_players take no parameters, so they run with any parameter list, including
  // an empty one.
  model.bind_event("reset_all", [c](const std::vector<std::int32_t>&) { reset_all(*c); });
  model.bind_event("rebind", with_parameters<3>([c](const std::vector<std::int32_t>& p)
                                                { begin_capture(*c, p[0], p[1] != 0, p[2]); }));
  model.bind_event("reset_row", with_parameters<1>([c](const std::vector<std::int32_t>& p) { reset_row(*c, p[0]); }));
  model.bind_event("set_player",
                   with_parameters<2>([c](const std::vector<std::int32_t>& p) { set_player(*c, p[0], p[1]); }));
  model.bind_event("swap_players", [c](const std::vector<std::int32_t>&) { swap_players(*c); });
}

} // namespace vesk::ui
