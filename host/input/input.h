// Keyboard and game controllers as the game's two N64 pads: device events, port assignment, the
// per-iteration poll, the --press schedule, rumble, and the pad reads of the game threads.
#pragma once

#include "host/input/bindings.h"

#include <cstdint>
#include <string>
#include <vector>

struct _SDL_GameController;
union SDL_Event;

namespace vesk::input
{

using Controller = _SDL_GameController;

struct PadState
{
  bool connected = false;
  std::uint16_t buttons = 0;
  float stick_x = 0.0f; // -1..1, positive to the right
  float stick_y = 0.0f; // -1..1, positive upwards
};

struct PressWindow
{
  double start = 0.0;
  double duration = 0.0;
  std::uint16_t buttons = 0;
  float stick_x = 0.0f;
  float stick_y = 0.0f;
};

struct OpenController
{
  std::int32_t id = -1; // SDL joystick instance id
  Controller* controller = nullptr;
};

// A queued change of the port assignment: kind 0 puts controller id on port index `port`, kind 1
// swaps the two ports.
struct PortRequest
{
  std::int32_t kind = 0;
  std::int32_t id = -1;
  std::int32_t port = 0;
};

// Main thread.
void init();
// An event the game sees (no overlay took it).
void on_device_event(const SDL_Event& event);
// An event an overlay took: a key pressed into an overlay stays away from the game until it is released.
void on_overlay_event(const SDL_Event& event);
void schedule_press(double start, double duration, std::uint16_t buttons, float stick_x, float stick_y);
std::vector<PressWindow> scheduled_presses();
void clear_presses();
void update(double t);
void poll_devices();
// Keeps the open controllers and the port ids current and applies the queued port requests.
void assign_ports(Controller** port1, Controller** port2, int* controller_count = nullptr);
void read_device(Controller* controller, bool keyboard, std::uint16_t& buttons, float& stick_x, float& stick_y);
float binding_value(Controller* controller, const std::uint8_t* keys, int key_count, const Binding& binding);
float apply_dead_zone(float value);
bool controller_any_pressed(Controller* controller);
std::vector<OpenController> open_controllers();
// Appends a port request under the devices mutex; the next assign_ports applies it.
void queue_port_request(const PortRequest& request);

// The settings menu tells the poll whether it is open; until one is installed the menu is closed.
void set_menu_open_query(bool (*query)());

// Game threads.
bool read_pad(int channel, std::uint16_t* buttons, float* stick_x, float* stick_y);
bool controller_present(int channel);
// The game's rumble request for a port (0 or 1), sent to the port's controller by the next update.
void request_rumble(int port, bool on);

// The "inputstate" text.
std::string describe_state();

// Marks port 2 connected or not until the next poll (tests of the pak and the pad reads).
void set_second_port_connected(bool connected);
// Closes the controllers and returns the pads, ports, schedule and counters to their start (tests).
void reset_devices();

// Every module of controllers and audio back to its process-start state, for tests: the devices and
// pads, the bindings store, the audio output and task entry, the Controller Pak images and the music guard.
void reset_input();

} // namespace vesk::input
