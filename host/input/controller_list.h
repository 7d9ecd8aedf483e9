// The connected controllers as the user sees them (name, port, what they hold) and the port requests
// of the settings menu and the "ports" command.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct _SDL_GameController;

namespace vesk::input
{

struct ControllerInfo
{
  std::int32_t id = -1;
  std::string name;
  std::int32_t port = 0; // 0: no port
  std::string held;
};

// Rebuilds the published list from the open controllers (main thread, after assign_ports).
void publish_controller_list(_SDL_GameController* port1, _SDL_GameController* port2);
std::vector<ControllerInfo> list_controllers();
void clear_controller_list();
void request_port_assign(std::int32_t id, std::int32_t port);
void request_port_swap();
// The "ports" command: queues the request, applies it at once and replies with the assignment.
std::string ctl_ports(std::string_view text);

} // namespace vesk::input
