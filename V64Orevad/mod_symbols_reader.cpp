/*
 * Reads a version-1 mod symbol file into a RecompilerContext. parse_mod_symbols clears the
 * context, checks the eight-byte magic and the little-endian version word, then calls read_body.
 * read_body walks the body with a Reader in a fixed order: ten counts, the string blob, each
 * section with its functions and relocations, then dependencies, imports, dependency events,
 * replacements, exports, callbacks, events and hooks. Names are start-and-size pairs into the
 * string blob, functions take their words from the binary at their rom offset, and the body must
 * end exactly at the end of the file.
 */
#include "V64Orevad/mod_symbols.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace V64Orevad
{
namespace
{

constexpr char kMagic[8] = {'N', '6', '4', 'X', 'S', 'Y', 'M', 'S'};

// Cursor over the little-endian u32 records of the file.
class Reader
{
public:
  // Starts at byte 12, past the eight-byte magic and the version word that parse_mod_symbols
  // checks.
  explicit Reader(std::span<const uint8_t> data) : m_data(data), m_pos(12) {}

  // Takes `count` records of `words` u32 each; false (nothing taken) when they do not fit.
  bool take(size_t count, size_t words, std::vector<uint32_t>& out)
  {
    const size_t left = m_data.size() - m_pos;
    const size_t record = words * 4;
    // Compares count with left / record instead of multiplying, so a huge count cannot wrap the
    // product. For example, with 40 bytes left and 2-word (8-byte) records, at most 5 fit. On
    // failure, neither out nor the position changes.
    if (count > left / record)
      return false;
    out.resize(count * words);
    for (size_t i = 0; i < count * words; i++)
      out[i] = u32(m_pos + i * 4);
    m_pos += count * record;
    return true;
  }

  // Returns a view of size bytes inside data without copying them. When fewer bytes remain, it
  // returns false and does not advance.
  bool take_bytes(size_t size, std::span<const uint8_t>& out)
  {
    if (size > m_data.size() - m_pos)
      return false;
    out = m_data.subspan(m_pos, size);
    m_pos += size;
    return true;
  }

  // True only once every byte has been taken. read_body requires this, so trailing bytes fail the
  // parse.
  bool at_end() const { return m_pos == m_data.size(); }

private:
  // Assembles the four bytes at `at`, least significant first. Callers have already checked that
  // all four lie within the data.
  uint32_t u32(size_t at) const
  {
    return uint32_t{m_data[at]} | (uint32_t{m_data[at + 1]} << 8) | (uint32_t{m_data[at + 2]} << 16) |
           (uint32_t{m_data[at + 3]} << 24);
  }

  std::span<const uint8_t> m_data;
  size_t m_pos;
};

// Adds in 64 bits so a start near the top of the range cannot wrap. For example, start 0xFFFFFFFF
// with size 2 gives 0x100000001, past any string blob, whereas 32-bit addition would give 1.
bool name_in_strings(uint32_t start, uint32_t size, size_t string_size)
{
  return static_cast<uint64_t>(start) + size <= string_size;
}

// Copies size bytes from start, including any embedded zero bytes. name_in_strings must have
// accepted the pair first.
std::string name_at(std::span<const uint8_t> strings, uint32_t start, uint32_t size)
{
  return std::string(reinterpret_cast<const char*>(strings.data()) + start, size);
}

// Fills context from the body and returns false at the first malformed record, usually after
// printing a message. A function whose words lie outside the binary does not fail the parse; it
// sets words_out_of_range, and the rest of the body is still read.
bool read_body(std::span<const uint8_t> syms, std::span<const uint8_t> binary,
               const std::unordered_map<uint32_t, uint16_t>& sections_by_vrom, RecompilerContext& context,
               bool& words_out_of_range)
{
  Reader reader(syms);
  std::vector<uint32_t> counts;
  // The first record holds the ten counts, in the order they are unpacked below.
  if (!reader.take(1, 10, counts))
    return false;
  const size_t num_sections = counts[0];
  const size_t num_dependencies = counts[1];
  const size_t num_imports = counts[2];
  const size_t num_dependency_events = counts[3];
  const size_t num_replacements = counts[4];
  const size_t num_exports = counts[5];
  const size_t num_callbacks = counts[6];
  const size_t num_events = counts[7];
  const size_t num_hooks = counts[8];
  const size_t string_size = counts[9];
  // Keeps every record after the blob on a 4-byte boundary of the file.
  if (string_size % 4 != 0)
  {
    printf("String data size of %zu is not a multiple of 4\n", string_size);
    return false;
  }
  std::span<const uint8_t> strings;
  if (!reader.take_bytes(string_size, strings))
    return false;

  // Every section needs at least its 28-byte header: a count beyond the file is refused before any allocation.
  if (num_sections > syms.size() / 28 || num_replacements > syms.size() / 16 || num_exports > syms.size() / 12)
    return false;
  // Sections, replacements and exports are stored by index, so they are sized here. Functions
  // instead grow section by section.
  context.sections.resize(num_sections);
  context.replacements.resize(num_replacements);
  context.exports.resize(num_exports);

  // Words are only sized once they lie in the binary; functions hold at most the binary's size between them.
  size_t word_bytes = 0;
  std::vector<uint32_t> header;
  std::vector<uint32_t> funcs;
  std::vector<uint32_t> relocs;
  for (size_t i = 0; i < num_sections; i++)
  {
    if (!reader.take(1, 7, header))
      return false;
    Section& section = context.sections[i];
    // Bit 0 means fixed address and bit 1 means globally loaded. The two checks below accept only
    // both set or both clear.
    const uint32_t flags = header[0];
    section.rom = header[1];
    section.vram = header[2];
    section.size = header[3];
    section.bss_size = header[4];
    // Mod sections get a name generated from their position, such as "mod_section_0", and are
    // always marked relocatable.
    section.name = "mod_section_" + std::to_string(i);
    section.relocatable = true;
    section.fixed_address = (flags & 1) != 0;
    section.globally_loaded = (flags & 2) != 0;
    if (section.fixed_address && !section.globally_loaded)
    {
      puts("Fixed address sections that aren't globally loaded aren't currently supported");
      return false;
    }
    if (section.globally_loaded && !section.fixed_address)
    {
      puts("A globally loaded section must have a fixed address");
      return false;
    }
    const uint32_t num_funcs = header[5];
    const uint32_t num_relocs = header[6];
    // This section's function records (offset, size) come directly after its header, followed by
    // its relocation records (offset, type, value, target).
    if (!reader.take(num_funcs, 2, funcs))
    {
      printf("Failed to read funcs (count: %d)\n", static_cast<int>(num_funcs));
      return false;
    }
    if (!reader.take(num_relocs, 4, relocs))
    {
      printf("Failed to read relocs (count: %d)\n", static_cast<int>(num_relocs));
      return false;
    }
    // Functions from all sections share one list. first_function is where this section's entries
    // begin, and the exports and callbacks read later index into that list.
    const size_t first_function = context.functions.size();
    context.functions.resize(first_function + num_funcs);
    section.relocs.resize(num_relocs);
    for (size_t k = 0; k < num_funcs; k++)
    {
      const uint32_t offset = funcs[k * 2];
      const uint32_t size = funcs[k * 2 + 1];
      if ((section.rom + offset) % 4 != 0)
      {
        printf("Function %zu in section %zu file offset is not a multiple of 4\n", k, i);
        return false;
      }
      if (size % 4 != 0)
      {
        printf("Function %zu in section %zu size is not a multiple of 4\n", k, i);
        return false;
      }
      // Adds in 64 bits so offset plus size cannot wrap past section.size.
      if (static_cast<uint64_t>(offset) + size > section.size)
      {
        printf("Function %zu in section %zu ends beyond the section's size of %u\n", k, i, section.size);
        return false;
      }
      Function& function = context.functions[first_function + k];
      function.vram = section.vram + offset;
      function.rom = section.rom + offset;
      // word_bytes never exceeds binary.size(), because it only grows by a size that passed this
      // test, so the subtraction cannot underflow. For example, with a 0x100-byte binary, a
      // function at rom 0xF0 of size 0x20 ends at 0x110; it gets no words but is still registered
      // below.
      if (static_cast<uint64_t>(function.rom) + size > binary.size() || size > binary.size() - word_bytes)
      {
        words_out_of_range = true;
      }
      else if (size > 0)
      {
        word_bytes += size;
        function.words.resize(size / 4);
        // Copies the bytes as they are, with no byte swapping.
        std::memcpy(function.words.data(), binary.data() + function.rom, size);
      }
      function.section_index = static_cast<uint16_t>(i);
      // Several functions may share a vram, so each vram maps to a list of indices.
      context.functions_by_vram[function.vram].push_back(first_function + k);
    }
    for (size_t j = 0; j < num_relocs; j++)
    {
      const uint32_t offset = relocs[j * 4];
      const uint32_t type = relocs[j * 4 + 1];
      const uint32_t value = relocs[j * 4 + 2];
      const uint32_t target_vrom = relocs[j * 4 + 3];
      // A relocation patches a 4-byte word, which must lie wholly inside the section.
      if (static_cast<uint64_t>(offset) + 4 > section.size)
      {
        printf("Reloc %zu in section %zu ends beyond the section's size of %u\n", j, i, section.size);
        return false;
      }
      Reloc& reloc = section.relocs[j];
      reloc.address = section.vram + offset;
      // Only the low byte of the type is kept.
      reloc.type = static_cast<uint8_t>(type);
      // These two reserved target values mark a reference to an event or an import. value holds
      // the symbol index, and the section offset is 0.
      if (target_vrom == 0xFFFFFFFDu || target_vrom == 0xFFFFFFFEu)
      {
        reloc.target_section = target_vrom == 0xFFFFFFFDu ? SectionEvent : SectionImport;
        reloc.symbol_index = value;
        reloc.target_section_offset = 0;
        reloc.reference_symbol = true;
      }
      else if ((target_vrom & 0x80000000u) == 0)
      {
        auto it = sections_by_vrom.find(target_vrom);
        if (it == sections_by_vrom.end())
        {
          printf("Reloc %zu in section %zu has a target section vrom (%08X) that doesn't match any original section\n",
                 j, i, target_vrom);
          return false;
        }
        reloc.target_section = it->second;
        reloc.target_section_offset = value;
        reloc.symbol_index = 0;
        reloc.reference_symbol = true;
      }
      else
      {
        // When the high bit is set (apart from the two values above), the low 16 bits index a
        // section of this file; for example, 0x80000002 means mod section 2. The reloc is then
        // marked as not referencing a symbol.
        const uint16_t local = static_cast<uint16_t>(target_vrom & 0xFFFF);
        if (local >= num_sections)
        {
          printf("Reloc %zu in section %zu references local section %u, but only %zu exist\n", j, i, local,
                 num_sections);
          return false;
        }
        reloc.target_section = local;
        reloc.target_section_offset = value;
        reloc.symbol_index = 0;
        reloc.reference_symbol = false;
      }
    }
  }

  std::vector<uint32_t> records;
  // Each dependency record has three words, and the name comes from the second and third.
  if (!reader.take(num_dependencies, 3, records))
  {
    printf("Failed to read dependencies (count: %zu)\n", num_dependencies);
    return false;
  }
  for (size_t d = 0; d < num_dependencies; d++)
  {
    const uint32_t start = records[d * 3 + 1];
    const uint32_t size = records[d * 3 + 2];
    if (!name_in_strings(start, size, string_size))
    {
      printf("Dependency %zu has a name start of %u and size of %u, which extend beyond the string data's total size "
             "of %zu\n",
             d, start, size, string_size);
      return false;
    }
    context.add_dependency(name_at(strings, start, size));
  }

  if (!reader.take(num_imports, 3, records))
  {
    printf("Failed to read imports (count: %zu)\n", num_imports);
    return false;
  }
  for (size_t m = 0; m < num_imports; m++)
  {
    const uint32_t start = records[m * 3];
    const uint32_t size = records[m * 3 + 1];
    const uint32_t dependency = records[m * 3 + 2];
    if (!name_in_strings(start, size, string_size))
    {
      printf("Import %zu has a name start of %u and size of %u, which extend beyond the string data's total size of "
             "%zu\n",
             m, start, size, string_size);
      return false;
    }
    if (dependency >= num_dependencies)
    {
      printf("Import %zu belongs to dependency %u, but only %zu dependencies were specified\n", m, dependency,
             num_dependencies);
      return false;
    }
    // Repeated dependency names were merged, so an index can pass the header check yet name no held entry.
    if (dependency >= context.dependencies.size())
    {
      printf("Import %zu belongs to dependency %u, but only %zu distinct dependencies exist\n", m, dependency,
             context.dependencies.size());
      return false;
    }
    context.add_import(name_at(strings, start, size), dependency);
  }

  if (!reader.take(num_dependency_events, 3, records))
  {
    printf("Failed to read dependency events (count: %zu)\n", num_dependency_events);
    return false;
  }
  for (size_t e = 0; e < num_dependency_events; e++)
  {
    const uint32_t start = records[e * 3];
    const uint32_t size = records[e * 3 + 1];
    const uint32_t dependency = records[e * 3 + 2];
    if (!name_in_strings(start, size, string_size))
    {
      printf("Dependency event %zu has a name start of %u and size of %u, which extend beyond the string data's total "
             "size of %zu\n",
             e, start, size, string_size);
      return false;
    }
    size_t index = 0;
    // A false return from add_dependency_event fails the whole parse, and no message is printed
    // here.
    if (!context.add_dependency_event(name_at(strings, start, size), dependency, index))
      return false;
  }

  if (!reader.take(num_replacements, 4, records))
  {
    printf("Failed to read replacements (count: %zu)\n", num_replacements);
    return false;
  }
  // The four words of each replacement go to FunctionReplacement in file order.
  for (size_t r = 0; r < num_replacements; r++)
    context.replacements[r] =
        FunctionReplacement{records[r * 4], records[r * 4 + 1], records[r * 4 + 2], records[r * 4 + 3]};

  if (!reader.take(num_exports, 3, records))
  {
    printf("Failed to read exports (count: %zu)\n", num_exports);
    return false;
  }
  for (size_t x = 0; x < num_exports; x++)
  {
    const uint32_t function_index = records[x * 3];
    const uint32_t start = records[x * 3 + 1];
    const uint32_t size = records[x * 3 + 2];
    // function_index counts across all sections, in the order their functions were read.
    if (function_index >= context.functions.size())
    {
      printf("Export %zu has a function index of %u, but the symbol file only has %zu functions\n", x, function_index,
             context.functions.size());
      return false;
    }
    if (!name_in_strings(start, size, string_size))
    {
      printf("Export %zu has a name start of %u and size of %u, which extend beyond the string data's total size of "
             "%zu\n",
             x, start, size, string_size);
      return false;
    }
    Function& function = context.functions[function_index];
    std::string name = name_at(strings, start, size);
    // A function that already has a name, for example from an earlier export of the same index, is
    // refused.
    if (!function.name.empty())
    {
      printf("Function %u is exported twice (%s and %s)\n", function_index, function.name.c_str(), name.c_str());
      return false;
    }
    // exports[x] records which function the x-th export names; the name itself is stored on the
    // function.
    context.exports[x] = function_index;
    function.name = std::move(name);
  }

  if (!reader.take(num_callbacks, 2, records))
  {
    printf("Failed to read callbacks (count: %zu)\n", num_callbacks);
    return false;
  }
  for (size_t c = 0; c < num_callbacks; c++)
  {
    const uint32_t event_index = records[c * 2];
    const uint32_t function_index = records[c * 2 + 1];
    // The event index must be within both the header count and the number of distinct events held,
    // which can be smaller.
    if (event_index >= num_dependency_events)
    {
      printf("Callback %zu is connected to dependency event %u, but only %zu dependency events were specified\n", c,
             event_index, num_dependency_events);
      return false;
    }
    if (event_index >= context.dependency_events.size())
    {
      printf("Callback %zu is connected to dependency event %u, but only %zu distinct dependency events exist\n", c,
             event_index, context.dependency_events.size());
      return false;
    }
    if (function_index >= context.functions.size())
    {
      printf("Callback %zu uses function %u, but only %zu functions were specified\n", c, function_index,
             context.functions.size());
      return false;
    }
    context.add_callback(event_index, function_index);
  }

  if (!reader.take(num_events, 2, records))
  {
    printf("Failed to read events (count: %zu)\n", num_events);
    return false;
  }
  for (size_t e = 0; e < num_events; e++)
  {
    const uint32_t start = records[e * 2];
    const uint32_t size = records[e * 2 + 1];
    if (!name_in_strings(start, size, string_size))
    {
      printf("Event %zu has a name start of %u and size of %u, which extend beyond the string data's total size of "
             "%zu\n",
             e, start, size, string_size);
      return false;
    }
    context.add_event(name_at(strings, start, size));
  }

  if (!reader.take(num_hooks, 4, records))
  {
    printf("Failed to read hooks (count: %zu)\n", num_hooks);
    return false;
  }
  // Hook records are appended in file order, four words each.
  for (size_t h = 0; h < num_hooks; h++)
    context.hooks.push_back(FunctionHook{records[h * 4], records[h * 4 + 1], records[h * 4 + 2], records[h * 4 + 3]});

  return reader.at_end();
}

} // namespace

// Checks only that the header is long enough; the magic and version are checked by
// parse_mod_symbols. A ParseFailed result takes precedence over WordsOutOfRange, which is reported
// only when the rest of the body was read in full.
ModSymbolsResult parse_mod_symbols_v1(std::span<const uint8_t> syms, std::span<const uint8_t> binary,
                                      const std::unordered_map<uint32_t, uint16_t>& sections_by_vrom,
                                      RecompilerContext& context)
{
  if (syms.size() < 12)
    return ModSymbolsResult::BadHeader;
  bool words_out_of_range = false;
  if (!read_body(syms, binary, sections_by_vrom, context, words_out_of_range))
    return ModSymbolsResult::ParseFailed;
  return words_out_of_range ? ModSymbolsResult::WordsOutOfRange : ModSymbolsResult::Ok;
}

ModSymbolsResult parse_mod_symbols(std::span<const uint8_t> syms, std::span<const uint8_t> binary,
                                   const std::unordered_map<uint32_t, uint16_t>& sections_by_vrom,
                                   RecompilerContext& context)
{
  // Starts from an empty context so nothing from an earlier parse survives.
  context = RecompilerContext{};
  if (syms.size() < 12 || std::memcmp(syms.data(), kMagic, sizeof(kMagic)) != 0)
    return ModSymbolsResult::BadHeader;
  // Bytes 8 to 11 hold the version, least significant first, so the bytes 01 00 00 00 mean version
  // 1.
  const uint32_t version =
      uint32_t{syms[8]} | (uint32_t{syms[9]} << 8) | (uint32_t{syms[10]} << 16) | (uint32_t{syms[11]} << 24);
  if (version != 1)
    return ModSymbolsResult::BadVersion;
  const ModSymbolsResult result = parse_mod_symbols_v1(syms, binary, sections_by_vrom, context);
  // Clears the context for every non-Ok result, WordsOutOfRange included. Unlike a direct call to
  // parse_mod_symbols_v1, the caller therefore gets an empty context on that result.
  if (result != ModSymbolsResult::Ok)
    context = RecompilerContext{};
  return result;
}

} // namespace V64Orevad
