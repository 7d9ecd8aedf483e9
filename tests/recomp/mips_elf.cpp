/*
 * Loads a big-endian ELF32 MIPS program for translation. Its PT_LOAD segments are flattened into
 * one zero-filled image that starts at the lowest segment address. Every symbol's value is
 * recorded by name. Each sized function symbol lying inside the image becomes a recompiler
 * Function in a one-section context whose rom is a copy of the image. Returns nullopt when the
 * file is not big-endian ELF32 or yields no loadable bytes.
 */
#include "tests/recomp/mips_elf.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>

namespace
{

uint32_t be32(const std::vector<uint8_t>& d, size_t at)
{
  return (uint32_t{d[at]} << 24) | (uint32_t{d[at + 1]} << 16) | (uint32_t{d[at + 2]} << 8) | d[at + 3];
}
uint16_t be16(const std::vector<uint8_t>& d, size_t at)
{
  return static_cast<uint16_t>((d[at] << 8) | d[at + 1]);
}

} // namespace

std::optional<MipsProgram> load_mips_program(const std::string& path, const std::string& prefix)
{
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> elf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (elf.size() < 52 ||
      std::memcmp(elf.data(),
                  "\x7f"
                  "ELF",
                  4) != 0 ||
      elf[4] != 1 || elf[5] != 2)
    return std::nullopt;
  MipsProgram program;
  // Bit 0x20 of e_flags (offset 36) is taken as the n32 marker.
  program.n32 = (be32(elf, 36) & 0x20) != 0;
  const uint32_t phoff = be32(elf, 28);
  const uint16_t phentsize = be16(elf, 42);
  const uint16_t phnum = be16(elf, 44);
  uint32_t base = 0xFFFFFFFF;
  uint32_t end = 0;
  for (uint16_t i = 0; i < phnum; i++)
  {
    const size_t ph = phoff + size_t{i} * phentsize;
    if (be32(elf, ph) != 1)
      continue;
    base = std::min(base, be32(elf, ph + 8));
    end = std::max(end, be32(elf, ph + 8) + be32(elf, ph + 20));
  }
  // end <= base happens when no PT_LOAD segment exists (base stays 0xFFFFFFFF) or when the
  // segments have no size. Returning here keeps end - base from wrapping.
  if (end <= base)
    return std::nullopt;
  program.base = base;
  program.image.assign(end - base, 0);
  for (uint16_t i = 0; i < phnum; i++)
  {
    const size_t ph = phoff + size_t{i} * phentsize;
    if (be32(elf, ph) != 1)
      continue;
    std::memcpy(program.image.data() + (be32(elf, ph + 8) - base), elf.data() + be32(elf, ph + 4), be32(elf, ph + 16));
  }

  V64Orevad::RecompilerContext& context = program.context;
  V64Orevad::Section section;
  section.vram = base;
  section.size = static_cast<uint32_t>(program.image.size());
  section.name = ".text";
  context.sections.push_back(section);
  context.rom = program.image;

  const uint32_t shoff = be32(elf, 32);
  const uint16_t shentsize = be16(elf, 46);
  const uint16_t shnum = be16(elf, 48);
  for (uint16_t i = 0; i < shnum; i++)
  {
    const size_t sh = shoff + size_t{i} * shentsize;
    if (be32(elf, sh + 4) != 2) // SHT_SYMTAB
      continue;
    const uint32_t offset = be32(elf, sh + 16);
    const uint32_t size = be32(elf, sh + 20);
    const size_t strtab = shoff + size_t{be32(elf, sh + 24)} * shentsize;
    const uint32_t str_offset = be32(elf, strtab + 16);
    for (uint32_t at = offset; at + 16 <= offset + size; at += 16)
    {
      const std::string name = reinterpret_cast<const char*>(elf.data() + str_offset + be32(elf, at));
      const uint32_t value = be32(elf, at + 4);
      const uint32_t sym_size = be32(elf, at + 8);
      // Every symbol is recorded here, functions or not, before the function filter runs. A
      // duplicate name keeps the last value.
      program.symbols[name] = value;
      // Only function symbols that lie wholly inside [base, end) are kept, so the copy below reads
      // only within the image.
      if ((elf[at + 12] & 0xF) != 2 || sym_size == 0 || name == "_start" || value < base || value + sym_size > end)
        continue;
      V64Orevad::Function f;
      f.vram = value;
      f.rom = value - base;
      f.words.resize(sym_size / 4);
      // Copies words.size() * 4 bytes, so a size that is not a multiple of 4 drops its trailing
      // bytes.
      std::memcpy(f.words.data(), program.image.data() + f.rom, f.words.size() * 4);
      f.name = prefix + "_" + name;
      for (char& c : f.name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
          c = '_';
      context.functions_by_vram[f.vram].push_back(context.functions.size());
      context.functions.push_back(std::move(f));
    }
  }
  return program;
}
