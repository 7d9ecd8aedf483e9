/*
 * Loads a 32-bit big-endian MIPS ELF file and indexes its section headers, the symbols of the
 * first symbol table and the REL relocations for allocated sections. Later calls read from the
 * kept bytes: find_symbol looks up a defined symbol by name, image lays allocated sections into a
 * zero-filled address range, and contents returns one section's bytes. Each load replaces earlier
 * results, and the other calls need a successful load first.
 */
#include "tools/romtool/elf_file.h"

#include "common/byte_order.h"
#include "common/platform.h"
#include "common/regular_files.h"

#include <algorithm>

namespace vesk::romtool
{

namespace
{

bool in_file(const std::vector<uint8_t>& bytes, uint64_t offset, uint64_t size)
{
  // Compares size with the space left instead of computing offset + size, so the sum cannot
  // overflow.
  return offset <= bytes.size() && size <= bytes.size() - offset;
}

std::string string_at(const std::vector<uint8_t>& bytes, const ElfSection& table, uint32_t index)
{
  // index is a byte offset into the string table. The string ends at a NUL or at the end of the
  // table.
  if (index >= table.size)
    return {};
  const auto* begin = reinterpret_cast<const char*>(bytes.data() + table.offset + index);
  const auto* end = reinterpret_cast<const char*>(bytes.data() + table.offset + table.size);
  return std::string(begin, std::find(begin, end, '\0'));
}

} // namespace

bool ElfFile::load(const std::filesystem::path& path, std::string& error)
{
  if (!read_file(path, m_bytes))
  {
    error = "cannot read " + platform::path_to_utf8(path);
    return false;
  }
  m_sections.clear();
  m_symbols.clear();
  m_relocs.clear();

  const auto& b = m_bytes;
  // The checks are: 52 bytes for the ELF32 header, the magic, class 1 (32-bit), data 2
  // (big-endian) and e_machine 8 (MIPS).
  if (b.size() < 52 || b[0] != 0x7F || b[1] != 'E' || b[2] != 'L' || b[3] != 'F' || b[4] != 1 || b[5] != 2 ||
      rom::read_be16(b.data(), 18) != 8)
  {
    error = platform::path_to_utf8(path) + " is not a 32-bit big-endian MIPS ELF file";
    return false;
  }
  const uint32_t shoff = rom::read_be32(b.data(), 32);
  const uint16_t shentsize = rom::read_be16(b.data(), 46);
  const uint16_t shnum = rom::read_be16(b.data(), 48);
  const uint16_t shstrndx = rom::read_be16(b.data(), 50);
  // Entries may be larger than the 40 bytes read here, but not smaller.
  if (shentsize < 40 || !in_file(b, shoff, uint64_t(shnum) * shentsize) || shstrndx >= shnum)
  {
    error = platform::path_to_utf8(path) + ": bad section header table";
    return false;
  }
  std::vector<uint32_t> name_index;
  for (uint16_t i = 0; i < shnum; ++i)
  {
    const uint8_t* h = &b[shoff + size_t(i) * shentsize];
    ElfSection s;
    name_index.push_back(rom::read_be32(h, 0));
    s.type = rom::read_be32(h, 4);
    s.flags = rom::read_be32(h, 8);
    s.addr = rom::read_be32(h, 12);
    s.offset = rom::read_be32(h, 16);
    s.size = rom::read_be32(h, 20);
    s.link = rom::read_be32(h, 24);
    s.info = rom::read_be32(h, 28);
    // NOBITS and null sections have no bytes in the file, so they are not bounds-checked.
    if (s.type != kShtNobits && s.type != 0 && !in_file(b, s.offset, s.size))
    {
      error = platform::path_to_utf8(path) + ": section " + std::to_string(i) + " lies outside the file";
      return false;
    }
    m_sections.push_back(s);
  }
  // Names are resolved only after all headers are read, because the name table may come after the
  // section being named.
  for (size_t i = 0; i < m_sections.size(); ++i)
    m_sections[i].name = string_at(b, m_sections[shstrndx], name_index[i]);

  for (const ElfSection& s : m_sections)
  {
    // Only the first symbol table is read. Its 16-byte entries hold name, value, size, info, other
    // and section index.
    if (s.type != 2 /* SHT_SYMTAB */ || s.link >= m_sections.size())
      continue;
    const ElfSection& strtab = m_sections[s.link];
    for (uint32_t off = 0; off + 16 <= s.size; off += 16)
    {
      const uint8_t* e = &b[s.offset + off];
      ElfSymbol sym;
      sym.name = string_at(b, strtab, rom::read_be32(e, 0));
      sym.value = rom::read_be32(e, 4);
      sym.size = rom::read_be32(e, 8);
      sym.type = e[12] & 0xF;
      sym.bind = e[12] >> 4;
      sym.section = rom::read_be16(e, 14);
      m_symbols.push_back(std::move(sym));
    }
    break;
  }

  for (const ElfSection& s : m_sections)
  {
    // Relocations aimed at sections that are not loaded, such as debug data, are skipped. Each
    // 8-byte entry is an offset plus info, whose low byte is the type and whose upper 24 bits are
    // the symbol index.
    if (s.type != kShtRel || s.info >= m_sections.size() || (m_sections[s.info].flags & kShfAlloc) == 0)
      continue;
    for (uint32_t off = 0; off + 8 <= s.size; off += 8)
    {
      const uint8_t* e = &b[s.offset + off];
      const uint32_t info = rom::read_be32(e, 4);
      m_relocs.push_back({rom::read_be32(e, 0), info & 0xFF, info >> 8});
    }
  }
  return true;
}

const ElfSymbol* ElfFile::find_symbol(std::string_view name) const
{
  for (const ElfSymbol& s : m_symbols)
  {
    // Undefined entries are skipped, so the first defined symbol with this name is returned.
    if (s.name == name && s.section != kShnUndef)
      return &s;
  }
  return nullptr;
}

std::vector<uint8_t> ElfFile::image(uint32_t start, uint32_t end) const
{
  // Needs end >= start. Bytes with no section behind them, including NOBITS, stay zero.
  std::vector<uint8_t> out(end - start, 0);
  for (const ElfSection& s : m_sections)
  {
    if ((s.flags & kShfAlloc) == 0 || s.type == kShtNobits || s.size == 0)
      continue;
    // Clips the section to the range. A section at 0x80000400 of 0x100 bytes, with start at
    // 0x80000480, copies its last 0x80 bytes to out[0].
    const uint64_t lo = std::max<uint64_t>(s.addr, start);
    const uint64_t hi = std::min<uint64_t>(uint64_t(s.addr) + s.size, end);
    if (lo >= hi)
      continue;
    std::copy_n(m_bytes.begin() + s.offset + (lo - s.addr), hi - lo, out.begin() + (lo - start));
  }
  return out;
}

std::span<const uint8_t> ElfFile::contents(const ElfSection& section) const
{
  if (section.type == kShtNobits)
    return {};
  // Points into the loaded bytes, so it stays valid only until the next load.
  return {m_bytes.data() + section.offset, section.size};
}

} // namespace vesk::romtool
