// One body of MIPS code to translate: sections, functions, relocations and a mod's outside links.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace V64Orevad
{

// Section indices given to symbols outside the sections list: ImportSymbol defaults to
// SectionImport, and add_event files events under SectionEvent.
constexpr uint16_t SectionEvent = 0xFFFC;
constexpr uint16_t SectionImport = 0xFFFD;
constexpr uint16_t SectionAbsolute = 0xFFFE;

struct ReferenceSection
{
  uint32_t rom = 0;
  uint32_t ram_addr = 0;
  uint32_t size = 0;
  bool relocatable = false;
};

struct ReferenceSymbol
{
  std::string name;
  uint16_t section_index = 0;
  uint32_t section_offset = 0;
  bool is_function = false;
};

struct SymbolReference
{
  uint16_t section_index = 0;
  size_t symbol_index = 0;
};

struct Reloc
{
  uint32_t address = 0;
  uint32_t target_section_offset = 0;
  uint32_t symbol_index = 0;
  uint16_t target_section = 0;
  uint8_t type = 0;
  bool reference_symbol = false;
};

// rom, vram, size and name are written into the generated section table.
struct Section
{
  uint32_t rom = 0;
  uint32_t vram = 0;
  uint32_t size = 0;
  uint32_t bss_size = 0;
  std::vector<Reloc> relocs;
  std::string name;
  bool relocatable = false;
  bool fixed_address = false;
  bool globally_loaded = false;
  std::optional<uint32_t> gp_value;
};

// An empty words vector marks a function without code; has_code_at and the section table both test
// it.
struct Function
{
  uint32_t vram = 0;
  uint32_t rom = 0;
  std::vector<uint32_t> words;
  std::string name;
  uint16_t section_index = 0;
  bool empty_body = false;
  std::unordered_map<int32_t, std::string> inserted_lines;
};

// A function word (kept in the binary's big-endian byte order) in host order, and back: the same swap.
inline uint32_t word_to_host(uint32_t word)
{
  // Example on a little-endian host: 0x12345678 becomes 0x78563412, and a second call restores
  // 0x12345678. On a big-endian host the word is returned as is.
  if constexpr (std::endian::native == std::endian::little)
    return (word >> 24) | ((word >> 8) & 0xFF00u) | ((word << 8) & 0xFF0000u) | (word << 24);
  return word;
}

struct ImportSymbol
{
  std::string name;
  uint16_t section_index = SectionImport;
  uint32_t section_offset = 0;
  bool is_function = true;
  size_t dependency_index = 0;
};

struct EventSymbol
{
  std::string name;
  uint16_t section_index = SectionEvent;
  uint32_t section_offset = 0;
  bool is_function = true;
};

struct DependencyEvent
{
  size_t dependency_index = 0;
  std::string event_name;
};

struct Callback
{
  size_t function_index = 0;
  size_t dependency_event_index = 0;
};

struct FunctionReplacement
{
  uint32_t function_index = 0;
  uint32_t original_section_vrom = 0;
  uint32_t original_vram = 0;
  uint32_t flags = 0;
};

using FunctionHook = FunctionReplacement;

// The by-name maps hold indices into the vectors beside them; the add_ methods keep the mod-link
// lists and their maps aligned.
class RecompilerContext
{
public:
  std::vector<ReferenceSection> reference_sections;
  std::vector<ReferenceSymbol> reference_symbols;
  std::unordered_map<std::string, SymbolReference> reference_symbols_by_name;
  bool treat_reference_sections_as_relocatable = false;
  std::vector<Section> sections;
  std::vector<Function> functions;
  // section_functions[s] lists the indices of the functions in section s.
  std::vector<std::vector<size_t>> section_functions;
  // A vram can hold several functions, for example in different sections, so each vram maps to a
  // list of indices.
  std::unordered_map<uint32_t, std::vector<size_t>> functions_by_vram;
  std::unordered_map<uint16_t, uint16_t> section_index_remap;
  std::vector<uint8_t> rom;
  bool skip_r26_addend_check = true;
  bool calls_through_lookup = false;
  std::vector<std::string> dependencies;
  std::unordered_map<std::string, size_t> dependencies_by_name;
  std::vector<ImportSymbol> imports;
  std::vector<DependencyEvent> dependency_events;
  // This map and dependency_imports_by_name are indexed by dependency and sized by add_dependency.
  std::vector<std::unordered_map<std::string, size_t>> dependency_events_by_name;
  std::vector<std::unordered_map<std::string, size_t>> dependency_imports_by_name;
  std::vector<FunctionReplacement> replacements;
  std::vector<size_t> exports;
  std::vector<Callback> callbacks;
  std::vector<EventSymbol> event_symbols;
  std::vector<FunctionHook> hooks;
  bool trace_calls = false;

  void add_dependency(const std::string& name);
  void add_import(std::string name, size_t dependency_index);
  bool add_dependency_event(const std::string& name, size_t dependency_index, size_t& out_index);
  bool add_callback(size_t dependency_event_index, size_t function_index);
  void add_event(const std::string& name);
};

} // namespace V64Orevad
