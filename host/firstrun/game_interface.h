// The game-library interface, declared once: the ABI number, the host information and host function
// table handed to vesk_game_init, the library descriptor it returns, and the section and overlay
// records the descriptor points to. The build copies this header into the resources' sdk (sdk/include/vesk/) and the
// host function list (xrt/host_functions.inc, beside the translated-code contract) into sdk/include/xrt/, where the
// game library's glue includes them; the host includes them from here. Self-contained: it needs only the contract
// (xrt/recomp.h and xrt/host_functions.inc).
#pragma once

#include "xrt/recomp.h"

#include <stdint.h>

namespace vesk
{

// Raised whenever a record below or the host function table changes.
constexpr uint32_t kGameLibraryAbi = 7;

using HostFunction = void (*)();

// What the host hands to vesk_game_init.
struct HostInfo
{
  uint32_t abi_version;
  uint32_t function_count;
  const HostFunction* functions;
};
static_assert(sizeof(HostInfo) == 16);

// One translated function of a code section, at its byte offset in the section.
struct GameFunctionEntry
{
  xrt_func* func;
  uint32_t offset;
};
static_assert(sizeof(GameFunctionEntry) == 16);

// One code section of the translated code (the runtime's section record has this layout).
struct GameSection
{
  uint32_t rom_addr;
  uint32_t ram_addr;
  uint32_t size;
  const GameFunctionEntry* funcs;
  uint64_t num_funcs;
  const void* relocs;
  uint64_t num_relocs;
  uint64_t index;
};
static_assert(sizeof(GameSection) == 56);

// One front-end overlay of the overlay table.
struct OverlayTableEntry
{
  const char* name;
  uint32_t code_rom;
  uint32_t size;
  uint32_t blob_rom;
  uint32_t vram;
};
static_assert(sizeof(OverlayTableEntry) == 24);

// The translated audio microcode's entry.
using GameAudioEntry = int (*)(uint8_t* rdram, uint32_t ucode_address, uint8_t* dmem);

// What vesk_game_init returns.
struct GameLibraryDescriptor
{
  uint32_t abi_version;
  uint32_t size;
  const char* code_class;
  const GameSection* sections;
  uint64_t section_count;
  const uint32_t* section_index_table;
  uint64_t section_index_count;
  xrt_func* entry;
  GameAudioEntry audio_entry;
  int32_t** section_addresses_slot;
  const OverlayTableEntry* overlays;
  uint64_t overlay_count;
};
static_assert(sizeof(GameLibraryDescriptor) == 88);

// The host function table's positions, in its fixed order (host_functions.inc).
enum HostIndex : uint32_t
{
#define VESK_HOST_FN(name) kHost_##name,
#define VESK_HOST_SERVICE(name) kHost_##name,
#include "xrt/host_functions.inc"
#undef VESK_HOST_SERVICE
#undef VESK_HOST_FN
  kHostFunctionCount
};
static_assert(kHostFunctionCount == 106);

// The library's one exported function.
using GameInitFunction = const GameLibraryDescriptor* (*)(const HostInfo* info);

} // namespace vesk
