// Loading and checking a game library (the records of game_interface.h), the host function table it
// receives, and its manifest with the use-or-rebuild decision.
#pragma once

#include "host/firstrun/game_interface.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vesk
{

struct HostFunctionTable
{
  HostFunction functions[kHostFunctionCount];
  uint32_t count;
};

// The names of the host function table's entries, in its fixed order.
const char* const* host_function_names();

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

// The table handed to every library that load() opens: the program's own (start-up passes it in);
// until one is set, a table whose every entry stops the process naming the function the game called.
void set_host_functions(const HostFunctionTable& table);
const HostFunctionTable& host_functions();
// The table of named traps that stands in while no program table is set.
const HostFunctionTable& trap_functions();

// The folder the game libraries are built in and loaded from, in a settings folder.
std::filesystem::path folder(const std::filesystem::path& settings_folder);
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
