/*
 * Defines the host's global option record and run state, and resets them, along with the counters,
 * versions, general settings and startup stages, to their start values for tests.
 */
#include "host/core/host_state.h"

#include "host/core/general_settings.h"
#include "host/core/run_stats.h"
#include "host/core/startup_stages.h"
#include "host/core/version.h"

namespace vesk
{

HostOptions g_host_options;
HostState g_host_state;

void reset_host_core()
{
  g_host_options = HostOptions{};
  g_host_state.reset();
  g_run_counters.reset();
  reset_versions();
  general_settings::reset();
  stages::reset();
}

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
