// A code mod's symbols and binary: reading them, placing the sections in RDRAM and relocating data words.
#include "V64Orevad/mod_symbols.h"
#include "libxrt/include/xrt/rdram.h"
#include "libxrt/src/mods/registry.h"

namespace xrt::mods
{

namespace
{

// Virtual address of RDRAM offset 0; in_writable_rdram measures every address from it.
constexpr std::uint64_t rdram_start = 0x80000000u;
// Free bytes left after every placed section.
constexpr std::uint64_t section_gap = 1024;
// Relocation type of a whole 32-bit data word.
constexpr std::uint8_t reloc_word = 2;

bool in_writable_rdram(std::uint64_t address, std::uint64_t size)
{
  // True when [address, address+size) lies within rdram_writable_size bytes past rdram_start. size
  // is checked first so that rdram_writable_size - size cannot wrap; with size 4, the highest
  // accepted address is rdram_start + rdram_writable_size - 4.
  return address >= rdram_start && size <= rdram_writable_size && address - rdram_start <= rdram_writable_size - size;
}

// The load address of every section and the cursor after the last; false when a placed section's bytes
// leave the binary or its bytes and bss leave RDRAM's writable part.
bool place_sections(const V64Orevad::RecompilerContext& context, std::size_t binary_size, std::uint32_t load_address,
                    std::vector<std::uint32_t>& addresses, std::uint64_t& cursor)
{
  cursor = load_address;
  addresses.assign(context.sections.size(), 0);
  for (std::size_t i = 0; i < context.sections.size(); ++i)
  {
    const V64Orevad::Section& section = context.sections[i];
    // A fixed section keeps its own vram and takes no space at the cursor; copy_sections also
    // skips it.
    if (section.fixed_address)
    {
      addresses[i] = section.vram;
      continue;
    }
    // Computed in 64 bits so that a huge size plus bss_size cannot wrap.
    const std::uint64_t taken = std::uint64_t{section.size} + section.bss_size;
    // Only the file bytes must lie within the binary, because bss is zero-filled rather than
    // copied. Both the file bytes and bss must fit in writable RDRAM from the cursor.
    if (std::uint64_t{section.rom} + section.size > binary_size || !in_writable_rdram(cursor, taken))
      return false;
    addresses[i] = static_cast<std::uint32_t>(cursor);
    // The next cursor is the end rounded up to 16 bytes, plus section_gap. For example, with
    // cursor 0x80100000 and taken 0x123, 0x80100132 masks to 0x80100130, and adding 0x400 gives
    // 0x80100530.
    cursor = ((cursor + taken + 15) & ~std::uint64_t{15}) + section_gap;
  }
  return true;
}

bool applies_to_data(const V64Orevad::Reloc& reloc)
{
  // Only whole-word relocations that do not name a reference symbol are patched into RDRAM by
  // relocate_data_words; all others are skipped there.
  return reloc.type == reloc_word && !reloc.reference_symbol;
}

// Every relocation lies in its section; the data-word ones also target a section and land in writable RDRAM.
bool relocations_fit(const V64Orevad::RecompilerContext& context, const std::vector<std::uint32_t>& addresses)
{
  for (std::size_t i = 0; i < context.sections.size(); ++i)
  {
    const V64Orevad::Section& section = context.sections[i];
    for (const V64Orevad::Reloc& reloc : section.relocs)
    {
      // The relocation's four bytes must lie inside the section's vram span; the check is done in
      // 64 bits so address + 4 cannot wrap.
      if (reloc.address < section.vram || std::uint64_t{reloc.address} + 4 > std::uint64_t{section.vram} + section.size)
        return false;
      // target_section must be a valid index, because relocate_data_words reads
      // addresses[target_section]. The word's placed address, its offset within the section plus
      // the section's load address, must be writable.
      if (applies_to_data(reloc) && (reloc.target_section >= context.sections.size() ||
                                     !in_writable_rdram(std::uint64_t{reloc.address - section.vram} + addresses[i], 4)))
        return false;
    }
  }
  return true;
}

void copy_sections(std::uint8_t* rdram, const V64Orevad::RecompilerContext& context,
                   std::span<const std::uint8_t> binary, const std::vector<std::uint32_t>& addresses)
{
  for (std::size_t i = 0; i < context.sections.size(); ++i)
  {
    const V64Orevad::Section& section = context.sections[i];
    if (section.fixed_address)
      continue;
    // place_sections has already checked that both the copied range and the zero-filled bss range
    // are in bounds.
    for (std::uint32_t k = 0; k < section.size; ++k)
      store_u8(rdram, addresses[i] + k, binary[section.rom + k]);
    for (std::uint32_t k = 0; k < section.bss_size; ++k)
      store_u8(rdram, addresses[i] + section.size + k, 0);
  }
}

void relocate_data_words(std::uint8_t* rdram, const V64Orevad::RecompilerContext& context,
                         const std::vector<std::uint32_t>& addresses)
{
  for (std::size_t i = 0; i < context.sections.size(); ++i)
  {
    const V64Orevad::Section& section = context.sections[i];
    // Unsigned wraparound lets delta work for sections moved down as well as up.
    const std::uint32_t delta = addresses[i] - section.vram;
    for (const V64Orevad::Reloc& reloc : section.relocs)
    {
      if (!applies_to_data(reloc))
        continue;
      // The word moves with its section and then gets its target section's shift added. For
      // example, a word holding 0x10 whose target has vram 0 and is placed at 0x80300000 becomes
      // 0x80300010. This must run after copy_sections, since it reads the copied word.
      const std::uint32_t target_delta = addresses[reloc.target_section] - context.sections[reloc.target_section].vram;
      store_u32(rdram, reloc.address + delta, load_u32(rdram, reloc.address + delta) + target_delta);
    }
  }
}

bool is_read_error(EntryStatus status)
{
  // Only these two statuses abort the read; any other status below counts as present only if it is
  // Read.
  return status == EntryStatus::Failed || status == EntryStatus::TooLarge;
}

} // namespace

CodeModLoadError ModRegistry::load_mod_symbols(std::uint8_t* rdram,
                                               const std::unordered_map<std::uint32_t, std::uint16_t>& sections_by_rom,
                                               ModEntry& mod, std::uint32_t load_address, bool hooks_available,
                                               std::uint32_t& ram_used)
{
  std::vector<std::uint8_t> symbols;
  std::vector<std::uint8_t> binary;
  const EntryStatus symbols_status = mod.file_handle->read_entry("mod_syms.bin", symbols, max_symbols_size);
  const EntryStatus binary_status = mod.file_handle->read_entry("mod_binary.bin", binary, max_binary_size);
  // Both entries are read before either is judged, so a mod that has only one of them gets the
  // specific pairing error below.
  if (is_read_error(symbols_status) || is_read_error(binary_status))
    return CodeModLoadError::SymbolFileParseFailed;
  const bool has_symbols = symbols_status == EntryStatus::Read;
  const bool has_binary = binary_status == EntryStatus::Read;
  if (has_symbols && !has_binary)
    return CodeModLoadError::HasSymbolsWithoutBinary;
  if (has_binary && !has_symbols)
    return CodeModLoadError::HasBinaryWithoutSymbols;

  V64Orevad::RecompilerContext& context = mod.recompiler_context;
  // Parsing runs only when both files exist, and parse_mod_symbols fills the context from the
  // symbols, the binary and the ROM-to-section map.
  if (has_symbols &&
      V64Orevad::parse_mod_symbols(symbols, binary, sections_by_rom, context) != V64Orevad::ModSymbolsResult::Ok)
    return CodeModLoadError::SymbolFileParseFailed;
  if (!hooks_available && !context.hooks.empty())
    return CodeModLoadError::HooksUnavailable;
  context.treat_reference_sections_as_relocatable = true;
  context.skip_r26_addend_check = true;

  // Export indices are range-checked before the exports are populated.
  for (const std::size_t function_index : context.exports)
  {
    if (function_index >= context.functions.size())
      return CodeModLoadError::SymbolFileParseFailed;
  }
  mod.populate_exports();
  mod.populate_events();
  for (const std::string& dependency : context.dependencies)
  {
    // A dependency named "*" or "." needs no manifest entry; any other id must be declared in the
    // manifest.
    if (dependency != "*" && dependency != "." && !mod.dependencies_by_id.contains(dependency))
      return CodeModLoadError::DependencyNotInManifest;
  }

  std::vector<std::uint32_t> addresses;
  std::uint64_t cursor = 0;
  // Placement and all relocation checks pass before anything is written, so a failed mod leaves
  // RDRAM untouched.
  if (!place_sections(context, binary.size(), load_address, addresses, cursor) || !relocations_fit(context, addresses))
    return CodeModLoadError::SymbolFileParseFailed;
  copy_sections(rdram, context, binary, addresses);
  relocate_data_words(rdram, context, addresses);
  mod.section_load_addresses = std::move(addresses);
  // ram_used runs from load_address to the cursor after the last placed section, so it includes
  // that section's trailing gap. It is 0 when every section is fixed.
  ram_used = static_cast<std::uint32_t>(cursor - load_address);

  // The registry's event count grows by this mod's events.
  m_num_events += mod.num_events();
  // Each new hook point gets the map's current size as its slot number; the key's flag is bit 0 of
  // flags. emplace keeps the first slot for a repeated point, and then the map's size does not
  // grow.
  for (const V64Orevad::FunctionHook& hook : context.hooks)
    m_hook_slots_by_point.emplace(HookPoint{hook.original_section_vrom, hook.original_vram, (hook.flags & 1) != 0},
                                  m_hook_slots_by_point.size());
  // The binary is appended to context.rom only after a successful placement.
  context.rom.insert(context.rom.end(), binary.begin(), binary.end());
  return CodeModLoadError::Good;
}

} // namespace xrt::mods
