// The recompiler program's inputs: the host recipe (vesk3.host.toml) and the symbol file it names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace V64Orevad::program
{

enum class HookKind : uint8_t
{
  Observe, // the hook runs, then the function
  Decline, // the hook reports whether it did the work; the function runs when it did not
  Replace, // only the hook runs
  Answer,  // a non-zero hook result makes the function return 1; else the function runs
  Count
};

struct HookBinding
{
  std::string function;
  std::string host;
  HookKind kind = HookKind::Observe;
  bool has_argument = false;
  int64_t argument = 0;
};

struct HostRecipe
{
  std::filesystem::path folder; // the recipe's folder; the paths below are relative to it
  std::filesystem::path code_blob;
  std::filesystem::path symbols;
  std::filesystem::path overlay_table;
  std::filesystem::path output_folder;
  uint32_t entry = 0;
  uint32_t game_entry = 0;
  std::vector<std::string> bind;
  std::vector<HookBinding> hooks;
};

struct SymbolReloc
{
  uint8_t type = 0; // ELF relocation type: 2 R_MIPS_32, 4 R_MIPS_26, 5 R_MIPS_HI16, 6 R_MIPS_LO16
  uint32_t vram = 0;
  uint32_t target_vram = 0;
};

struct SymbolFunction
{
  std::string name;
  uint32_t vram = 0;
  uint32_t size = 0;
};

struct SymbolSection
{
  std::string name;
  uint32_t rom = 0;
  uint32_t vram = 0;
  uint32_t size = 0;
  std::vector<SymbolReloc> relocs;
  std::vector<SymbolFunction> functions;
};

// Both readers return false with a one-line reason in error.
bool read_host_recipe(const std::filesystem::path& path, HostRecipe& recipe, std::string& error);
bool read_symbols(const std::filesystem::path& path, std::vector<SymbolSection>& sections, std::string& error);

} // namespace V64Orevad::program
