/*
 * Turns SDL controllers and the keyboard into two game pads, port 1 and port 2. Each frame the
 * main thread calls update, which applies scheduled presses, runs poll_devices and sends rumble
 * changes. poll_devices uses assign_ports to rebuild the list of open controllers and give them
 * ports, reads each port's bindings through read_device and binding_value, and publishes the
 * result in pads under pad_mutex. read_pad and controller_present read those pads under the same
 * mutex. A keyboard tap is latched by on_device_event and kept down until port 1 has been read
 * once, counted through port1_reads and hold_mark.
 */
#include "host/input/input.h"

#include "common/console.h"
#include "common/platform.h"
#include "host/core/host_state.h"
#include "host/core/version.h"
#include "host/gfx/hooks/widescreen.h"
#include "host/input/audio_output.h"
#include "host/input/audio_task.h"
#include "host/input/controller_list.h"
#include "host/input/controller_pak.h"
#include "host/input/music_guard.h"

#include <SDL.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace vesk::input
{
namespace
{

// Scancode arrays have this many entries; scancodes at or above it are ignored everywhere.
constexpr int key_flags = 512;
constexpr std::uint16_t button_b = 0x4000;
constexpr std::uint16_t button_c_right = 0x0001;
// A trigger axis above half its positive range counts as a press when an unassigned controller
// claims a port.
constexpr Sint16 trigger_pressed = 0x4000;
constexpr float dead_zone = 0.15f;
constexpr float diagonal = 0.7071f;
// Rumble runs at 0xC000 of 0xFFFF for up to 10 s per request; update sends one only when the
// wanted state changes.
constexpr Uint16 rumble_strength = 0xC000;
constexpr Uint32 rumble_ms = 10000;

// Scheduled press windows active at the current time, merged: read_channel ORs the buttons into
// port 1 and lets a nonzero stick value replace the pad's.
struct PressOverride
{
  std::uint16_t buttons = 0;
  float stick_x = 0.0f;
  float stick_y = 0.0f;
};

struct DevicesState
{
  std::mutex pad_mutex;
  // Port 1 is always connected; port 2 is connected only when poll_devices finds a second
  // controller.
  std::array<PadState, 2> pads{PadState{true}, PadState{}};

  std::mutex devices_mutex;
  std::vector<OpenController> open;
  // SDL instance IDs of the controllers on ports 1 and 2; -1 means no controller.
  std::array<std::int32_t, 2> port_ids{-1, -1};
  // Queued under devices_mutex by queue_port_request and applied, then cleared, by the next
  // assign_ports.
  std::vector<PortRequest> requests;

  std::vector<PressWindow> presses; // main thread
  std::mutex override_mutex;
  PressOverride press_override;

  // Keyboard taps (main thread): a key that went down since the last poll counts as held until the
  // game has read port 1 once after that poll.
  std::array<bool, key_flags> key_latch{};
  // Taps moved out of key_latch by poll_devices; they stay down until port1_reads moves past
  // hold_mark.
  std::array<bool, key_flags> key_hold{};
  bool latched = false;
  bool hold_active = false;
  // The port1_reads value when taps were moved into key_hold.
  std::uint64_t hold_mark = 0;
  // Keys an overlay took the press of (main thread): the game does not see them down until they are released.
  std::array<bool, key_flags> overlay_keys{};
  bool overlay_holds = false;

  // rumble_requested may be set from any thread; rumble_sent is used only by update to tell
  // whether the controller already has that state.
  std::array<std::atomic<bool>, 2> rumble_requested{};
  std::array<bool, 2> rumble_sent{};

  // While this query returns true, poll_devices leaves both pads at zero and drops pending taps.
  std::atomic<bool (*)()> menu_open{nullptr};

  // Buttons last returned for port 1 (before press overrides) and port 2, shown by describe_state.
  std::atomic<std::int32_t> last{0};
  std::atomic<std::int32_t> last2{0};
  std::atomic<std::uint64_t> port1_reads{0};
  // Port-1 reads where B or C-right was removed because both were down.
  std::atomic<std::uint64_t> b_dropped{0};
  std::atomic<std::uint64_t> cr_dropped{0};
};

DevicesState s_state;

// Falls back to "Controller" for a null controller or an empty name.
std::string controller_name(Controller* controller)
{
  const char* name = controller ? SDL_GameControllerName(controller) : nullptr;
  return name && *name ? name : "Controller";
}

void print_line(const std::string& text)
{
  print_flush("[vesk] input: %s\n", text.c_str());
}

// Devices mutex held.
Controller* controller_of(std::int32_t id)
{
  // Linear search of the list that assign_ports rebuilds on each poll, so an ID that is no longer
  // open gives null.
  for (const OpenController& c : s_state.open)
  {
    if (c.id == id)
      return c.controller;
  }
  return nullptr;
}

// Devices mutex held.
std::string name_of(std::int32_t id)
{
  Controller* controller = controller_of(id);
  return controller ? controller_name(controller) : "(controller)";
}

// Needs the devices mutex as well, through controller_of.
bool is_open(std::int32_t id)
{
  return controller_of(id) != nullptr;
}

float clamp_unit(float value)
{
  return std::clamp(value, -1.0f, 1.0f);
}

// Runs under the devices mutex inside assign_ports. kind 1 swaps the ports whatever they hold.
// Otherwise the ID is moved to request.port: an unassigned controller takes the port and displaces
// whoever had it, e.g. {7, -1} with ID 4 to port 0 gives {4, -1}; a controller already on the
// other port swaps, e.g. {7, 9} with ID 9 to port 0 gives {9, 7}.
void apply_request(const PortRequest& request)
{
  auto& ports = s_state.port_ids;
  if (request.kind == 1)
  {
    std::swap(ports[0], ports[1]);
    print_line("players swapped (settings menu): port 1 = " +
               (ports[0] >= 0 ? name_of(ports[0]) : std::string("keyboard only")) +
               ", port 2 = " + (ports[1] >= 0 ? name_of(ports[1]) : std::string("none")));
    return;
  }
  // Requests for closed controllers or ports other than 0 and 1 are dropped.
  if (request.id < 0 || !is_open(request.id) || request.port < 0 || request.port > 1)
    return;
  const int target = request.port;
  const int current = ports[0] == request.id ? 0 : ports[1] == request.id ? 1 : -1;
  if (current == target)
    return;
  if (current < 0)
    ports[static_cast<std::size_t>(target)] = request.id;
  else
    std::swap(ports[0], ports[1]);
  print_line(name_of(request.id) + (target == 0 ? " is player 1 (settings menu)" : " is player 2 (settings menu)"));
}

} // namespace

void init()
{
  // Positional button layout instead of labels, and controller events while the window is in the
  // background.
  SDL_SetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0");
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  if (SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_HAPTIC | SDL_INIT_GAMECONTROLLER) != 0)
  {
    // A failed init only disables pads; the keyboard still drives port 1.
    print_error_flush("[vesk] input: SDL game controller init failed: %s (keyboard only)\n", SDL_GetError());
  }
  int count = 0;
  // Opens every game controller present at start; the count is used only for the verbose message.
  for (int i = 0; i < SDL_NumJoysticks(); ++i)
  {
    if (SDL_IsGameController(i) && SDL_GameControllerOpen(i))
      ++count;
  }
  if (g_host_options.verbose)
  {
    print_flush("[vesk] input: %d controller(s); keyboard %s; bindings: %s\n", count,
                g_host_options.no_keyboard ? "off (--no-keyboard)" : "on",
                platform::path_to_utf8(controls_path()).c_str());
  }
}

