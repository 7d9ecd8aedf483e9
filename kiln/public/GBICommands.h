// The command names and word fields of the display lists, as the host's passes read them (Kiln's tables use the
// same header).
#pragma once

#include "kiln/base/GBICommands.h"
