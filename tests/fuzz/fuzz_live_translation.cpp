// libFuzzer harness: MIPS code of a mod translated by the live generator (not run). The first byte picks the
// number of functions (1 to 4) and whether the section is relocatable; the rest is the section's code,
// split evenly among the functions.
#include "V64Orevad/live/live_generator.h"
#include "V64Orevad/recompiler_context.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 5)
    return 0;
  const size_t function_count = (data[0] & 3) + 1;
  const size_t words = (size - 1) / 4;
  const size_t per_function = words / function_count;
  if (per_function == 0)
    return 0;
  static const bool s_configured = (V64Orevad::configure_disassembler(), true);
  (void)s_configured;
  V64Orevad::RecompilerContext context;
  V64Orevad::Section section;
  section.vram = 0x80400000;
  section.size = static_cast<uint32_t>(words * 4);
  section.relocatable = (data[0] & 4) != 0;
  context.sections.push_back(section);
  context.rom.assign(data + 1, data + 1 + words * 4);
  for (size_t f = 0; f < function_count; f++)
  {
    V64Orevad::Function function;
    function.vram = section.vram + static_cast<uint32_t>(f * per_function * 4);
    function.rom = static_cast<uint32_t>(f * per_function * 4);
    function.words.resize(per_function);
    std::memcpy(function.words.data(), context.rom.data() + function.rom, per_function * 4);
    function.name = "f" + std::to_string(f);
    context.functions_by_vram[function.vram].push_back(f);
    context.functions.push_back(std::move(function));
  }
  static int32_t s_section_addresses[1] = {static_cast<int32_t>(0x80400000u)};
  V64Orevad::LiveGeneratorInputs inputs;
  inputs.local_section_addresses = s_section_addresses;
  inputs.reference_section_addresses = s_section_addresses;
  V64Orevad::LiveGenerator generator(function_count, inputs);
  for (size_t f = 0; f < function_count; f++)
  {
    std::ostringstream messages;
    if (!V64Orevad::translate_function_live(generator, context, f, messages, {}, true))
      break;
  }
  V64Orevad::LiveGeneratorOutput output = generator.finish();
  return 0;
}