void on_overlay_event(const SDL_Event& event)
{
  // Only a key event's bytes hold a scancode: another event's may not be a valid one.
  if (event.type != SDL_KEYDOWN && event.type != SDL_KEYUP)
    return;
  const int scancode = event.key.keysym.scancode;
  if (scancode < 0 || scancode >= key_flags)
    return;
  // A key the overlay took stays hidden from the game until its key-up arrives here, even if the
  // overlay closes first.
  s_state.overlay_keys[static_cast<std::size_t>(scancode)] = event.type == SDL_KEYDOWN;
  s_state.overlay_holds =
      std::find(s_state.overlay_keys.begin(), s_state.overlay_keys.end(), true) != s_state.overlay_keys.end();
}

void on_device_event(const SDL_Event& event)
{
  // Key-ups also pass through on_overlay_event so that an overlay-taken key is released here.
  if (event.type == SDL_KEYUP)
    on_overlay_event(event);
  // Auto-repeat is ignored, so a held key latches once; scancode 0 is skipped.
  if (event.type == SDL_KEYDOWN && event.key.repeat == 0)
  {
    const int scancode = event.key.keysym.scancode;
    if (!g_host_options.no_keyboard && scancode >= 1 && scancode < key_flags)
    {
      s_state.key_latch[static_cast<std::size_t>(scancode)] = true;
      s_state.latched = true;
    }
  }
  else if (event.type == SDL_CONTROLLERDEVICEADDED)
  {
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(event.cdevice.which);
    // A controller already opened, for example by init, is not opened twice.
    if (SDL_GameControllerFromInstanceID(id))
      return;
    if (Controller* controller = SDL_GameControllerOpen(event.cdevice.which))
      print_line("controller connected: " + controller_name(controller));
  }
  else if (event.type == SDL_CONTROLLERDEVICEREMOVED)
  {
    // The closed controller drops out of the open list at the next assign_ports.
    if (Controller* controller = SDL_GameControllerFromInstanceID(event.cdevice.which))
    {
      print_line("controller disconnected: " + controller_name(controller));
      SDL_GameControllerClose(controller);
    }
  }
}

