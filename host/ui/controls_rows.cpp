/*
 * Keeps the controls page's rows in step with the bindings and runs the rebinding capture.
 * refresh_controls_model rebuilds each input's four slot texts and change marks, and
 * refresh_pad_rows lists the connected controllers; both reach the page's model only through
 * dirty_controls. While controls.capture.input is not negative, capture_from_event turns the next
 * suitable key, button or axis into a field for input::rebind, and run_capture_countdown ends the
 * capture at its deadline. Every ending goes through end_capture, which clears the capture,
 * publishes it, sets the status line and rebuilds the rows. Texts that other readers use are
 * written to the shared state under its state_mutex.
 */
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
namespace
{

constexpr const char* s_cancelled = "Cancelled: unchanged";

// Default clock for ControlsState when none is given; converts the platform's nanosecond count to
// the signed type Clock returns.
std::int64_t monotonic_clock()
{
  return static_cast<std::int64_t>(platform::monotonic_ns());
}

// An absent entry compares as empty, so a slot past the end of both the bound and the default list
// counts as unchanged.
std::string entry_or_empty(const std::vector<std::string>& list, std::size_t index)
{
  return index < list.size() ? list[index] : std::string();
}

// player_text is built from player alone, so it needs no comparison of its own.
bool same_pad(const PadRow& a, const PadRow& b)
{
  return a.name == b.name && a.player == b.player && a.pressed == b.pressed && a.instance_id == b.instance_id;
}

// What a key press means to the running capture; true when the capture consumed it.
bool capture_key(ControlsState& controls, const SDL_KeyboardEvent& key)
{
  // Auto-repeats of a held key are consumed without acting, so one press binds once.
  if (key.repeat)
    return true;
  const SDL_Scancode scancode = key.keysym.scancode;
  if (scancode == SDL_SCANCODE_ESCAPE)
  {
    end_capture(controls, s_cancelled);
    return true;
  }
  // Backspace or Delete binds "none" to the slot, in keyboard and controller captures alike.
  if (scancode == SDL_SCANCODE_BACKSPACE || scancode == SDL_SCANCODE_DELETE)
  {
    apply_capture(controls, "none");
    return true;
  }
  // A controller capture binds no other keys but still consumes them, so the page does not act on
  // them either.
  if (!controls.capture.is_key)
    return true;
  const std::string name = SDL_GetScancodeName(scancode);
  // A key whose SDL name is empty or holds a comma is refused and the slot keeps its binding.
  if (name.empty() || name.find(',') != std::string::npos)
    end_capture(controls, "That key can't be bound (its name has a comma): unchanged");
  else
    apply_capture(controls, "key:" + name);
  return true;
}

bool capture_button(ControlsState& controls, const SDL_ControllerButtonEvent& event)
{
  const auto button = static_cast<SDL_GameControllerButton>(event.button);
  const bool is_key = controls.capture.is_key;
  // Back always cancels; B cancels only a keyboard capture, so a controller capture can bind B
  // itself.
  if (button == SDL_CONTROLLER_BUTTON_BACK || (button == SDL_CONTROLLER_BUTTON_B && is_key))
  {
    end_capture(controls, s_cancelled);
    return true;
  }
  // During a keyboard capture every other button is consumed without binding anything.
  if (is_key)
    return true;
  const char* name = SDL_GameControllerGetStringForButton(button);
  if (name && *name)
    apply_capture(controls, std::string("button:") + name);
  return true;
}

bool capture_axis(ControlsState& controls, const SDL_ControllerAxisEvent& event)
{
  if (controls.capture.is_key)
    return true;
  const auto axis = static_cast<SDL_GameControllerAxis>(event.axis);
  const char* name = SDL_GameControllerGetStringForAxis(axis);
  if (!name || !*name)
    return true;
  const int value = event.value;
  // Triggers only read positive, so they bind a single "+" direction once pulled past 0x4000, half
  // of SDL's axis range.
  if (axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT || axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT)
  {
    if (value >= 0x4000)
      apply_capture(controls, std::string("axis:") + name + "+");
    return true;
  }
  // Sticks need 0x6000, three quarters of full travel, either way; the sign picks the suffix, so
  // the left stick pushed to -30000 binds "axis:leftx-".
  if (std::abs(value) >= 0x6000)
    apply_capture(controls, std::string("axis:") + name + (value > 0 ? "+" : "-"));
  return true;
}

} // namespace

