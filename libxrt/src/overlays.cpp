/*
 * Maps guest code addresses to recompiled host functions as overlay sections are loaded into and
 * unloaded from RDRAM. One heap OverlayState holds the registered section tables, the patch
 * sections, the export and event name maps, and the address-to-function map that get_function
 * searches. register_overlays and register_patches come before init_overlays, which sorts the code
 * sections by ROM address, seeds each section's default RAM address and adds the patch functions
 * at their fixed addresses. load_overlays and sections_by_rom depend on that sorted order.
 * reset_overlays replaces all of this state with defaults.
 */
#include "xrt/overlays.h"

#include "common/console.h"
#include "common/platform.h"
#include "libxrt/src/reset_private.h"
#include "ultraos/status.h"
#include "xrt/rdram.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace xrt::overlays
{

// This is a raw view of the array owned by OverlayState::section_addresses, indexed by each
// section's index field. init_overlays sets it, and reset_overlays clears it before that array is
// freed.
std::uint32_t* section_addresses = nullptr;

namespace
{

// Records one section loaded at runtime: ram is where it was placed, and position is its index in
// the sorted code_sections. unload_overlays uses position to find the section's size and
// functions.
struct LoadedSection
{
  std::uint32_t ram;
  std::size_t position;
};

struct OverlayState
{
  SectionTable sections{};
  OverlayIndexTable overlay_index{};
  std::unique_ptr<std::uint32_t[]> section_addresses;
  std::unordered_map<std::uint32_t, xrt_func*> functions;
  std::vector<LoadedSection> loaded;
  std::unordered_map<std::uint32_t, std::uint16_t> sections_by_rom;

  // Patch bytes are owned copies, but patch_sections only points at the caller's array, so that
  // array must outlive this state.
  std::vector<std::uint8_t> patch_data;
  SectionEntry* patch_sections = nullptr;
  std::size_t num_patch_sections = 0;
  // Maps a patch section's ROM address to its index in patch_sections.
  std::unordered_map<std::uint32_t, std::uint16_t> patch_sections_by_rom;

  std::unordered_map<std::uint32_t, xrt_func*> manual_patch_symbols;
  std::unordered_map<std::string, xrt_func*> base_exports;
  std::unordered_map<std::string, ExtendedExportFunc*> extended_exports;
  std::unordered_map<std::string, std::int32_t> base_events;
};

OverlayState& state()
{
  // Never destroyed: runtime threads use it until the process ends.
  static OverlayState* s_state = new OverlayState;
  return *s_state;
}

} // namespace

void reset_overlays()
{
  section_addresses = nullptr;
  // Assigning a fresh OverlayState frees the previous section_addresses array, which is why the
  // global pointer is cleared first.
  state() = OverlayState{};
}

namespace
{

// Maps each function at its load address (ram plus the function's offset), records the load for
// unload_overlays, and publishes ram as the section's current address. An address that is already
// mapped is overwritten.
void load_section(std::size_t position, std::uint32_t ram)
{
  OverlayState& s = state();
  const SectionEntry& section = s.sections.code_sections[position];
  for (std::uint64_t i = 0; i < section.num_funcs; ++i)
  {
    s.functions[ram + section.funcs[i].offset] = section.funcs[i].func;
  }
  s.loaded.push_back({ram, position});
  s.section_addresses[section.index] = ram;
}

// A linear search for an entry starting exactly at offset; an offset at or past the section size
// is rejected without searching.
const FunctionEntry* find_entry(const SectionEntry& section, std::uint32_t offset)
{
  if (offset >= section.size)
  {
    return nullptr;
  }
  for (std::uint64_t i = 0; i < section.num_funcs; ++i)
  {
    if (section.funcs[i].offset == offset)
    {
      return &section.funcs[i];
    }
  }
  return nullptr;
}

} // namespace

void register_overlays(const SectionTable& sections, const OverlayIndexTable& overlays)
{
  // Only the table structs are copied, not the arrays they point to, so the later sort in
  // init_overlays reorders the caller's code_sections array.
  state().sections = sections;
  state().overlay_index = overlays;
}

void register_patches(const void* data, std::size_t size, SectionEntry* sections, std::size_t num_sections)
{
  OverlayState& s = state();
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  s.patch_data.assign(bytes, bytes + size);
  s.patch_sections = sections;
  s.num_patch_sections = num_sections;
  for (std::size_t i = 0; i < num_sections; ++i)
  {
    // emplace keeps the first index when two patch sections share a ROM address.
    s.patch_sections_by_rom.emplace(sections[i].rom_addr, static_cast<std::uint16_t>(i));
  }
}

// Copies the stored patch bytes into guest memory, one byte at a time through store_u8, starting
// at address.
void read_patch_data(std::uint8_t* rdram, std::uint32_t address)
{
  const std::vector<std::uint8_t>& data = state().patch_data;
  for (std::size_t i = 0; i < data.size(); ++i)
  {
    store_u8(rdram, address + static_cast<std::uint32_t>(i), data[i]);
  }
}

void init_overlays()
{
  OverlayState& s = state();
  // Clearing these lets a repeated init start again from the layout with nothing loaded.
  s.functions.clear();
  s.loaded.clear();
  s.sections_by_rom.clear();
  s.section_addresses = std::make_unique<std::uint32_t[]>(s.sections.total_num_sections);
  section_addresses = s.section_addresses.get();

  SectionEntry* begin = s.sections.code_sections;
  SectionEntry* end = begin + s.sections.num_code_sections;
  // After this sort, the positions in code_sections agree with the values in sections_by_rom, with
  // LoadedSection::position and with the binary searches in load_overlays. sections_by_rom is
  // built afterwards so that it holds the sorted positions.
  std::sort(begin, end, [](const SectionEntry& a, const SectionEntry& b) { return a.rom_addr < b.rom_addr; });
  for (std::size_t i = 0; i < s.sections.num_code_sections; ++i)
  {
    s.section_addresses[begin[i].index] = begin[i].ram_addr;
    s.sections_by_rom.emplace(begin[i].rom_addr, static_cast<std::uint16_t>(i));
  }

  for (std::size_t i = 0; i < s.num_patch_sections; ++i)
  {
    const SectionEntry& section = s.patch_sections[i];
    for (std::uint64_t f = 0; f < section.num_funcs; ++f)
    {
      // Patch functions go in at their fixed ram_addr and are not recorded in loaded, because they
      // are not overlays.
      s.functions[section.ram_addr + section.funcs[f].offset] = section.funcs[f].func;
    }
  }
}

// Returns the patch position (section, entry) of each patch function whose host pointer also
// appears in a code section. The first pass indexes the patch functions by pointer, and emplace
// keeps the first position when a pointer repeats.
mods::ReplacedFunctionTable build_replaced_function_table()
{
  const OverlayState& s = state();
  mods::ReplacedFunctionTable patch_functions;
  for (std::size_t i = 0; i < s.num_patch_sections; ++i)
  {
    for (std::uint64_t f = 0; f < s.patch_sections[i].num_funcs; ++f)
      patch_functions.emplace(s.patch_sections[i].funcs[f].func,
                              mods::PatchFunctionPosition{static_cast<std::uint16_t>(i), f});
  }
  mods::ReplacedFunctionTable replaced;
  for (std::size_t i = 0; i < s.sections.num_code_sections; ++i)
  {
    const SectionEntry& section = s.sections.code_sections[i];
    for (std::uint64_t f = 0; f < section.num_funcs; ++f)
    {
      const auto it = patch_functions.find(section.funcs[f].func);
      if (it != patch_functions.end())
        replaced.emplace(it->first, it->second);
    }
  }
  return replaced;
}

void load_overlays(std::uint32_t rom, std::uint32_t ram, std::uint32_t size)
{
  OverlayState& s = state();
  SectionEntry* begin = s.sections.code_sections;
  SectionEntry* end = begin + s.sections.num_code_sections;
  const std::uint32_t rom_end = rom + size;
  // first is the first section starting at or after rom, and last is the first section ending past
  // rom_end. For example, with rom 0x1000, size 0x300 and sections at 0x0F00 (0x100), 0x1000
  // (0x100), 0x1100 (0x200) and 0x1300, only the sections at 0x1000 and 0x1100 load.
  SectionEntry* first = std::partition_point(begin, end, [rom](const SectionEntry& e) { return e.rom_addr < rom; });
  SectionEntry* last =
      std::partition_point(begin, end, [rom_end](const SectionEntry& e) { return e.rom_addr + e.size <= rom_end; });
  for (SectionEntry* section = first; section < last; ++section)
  {
    // A section keeps its distance from rom: with rom 0x1000 and ram 0x80400000, the section at
    // ROM 0x1100 loads at 0x80400100.
    load_section(static_cast<std::size_t>(section - begin), ram + (section->rom_addr - rom));
  }
}

void unload_overlays(std::uint32_t ram, std::uint32_t size)
{
  OverlayState& s = state();
  for (auto it = s.loaded.begin(); it != s.loaded.end();)
  {
    const SectionEntry& section = s.sections.code_sections[it->position];
    const std::uint32_t loaded = it->ram;
    // This skips a loaded section lying wholly outside [ram, ram + size); merely touching either
    // end counts as outside.
    if (loaded + section.size <= ram || ram + size <= loaded)
    {
      ++it;
      continue;
    }
    if (loaded < ram || ram + size < loaded + section.size)
    {
      std::fprintf(stderr,
                   "Cannot partially unload section\n  rom: 0x%08X size: 0x%08X loaded_addr: 0x%08X\n"
                   "  unloaded_ram: 0x%08X unloaded_size : 0x%08X\n",
                   section.rom_addr, section.size, loaded, ram, size);
      std::fflush(stderr);
      vesk::platform::exit_now(1);
    }
    for (std::uint64_t i = 0; i < section.num_funcs; ++i)
    {
      s.functions.erase(loaded + section.funcs[i].offset);
    }
    // The section's published address goes back to the default ram_addr set by init_overlays.
    s.section_addresses[section.index] = section.ram_addr;
    // erase returns the next element, so the loop moves on without skipping one.
    it = s.loaded.erase(it);
  }
}

void register_function_override(std::uint32_t address, xrt_func* func)
{
  // This replaces any mapping already at address; a later load_section at the same address
  // replaces it in turn.
  state().functions[address] = func;
}

void register_manual_patch_symbols(const ManualPatchSymbol* symbols)
{
  // The array ends at an entry whose func is null. A duplicate address ends the process.
  for (; symbols->func != nullptr; ++symbols)
  {
    if (!state().manual_patch_symbols.emplace(symbols->address, symbols->func).second)
    {
      vesk::print_flush("Duplicate manual patch symbol address: %08X\n", symbols->address);
      ultraos::show_error_message("Duplicate manual patch symbol address (syms.ld)!");
      ultraos::fatal_exit("runtime/libxrt/src/overlays", __LINE__, "xrt::overlays::register_manual_patch_symbols", 1);
    }
  }
}

bool get_func_entry_by_section_index(std::uint16_t section, std::uint32_t offset, FunctionEntry& out)
{
  if (section >= state().sections.num_code_sections)
  {
    return false;
  }
  const FunctionEntry* entry = find_entry(state().sections.code_sections[section], offset);
  if (entry == nullptr)
  {
    return false;
  }
  out = *entry;
  return true;
}

xrt_func* get_func_by_section_index(std::uint16_t section, std::uint32_t offset)
{
  FunctionEntry entry;
  if (get_func_entry_by_section_index(section, offset, entry))
  {
    return entry.func;
  }
  // Only for manual_patch_section is offset treated as a symbol address in 0x8F000000 to
  // 0x8FFFFFFF and looked up among the manual patch symbols.
  if (section == manual_patch_section && offset >= 0x8F000000u && offset <= 0x8FFFFFFFu)
  {
    const auto it = state().manual_patch_symbols.find(offset);
    return it == state().manual_patch_symbols.end() ? nullptr : it->second;
  }
  return nullptr;
}

xrt_func* get_func_by_section_rom(std::uint32_t rom, std::uint32_t address)
{
  const auto it = state().sections_by_rom.find(rom);
  if (it == state().sections_by_rom.end())
  {
    return nullptr;
  }
  // The offset is taken from the section's default ram_addr, not from where it is loaded;
  // 0x80201234 in a section at 0x80200000 gives offset 0x1234.
  return get_func_by_section_index(it->second, address - state().sections.code_sections[it->second].ram_addr);
}

std::uint32_t get_section_ram_addr(std::uint16_t section)
{
  // section must be below num_code_sections, because it is used as an index without a check.
  return state().sections.code_sections[section].ram_addr;
}

Relocations get_section_relocs(std::uint16_t section)
{
  if (section >= state().sections.num_code_sections)
  {
    return {nullptr, 0};
  }
  const SectionEntry& entry = state().sections.code_sections[section];
  return {entry.relocs, static_cast<std::size_t>(entry.num_relocs)};
}

const std::unordered_map<std::uint32_t, std::uint16_t>& get_sections_by_rom()
{
  return state().sections_by_rom;
}

const std::unordered_map<std::uint32_t, std::uint16_t>& get_patch_sections_by_rom()
{
  return state().patch_sections_by_rom;
}

std::int64_t get_patch_section_ram_addr(std::uint16_t section)
{
  // The wider type holds every 32-bit address plus -1, which marks an index past the registered
  // patch sections.
  return section < state().num_patch_sections ? std::int64_t{state().patch_sections[section].ram_addr} : -1;
}

std::int64_t get_patch_section_rom_addr(std::uint16_t section)
{
  return section < state().num_patch_sections ? std::int64_t{state().patch_sections[section].rom_addr} : -1;
}

const FunctionEntry* get_patch_func_entry(std::uint16_t section, std::size_t entry)
{
  if (section >= state().num_patch_sections || entry >= state().patch_sections[section].num_funcs)
  {
    return nullptr;
  }
  return &state().patch_sections[section].funcs[entry];
}

bool get_patch_func_entry_by_offset(std::uint16_t section, std::uint32_t offset, FunctionEntry& out)
{
  if (section >= state().num_patch_sections)
  {
    return false;
  }
  const FunctionEntry* entry = find_entry(state().patch_sections[section], offset);
  if (entry == nullptr)
  {
    return false;
  }
  out = *entry;
  return true;
}

Relocations get_patch_section_relocs(std::uint16_t section)
{
  if (section >= state().num_patch_sections)
  {
    return {nullptr, 0};
  }
  const SectionEntry& entry = state().patch_sections[section];
  return {entry.relocs, static_cast<std::size_t>(entry.num_relocs)};
}

PatchData get_patch_data()
{
  return {state().patch_data.data(), state().patch_data.size()};
}

void register_base_export(const std::string& name, xrt_func* func)
{
  // emplace keeps the first registration of a name and ignores later ones.
  state().base_exports.emplace(name, func);
}

void register_extended_export(const std::string& name, ExtendedExportFunc* func)
{
  state().extended_exports.emplace(name, func);
}

xrt_func* get_base_export(const std::string& name)
{
  const auto it = state().base_exports.find(name);
  return it == state().base_exports.end() ? nullptr : it->second;
}

ExtendedExportFunc* get_extended_export(const std::string& name)
{
  const auto it = state().extended_exports.find(name);
  return it == state().extended_exports.end() ? nullptr : it->second;
}

void register_base_events(const char* const* names)
{
  // The list ends at a null name, and each name's index is its position in the list. A repeated
  // name keeps its first index, so get_base_event_count can be smaller than the list.
  for (std::int32_t index = 0; names[index] != nullptr; ++index)
  {
    state().base_events.emplace(names[index], index);
  }
}

std::int32_t get_base_event_index(const std::string& name)
{
  const auto it = state().base_events.find(name);
  return it == state().base_events.end() ? -1 : it->second;
}

std::size_t get_base_event_count()
{
  return state().base_events.size();
}

void register_base_exports(const BaseExport* exports)
{
  OverlayState& s = state();
  for (; exports->name != nullptr; ++exports)
  {
    xrt_func* found = nullptr;
    // Searches every patch section for a function placed at the export's address. An export with
    // no match is still registered with a null function.
    for (std::size_t i = 0; i < s.num_patch_sections && found == nullptr; ++i)
    {
      const SectionEntry& section = s.patch_sections[i];
      for (std::uint64_t f = 0; f < section.num_funcs; ++f)
      {
        if (section.ram_addr + section.funcs[f].offset == exports->address)
        {
          found = section.funcs[f].func;
          break;
        }
      }
    }
    register_base_export(exports->name, found);
  }
}

} // namespace xrt::overlays

// Looks up the host function mapped at vram. A missing address ends the process instead of
// returning null.
extern "C" xrt_func* get_function(int32_t vram)
{
  const auto address = static_cast<std::uint32_t>(vram);
  const auto& functions = xrt::overlays::state().functions;
  const auto it = functions.find(address);
  if (it == functions.end())
  {
    vesk::print_error_flush("Failed to find function at 0x%08X\n", address);
    vesk::platform::exit_now(1);
  }
  return it->second;
}