void schedule_press(double start, double duration, std::uint16_t buttons, float stick_x, float stick_y)
{
  // Only the main thread touches presses, so there is no lock; start and duration use the same
  // clock as update's t.
  s_state.presses.push_back(PressWindow{start, duration, buttons, stick_x, stick_y});
}

std::vector<PressWindow> scheduled_presses()
{
  return s_state.presses;
}

void clear_presses()
{
  s_state.presses.clear();
}

void update(double t)
{
  PressOverride active;
  for (const PressWindow& press : s_state.presses)
  {
    // Overlapping windows OR their buttons; for the stick, the last window in the list with a
    // nonzero value wins.
    if (t >= press.start && t < press.start + press.duration)
    {
      active.buttons |= press.buttons;
      if (press.stick_x != 0.0f)
        active.stick_x = press.stick_x;
      if (press.stick_y != 0.0f)
        active.stick_y = press.stick_y;
    }
  }
  {
    std::lock_guard lock(s_state.override_mutex);
    s_state.press_override = active;
  }
  poll_devices();
  Controller* ports[2] = {nullptr, nullptr};
  // Asks again for the port controllers, now after poll_devices has applied this frame's changes.
  assign_ports(&ports[0], &ports[1]);
  for (std::size_t port = 0; port < 2; ++port)
  {
    const bool wanted = s_state.rumble_requested[port].load();
    // With no controller on a port, rumble_sent keeps its old value, so the request is sent when a
    // controller arrives.
    if (!ports[port] || wanted == s_state.rumble_sent[port])
      continue;
    if (wanted)
      SDL_GameControllerRumble(ports[port], rumble_strength, rumble_strength, rumble_ms);
    else
      SDL_GameControllerRumble(ports[port], 0, 0, 0);
    s_state.rumble_sent[port] = wanted;
  }
}

void poll_devices()
{
  Controller* port1 = nullptr;
  Controller* port2 = nullptr;
  int count = 0;
  assign_ports(&port1, &port2, &count);
  publish_controller_list(port1, port2);

  bool (*query)() = s_state.menu_open.load();
  const bool menu = query && query();
  // Holds from the last poll end once the game has read port 1 since then; this runs before the
  // read so the released key shows up now.
  if (s_state.hold_active && s_state.port1_reads.load() != s_state.hold_mark)
  {
    s_state.key_hold.fill(false);
    s_state.hold_active = false;
  }
  if (menu)
  {
    s_state.key_latch.fill(false);
    s_state.key_hold.fill(false);
    s_state.latched = false;
    s_state.hold_active = false;
  }

  // Port 2 counts as connected when it has a controller or at least two controllers are open,
  // recomputed on every poll.
  std::array<PadState, 2> pads{PadState{true}, PadState{port2 != nullptr || count >= 2}};
  if (!menu)
  {
    // Only port 1 gets the keyboard, and only without --no-keyboard.
    read_device(port1, !g_host_options.no_keyboard, pads[0].buttons, pads[0].stick_x, pads[0].stick_y);
    if (pads[1].connected)
      read_device(port2, false, pads[1].buttons, pads[1].stick_x, pads[1].stick_y);
  }

  std::lock_guard lock(s_state.pad_mutex);
  s_state.pads = pads;
  // Taps read this poll through key_latch move to key_hold. Example: a tap with port1_reads at 5
  // gives hold_mark 5; if the game reads port 1 (6) before the next poll, the hold is cleared,
  // otherwise the key stays down one more poll.
  if (s_state.latched)
  {
    for (std::size_t i = 0; i < key_flags; ++i)
      s_state.key_hold[i] = s_state.key_hold[i] || s_state.key_latch[i];
    s_state.key_latch.fill(false);
    s_state.latched = false;
    s_state.hold_active = true;
    s_state.hold_mark = s_state.port1_reads.load();
  }
}

