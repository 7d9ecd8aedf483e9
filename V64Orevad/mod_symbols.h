// Mod symbol files ("mod_syms.bin", N64XSYMS version 1): reader and writer.
#pragma once

#include "V64Orevad/recompiler_context.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace V64Orevad
{

enum class ModSymbolsResult
{
  Ok = 0,
  BadHeader = 1,
  BadVersion = 2,
  ParseFailed = 3,
  WordsOutOfRange = 4,
};

ModSymbolsResult parse_mod_symbols(std::span<const uint8_t> syms, std::span<const uint8_t> binary,
                                   const std::unordered_map<uint32_t, uint16_t>& sections_by_vrom,
                                   RecompilerContext& context);

// Reads the version-1 body from offset 12 and fills each function's words from the binary. A function whose words
// reach past the binary, or whose words would bring the total past the binary's size, gets none: the body is read to
// its end and the result is WordsOutOfRange. The context is left partly filled on every result but Ok.
ModSymbolsResult parse_mod_symbols_v1(std::span<const uint8_t> syms, std::span<const uint8_t> binary,
                                      const std::unordered_map<uint32_t, uint16_t>& sections_by_vrom,
                                      RecompilerContext& context);

// The file as bytes; empty on failure (a message was printed).
std::vector<uint8_t> write_mod_symbols(const RecompilerContext& context);

} // namespace V64Orevad
