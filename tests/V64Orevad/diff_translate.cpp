// Translates the functions of a MIPS ELF test program with the recompiler core and writes one C file with the
// functions, their address table and the program image.
#include "V64Orevad/mips_decoder.h"
#include "V64Orevad/translate.h"
#include "tests/V64Orevad/mips_elf.h"

#include <fmt/format.h>
#include <fstream>
#include <iostream>
#include <sstream>

// Expects three arguments: the ELF path, the program name (used as a symbol suffix) and the output
// C path. Returns 2 for bad usage and 1 for a load, translation or write failure.
int main(int argc, char** argv)
{
  if (argc != 4)
  {
    std::cerr << "usage: diff_translate <program.elf> <name> <out.c>\n";
    return 2;
  }
  const std::string name = argv[2];
  std::optional<MipsProgram> program = load_mips_program(argv[1], name);
  if (!program)
  {
    std::cerr << "not a big-endian MIPS ELF32 file: " << argv[1] << "\n";
    return 1;
  }
  V64Orevad::configure_disassembler();
  const V64Orevad::RecompilerContext& context = program->context;
  std::ostringstream body;
  // Every function is translated into memory first, so a failure exits before the output file is
  // opened and no partial file is left.
  for (size_t i = 0; i < context.functions.size(); i++)
  {
    if (!V64Orevad::translate_function_to_c(context, i, body, {}, false))
    {
      std::cerr << "translation of " << context.functions[i].name << " failed\n";
      return 1;
    }
  }

  std::ofstream out(argv[3]);
  // XRT_FUNC set to static keeps each file's functions local, so several programs' files can be
  // linked together. The forward declarations let any function call any other regardless of order.
  out << "#define XRT_FUNC static\n#include \"tests/V64Orevad/diff_program.h\"\n\n";
  for (const V64Orevad::Function& f : context.functions)
    out << fmt::format("XRT_FUNC void {}(uint8_t* rdram, xrt_context* ctx);\n", f.name);
  out << "\n" << body.str() << "\n";
  out << "static const DiffFunction s_functions[] = {\n";
  for (const V64Orevad::Function& f : context.functions)
    out << fmt::format("  {{0x{:08X}u, {}}},\n", f.vram, f.name);
  out << "};\n\nstatic const uint8_t s_image[] = {";
  for (size_t i = 0; i < program->image.size(); i++)
    out << (i % 24 == 0 ? "\n  " : "") << fmt::format("{},", program->image[i]);
  out << "\n};\n\n";
  // A symbol not found gives address 0, which the special-results test treats as having none.
  const auto address = [&](const char* symbol)
  {
    auto it = program->symbols.find(symbol);
    return it == program->symbols.end() ? 0u : it->second;
  };
  // Field order must follow DiffProgram: name, image, size, base, entry, results, special, fr,
  // functions, count.
  out << fmt::format("const DiffProgram diff_program_{} = {{\"{}\", s_image, sizeof s_image, 0x{:08X}u, 0x{:08X}u, "
                     "0x{:08X}u, 0x{:08X}u, {}, s_functions, sizeof s_functions / sizeof s_functions[0]}};\n",
                     name, name, program->base, address("test_main"), address("results"), address("special"),
                     program->n32 ? 1 : 0);
  // Reports failure if any write to the output stream failed.
  return out ? 0 : 1;
}
