// Shared by the mod load path's files.
#pragma once

#include "libxrt/src/mods/code_handle.h"

#include <cstdint>
#include <string>

namespace xrt::mods
{

// The runtime entry points handed to every code handle, with the code's first global event.
CodeHandleInputs runtime_code_inputs(std::uint32_t base_event);
// "section: 0x<rom> func: 0x<address>"
std::string function_detail(std::uint32_t section_rom, std::uint32_t address);
// The game function a mod's reference symbol names; null when the game has none there, with detail naming the place.
xrt_func* reference_symbol_function(std::uint16_t section, std::uint32_t offset, std::string& detail);

} // namespace xrt::mods
