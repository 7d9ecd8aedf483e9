// Loads a big-endian MIPS ELF test program into a recompiler context (one section over the whole image).
#pragma once

#include "V64Orevad/recompiler_context.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct MipsProgram
{
  V64Orevad::RecompilerContext context;
  std::vector<uint8_t> image; // big-endian memory from `base` on
  uint32_t base = 0;
  bool n32 = false;
  std::map<std::string, uint32_t> symbols;
};

// Function names are `prefix` + "_" + the symbol name, made C identifiers. `_start` is left out.
std::optional<MipsProgram> load_mips_program(const std::string& path, const std::string& prefix);
