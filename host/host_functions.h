// The program's host function table: every function a game library may call, in the fixed order of
// host_functions.inc, taken by ordinary references so that a missing one fails the link.
#pragma once

#include "host/firstrun/game_library.h"

namespace vesk
{

const HostFunctionTable& host_function_table();

} // namespace vesk
