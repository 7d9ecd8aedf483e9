/*
 * Builds the list of open controllers shown to the user and serves the "ports" command.
 * publish_controller_list, run after assign_ports, builds a new vector outside the lock and swaps
 * it in under the list mutex, and list_controllers returns a copy so callers hold no lock.
 * ctl_ports parses the command, queues a port request, applies it through assign_ports, publishes
 * the list again and formats the reply from it.
 */
#include "host/input/controller_list.h"

#include "host/input/binding_descriptions.h"
#include "host/input/input.h"

#include <SDL.h>
#include <algorithm>
#include <mutex>
#include <sstream>

namespace vesk::input
{
namespace
{

struct ListState
{
  std::mutex mutex;
  std::vector<ControllerInfo> list;
};

ListState s_list;

std::string blanks_to_underscores(std::string text)
{
  std::replace(text.begin(), text.end(), ' ', '_');
  return text;
}

} // namespace

void publish_controller_list(_SDL_GameController* port1, _SDL_GameController* port2)
{
  std::vector<ControllerInfo> list;
  for (const OpenController& c : open_controllers())
  {
    ControllerInfo info;
    info.id = c.id;
    const char* name = SDL_GameControllerName(c.controller);
    // A null or empty name becomes "Controller".
    info.name = name && *name ? name : "Controller";
    // Port 2 is checked first, so a controller passed as both ports shows as port 2.
    info.port = c.controller == port2 ? 2 : c.controller == port1 ? 1 : 0;
    info.held = describe_held(c.controller);
    list.push_back(std::move(info));
  }
  std::unique_lock lock(s_list.mutex);
  s_list.list.swap(list);
  lock.unlock();
}

std::vector<ControllerInfo> list_controllers()
{
  std::lock_guard lock(s_list.mutex);
  return s_list.list;
}

void clear_controller_list()
{
  std::lock_guard lock(s_list.mutex);
  s_list.list.clear();
}

void request_port_assign(std::int32_t id, std::int32_t port)
{
  queue_port_request(PortRequest{0, id, port});
}

void request_port_swap()
{
  queue_port_request(PortRequest{1, -1, 0});
}

std::string ctl_ports(std::string_view text)
{
  std::istringstream in{std::string(text)};
  std::string word;
  in >> word;
  // Indices refer to the list as it stood before the request and are turned into controller ids.
  const std::vector<ControllerInfo> before = list_controllers();
  if (word == "swap")
  {
    request_port_swap();
  }
  else if (word == "assign")
  {
    long long index = -1;
    long long port = 0;
    const bool index_read = static_cast<bool>(in >> index);
    if (!index_read || !(in >> port))
      port = 0;
    if (!index_read || index < 0 || index >= static_cast<long long>(before.size()) || (port != 1 && port != 2))
      return "err ports usage: ports assign INDEX 1|2 (INDEX in 0.." + std::to_string(before.size()) + ")";
    // The user's port 1 or 2 becomes 0 or 1 in the request.
    request_port_assign(before[static_cast<std::size_t>(index)].id, static_cast<std::int32_t>(port - 1));
  }
  else if (!word.empty())
  {
    return "err ports usage: ports | ports swap | ports assign INDEX 1|2";
  }

  _SDL_GameController* port1 = nullptr;
  _SDL_GameController* port2 = nullptr;
  assign_ports(&port1, &port2);
  publish_controller_list(port1, port2);
  const std::vector<ControllerInfo> list = list_controllers();

  std::string reply = "ok ports n=" + std::to_string(list.size());
  for (int port = 1; port <= 2; ++port)
  {
    std::string index = "-";
    for (std::size_t j = 0; j < list.size(); ++j)
    {
      if (list[j].port == port)
        index = std::to_string(j);
    }
    reply += " p" + std::to_string(port) + "=" + index;
  }
  for (std::size_t j = 0; j < list.size(); ++j)
  {
    const ControllerInfo& c = list[j];
    // Blanks become underscores so each pad entry stays one word, and "-" stands for nothing held;
    // e.g. "pad0=My_Pad#3:p1:-".
    reply += " pad" + std::to_string(j) + "=" + blanks_to_underscores(c.name) + "#" + std::to_string(c.id) + ":p" +
             std::to_string(c.port) + ":" + (c.held.empty() ? std::string("-") : blanks_to_underscores(c.held));
  }
  return reply;
}

} // namespace vesk::input
