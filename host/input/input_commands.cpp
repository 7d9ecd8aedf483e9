/*
 * Serves the command channel's input commands: it attaches up to two SDL virtual game controllers
 * and sets their buttons and axes, taps keys through the SDL event queue, and replaces one input's
 * whole binding list. The two slots are file-level state shared by ctl_vpad and
 * detach_virtual_controllers. Every verb except attach needs a slot whose joystick was opened.
 */
#include "host/input/input_commands.h"

#include "host/input/bindings.h"

#include <SDL.h>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace vesk::input
{
namespace
{

// The device index is SDL's index at attach time and can go stale once other devices leave; the
// handle is null while the slot is detached.
struct VirtualSlot
{
  SDL_Joystick* joystick = nullptr;
  int device_index = -1;
};

std::array<VirtualSlot, 2> s_slots;

// These counts are declared at attach, with no hats; later set calls index the buttons and axes by
// SDL's game-controller enum values.
constexpr int virtual_axes = 6;
constexpr int virtual_buttons = 21;

// The next blank-separated word of text from pos on; pos moves past it.
std::string next_word(std::string_view text, std::size_t& pos)
{
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
    ++pos;
  const std::size_t start = pos;
  while (pos < text.size() && text[pos] != ' ' && text[pos] != '\t')
    ++pos;
  return std::string(text.substr(start, pos - start));
}

// A decimal integer, 0 when the word is missing or not a number.
long long number_or_zero(const std::string& word)
{
  return std::strtoll(word.c_str(), nullptr, 10);
}

// Detaches the device that the slot's joystick is now: device indexes move when other devices go.
void detach(VirtualSlot& slot)
{
  // The instance id is read before closing, because the handle is gone after close; the loop then
  // finds that device's current index.
  const SDL_JoystickID id = SDL_JoystickInstanceID(slot.joystick);
  SDL_JoystickClose(slot.joystick);
  for (int i = 0; i < SDL_NumJoysticks(); ++i)
  {
    if (SDL_JoystickGetDeviceInstanceID(i) == id && SDL_JoystickIsVirtual(i))
    {
      SDL_JoystickDetachVirtual(i);
      break;
    }
  }
  slot = VirtualSlot{};
}

} // namespace

std::string ctl_vpad(std::string_view text, int slot_index)
{
  // Any slot index other than 0 maps to slot 1 and the "vpad2" name.
  const std::string cmd = slot_index == 0 ? "vpad" : "vpad2";
  VirtualSlot& slot = s_slots[slot_index == 0 ? 0 : 1];
  std::size_t pos = 0;
  const std::string verb = next_word(text, pos);
  const std::string name = next_word(text, pos);
  if (verb == "attach")
  {
    if (slot.joystick)
      return "ok " + cmd + " attach (already)";
    slot.device_index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, virtual_axes, virtual_buttons, 0);
    if (slot.device_index < 0)
      return "err " + cmd + " attach: " + SDL_GetError();
    SDL_Joystick* joystick = SDL_JoystickOpen(slot.device_index);
    if (!joystick)
      return "err " + cmd + " open: " + SDL_GetError();
    slot.joystick = joystick;
    // All axes start at 0, so the new pad reports no axis movement until told otherwise.
    for (int a = 0; a < virtual_axes; ++a)
      SDL_JoystickSetVirtualAxis(joystick, a, 0);
    char reply[160];
    std::snprintf(reply, sizeof reply, "ok %s attach index=%d gamecontroller=%d", cmd.c_str(), slot.device_index,
                  SDL_IsGameController(slot.device_index) ? 1 : 0);
    return reply;
  }
  if (!slot.joystick)
    return "err " + cmd + ": not attached";
  if (verb == "detach")
  {
    detach(slot);
    return "ok " + cmd + " detach";
  }
  if (verb == "button" || verb == "axis")
  {
    // The value is the third word: "button a 1" presses, any nonzero value counts as pressed, and
    // a missing value gives 0.
    const long long value = number_or_zero(next_word(text, pos));
    if (verb == "button")
    {
      const SDL_GameControllerButton b = SDL_GameControllerGetButtonFromString(name.c_str());
      if (b == SDL_CONTROLLER_BUTTON_INVALID)
        return "err " + cmd + " button " + name;
      SDL_JoystickSetVirtualButton(slot.joystick, b, value != 0 ? SDL_PRESSED : SDL_RELEASED);
      return "ok " + cmd + " button " + name + " " + std::to_string(value);
    }
    const SDL_GameControllerAxis a = SDL_GameControllerGetAxisFromString(name.c_str());
    if (a == SDL_CONTROLLER_AXIS_INVALID)
      return "err " + cmd + " axis " + name;
    // Values are clamped to the Sint16 range, so 40000 becomes 32767, while the reply echoes 40000
    // as given.
    SDL_JoystickSetVirtualAxis(slot.joystick, a, static_cast<Sint16>(std::clamp<long long>(value, -32768, 32767)));
    return "ok " + cmd + " axis " + name + " " + std::to_string(value);
  }
  return "err " + cmd + " usage: " + cmd + " attach|detach|button NAME 0|1|axis NAME VALUE";
}