// A null clock falls back to monotonic_clock; any other function is what every capture deadline
// and countdown reads.
ControlsState::ControlsState(Clock now) : clock(now != nullptr ? now : monotonic_clock) {}

// Does nothing before the model exists; a DataModel's variables start dirty, so nothing changed
// before then is lost.
void dirty_controls(ControlsState& controls, const char* variable)
{
  if (controls.model)
    controls.model->dirty(variable);
}

std::string binding_cell_text(const std::vector<std::string>& list, std::size_t index)
{
  // Slots past the list show "-"; slot 1 also counts the bindings beyond the two slots, so four
  // bindings show the second one's words followed by " +2".
  if (index >= list.size())
    return "-";
  std::string text = input::describe_field(list[index]);
  if (index == 1 && list.size() >= 3)
    text += " +" + std::to_string(list.size() - 2);
  return text;
}

void refresh_controls_model(ControlsState& controls)
{
  const CaptureState& capture = controls.capture;
  const int n = input::input_count();
  controls.rows.resize(static_cast<std::size_t>(n));
  // The seconds only count during a capture; otherwise the prompt is built but no row uses it.
  const std::int32_t seconds = capture.input >= 0 ? capture.seconds_shown : 0;
  const std::string prompt = (capture.is_key ? "Press a key (" : "Press a button (") + std::to_string(seconds) + ")";
  std::string marked;
  for (int i = 0; i < n; ++i)
  {
    BindRow& row = controls.rows[static_cast<std::size_t>(i)];
    row.id = input::input_key(i);
    row.label = input::input_label(i);
    const auto input = static_cast<std::uint32_t>(i);
    // Controller column, then keyboard column: the order of the marks' prefixes.
    const std::pair<std::array<BindSlot, 2>*, bool> columns[] = {{&row.pad, false}, {&row.key, true}};
    const char* prefixes[] = {"bp0_", "bp1_", "bk0_", "bk1_"};
    std::size_t mark = 0;
    for (const auto& [slots, keyboard] : columns)
    {
      const std::vector<std::string> bound = input::binding_texts(i, keyboard);
      const std::vector<std::string> defaults = input::default_binding_texts(input, keyboard);
      // mark runs over both columns, 0 to 3, and so indexes prefixes: controller slots give bp0_
      // and bp1_, keyboard slots bk0_ and bk1_; a changed second keyboard slot of input "jump"
      // adds "bk1_jump".
      for (std::size_t slot = 0; slot < slots->size(); ++slot, ++mark)
      {
        BindSlot& cell = (*slots)[slot];
        cell.words = binding_cell_text(bound, slot);
        cell.changed = entry_or_empty(bound, slot) != entry_or_empty(defaults, slot);
        if (!cell.changed)
          continue;
        if (!marked.empty())
          marked += ",";
        marked += prefixes[mark] + row.id;
      }
    }
    // captured tells which slot shows the prompt: slot + 1, plus 2 for the keyboard, so keyboard
    // slot 1 gives 4 and 0 means none; that slot's words become the countdown prompt.
    row.captured = 0;
    if (i == capture.input)
    {
      row.captured = static_cast<std::int32_t>(capture.slot) + 1 + (capture.is_key ? 2 : 0);
      (capture.is_key ? row.key : row.pad)[capture.slot].words = prompt;
    }
  }
  // Bindings changed by this page (a capture, a row reset) change the layout's name as well.
  const auto generation = static_cast<std::int64_t>(input::bindings_generation());
  // bindings_seen starts at -1, so the first refresh always marks the preset dirty; later
  // refreshes do so only after the generation moves.
  if (generation != controls.bindings_seen)
  {
    dirty_controls(controls, "preset");
    dirty_controls(controls, "preset_is_custom");
  }
  controls.bindings_seen = generation;
  {
    SharedState& s = shared();
    std::lock_guard lock(s.state_mutex);
    // "-" in the shared text stands for no changed slot at all.
    s.marked_text = marked.empty() ? "-" : marked;
  }
  dirty_controls(controls, "rows");
}

void refresh_pad_rows(ControlsState& controls)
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
  std::vector<PadRow>& pads = controls.pads;
  // The model is marked dirty only when a compared field changed, so an unchanged controller list
  // costs the page no reread.
  if (fresh.size() == pads.size() && std::equal(fresh.begin(), fresh.end(), pads.begin(), same_pad))
    return;
  pads = std::move(fresh);
  dirty_controls(controls, "pads");
}

