#include "host/core/host_state.h"

namespace vesk
{

HostOptions g_host_options;
HostState g_host_state;

void HostState::reset()
{
  rdram.store(nullptr);
  seconds_limit = 0.0;
  chosen_version = nullptr;
  entry_state.store(0);
  window = nullptr;
  window_created_ns = 0;
  native_window = {};
  quit_requested = false;
  game_started = false;
  exiting = false;
}

} // namespace vesk