std::string ctl_key(std::string_view text)
{
  const std::string name(text);
  const SDL_Scancode scancode = SDL_GetScancodeFromName(name.c_str());
  if (scancode == SDL_SCANCODE_UNKNOWN)
    return "err key " + name;
  // Down and up are queued back to back with repeat 0, so the main loop sees one complete tap of
  // the key.
  SDL_Event event{};
  event.type = SDL_KEYDOWN;
  event.key.state = SDL_PRESSED;
  event.key.repeat = 0;
  event.key.keysym.scancode = scancode;
  event.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
  event.key.windowID = 0;
  event.key.timestamp = 0;
  SDL_PushEvent(&event);
  event.type = SDL_KEYUP;
  event.key.state = SDL_RELEASED;
  SDL_PushEvent(&event);
  return "ok key " + name;
}

std::string ctl_bind(std::string_view text)
{
  std::size_t pos = 0;
  const std::string key = next_word(text, pos);
  const std::string_view rest = text.substr(pos);
  BindingList list;
  std::size_t start = 0;
  // Splits the rest at commas. The '<=' bound also parses the piece after the last comma. Pieces
  // that parse to none are dropped, so the list may end up empty.
  while (start <= rest.size())
  {
    const std::size_t comma = std::min(rest.find(',', start), rest.size());
    const std::string_view piece = rest.substr(start, comma - start);
    const std::optional<Binding> b = parse_field(piece);
    if (!b)
      return "err bind field " + std::string(piece);
    if (!b->is_none())
      list.push_back(*b);
    start = comma + 1;
  }
  int input = -1;
  // Every field is checked before the input name. With no break, the last index whose key matches
  // is used.
  for (int i = 0; i < input_count(); ++i)
  {
    if (input_key(i) == key)
      input = i;
  }
  if (input < 0)
    return "err bind usage: bind INPUT FIELD[,FIELD..]";
  BindingsState& state = bindings_state();
  {
    std::lock_guard lock(state.mutex);
    // The whole list is replaced and the preset becomes "custom" even if the result matches a
    // layout; bindings_changed runs while the mutex is held.
    state.current[static_cast<std::size_t>(input)] = list;
    state.preset = "custom";
    bindings_changed();
  }
  // Saving runs after the lock is released; the reply reports the result as saved=1 or saved=0.
  const bool saved = save_controls();
  return "ok bind " + key + " saved=" + (saved ? "1" : "0");
}

void detach_virtual_controllers()
{
  for (VirtualSlot& slot : s_slots)
  {
    if (slot.joystick)
      detach(slot);
  }
}

} // namespace vesk::input
