// Reads a MIPS ELF test program, translates its functions with the recompiler core and writes one C file
// with the functions, their address table and the program image.
#include "V64Orevad/mips_decoder.h"
#include "V64Orevad/recompiler_context.h"
#include "V64Orevad/translate.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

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

struct Symbol
{
  std::string name;
  uint32_t value = 0;
  uint32_t size = 0;
  bool function = false;
};

} // namespace

int main(int argc, char** argv)
{
  if (argc != 4)
  {
    std::cerr << "usage: diff_translate <program.elf> <name> <out.c>\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<uint8_t> elf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string program = argv[2];
  if (elf.size() < 52 ||
      std::memcmp(elf.data(),
                  "\x7f"
                  "ELF",
                  4) != 0 ||
      elf[4] != 1 || elf[5] != 2)
  {
    std::cerr << "not a big-endian ELF32 file\n";
    return 1;
  }
  // Program image from the loadable segments.
  const uint32_t phoff = be32(elf, 28);
  // Header fields at the standard ELF32 offsets: e_phoff at 28, e_phentsize at 42, e_phnum at 44,
  // all read big-endian.
  const uint16_t phentsize = be16(elf, 42);
  const uint16_t phnum = be16(elf, 44);
  // Two passes over the program headers. The first finds the address span of the PT_LOAD (type 1)
  // segments from p_vaddr (+8) and p_memsz (+20). For example, segments at 0x80000000 with size
  // 0x100 and at 0x80000200 with size 0x40 give base 0x80000000 and a 0x240-byte image.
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
  // The image starts zero-filled, so gaps between segments and the bytes between p_filesz and
  // p_memsz stay zero. The second pass copies p_filesz (+16) bytes from p_offset (+4) to each
  // segment's place.
  std::vector<uint8_t> image(end - base, 0);
  for (uint16_t i = 0; i < phnum; i++)
  {
    const size_t ph = phoff + size_t{i} * phentsize;
    if (be32(elf, ph) != 1)
      continue;
    std::memcpy(image.data() + (be32(elf, ph + 8) - base), elf.data() + be32(elf, ph + 4), be32(elf, ph + 16));
  }
  // Symbols.
  const uint32_t shoff = be32(elf, 32);
  // Section header fields: e_shoff at 32, e_shentsize at 46, e_shnum at 48.
  const uint16_t shentsize = be16(elf, 46);
  const uint16_t shnum = be16(elf, 48);
  std::vector<Symbol> symbols;
  for (uint16_t i = 0; i < shnum; i++)
  {
    const size_t sh = shoff + size_t{i} * shentsize;
    if (be32(elf, sh + 4) != 2) // SHT_SYMTAB
      continue;
    const uint32_t offset = be32(elf, sh + 16);
    const uint32_t size = be32(elf, sh + 20);
    // sh_link (+24) gives the index of the symbol table's string section, and that section's
    // sh_offset (+16) is where st_name offsets count from.
    const size_t strtab = shoff + size_t{be32(elf, sh + 24)} * shentsize;
    const uint32_t str_offset = be32(elf, strtab + 16);
    // Walks 16-byte Elf32_Sym entries: st_name at 0, st_value at 4, st_size at 8, st_info at 12. A
    // low st_info nibble of 2 is STT_FUNC.
    for (uint32_t at = offset; at + 16 <= offset + size; at += 16)
    {
      Symbol s;
      s.name = reinterpret_cast<const char*>(elf.data() + str_offset + be32(elf, at));
      s.value = be32(elf, at + 4);
      s.size = be32(elf, at + 8);
      s.function = (elf[at + 12] & 0xF) == 2;
      symbols.push_back(s);
    }
  }
  // When a name appears twice, the later symbol's value wins.
  std::map<std::string, uint32_t> addresses;
  for (const Symbol& s : symbols)
    addresses[s.name] = s.value;

  V64Orevad::configure_disassembler();
  V64Orevad::RecompilerContext context;
  V64Orevad::Section section;
  // A single section spans the whole image at ROM offset 0, so a function's rom offset is its
  // address minus base.
  section.vram = base;
  section.rom = 0;
  section.size = static_cast<uint32_t>(image.size());
  section.name = ".text";
  context.sections.push_back(section);
  context.rom = image;
  for (const Symbol& s : symbols)
  {
    // Only sized function symbols are translated; _start is left out.
    if (!s.function || s.size == 0 || s.name == "_start")
      continue;
    V64Orevad::Function f;
    f.vram = s.value;
    f.rom = s.value - base;
    f.words.resize(s.size / 4);
    std::memcpy(f.words.data(), image.data() + f.rom, s.size);
    // The name is the program name, an underscore, then the symbol, with anything not alphanumeric
    // turned into an underscore. For example, program math and symbol foo.bar give math_foo_bar.
    f.name = fmt::format("{}_{}", program, s.name);
    for (char& c : f.name)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
        c = '_';
    // The index is taken before push_back, so it is the new function's position in
    // context.functions.
    context.functions_by_vram[f.vram].push_back(context.functions.size());
    context.functions.push_back(std::move(f));
  }

  std::ostringstream body;
  for (size_t i = 0; i < context.functions.size(); i++)
  {
    // Any failed translation ends the run with exit code 1 before argv[3] is opened.
    if (!V64Orevad::translate_function_to_c(context, i, body, {}, false))
    {
      std::cerr << "translation of " << context.functions[i].name << " failed\n";
      return 1;
    }
  }

  std::ofstream out(argv[3]);
  // XRT_FUNC is defined as static before the header is included. The forward declarations that
  // follow let each body call any other function regardless of order.
  out << "#define XRT_FUNC static\n#include \"tests/recomp/diff_program.h\"\n\n";
  for (const V64Orevad::Function& f : context.functions)
    out << fmt::format("XRT_FUNC void {}(uint8_t* rdram, xrt_context* ctx);\n", f.name);
  out << "\n" << body.str() << "\n";
  // In fmt, doubled braces print literal braces.
  out << fmt::format("static const DiffFunction s_functions[] = {{\n");
  for (const V64Orevad::Function& f : context.functions)
    out << fmt::format("  {{0x{:08X}u, {}}},\n", f.vram, f.name);
  out << "};\n\nstatic const uint8_t s_image[] = {";
  // Image bytes are written in decimal, 24 to a line.
  for (size_t i = 0; i < image.size(); i++)
    out << (i % 24 == 0 ? "\n  " : "") << fmt::format("{},", image[i]);
  out << "\n};\n\n";
  // A symbol that is absent gives address 0.
  const auto address = [&](const char* name) { return addresses.contains(name) ? addresses[name] : 0u; };
  // Fields in order: name, image, size, base, then the test_main, results and special addresses,
  // then the e_flags 0x20 bit (the one mips_elf.cpp stores as n32), then the function table and
  // its length.
  out << fmt::format("const DiffProgram diff_program_{} = {{\"{}\", s_image, sizeof s_image, 0x{:08X}u, 0x{:08X}u, "
                     "0x{:08X}u, 0x{:08X}u, {}, s_functions, sizeof s_functions / sizeof s_functions[0]}};\n",
                     program, program, base, address("test_main"), address("results"), address("special"),
                     (be32(elf, 36) & 0x20) != 0 ? 1 : 0);
  return 0;
}
