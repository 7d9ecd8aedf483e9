// The game library interface: host function table, the records exchanged with vesk_game_init,
// loading and checking a library, and its manifest with the use-or-rebuild decision.
#pragma once

#include "xrt/recomp.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vesk
{

constexpr uint32_t kHostFunctionCount = 106;

using HostFunction = void (*)();

struct HostInfo
{
  uint32_t abi_version;
  uint32_t function_count;
  const HostFunction* functions;
};
static_assert(sizeof(HostInfo) == 16);

struct OverlayTableEntry
{
  const char* name;
  uint32_t code_rom;
  uint32_t size;
  uint32_t blob_rom;
  uint32_t vram;
};
static_assert(sizeof(OverlayTableEntry) == 24);

struct GameLibraryDescriptor
{
  uint32_t abi_version;
  uint32_t size;
  const char* code_class;
  const void* sections;
  uint64_t section_count;
  const uint32_t* section_index_table;
  uint64_t section_index_count;
  xrt_func* entry;
  int (*audio_entry)(uint8_t* rdram, uint32_t ucode_address, uint8_t* dmem);
  void* section_addresses_slot;
  const OverlayTableEntry* overlays;
  uint64_t overlay_count;
};
static_assert(sizeof(GameLibraryDescriptor) == 88);

struct HostFunctionTable
{
  HostFunction functions[kHostFunctionCount];
  uint32_t count;
};

// The table and its names, in the fixed order.
const HostFunctionTable& host_function_table();
const char* const* host_function_names();
// Names whose function this build does not provide; their entries stop the process with a message.
std::vector<std::string> missing_host_functions();

namespace game_library
{

// What the loader keeps for the process after a successful load.
struct LoadedLibrary
{
  const GameLibraryDescriptor* descriptor = nullptr;
  std::vector<OverlayTableEntry> overlays;
  void* handle = nullptr;
};

const LoadedLibrary& loaded();

std::string file_name(std::string_view code_class);
bool load(const std::filesystem::path& path, std::string_view expected_class, std::string& error);

std::string manifest_inputs(std::string_view code_class, uint64_t rom_hash);
std::string check_manifest(const std::filesystem::path& library, const std::string& expected_inputs);
std::filesystem::path manifest_path(const std::filesystem::path& library);

} // namespace game_library

namespace firstrun
{
uint64_t hash_resources();
}

} // namespace vesk
