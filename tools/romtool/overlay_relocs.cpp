/*
 * Turns an overlay ELF linked at address 0 into its code bytes, a list of relocations against its
 * own section, and a stream of big-endian words that describes them. build_overlay_image takes the
 * single allocated section and sorts each kept ELF relocation into one of four kinds: word, high
 * half, low half or jump target. It pairs high and low halves to recover each full target, then
 * checks that apply_relocations with base 0 leaves the code unchanged before it writes the stream.
 * apply_relocations does the same patching at load time for a real base address.
 */
#include "tools/romtool/overlay_relocs.h"

#include "common/byte_order.h"

#include <cstdio>
#include <map>

namespace vesk::romtool
{

namespace
{

// Sign-extends the low 16 bits, because a MIPS low-half immediate is added as a signed value:
// 0x8010 gives -0x7FF0.
int32_t low16(uint32_t word)
{
  return int16_t(word & 0xFFFF);
}

std::string hex(uint32_t value)
{
  char text[16];
  std::snprintf(text, sizeof(text), "0x%X", value);
  return text;
}

} // namespace

// Every site must leave 4 bytes inside code; build_overlay_image checks this for the relocations
// it produces.
void apply_relocations(std::vector<uint8_t>& code, const std::vector<OverlayRelocation>& relocations, uint32_t base)
{
  for (const OverlayRelocation& r : relocations)
  {
    uint8_t* p = code.data() + r.site;
    uint32_t x = rom::read_be32(p, 0);
    switch (r.type)
    {
    case 0:
      x += base;
      break;
    case 1:
      // Adds 0x8000 before taking the high half so that it absorbs the sign of the paired low
      // half: target+base 0x12348000 gives high 0x1235 and low 0x8000 (-0x8000), and 0x12350000 -
      // 0x8000 = 0x12348000.
      x = (x & 0xFFFF0000u) | (((r.target + base + 0x8000u) >> 16) & 0xFFFF);
      break;
    case 2:
      x = (x & 0xFFFF0000u) | ((r.target + base) & 0xFFFF);
      break;
    default:
      // Type 3: the 26-bit jump field counts words, so base is added in units of 4 bytes while the
      // top 6 opcode bits are kept.
      x = (x & 0xFC000000u) | ((x + base / 4) & 0x03FFFFFFu);
      break;
    }
    rom::write_be32(p, 0, x);
  }
}

// Resets out, then looks at the allocated sections with a nonzero size: there must be exactly one,
// of type PROGBITS at address 0, and its size must be a multiple of 4.
bool build_overlay_image(const ElfFile& elf, OverlayImage& out, std::string& error)
{
  out = {};
  const ElfSection* section = nullptr;
  uint16_t section_index = 0;
  for (size_t i = 0; i < elf.sections().size(); ++i)
  {
    const ElfSection& s = elf.sections()[i];
    if ((s.flags & kShfAlloc) == 0 || s.size == 0)
      continue;
    if (section != nullptr || s.addr != 0 || s.type != kShtProgbits)
    {
      error = "the overlay must be one allocated section with contents, linked at 0";
      return false;
    }
    section = &s;
    section_index = uint16_t(i);
  }
  if (section == nullptr || section->size % 4 != 0)
  {
    error = "the overlay has no code, or its size is not a multiple of 4";
    return false;
  }
  auto bytes = elf.contents(*section);
  out.code.assign(bytes.begin(), bytes.end());

  const auto& symbols = elf.symbols();
  const auto& relocs = elf.relocations();
  std::map<uint32_t, uint32_t> last_high; // symbol -> high half of its last R_MIPS_HI16
  for (size_t i = 0; i < relocs.size(); ++i)
  {
    const ElfReloc& r = relocs[i];
    if (r.symbol >= symbols.size())
    {
      error = "relocation at " + hex(r.offset) + " names a missing symbol";
      return false;
    }
    if (symbols[r.symbol].section != section_index)
      continue; // absolute: a reference into the main code
    // A site must be word-aligned and hold a whole word inside the overlay code; only relocations
    // against the overlay's own section get this far.
    if (r.offset % 4 != 0 || r.offset + 4 > out.code.size())
    {
      error = "relocation site " + hex(r.offset) + " lies outside the overlay";
      return false;
    }
    const uint32_t word = rom::read_be32(out.code.data(), r.offset);
    OverlayRelocation rel;
    rel.site = r.offset;
    switch (r.type)
    {
    case kRMips32:
      rel.type = 0;
      break;
    case kRMips26:
      rel.type = 3;
      break;
    case kRMipsHi16:
    {
      rel.type = 1;
      // A high half takes its target from the next low half of the same symbol later in the list:
      // high 0x0001 with low 0xFFF0 gives 0x10000 - 0x10 = 0xFFF0.
      size_t j = i + 1;
      while (j < relocs.size() && !(relocs[j].type == kRMipsLo16 && relocs[j].symbol == r.symbol))
        ++j;
      if (j == relocs.size())
      {
        error = "high-half relocation at " + hex(r.offset) + " has no low half";
        return false;
      }
      const uint32_t lo_word = rom::read_be32(out.code.data(), relocs[j].offset);
      rel.target = ((word & 0xFFFF) << 16) + uint32_t(low16(lo_word));
      // Saved so that a later low half of this symbol, which may have no high half right next to
      // it, can rebuild its target.
      last_high[r.symbol] = word & 0xFFFF;
      break;
    }
    case kRMipsLo16:
    {
      rel.type = 2;
      auto it = last_high.find(r.symbol);
      if (it == last_high.end())
      {
        error = "low-half relocation at " + hex(r.offset) + " has no high half before it";
        return false;
      }
      // A low half uses the most recent high half seen earlier for the same symbol; a low half
      // that comes first is rejected.
      rel.target = (it->second << 16) + uint32_t(low16(word));
      break;
    }
    default:
      error = "relocation type " + std::to_string(r.type) + " at " + hex(r.offset) + " is not supported";
      return false;
    }
    // Only the two half kinds carry a target, and each target must fall inside the overlay code;
    // word and jump sites are not checked here.
    if ((rel.type == 1 || rel.type == 2) && rel.target >= out.code.size())
    {
      error = "relocation at " + hex(r.offset) + " points outside the overlay";
      return false;
    }
    out.relocations.push_back(rel);
  }

  // Relocating for address 0 must reproduce the linked code.
  std::vector<uint8_t> check = out.code;
  // With base 0 a high half becomes (target + 0x8000) >> 16, so any pairing that does not match
  // the linked immediates changes a word and fails this comparison.
  apply_relocations(check, out.relocations, 0);
  if (check != out.code)
  {
    error = "the relocation stream does not reproduce the linked overlay";
    return false;
  }

  for (const OverlayRelocation& r : out.relocations)
  {
    uint8_t word[4];
    // Each entry packs the type into the low 2 bits of the site, which are free because every site
    // is word-aligned; entries of types 1 and 2 are followed by their target word.
    rom::write_be32(word, 0, r.site | r.type);
    out.stream.insert(out.stream.end(), word, word + 4);
    if (r.type == 1 || r.type == 2)
    {
      rom::write_be32(word, 0, r.target);
      out.stream.insert(out.stream.end(), word, word + 4);
    }
  }
  uint8_t end[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  out.stream.insert(out.stream.end(), end, end + 4);
  return true;
}

} // namespace vesk::romtool
