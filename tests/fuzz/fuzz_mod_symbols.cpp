// libFuzzer harness: a mod symbol file and its binary. The first byte says how many of the last bytes are the
// binary; the section table knows one base-game section at ROM address 0x1000.
#include "V64Orevad/mod_symbols.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <unordered_map>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size == 0)
    return 0;
  const std::span<const uint8_t> input(data + 1, size - 1);
  const size_t binary_size = std::min<size_t>(input.size(), size_t{data[0]} * 4);
  const std::span<const uint8_t> syms = input.first(input.size() - binary_size);
  const std::span<const uint8_t> binary = input.last(binary_size);
  static const std::unordered_map<uint32_t, uint16_t> s_sections = {{0x1000, 0}};
  V64Orevad::RecompilerContext context;
  V64Orevad::parse_mod_symbols(syms, binary, s_sections, context);
  V64Orevad::parse_mod_symbols_v1(syms, binary, s_sections, context);
  return 0;
}
