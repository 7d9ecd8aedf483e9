// Hooked game functions that no mod replaces: recompiled from the game's code with calls to their hook slots,
// their host entries patched to jump to the new code.
#include "libxrt/include/xrt/overlays.h"
#include "libxrt/src/mod_loading_private.h"
#include "libxrt/src/mods/registry.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <functional>

namespace xrt::mods
{

namespace
{

// Where one pass finds its sections, functions, relocations and code bytes.
struct CodeSource
{
  // Maps a section's ROM address to its index. It is held by reference, so the map must outlive
  // the CodeSource.
  const std::unordered_map<std::uint32_t, std::uint16_t>& sections_by_rom;
  std::function<std::uint32_t(std::uint16_t)> ram_address;
  // Finds the function at an offset within a section and fills the entry; false when there is
  // none.
  std::function<bool(std::uint16_t, std::uint32_t, overlays::FunctionEntry&)> function_at;
  std::function<overlays::Relocations(std::uint16_t)> relocations;
  // Bytes that section ROM addresses index into: the ROM image in the first pass, the patch data
  // in the second.
  std::span<const std::uint8_t> bytes;
};

// A function of the patch sections that replaces a hooked game function, waiting for the second pass.
struct SetAside
{
  std::uint16_t patch_section;
  std::size_t patch_function;
  bool at_return;
  std::size_t slot;
};

struct TakenSection
{
  std::uint32_t rom = 0;
  std::uint32_t ram = 0;
  std::uint16_t index = 0;
};

struct TakenFunction
{
  // Index into this pass's sections vector, not the game's section index.
  std::size_t section = 0;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  // The host entry that gets patched; also the key that merges repeated hooks on one function.
  xrt_func* host = nullptr;
};

struct PassResult
{
  std::vector<ModLoadErrorDetails> errors;
  std::unique_ptr<ModCodeHandle> handle;
  std::vector<SetAside> set_aside;
};

void sort_hooked(std::vector<HookedFunction>& hooked)
{
  // Stable, so hooks with equal keys keep their input order, and the later one wins where the slot
  // maps are written.
  std::stable_sort(hooked.begin(), hooked.end(),
                   [](const HookedFunction& a, const HookedFunction& b) {
                     return a.section_rom != b.section_rom ? a.section_rom < b.section_rom
                                                           : a.function_address < b.function_address;
                   });
}

using SavedEntries = std::map<xrt_func*, std::array<std::uint8_t, patched_entry_size>>;

// Gathers each hooked function's code and relocations, recompiles them with hook calls, then
// patches the host entries. It returns errors, or a handle (null when nothing was taken) together
// with the points set aside.
PassResult regenerate(const std::vector<HookedFunction>& hooked, const CodeSource& source,
                      const ReplacedFunctionTable* replaced_by_game, SavedEntries& saved_entries)
{
  PassResult result;
  const auto fail = [&](CodeModLoadError error, const std::string& details)
  {
    result.errors.push_back(wrap_code_error("", error, details));
    // Each failure point comes before any entry is patched, so a failed pass changes no entry.
    return std::move(result);
  };

  std::vector<TakenSection> sections;
  std::vector<std::vector<V64Orevad::Reloc>> section_relocs;
  std::unordered_map<std::uint16_t, std::size_t> section_by_index;
  std::vector<TakenFunction> functions;
  std::unordered_map<xrt_func*, std::size_t> function_by_host;
  std::unordered_map<std::size_t, std::size_t> entry_hooks;
  std::unordered_map<std::size_t, std::size_t> return_hooks;
  for (const HookedFunction& point : hooked)
  {
    const auto section_it = source.sections_by_rom.find(point.section_rom);
    const std::string detail = function_detail(point.section_rom, point.function_address);
    if (section_it == source.sections_by_rom.end())
      return fail(CodeModLoadError::HookedFunctionMissing, detail);
    const std::uint16_t section_index = section_it->second;
    const std::uint32_t section_ram = source.ram_address(section_index);
    overlays::FunctionEntry entry{};
    // function_address is a RAM address; the lookup takes an offset in the section, e.g.
    // 0x80201234 in a section at 0x80200000 gives 0x1234.
    if (!source.function_at(section_index, point.function_address - section_ram, entry))
      return fail(CodeModLoadError::HookedFunctionMissing, detail);
    if (entry.size == 0)
      return fail(CodeModLoadError::FunctionNotHookable, detail);
    // A function that the game's patches replace runs patch code, not ROM code, so it goes to the
    // second pass instead.
    if (replaced_by_game)
    {
      if (const auto replaced = replaced_by_game->find(entry.func); replaced != replaced_by_game->end())
      {
        result.set_aside.push_back({replaced->second.section, replaced->second.function, point.at_return, point.slot});
        continue;
      }
    }
    // Repeated hooks on one function reuse its entry; only the first one brings in its code and
    // relocations.
    auto [taken, is_new] = function_by_host.try_emplace(entry.func, functions.size());
    if (is_new)
    {
      auto [section_slot, new_section] = section_by_index.try_emplace(section_index, sections.size());
      if (new_section)
      {
        sections.push_back({point.section_rom, section_ram, section_index});
        section_relocs.emplace_back();
      }
      // The relocations of the game section that fall inside the function, as references to game sections.
      const overlays::Relocations relocs = source.relocations(section_index);
      const auto* reloc_entries = static_cast<const overlays::RelocEntry*>(relocs.relocs);
      for (std::size_t r = 0; r < relocs.count; ++r)
      {
        const overlays::RelocEntry& reloc = reloc_entries[r];
        // Keeps relocations inside [offset, offset + size) and turns their section offset into a
        // RAM address.
        if (reloc.offset < entry.offset || reloc.offset >= entry.offset + entry.size)
          continue;
        V64Orevad::Reloc copy;
        copy.address = section_ram + reloc.offset;
        copy.target_section_offset = reloc.target_offset;
        copy.target_section = reloc.target_section;
        copy.type = reloc.type;
        copy.reference_symbol = true;
        section_relocs[section_slot->second].push_back(copy);
      }
      functions.push_back({section_slot->second, entry.offset, entry.size, entry.func});
    }
    (point.at_return ? return_hooks : entry_hooks)[taken->second] = point.slot;
  }
  // Nothing to recompile, but the result may still carry points that were set aside.
  if (functions.empty())
    return result;

  V64Orevad::RecompilerContext context;
  context.rom.assign(source.bytes.begin(), source.bytes.end());
  context.treat_reference_sections_as_relocatable = true;
  context.calls_through_lookup = true;
  std::vector<std::uint16_t> section_indices;
  for (std::size_t i = 0; i < sections.size(); ++i)
  {
    V64Orevad::Section section;
    section.rom = sections[i].rom;
    section.vram = sections[i].ram;
    section.name = "patch_section_" + std::to_string(i);
    std::vector<V64Orevad::Reloc>& relocs = section_relocs[i];
    // Relocations are collected one function at a time, so each section's list is put in address
    // order.
    std::stable_sort(relocs.begin(), relocs.end(),
                     [](const V64Orevad::Reloc& a, const V64Orevad::Reloc& b) { return a.address < b.address; });
    section.relocs = std::move(relocs);
    context.sections.push_back(std::move(section));
    // Maps each context section back to its original section index for the handle.
    section_indices.push_back(sections[i].index);
  }
  context.section_functions.resize(sections.size());
  for (std::size_t i = 0; i < functions.size(); ++i)
  {
    const TakenFunction& taken = functions[i];
    const TakenSection& section = sections[taken.section];
    const std::uint64_t start = std::uint64_t{section.rom} + taken.offset;
    // The 64-bit sum keeps a large offset from wrapping past the bounds check.
    if (start + taken.size > source.bytes.size())
      return fail(CodeModLoadError::FunctionNotHookable, function_detail(section.rom, section.ram + taken.offset));
    V64Orevad::Function function;
    function.vram = section.ram + taken.offset;
    function.rom = static_cast<std::uint32_t>(start);
    function.name = "patch_function_" + std::to_string(i);
    function.section_index = static_cast<std::uint16_t>(taken.section);
    function.words.resize(taken.size / 4);
    std::memcpy(function.words.data(), source.bytes.data() + start, function.words.size() * 4);
    context.section_functions[taken.section].push_back(i);
    context.functions_by_vram[function.vram].push_back(i);
    context.functions.push_back(std::move(function));
  }

  auto handle = std::make_unique<LiveRecompilerCodeHandle>(context, runtime_code_inputs(0), entry_hooks, return_hooks,
                                                           std::move(section_indices), true);
  std::string detail;
  // A failure here is reported as an internal error, and its detail is dropped.
  if (!handle->is_ready() || handle->resolve_reference_symbols(context, detail) != CodeModLoadError::Good)
    return fail(CodeModLoadError::InternalError, "");
  for (std::size_t i = 0; i < functions.size(); ++i)
  {
    // saved_entries is shared by both passes and by later calls. Only the first save of an entry
    // is kept, so the original bytes survive a repatch.
    auto [saved, is_new] = saved_entries.try_emplace(functions[i].host);
    if (is_new)
      std::memcpy(saved->second.data(), reinterpret_cast<const void*>(functions[i].host), patched_entry_size);
    // Patching starts only once the handle is ready and its references resolve.
    patch_function_entry(reinterpret_cast<void*>(functions[i].host), handle->function_at(i));
  }
  result.handle = std::move(handle);
  return result;
}

} // namespace

std::vector<ModLoadErrorDetails> ModRegistry::regenerate_hooked_functions(std::vector<HookedFunction> hooked,
                                                                          std::span<const std::uint8_t> rom_view,
                                                                          const ReplacedFunctionTable& replaced_by_game)
{
  // Both passes need the hooks in section and address order.
  sort_hooked(hooked);
  const CodeSource game{overlays::get_sections_by_rom(), overlays::get_section_ram_addr,
                        overlays::get_func_entry_by_section_index, overlays::get_section_relocs, rom_view};
  // First pass: game ROM code, with functions that the patches replace set aside.
  PassResult first = regenerate(hooked, game, &replaced_by_game, m_regenerated_entries);
  if (!first.errors.empty())
    return first.errors;
  // Stored now, since the entries just patched already jump into this handle's code.
  m_base_code_handle = std::move(first.handle);
  if (first.set_aside.empty())
    return {};

  // Functions the game's patches replace: regenerated from the patch data.
  std::vector<HookedFunction> patched;
  for (const SetAside& entry : first.set_aside)
  {
    const overlays::FunctionEntry* function = overlays::get_patch_func_entry(entry.patch_section, entry.patch_function);
    const auto section_rom = static_cast<std::uint32_t>(overlays::get_patch_section_rom_addr(entry.patch_section));
    const auto section_ram = static_cast<std::uint32_t>(overlays::get_patch_section_ram_addr(entry.patch_section));
    // Rebuilds the hook point at the patch function's RAM address; a missing entry falls back to
    // the section start.
    patched.push_back({section_rom, section_ram + (function ? function->offset : 0), entry.at_return, entry.slot});
  }
  sort_hooked(patched);
  const overlays::PatchData data = overlays::get_patch_data();
  // Same shape as the game source, but over patch sections, patch relocations and the patch data
  // bytes.
  const CodeSource patches{overlays::get_patch_sections_by_rom(),
                           [](std::uint16_t section)
                           { return static_cast<std::uint32_t>(overlays::get_patch_section_ram_addr(section)); },
                           overlays::get_patch_func_entry_by_offset,
                           overlays::get_patch_section_relocs,
                           {data.data, data.size}};
  // With no replacement table, the second pass sets nothing aside.
  PassResult second = regenerate(patched, patches, nullptr, m_regenerated_entries);
  // On failure the first pass's code stays: the entries it patched lead to it.
  if (!second.errors.empty())
    return second.errors;
  m_patch_code_handle = std::move(second.handle);
  return {};
}

} // namespace xrt::mods
