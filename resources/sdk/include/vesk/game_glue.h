// The game library's side of the host interface: the records exchanged through vesk_game_init.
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

#include "xrt/recomp.h"

#include <stdint.h>

namespace vesk_glue
{

constexpr uint32_t kAbiVersion = 7;

using HostFunction = void (*)();

struct HostInfo
{
  uint32_t abi_version;
  uint32_t function_count;
  const HostFunction* functions;
};
static_assert(sizeof(HostInfo) == 16);

struct FunctionEntry
{
  xrt_func* func;
  uint32_t offset;
};
static_assert(sizeof(FunctionEntry) == 16);

struct Section
{
  uint32_t rom_addr;
  uint32_t ram_addr;
  uint32_t size;
  const FunctionEntry* funcs;
  uint64_t num_funcs;
  const void* relocs;
  uint64_t num_relocs;
  uint64_t index;
};
static_assert(sizeof(Section) == 56);

struct OverlayEntry
{
  const char* name;
  uint32_t code_rom;
  uint32_t size;
  uint32_t blob_rom;
  uint32_t vram;
};
static_assert(sizeof(OverlayEntry) == 24);

using AudioEntry = int (*)(uint8_t* rdram, uint32_t ucode_address, uint8_t* dmem);

struct Descriptor
{
  uint32_t abi_version;
  uint32_t size;
  const char* code_class;
  const Section* sections;
  uint64_t section_count;
  const uint32_t* section_index_table;
  uint64_t section_index_count;
  xrt_func* entry;
  AudioEntry audio_entry;
  int32_t** section_addresses_slot;
  const OverlayEntry* overlays;
  uint64_t overlay_count;
};
static_assert(sizeof(Descriptor) == 88);

// The host function table's positions, in the order the host fills it.
enum HostIndex : uint32_t
{
#define VESK_HOST_FN(name) kHost_##name,
#define VESK_HOST_SERVICE(name) kHost_##name,
#include "vesk/host_functions.inc"
#undef VESK_HOST_SERVICE
#undef VESK_HOST_FN
  kHostFunctionCount
};
static_assert(kHostFunctionCount == 106);

} // namespace vesk_glue

// The translated audio microcode's entry and the RSP data memory it works on (game_rsp.cpp).
extern "C" int vesk_game_audio_entry(uint8_t* rdram, uint32_t ucode_address, uint8_t* dmem);
