// The virtual display that tests start for the programs they run: one 1280x720 screen that does not reset
// when its last client leaves (a reset drops the connection of the next client).
#pragma once

namespace vesk::test
{

inline constexpr const char* xvfb_run = "/usr/bin/xvfb-run";
inline constexpr const char* xvfb_server_args = "-screen 0 1280x720x24 -noreset";

} // namespace vesk::test