void assign_ports(Controller** port1, Controller** port2, int* controller_count)
{
  // Lists only controllers SDL already has open, skipping non-virtual ones under --no-pads.
  std::lock_guard lock(s_state.devices_mutex);
  s_state.open.clear();
  for (int i = 0; i < SDL_NumJoysticks(); ++i)
  {
    if (!SDL_IsGameController(i) || (g_host_options.no_pads && !SDL_JoystickIsVirtual(i)))
      continue;
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
    if (Controller* controller = SDL_GameControllerFromInstanceID(id))
      s_state.open.push_back(OpenController{id, controller});
  }

  auto& ports = s_state.port_ids;
  if (s_state.open.empty())
  {
    ports = {-1, -1};
  }
  else if (ports[0] == -1)
  {
    if (!is_open(ports[1]))
      ports[1] = -1;
  }
  else
  {
    const bool first_gone = !is_open(ports[0]);
    if (first_gone)
      ports[0] = -1;
    if (!is_open(ports[1]))
      ports[1] = -1;
    // If player 1's controller is gone, player 2's controller moves up so port 1 keeps a pad.
    if (first_gone && ports[1] != -1)
    {
      ports[0] = ports[1];
      ports[1] = -1;
      print_line(name_of(ports[0]) + " is player 1 now (player 1's controller was disconnected)");
    }
  }

  for (const PortRequest& request : s_state.requests)
    apply_request(request);
  s_state.requests.clear();

  // An unassigned controller with a button or trigger down takes the first free port, e.g. ports
  // {-1, 3} with controller 5 pressing give {5, 3}.
  for (const OpenController& c : s_state.open)
  {
    if (c.id == ports[0] || c.id == ports[1] || !controller_any_pressed(c.controller))
      continue;
    const int port = ports[0] == -1 ? 0 : ports[1] == -1 ? 1 : -1;
    if (port < 0)
      continue;
    ports[static_cast<std::size_t>(port)] = c.id;
    print_line(controller_name(c.controller) + " takes port " + std::to_string(port + 1));
  }

  *port1 = ports[0] >= 0 ? controller_of(ports[0]) : nullptr;
  *port2 = ports[1] >= 0 ? controller_of(ports[1]) : nullptr;
  // Capped at 2 because only two ports exist.
  if (controller_count)
    *controller_count = static_cast<int>(std::min<std::size_t>(s_state.open.size(), 2));
}

std::vector<OpenController> open_controllers()
{
  std::lock_guard lock(s_state.devices_mutex);
  return s_state.open;
}

void queue_port_request(const PortRequest& request)
{
  std::lock_guard lock(s_state.devices_mutex);
  s_state.requests.push_back(request);
}

void read_device(Controller* controller, bool keyboard, std::uint16_t& buttons, float& stick_x, float& stick_y)
{
  const Uint8* keys = nullptr;
  int key_count = 0;
  std::array<Uint8, key_flags> merged{};
  if (keyboard)
  {
    keys = SDL_GetKeyboardState(&key_count);
    // The merged array is built only when a latch, hold or overlay key needs it; otherwise SDL's
    // array is used as is. Overlay-taken keys read up, while latched and held keys read down.
    if (s_state.latched || s_state.hold_active || s_state.overlay_holds)
    {
      key_count = std::min(key_count, key_flags);
      for (std::size_t i = 0; i < key_flags; ++i)
      {
        const bool held = static_cast<int>(i) < key_count && keys[i] && !s_state.overlay_keys[i];
        merged[i] = held || s_state.key_latch[i] || s_state.key_hold[i] ? 1 : 0;
      }
      keys = merged.data();
    }
  }

  buttons = 0;
  std::array<float, input_total> key_sum{};
  std::array<float, input_total> pad_sum{};
  // A button bit is set when any binding is pressed, with an axis needing at least 0.5. Analog
  // values are summed separately for keys and pad per input.
  for (int input = 0; input < input_total; ++input)
  {
    for (const Binding& b : bindings_of(input))
    {
      const float v = binding_value(controller, keys, key_count, b);
      (b.kind == binding_key ? key_sum : pad_sum)[static_cast<std::size_t>(input)] += v;
      const bool pressed = b.kind == binding_axis ? v >= 0.5f : v > 0.0f;
      if (pressed)
        buttons |= input_mask(input);
    }
  }
  // Each direction is capped at 1 before subtracting. Only the pad part gets the dead zone. Keys
  // right+up give 0.7071 on each axis. Pad x 0.5 plus key x 1 clamps to 1.
  const auto capped = [](const std::array<float, input_total>& sums, int input)
  { return std::min(sums[static_cast<std::size_t>(input)], 1.0f); };
  const float x_pad = apply_dead_zone(capped(pad_sum, input_stick_right) - capped(pad_sum, input_stick_left));
  const float y_pad = apply_dead_zone(capped(pad_sum, input_stick_up) - capped(pad_sum, input_stick_down));
  float x_key = capped(key_sum, input_stick_right) - capped(key_sum, input_stick_left);
  float y_key = capped(key_sum, input_stick_up) - capped(key_sum, input_stick_down);
  if (x_key != 0.0f && y_key != 0.0f)
  {
    x_key *= diagonal;
    y_key *= diagonal;
  }
  stick_x = clamp_unit(x_pad + x_key);
  stick_y = clamp_unit(y_pad + y_key);
}

