/*
 * Reads a 32-bit big-endian ELF file whole into memory and copies every loadable segment into one
 * zero-filled image that runs from the lowest to the highest loaded address. It then fills a
 * recompiler context with one ".text" section over that image and one function for each sized
 * function symbol that lies inside it. Every symbol, function or not, also goes into the
 * name-to-address map. The result is empty when the file is not a 32-bit big-endian ELF, or when
 * it has no loadable bytes.
 */
#include "tests/V64Orevad/mips_elf.h"

#include "common/byte_order.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>

std::optional<MipsProgram> load_mips_program(const std::string& path, const std::string& prefix)
{
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> elf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // 52 is the size of an ELF32 header. Byte 4 equal to 1 means ELFCLASS32, and byte 5 equal to 2
  // means big-endian data.
  if (elf.size() < 52 ||
      std::memcmp(elf.data(),
                  "\x7f"
                  "ELF",
                  4) != 0 ||
      elf[4] != 1 || elf[5] != 2)
    return std::nullopt;
  MipsProgram program;
  // Offset 36 is e_flags, and 0x20 is the MIPS ABI2 flag that marks n32 code.
  program.n32 = (vesk::rom::read_be32(elf.data(), 36) & 0x20) != 0;
  const uint32_t phoff = vesk::rom::read_be32(elf.data(), 28);
  const uint16_t phentsize = vesk::rom::read_be16(elf.data(), 42);
  const uint16_t phnum = vesk::rom::read_be16(elf.data(), 44);
  // base starts at the highest value so that the first PT_LOAD segment lowers it, and end starts
  // at 0 so that the first one raises it.
  uint32_t base = 0xFFFFFFFF;
  uint32_t end = 0;
  for (uint16_t i = 0; i < phnum; i++)
  {
    const size_t ph = phoff + size_t{i} * phentsize;
    // p_type 1 is PT_LOAD; segments of any other type are skipped.
    if (vesk::rom::read_be32(elf.data(), ph) != 1)
      continue;
    // p_vaddr is at +8 and p_memsz at +20. For example, segments at 0x80000400 (size 0x100) and
    // 0x80000000 (size 0x200) give base 0x80000000 and end 0x80000500.
    base = std::min(base, vesk::rom::read_be32(elf.data(), ph + 8));
    end = std::max(end, vesk::rom::read_be32(elf.data(), ph + 8) + vesk::rom::read_be32(elf.data(), ph + 20));
  }
  // This is hit when there is no PT_LOAD segment, or when every such segment has memsz 0.
  if (end <= base)
    return std::nullopt;
  program.base = base;
  // The image is zero-filled so that the part of a segment past its file bytes (memsz beyond
  // filesz) reads as zero.
  program.image.assign(end - base, 0);
  for (uint16_t i = 0; i < phnum; i++)
  {
    const size_t ph = phoff + size_t{i} * phentsize;
    if (vesk::rom::read_be32(elf.data(), ph) != 1)
      continue;
    // Copies p_filesz (+16) bytes from file offset p_offset (+4) to the segment's address minus
    // base.
    std::memcpy(program.image.data() + (vesk::rom::read_be32(elf.data(), ph + 8) - base),
                elf.data() + vesk::rom::read_be32(elf.data(), ph + 4), vesk::rom::read_be32(elf.data(), ph + 16));
  }

  V64Orevad::RecompilerContext& context = program.context;
  V64Orevad::Section section;
  section.vram = base;
  section.size = static_cast<uint32_t>(program.image.size());
  section.name = ".text";
  context.sections.push_back(section);
  // The section's rom holds the whole image, so a function's rom offset equals its address minus
  // base.
  context.rom = program.image;

  const uint32_t shoff = vesk::rom::read_be32(elf.data(), 32);
  const uint16_t shentsize = vesk::rom::read_be16(elf.data(), 46);
  const uint16_t shnum = vesk::rom::read_be16(elf.data(), 48);
  for (uint16_t i = 0; i < shnum; i++)
  {
    const size_t sh = shoff + size_t{i} * shentsize;
    // sh_type is at +4. sh_link (+24) gives the index of the matching string table, whose
    // sh_offset is the base for names.
    if (vesk::rom::read_be32(elf.data(), sh + 4) != 2) // SHT_SYMTAB
      continue;
    const uint32_t offset = vesk::rom::read_be32(elf.data(), sh + 16);
    const uint32_t size = vesk::rom::read_be32(elf.data(), sh + 20);
    const size_t strtab = shoff + size_t{vesk::rom::read_be32(elf.data(), sh + 24)} * shentsize;
    const uint32_t str_offset = vesk::rom::read_be32(elf.data(), strtab + 16);
    // Each Elf32_Sym entry is 16 bytes: st_name, st_value, st_size, and st_info at +12. A trailing
    // partial entry is not read.
    for (uint32_t at = offset; at + 16 <= offset + size; at += 16)
    {
      const std::string name =
          reinterpret_cast<const char*>(elf.data() + str_offset + vesk::rom::read_be32(elf.data(), at));
      const uint32_t value = vesk::rom::read_be32(elf.data(), at + 4);
      const uint32_t sym_size = vesk::rom::read_be32(elf.data(), at + 8);
      // Records every symbol, including data symbols; a later symbol with the same name overwrites
      // an earlier one.
      program.symbols[name] = value;
      // A low nibble of 2 in st_info is STT_FUNC. Zero-sized symbols, _start, and symbols
      // extending outside [base, end) do not become functions.
      if ((elf[at + 12] & 0xF) != 2 || sym_size == 0 || name == "_start" || value < base || value + sym_size > end)
        continue;
      V64Orevad::Function f;
      f.vram = value;
      f.rom = value - base;
      // Bytes past the last whole word are dropped. The words are copied raw, so they keep the
      // image's big-endian byte order.
      f.words.resize(sym_size / 4);
      std::memcpy(f.words.data(), program.image.data() + f.rom, f.words.size() * 4);
      // For example, prefix "t" and symbol "foo.bar" give "t_foo_bar".
      f.name = prefix + "_" + name;
      for (char& c : f.name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
          c = '_';
      // The index is taken before the push, so it is the position of the function about to be
      // added.
      context.functions_by_vram[f.vram].push_back(context.functions.size());
      context.functions.push_back(std::move(f));
    }
  }
  return program;
}
