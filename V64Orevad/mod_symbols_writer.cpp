/*
 * Serializes the recompiler context into one little-endian byte buffer. The buffer holds an
 * eight-byte tag and the value 1, then ten 32-bit counts and a string table. After that come
 * fixed-size records for sections (with their functions and relocations), dependencies, imports,
 * dependency events, replacements, exports, callbacks, event symbols and hooks, in the same order
 * as the counts. Every name is written to the string table first, so later records refer to names
 * by offset and length. An internal error ends the call with an empty buffer, which a successful
 * call never returns.
 */
#include "V64Orevad/mod_symbols.h"

#include <cstdio>

namespace V64Orevad
{
namespace
{

// Appends the low 32 bits of value in little-endian order; wider inputs such as size_t counts are
// truncated, so 0x1'0000'0005 writes 05 00 00 00.
void put_u32(std::vector<uint8_t>& out, uint64_t value)
{
  const uint32_t v = static_cast<uint32_t>(value);
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 24));
}

// Overwrites four bytes that were already appended at offset at, using the same little-endian
// order.
void set_u32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
  for (int i = 0; i < 4; i++)
    out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Position of a name in the string table: start is relative to the first string byte, not to the
// start of the buffer.
struct NameRef
{
  uint32_t start = 0;
  uint32_t size = 0;
};

} // namespace

