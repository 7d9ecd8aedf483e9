// Code sections of the game library, the map from game address to translated function, overlay
// loading and unloading, patch sections, manual patch symbols and the export registries for mods.
#pragma once

#include "libxrt/src/mods/code_handle.h"
#include "xrt/recomp.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace xrt::overlays
{

struct FunctionEntry
{
  xrt_func* func;
  std::uint32_t offset;
  std::uint32_t size;
};

struct SectionEntry
{
  std::uint32_t rom_addr;
  std::uint32_t ram_addr;
  std::uint32_t size;
  FunctionEntry* funcs;
  std::uint64_t num_funcs;
  const void* relocs;
  std::uint64_t num_relocs;
  std::uint64_t index;
};

struct SectionTable
{
  SectionEntry* code_sections;
  std::size_t num_code_sections;
  std::size_t total_num_sections;
};

struct OverlayIndexTable
{
  const std::uint32_t* table;
  std::size_t len;
};

struct ManualPatchSymbol
{
  std::uint32_t address;
  xrt_func* func;
};

struct BaseExport
{
  const char* name;
  std::uint32_t address;
};

// A relocation of a code section: the word at `offset` in the section refers to `target_offset` in the section
// at position `target_section`; `type` is the MIPS ELF relocation type.
struct RelocEntry
{
  std::uint32_t offset;
  std::uint32_t target_offset;
  std::uint16_t target_section;
  std::uint8_t type;
};

struct Relocations
{
  const void* relocs;
  std::size_t count;
};

// Section position that stands for the manual patch symbols.
constexpr std::uint16_t manual_patch_section = 0xFFFE;

void register_overlays(const SectionTable& sections, const OverlayIndexTable& overlays);
void register_patches(const void* data, std::size_t size, SectionEntry* sections, std::size_t num_sections);
void read_patch_data(std::uint8_t* rdram, std::uint32_t address);

void init_overlays();
void load_overlays(std::uint32_t rom, std::uint32_t ram, std::uint32_t size);
void unload_overlays(std::uint32_t ram, std::uint32_t size);
void register_function_override(std::uint32_t address, xrt_func* func);
void register_manual_patch_symbols(const ManualPatchSymbol* symbols);

// Load address of each section by section index, recreated by init_overlays. The game library reads
// it for relocated addresses through the address of this pointer.
extern std::uint32_t* section_addresses;

bool get_func_entry_by_section_index(std::uint16_t section, std::uint32_t offset, FunctionEntry& out);
xrt_func* get_func_by_section_index(std::uint16_t section, std::uint32_t offset);
xrt_func* get_func_by_section_rom(std::uint32_t rom, std::uint32_t address);
std::uint32_t get_section_ram_addr(std::uint16_t section);
Relocations get_section_relocs(std::uint16_t section);
const std::unordered_map<std::uint32_t, std::uint16_t>& get_sections_by_rom();

const std::unordered_map<std::uint32_t, std::uint16_t>& get_patch_sections_by_rom();
std::int64_t get_patch_section_ram_addr(std::uint16_t section);
std::int64_t get_patch_section_rom_addr(std::uint16_t section);
const FunctionEntry* get_patch_func_entry(std::uint16_t section, std::size_t entry);
bool get_patch_func_entry_by_offset(std::uint16_t section, std::uint32_t offset, FunctionEntry& out);
Relocations get_patch_section_relocs(std::uint16_t section);
struct PatchData
{
  const std::uint8_t* data;
  std::size_t size;
};
PatchData get_patch_data();

// Game functions whose host code is a function of the patch sections, with that function's position.
mods::ReplacedFunctionTable build_replaced_function_table();

// Host functions that mod code may import, by name. A name registered twice keeps its first entry.
using ExtendedExportFunc = void(std::uint8_t* rdram, xrt_context* ctx, std::size_t mod_index);
void register_base_export(const std::string& name, xrt_func* func);
void register_extended_export(const std::string& name, ExtendedExportFunc* func);
xrt_func* get_base_export(const std::string& name);
ExtendedExportFunc* get_extended_export(const std::string& name);
void register_base_events(const char* const* names);
std::int32_t get_base_event_index(const std::string& name);
std::size_t get_base_event_count();
void register_base_exports(const BaseExport* exports);

} // namespace xrt::overlays