float binding_value(Controller* controller, const std::uint8_t* keys, int key_count, const Binding& binding)
{
  // Axis codes are ±(axis + 1), and the sign picks the direction: code -2 reads axis 1 negated.
  // Dividing by 32768 maps -32768 to 1.0 after negation, and the clamp drops the opposite
  // direction.
  if (binding.kind == binding_axis && controller && binding.code != 0 && binding.code >= -6 && binding.code <= 6)
  {
    const int axis = (binding.code < 0 ? -binding.code : binding.code) - 1;
    float v =
        static_cast<float>(SDL_GameControllerGetAxis(controller, static_cast<SDL_GameControllerAxis>(axis))) / 32768.0f;
    if (binding.code < 0)
      v = -v;
    return std::clamp(v, 0.0f, 1.0f);
  }
  if (binding.kind == binding_button && controller && binding.code >= 0 && binding.code < SDL_CONTROLLER_BUTTON_MAX)
    return SDL_GameControllerGetButton(controller, static_cast<SDL_GameControllerButton>(binding.code)) ? 1.0f : 0.0f;
  if (binding.kind == binding_key && keys && binding.code >= 0 && binding.code < key_count)
    return keys[binding.code] ? 1.0f : 0.0f;
  return 0.0f;
}

float apply_dead_zone(float value)
{
  if (std::fabs(value) < dead_zone)
    return 0.0f;
  // Rescales past the dead zone: 0.575 gives (0.575 - 0.15) / 0.85 = 0.5, and 1 stays 1.
  return value > 0.0f ? (value - dead_zone) / (1.0f - dead_zone) : (value + dead_zone) / (1.0f - dead_zone);
}

bool controller_any_pressed(Controller* controller)
{
  // Used only to let an unassigned controller claim a port.
  for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b)
  {
    if (SDL_GameControllerGetButton(controller, static_cast<SDL_GameControllerButton>(b)))
      return true;
  }
  return SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_TRIGGERLEFT) > trigger_pressed ||
         SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_TRIGGERRIGHT) > trigger_pressed;
}

void set_menu_open_query(bool (*query)())
{
  s_state.menu_open.store(query);
}

namespace
{

// A read of port 2 that answers with port 1's pad is not the game reading port 1: it leaves a key tap held.
bool read_channel(int channel, bool counts_as_port1_read, std::uint16_t* buttons, float* stick_x, float* stick_y)
{
  *buttons = 0;
  *stick_x = 0.0f;
  *stick_y = 0.0f;
  if (channel < 0 || channel > 1)
    return false;
  // Outside a run with no second controller, port 2 mirrors port 1's pad.
  if (channel == 1 && !is_run_active() && !controller_present(1))
  {
    read_channel(0, false, buttons, stick_x, stick_y);
    s_state.last2.store(*buttons);
    return true;
  }
  {
    std::lock_guard lock(s_state.pad_mutex);
    const PadState& pad = s_state.pads[static_cast<std::size_t>(channel)];
    // A disconnected port reads zero and reports false.
    if (!pad.connected)
    {
      s_state.last2.store(0);
      return false;
    }
    *buttons = pad.buttons;
    *stick_x = pad.stick_x;
    *stick_y = pad.stick_y;
    // Counted under pad_mutex so poll_devices sees it when deciding whether to release taps.
    if (channel == 0 && counts_as_port1_read)
      s_state.port1_reads.fetch_add(1);
  }
  if (b_cright_overlap() && (*buttons & button_b) && (*buttons & button_c_right))
  {
    // In 3D during a run B is removed; otherwise C-right is. Only port 1 is counted.
    if (widescreen::cull_view_recent() && is_run_active())
    {
      *buttons &= static_cast<std::uint16_t>(~button_b);
      if (channel == 0)
        s_state.b_dropped.fetch_add(1);
    }
    else
    {
      *buttons &= static_cast<std::uint16_t>(~button_c_right);
      if (channel == 0)
        s_state.cr_dropped.fetch_add(1);
    }
  }
  // Port 2 gets no press overrides.
  if (channel == 1)
  {
    s_state.last2.store(*buttons);
    return true;
  }
  // Stored before the overrides are added, so last shows only device input.
  s_state.last.store(*buttons);
  std::lock_guard lock(s_state.override_mutex);
  *buttons |= s_state.press_override.buttons;
  if (s_state.press_override.stick_x != 0.0f)
    *stick_x = s_state.press_override.stick_x;
  if (s_state.press_override.stick_y != 0.0f)
    *stick_y = s_state.press_override.stick_y;
  return true;
}

} // namespace

