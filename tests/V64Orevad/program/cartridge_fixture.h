// The test cartridge taken through the first-run builder's road with the real recompiler programs: the work
// folder of step 1, V64Orevad and RIRErezad, the generated C compiled by the shipped toolchain (clang -O1,
// parallel jobs) and linked with the sdk's glue into a game library that the tests load.
#pragma once

#include "vesk/game_glue.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vesk::programs_test
{

struct ToolRun
{
  int exit_code = -1;
  std::string output; // standard output and standard error
};

ToolRun run_command(const std::vector<std::string>& command);

struct CartridgeInputs
{
  bool available = false; // false: the test cartridge is not built (the tests skip)
  std::string error;      // preparation failure
  std::filesystem::path work;
  std::vector<uint8_t> rom;  // big-endian image
  std::vector<uint8_t> blob; // code blob with the relocated overlays appended
};

// The builder's step 1 into a fresh work folder, once per process.
const CartridgeInputs& cartridge_inputs();

// Address of a function of the work folder's symbol file (overlay functions at their fixed address); 0 when the
// name is not there.
uint32_t symbol_address(const std::string& name);

struct GameLibrary
{
  void* handle = nullptr;
  const vesk_glue::Descriptor* descriptor = nullptr;
  std::string error;
};

// Compiles TranslatedFuncs-style output in `funcs` with n_aspMain.cpp of the work folder and the sdk glue into
// `library` and loads it with the given host table (106 entries).
GameLibrary build_game_library(const std::filesystem::path& funcs, const std::filesystem::path& library,
                               const vesk_glue::HostFunction* table);

std::filesystem::path tools_folder();
std::filesystem::path resources_folder();

// RDRAM as the runtime reserves it: 512 MiB readable and writable, the game's KSEG0 address A at base + A -
// 0x80000000, words in host order.
struct Rdram
{
  Rdram();
  ~Rdram();
  Rdram(const Rdram&) = delete;
  Rdram& operator=(const Rdram&) = delete;

  uint8_t* base = nullptr;
  static constexpr size_t kSize = 0x20000000;

  uint32_t word(uint32_t address) const;
  void set_word(uint32_t address, uint32_t value);
  uint8_t byte(uint32_t address) const { return base[(address - 0x80000000u) ^ 3]; }
  void set_byte(uint32_t address, uint8_t value) { base[(address - 0x80000000u) ^ 3] = value; }
  // Big-endian bytes copied in at a game address.
  void write_bytes(uint32_t address, const uint8_t* bytes, size_t size);
};

} // namespace vesk::programs_test
