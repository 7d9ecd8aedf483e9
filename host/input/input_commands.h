// The input commands of the command channel: virtual controllers ("vpad", "vpad2"), key taps
// ("key") and replacing one input's bindings ("bind"). Main thread; each returns one reply line.
#pragma once

#include <string>
#include <string_view>

namespace vesk::input
{

// slot 0 answers as "vpad", slot 1 as "vpad2".
std::string ctl_vpad(std::string_view text, int slot);
std::string ctl_key(std::string_view text);
std::string ctl_bind(std::string_view text);
// Detaches the virtual controllers (tests).
void detach_virtual_controllers();

} // namespace vesk::input
