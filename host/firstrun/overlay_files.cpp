/*
 * Turns the ROM's front-end overlays into input for the recompiler. The overlays' ROM span is
 * first checked against the recipe's fingerprint. Then each overlay's relocation stream is parsed,
 * its code is relocated to a made-up base address in 0x80000000–0x8FFFFFFF, and the result is
 * appended to a copy of the code blob padded to 16 bytes. For every overlay, write_overlay_files
 * also emits a TOML [[section]] with its relocations and functions, plus one line of the overlay
 * table. merge_overlay_sections then joins that TOML onto the recipe's symbol file.
 */
#include "host/firstrun/overlay_files.h"

#include "common/byte_order.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <xxhash.h>

namespace vesk::firstrun
{

using rom::read_be32;
using rom::write_be32;

namespace
{

// Types 3 and above print as R_MIPS_26; type 0 never gets here, because write_overlay_files skips
// it when writing the TOML.
const char* reloc_type_name(uint32_t type)
{
  switch (type)
  {
  case 1:
    return "R_MIPS_HI16";
  case 2:
    return "R_MIPS_LO16";
  default:
    return "R_MIPS_26";
  }
}

void pad_to_16(std::vector<uint8_t>& bytes)
{
  // Rounds the size up to a multiple of 16 with zero bytes, e.g. 0x123 becomes 0x130.
  bytes.resize((bytes.size() + 15) & ~size_t{15}, 0);
}

std::string base_name(const std::string& name)
{
  // Strips a leading "q2_" or "q3_", e.g. "q2_title" becomes "title"; any other name is kept
  // whole.
  if (name.rfind("q2_", 0) == 0 || name.rfind("q3_", 0) == 0)
  {
    return name.substr(3);
  }
  return name;
}

// Type 0 adds base to the whole word. Type 1 writes the high half plus 0x8000, so the signed low
// half completes the address: with target 0x1F000 and base 0x80000000, the high half is 0x8002,
// and the low half 0xF000 (that is, -0x1000) brings it to 0x8001F000. Type 2 writes the low half.
// The other types add base/4 to the 26-bit jump field and keep the opcode bits.
uint32_t apply_relocation(uint32_t word, const Relocation& reloc, uint32_t base)
{
  switch (reloc.type)
  {
  case 0:
    return word + base;
  case 1:
    return (word & 0xFFFF0000u) | (((reloc.target + base + 0x8000u) >> 16) & 0xFFFFu);
  case 2:
    return (word & 0xFFFF0000u) | ((reloc.target + base) & 0xFFFFu);
  default:
    return (word & 0xFC000000u) | ((word + base / 4) & 0x03FFFFFFu);
  }
}

} // namespace

std::string strprintf(const char* format, ...)
{
  // One pass into a stack buffer for the usual short line; a longer one is formatted again at its size.
  char line[512];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int size = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::string text;
  // A size of zero or a formatting error gives an empty string.
  if (size > 0 && static_cast<size_t>(size) < sizeof line)
  {
    text.assign(line, static_cast<size_t>(size));
  }
  else if (size > 0)
  {
    // The extra byte holds vsnprintf's terminator; the copied list is used because the first pass
    // used up args.
    text.resize(static_cast<size_t>(size) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<size_t>(size));
  }
  va_end(again);
  return text;
}

// The range spans the code and relocation bytes of all overlays. It returns false when there are
// no overlays or when the end lies past 32 bits.
bool front_end_rom_range(const OverlayRecipe& recipe, uint64_t& low, uint64_t& high)
{
  if (recipe.overlays.empty())
  {
    return false;
  }
  low = UINT64_MAX;
  high = 0;
  for (const OverlayRecord& overlay : recipe.overlays)
  {
    low = std::min({low, uint64_t{overlay.code_rom}, uint64_t{overlay.reloc_rom}});
    high =
        std::max({high, uint64_t{overlay.code_rom} + overlay.size, uint64_t{overlay.reloc_rom} + overlay.reloc_size});
  }
  return high < 0x100000000ull;
}

bool fingerprint_front_end(const OverlayRecipe& recipe, const std::vector<uint8_t>& rom, uint64_t& fingerprint,
                           std::string& error)
{
  uint64_t low = 0;
  uint64_t high = 0;
  if (!front_end_rom_range(recipe, low, high) || rom.size() < high)
  {
    error = "the ROM file is too short for the front-end screens";
    return false;
  }
  // The hash covers the whole span from low to high, including any bytes between the overlays.
  fingerprint = XXH3_64bits(rom.data() + low, high - low);
  return true;
}

// The stream is big-endian 32-bit words: the low two bits give the type and the rest the site
// offset. HI16 and LO16 entries are followed by a target word, and a 0xFFFFFFFF terminator must
// fall exactly at size. Each site plus 4 must fit inside code_size.
bool parse_relocation_stream(const uint8_t* stream, size_t size, uint32_t code_size, std::vector<Relocation>& relocs,
                             std::string& error)
{
  if (size < 4)
  {
    error = "relocation stream runs past its end";
    return false;
  }
  size_t pos = 0;
  while (true)
  {
    const uint32_t word = read_be32(stream, pos);
    pos += 4;
    if (word == 0xFFFFFFFFu)
    {
      if (pos == size)
      {
        return true;
      }
      error = strprintf("relocation stream ends at 0x%zX, not at its recorded size 0x%zX", pos, size);
      return false;
    }
    Relocation reloc;
    reloc.type = word & 3;
    reloc.site = word & 0xFFFFFFFCu;
    if (reloc.type == 1 || reloc.type == 2)
    {
      if (pos + 4 > size)
      {
        error = "relocation stream runs past its end";
        return false;
      }
      reloc.target = read_be32(stream, pos);
      pos += 4;
    }
    if (uint64_t{reloc.site} + 4 > code_size)
    {
      error = strprintf("relocation site 0x%X lies outside the blob", reloc.site);
      return false;
    }
    relocs.push_back(reloc);
    // After each entry another word must fit, so a stream without its terminator fails here
    // instead of reading past its end.
    if (pos + 4 > size)
    {
      error = "relocation stream runs past its end";
      return false;
    }
  }
}

bool write_overlay_files(const OverlayRecipe& recipe, const std::vector<uint8_t>& rom, const std::vector<uint8_t>& blob,
                         OverlayFiles& result, std::string& error)
{
  result = OverlayFiles{};
  uint64_t fingerprint = 0;
  if (!fingerprint_front_end(recipe, rom, fingerprint, error))
  {
    return false;
  }
  // A recipe fingerprint of zero skips this comparison.
  if (recipe.rom_xxh3 != 0 && recipe.rom_xxh3 != fingerprint)
  {
    error = strprintf("the front-end screens in this ROM are not the ones this release was prepared for (fingerprint "
                      "%016llx, expected %016llx). The ROM is probably a modified dump.",
                      static_cast<unsigned long long>(fingerprint), static_cast<unsigned long long>(recipe.rom_xxh3));
    return false;
  }
  result.blob = blob;
  pad_to_16(result.blob);
  for (size_t i = 0; i < recipe.overlays.size(); ++i)
  {
    const OverlayRecord& overlay = recipe.overlays[i];
    // The base is computed in 64 bits so that overflow can be caught, e.g. vbase 0x80800000 with
    // stride 0x100000 gives the overlay at i=2 the base 0x80A00000.
    const uint64_t wide_base = uint64_t{recipe.vbase} + uint64_t{i} * recipe.stride;
    if (wide_base < 0x80000000ull || wide_base > 0x8FFFFFFFull || wide_base + overlay.size > 0xFFFFFFFFull)
    {
      error = "overlay " + overlay.name + ": fake base is not a 0x8xxxxxxx address";
      return false;
    }
    const uint32_t base = static_cast<uint32_t>(wide_base);
    if (uint64_t{overlay.code_rom} + overlay.size > rom.size() ||
        uint64_t{overlay.reloc_rom} + overlay.reloc_size > rom.size())
    {
      error = "overlay " + overlay.name + " lies outside the ROM";
      return false;
    }
    std::vector<Relocation> relocs;
    std::string stream_error;
    if (!parse_relocation_stream(rom.data() + overlay.reloc_rom, overlay.reloc_size, overlay.size, relocs,
                                 stream_error))
    {
      error = "overlay " + overlay.name + ": " + stream_error;
      return false;
    }
    // Relocation works on a copy; the original bytes are still needed at 912 for the unrelocated
    // jump fields.
    const uint8_t* original = rom.data() + overlay.code_rom;
    std::vector<uint8_t> code(original, original + overlay.size);
    for (const Relocation& reloc : relocs)
    {
      write_be32(code.data(), reloc.site, apply_relocation(read_be32(code.data(), reloc.site), reloc, base));
    }
    // The blob was padded before this, so every overlay starts on a 16-byte boundary; this offset
    // is the section's rom value.
    const size_t blob_offset = result.blob.size();
    result.blob.insert(result.blob.end(), code.begin(), code.end());
    pad_to_16(result.blob);

    const std::string base_text = base_name(overlay.name);
    result.toml += strprintf("\n[[section]]\nname = \".ovl_%s\"\nrom = 0x%zX\nvram = 0x%08X\nsize = 0x%X\n",
                             base_text.c_str(), blob_offset, base, overlay.size);
    result.toml += "relocs = [\n";
    // A stable sort by site keeps the stream's order for entries that share a site.
    std::stable_sort(relocs.begin(), relocs.end(),
                     [](const Relocation& a, const Relocation& b) { return a.site < b.site; });
    for (const Relocation& reloc : relocs)
    {
      // Whole-word relocations change the code but are neither written to the TOML nor counted.
      if (reloc.type == 0)
      {
        continue;
      }
      uint64_t target = reloc.target;
      if (reloc.type == 3)
      {
        // A jump's target comes from its original 26-bit field, shifted left by 2 and kept within
        // 28 bits, taken as an offset inside the overlay.
        target = (uint64_t{read_be32(original, reloc.site)} << 2) & 0x0FFFFFFCull;
      }
      result.toml +=
          strprintf("    { type = \"%s\", vram = 0x%08X, target_vram = 0x%08llX },\n", reloc_type_name(reloc.type),
                    base + reloc.site, static_cast<unsigned long long>(uint64_t{base} + target));
      ++result.reloc_count;
    }
    result.toml += "]\nfunctions = [\n";
    for (const OverlayFunction& function : overlay.functions)
    {
      // An unnamed function gets the overlay's base name and a five-digit offset, e.g. offset
      // 0x1A0 in "title" gives ovl_title_001A0.
      const std::string name =
          function.name.empty() ? strprintf("ovl_%s_%05X", base_text.c_str(), function.offset) : function.name;
      result.toml += strprintf("    { name = \"%s\", vram = 0x%08X, size = 0x%X },\n", name.c_str(),
                               base + function.offset, function.size);
    }
    result.toml += "]\n";
    // Each table line holds the name, ROM offset, size, blob offset and base address.
    result.table += strprintf("{ \"%s\", 0x%X, 0x%X, 0x%zX, 0x%08X },\n", overlay.name.c_str(), overlay.code_rom,
                              overlay.size, blob_offset, base);
    result.function_count += overlay.functions.size();
  }
  return true;
}

std::string merge_overlay_sections(const std::string& base, const OverlayFiles& result)
{
  // Trailing newlines of the base collapse to one, and an empty base becomes "\n". Because each
  // section starts with "\n", a blank line always comes before it.
  std::string text = base;
  if (text.empty())
  {
    text = "\n";
  }
  else
  {
    while (!text.empty() && text.back() == '\n')
    {
      text.pop_back();
    }
    text += '\n';
  }
  return text + result.toml;
}

} // namespace vesk::firstrun