bool read_pad(int channel, std::uint16_t* buttons, float* stick_x, float* stick_y)
{
  // Game reads of port 1 count toward releasing key taps.
  return read_channel(channel, true, buttons, stick_x, stick_y);
}

bool controller_present(int channel)
{
  // Port 1 always has a pad, even when only the keyboard drives it.
  if (channel == 0)
    return true;
  if (channel != 1)
    return false;
  std::lock_guard lock(s_state.pad_mutex);
  return s_state.pads[1].connected;
}

void request_rumble(int port, bool on)
{
  // Other ports are ignored; the change reaches the controller at the next update.
  if (port == 0 || port == 1)
    s_state.rumble_requested[static_cast<std::size_t>(port)].store(on);
}

std::string describe_state()
{
  // snprintf truncates anything past 199 characters.
  char text[200];
  std::snprintf(text, sizeof text, "in3d=%d in_control=%d b_dropped=%llu cr_dropped=%llu last=0x%04X last2=0x%04X",
                widescreen::cull_view_recent() ? 1 : 0, is_run_active() ? 1 : 0,
                static_cast<unsigned long long>(s_state.b_dropped.load()),
                static_cast<unsigned long long>(s_state.cr_dropped.load()), static_cast<unsigned>(s_state.last.load()),
                static_cast<unsigned>(s_state.last2.load()));
  return text;
}

void set_second_port_connected(bool connected)
{
  std::lock_guard lock(s_state.pad_mutex);
  // The next poll_devices recomputes this flag.
  s_state.pads[1].connected = connected;
}

void reset_devices()
{
  {
    std::lock_guard lock(s_state.devices_mutex);
    for (const OpenController& c : s_state.open)
    {
      // Closes a controller only if its ID still maps to the same handle, so a handle SDL already
      // closed is not closed again.
      if (SDL_GameControllerFromInstanceID(c.id) == c.controller)
        SDL_GameControllerClose(c.controller);
    }
    s_state.open.clear();
    s_state.port_ids = {-1, -1};
    s_state.requests.clear();
  }
  {
    std::lock_guard lock(s_state.pad_mutex);
    s_state.pads = {PadState{true}, PadState{}};
  }
  {
    std::lock_guard lock(s_state.override_mutex);
    s_state.press_override = {};
  }
  s_state.presses.clear();
  s_state.key_latch.fill(false);
  s_state.key_hold.fill(false);
  s_state.latched = false;
  s_state.hold_active = false;
  s_state.hold_mark = 0;
  s_state.overlay_keys.fill(false);
  s_state.overlay_holds = false;
  for (std::size_t port = 0; port < 2; ++port)
  {
    s_state.rumble_requested[port].store(false);
    s_state.rumble_sent[port] = false;
  }
  s_state.menu_open.store(nullptr);
  s_state.last.store(0);
  s_state.last2.store(0);
  s_state.port1_reads.store(0);
  s_state.b_dropped.store(0);
  s_state.cr_dropped.store(0);
  // After this, input is back in its start-up state: no ports, port 1 connected alone, no presses,
  // taps, rumble or counters.
  clear_controller_list();
}

void reset_input()
{
  // Also returns bindings, audio, the pak slots and the music guard to their start-up state.
  reset_devices();
  reset_bindings_store();
  audio::reset();
  audio::set_audio_entry(nullptr);
  pak::reset();
  music::reset();
}

} // namespace vesk::input