void run_capture_countdown(ControlsState& controls)
{
  CaptureState& capture = controls.capture;
  if (capture.input < 0)
    return;
  const std::int64_t remaining = capture.deadline - controls.clock();
  if (remaining <= 0)
  {
    end_capture(controls, "No input in 5 seconds: unchanged");
    return;
  }
  // Rounds up to whole seconds: 4.2 s left shows 5 and 0.3 s shows 1, so the prompt never reads 0
  // while the capture runs.
  const auto seconds = static_cast<std::int32_t>(remaining / 1'000'000'000 + 1);
  // Rebuilds the rows only when the shown number changes, not on every frame.
  if (seconds != capture.seconds_shown)
  {
    capture.seconds_shown = seconds;
    refresh_controls_model(controls);
  }
}

bool capture_from_event(ControlsState& controls, const SDL_Event& event)
{
  // Outside a capture every event goes on to normal handling.
  if (controls.capture.input < 0)
    return false;
  switch (event.type)
  {
  // Mouse motion is let through so hovering still works, a click cancels, and every other event
  // type is consumed while capturing.
  case SDL_MOUSEMOTION:
    return false;
  case SDL_MOUSEBUTTONDOWN:
    end_capture(controls, s_cancelled);
    return true;
  case SDL_KEYDOWN:
    return capture_key(controls, event.key);
  case SDL_CONTROLLERBUTTONDOWN:
    return capture_button(controls, event.cbutton);
  case SDL_CONTROLLERAXISMOTION:
    return capture_axis(controls, event.caxis);
  default:
    return true;
  }
}

void apply_capture(ControlsState& controls, const std::string& field)
{
  const CaptureState& capture = controls.capture;
  // rebind runs before end_capture clears capture.input, so it still sees the input and slot being
  // captured.
  end_capture(controls, edit_status(input::rebind(static_cast<std::uint32_t>(capture.input), capture.is_key,
                                                  capture.slot, field)));
}

std::string edit_status(const input::EditResult& result)
{
  // Order of precedence: a refusal's message, then a change that could not be saved, then a change
  // that left a backup, then the plain detail.
  if (!result.ok)
    return result.message;
  if (!result.saved)
    return result.detail + " (controls.cfg could not be written: " + result.save_error +
           "; the change holds for this run)";
  if (!result.backup.empty())
    return result.detail + " (" + platform::path_to_utf8(result.backup.filename()) + " keeps the old file)";
  return result.detail;
}

void end_capture(ControlsState& controls, const std::string& status)
{
  // Clearing input first makes publish_capture write "-" and refresh_controls_model drop the
  // prompt.
  controls.capture.input = -1;
  shared().capture_active.store(false);
  publish_capture(controls);
  log_controls(controls, status);
  refresh_controls_model(controls);
}

void publish_capture(const ControlsState& controls)
{
  const CaptureState& capture = controls.capture;
  std::string text = "-";
  if (capture.input >= 0)
    text = input::input_key(capture.input) + (capture.is_key ? ":key:" : ":pad:") + std::to_string(capture.slot);
  SharedState& s = shared();
  std::lock_guard lock(s.state_mutex);
  s.capture_text = std::move(text);
}

void set_controls_status(ControlsState& controls, const std::string& text)
{
  controls.bind_status = text;
  {
    SharedState& s = shared();
    std::lock_guard lock(s.state_mutex);
    s.bind_status_copy = text;
  }
  dirty_controls(controls, "bind_status");
}

void log_controls(ControlsState& controls, const std::string& text)
{
  set_controls_status(controls, text);
  print_flush("[vesk-ui] controls: %s\n", text.c_str());
}

bool reset_confirm_disarm(ControlsState& controls)
{
  // Either pending question counts; both are cleared, and the reset-all button gets back its
  // normal caption.
  const bool asked = !controls.preset_armed.empty() || controls.reset_all_armed;
  controls.preset_armed.clear();
  if (controls.reset_all_armed)
  {
    controls.reset_all_armed = false;
    controls.reset_all_label = reset_all_caption;
    dirty_controls(controls, "reset_all_label");
  }
  return asked;
}

void withdraw_question(ControlsState& controls)
{
  // Only a pending question is replaced, so any other message stays on the status line.
  if (reset_confirm_disarm(controls))
    log_controls(controls, s_cancelled);
}

} // namespace vesk::ui