std::vector<uint8_t> write_mod_symbols(const RecompilerContext& context)
{
  std::vector<uint8_t> out;
  out.reserve(1024);
  for (char c : {'N', '6', '4', 'X', 'S', 'Y', 'M', 'S'})
    out.push_back(static_cast<uint8_t>(c));
  put_u32(out, 1);

  // Ten count slots follow; the tenth is a zero placeholder, at counts_at + 9 * 4 = counts_at +
  // 36, patched later with the padded string table length.
  const size_t counts_at = out.size();
  const size_t num_dependencies = context.dependencies_by_name.size();
  for (size_t count : {context.sections.size(), num_dependencies, context.imports.size(),
                       context.dependency_events.size(), context.replacements.size(), context.exports.size(),
                       context.callbacks.size(), context.event_symbols.size(), context.hooks.size(), size_t{0}})
    put_u32(out, count);

  const size_t strings_at = out.size();
  const auto add_name = [&](const std::string& name)
  {
    // The offset is taken before inserting, so in an empty table "abc" gets {0, 3} and a following
    // "de" gets {3, 2}.
    NameRef ref{static_cast<uint32_t>(out.size() - strings_at), static_cast<uint32_t>(name.size())};
    out.insert(out.end(), name.begin(), name.end());
    return ref;
  };
  std::vector<NameRef> dependency_names(num_dependencies);
  {
    // Inverting the name-to-index map orders names by index; indices at or beyond the count are
    // dropped, and an index with no name keeps NameRef{} (start 0, size 0).
    std::vector<const std::string*> by_index(num_dependencies, nullptr);
    for (const auto& [name, index] : context.dependencies_by_name)
      if (index < num_dependencies)
        by_index[index] = &name;
    for (size_t i = 0; i < num_dependencies; i++)
      dependency_names[i] = by_index[i] ? add_name(*by_index[i]) : NameRef{};
  }
  std::vector<NameRef> import_names;
  for (const ImportSymbol& import : context.imports)
    import_names.push_back(add_name(import.name));
  std::vector<NameRef> dependency_event_names;
  for (const DependencyEvent& event : context.dependency_events)
    dependency_event_names.push_back(add_name(event.event_name));
  std::vector<NameRef> export_names;
  for (size_t function_index : context.exports)
    export_names.push_back(add_name(context.functions[function_index].name));
  std::vector<NameRef> event_names;
  for (const EventSymbol& event : context.event_symbols)
    event_names.push_back(add_name(event.name));
  // Pads the string table with zero bytes to a multiple of four, e.g. 7 bytes become 8, so the
  // records after it stay 4-byte aligned relative to the table.
  while ((out.size() - strings_at) % 4 != 0)
    out.push_back(0);
  set_u32(out, counts_at + 36, static_cast<uint32_t>(out.size() - strings_at));

  for (size_t i = 0; i < context.sections.size(); i++)
  {
    const Section& section = context.sections[i];
    static const std::vector<size_t> s_none;
    // A section with no entry in section_functions is written with zero functions.
    const std::vector<size_t>& functions = i < context.section_functions.size() ? context.section_functions[i] : s_none;
    // Flag bit 0 is fixed_address and bit 1 is globally_loaded.
    put_u32(out, (section.fixed_address ? 1u : 0u) | (section.globally_loaded ? 2u : 0u));
    put_u32(out, section.rom);
    put_u32(out, section.vram);
    put_u32(out, section.size);
    put_u32(out, section.bss_size);
    put_u32(out, functions.size());
    put_u32(out, section.relocs.size());
    for (size_t function_index : functions)
    {
      const Function& function = context.functions[function_index];
      // Each function is located by its offset from the section's vram and sized in bytes, four
      // per instruction word.
      put_u32(out, function.vram - section.vram);
      put_u32(out, function.words.size() * 4);
    }
    for (size_t j = 0; j < section.relocs.size(); j++)
    {
      const Reloc& reloc = section.relocs[j];
      uint32_t third = reloc.target_section_offset;
      uint32_t target_vrom = 0;
      // For event and import targets, the third word carries the symbol index instead of an
      // offset, and target_vrom takes a fixed tag value that differs between the two kinds.
      if (reloc.target_section == SectionEvent)
      {
        third = reloc.symbol_index;
        target_vrom = 0xFFFFFFFDu;
      }
      else if (reloc.target_section == SectionImport)
      {
        third = reloc.symbol_index;
        target_vrom = 0xFFFFFFFEu;
      }
      else if (reloc.target_section == SectionAbsolute)
      {
        printf("Internal error: reloc %zu in section %zu references an absolute symbol and should have been relocated "
               "already. Please report this issue.\n",
               j, i);
        // Returning an empty vector discards everything written so far.
        return {};
      }
      else if (reloc.reference_symbol)
        target_vrom = context.reference_sections[reloc.target_section].rom;
      else
      {
        if (reloc.target_section >= context.sections.size())
        {
          printf("Internal error: reloc %zu in section %zu references section %u, but only %zu exist. Please report "
                 "this issue.\n",
                 j, i, reloc.target_section, context.sections.size());
          return {};
        }
        // Local targets are encoded as the section index with the top bit set, e.g. section 3
        // becomes 0x80000003.
        target_vrom = 0x80000000u + reloc.target_section;
      }
      // Each relocation record is four words: offset within the section, type, target offset or
      // symbol index, and target.
      put_u32(out, reloc.address - section.vram);
      put_u32(out, reloc.type);
      put_u32(out, third);
      put_u32(out, target_vrom);
    }
  }

  for (size_t d = 0; d < num_dependencies; d++)
  {
    // Each dependency record begins with a zero word, followed by the name reference.
    put_u32(out, 0);
    put_u32(out, dependency_names[d].start);
    put_u32(out, dependency_names[d].size);
  }
  for (size_t m = 0; m < context.imports.size(); m++)
  {
    put_u32(out, import_names[m].start);
    put_u32(out, import_names[m].size);
    put_u32(out, context.imports[m].dependency_index);
  }
  for (size_t e = 0; e < context.dependency_events.size(); e++)
  {
    put_u32(out, dependency_event_names[e].start);
    put_u32(out, dependency_event_names[e].size);
    put_u32(out, context.dependency_events[e].dependency_index);
  }
  for (const FunctionReplacement& r : context.replacements)
  {
    put_u32(out, r.function_index);
    put_u32(out, r.original_section_vrom);
    put_u32(out, r.original_vram);
    // Only bit 0 of the flags is kept.
    put_u32(out, r.flags & 1u);
  }
  for (size_t x = 0; x < context.exports.size(); x++)
  {
    put_u32(out, context.exports[x]);
    put_u32(out, export_names[x].start);
    put_u32(out, export_names[x].size);
  }
  for (const Callback& c : context.callbacks)
  {
    put_u32(out, c.dependency_event_index);
    put_u32(out, c.function_index);
  }
  // Event symbols are written as name references only.
  for (const NameRef& name : event_names)
  {
    put_u32(out, name.start);
    put_u32(out, name.size);
  }
  for (const FunctionHook& h : context.hooks)
  {
    put_u32(out, h.function_index);
    put_u32(out, h.original_section_vrom);
    put_u32(out, h.original_vram);
    // As with replacements, hook flags are reduced to bit 0.
    put_u32(out, h.flags & 1u);
  }
  return out;
}

} // namespace V64Orevad
