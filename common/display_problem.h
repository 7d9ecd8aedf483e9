// Why the X display that DISPLAY names cannot be used, for the line that says there is no display.
#pragma once

#include <string>

namespace vesk::platform
{

// The display's name and the reason, as in "the display \":5\" that DISPLAY names does not answer (Connection
// refused)", or its server's refusal of this user with the usual mend; empty when DISPLAY is unset or empty, and on
// Windows.
std::string display_problem();

} // namespace vesk::platform
