// The game library's side of the host interface: the records exchanged through vesk_game_init, under
// the names the glue uses. They are declared once, in vesk/game_interface.h (copied from the host).
//
// What the recompilers leave for the glue to compile:
//   TranslatedFuncs/funcs.h           declarations of every translated function (includes "xrt/recomp.h")
//   TranslatedFuncs/vesk_sections.inc defines vesk_sections[] (vesk_glue::Section), vesk_section_index_table[]
//                                     (uint32_t, one row of vesk_sections per overlay index) and the macro
//                                     VESK_BOOT_ENTRY naming the translated boot entry
//   n_aspMain.cpp                     defines extern "C" int aspMain(uint8_t* rdram, uint32_t ucode_address),
//                                     which reads and writes the RSP data memory through `dmem`
// The build puts vesk_overlay_table.inc (initialisers of vesk_glue::OverlayEntry) in the work folder.
#pragma once

#include "vesk/game_interface.h"

#include <stdint.h>

namespace vesk_glue
{

constexpr uint32_t kAbiVersion = vesk::kGameLibraryAbi;

using HostFunction = vesk::HostFunction;
using HostInfo = vesk::HostInfo;
using FunctionEntry = vesk::GameFunctionEntry;
using Section = vesk::GameSection;
using OverlayEntry = vesk::OverlayTableEntry;
using AudioEntry = vesk::GameAudioEntry;
using Descriptor = vesk::GameLibraryDescriptor;
using HostIndex = vesk::HostIndex;
#define VESK_HOST_FN(name) using vesk::kHost_##name;
#define VESK_HOST_SERVICE(name) using vesk::kHost_##name;
#include "xrt/host_functions.inc"
#undef VESK_HOST_SERVICE
#undef VESK_HOST_FN
using vesk::kHostFunctionCount;

} // namespace vesk_glue

// The translated audio microcode's entry and the RSP data memory it works on (game_rsp.cpp).
extern "C" int vesk_game_audio_entry(uint8_t* rdram, uint32_t ucode_address, uint8_t* dmem);
