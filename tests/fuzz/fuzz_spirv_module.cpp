// libFuzzer harness: SPIR-V modules through the parser and, when one parses, the specialisation optimiser with
// constants taken from the module's own words, with and without the full pass.
#include "kiln/shaders/SpirvOptimizer.h"
#include "kiln/shaders/SpirvShader.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  // Modules are word arrays; the copy gives them their alignment.
  std::vector<uint32_t> words(size / 4);
  if (!words.empty())
  {
    std::memcpy(words.data(), data, words.size() * 4);
  }
  Kiln::SpirvShader shader;
  if (!shader.parse(words.data(), words.size() * 4))
  {
    return 0;
  }
  std::vector<Kiln::SpirvSpecConstant> constants;
  for (uint32_t specId = 0; specId < 5; specId++)
  {
    constants.push_back({specId, {words[(specId * 7 + 5) % words.size()]}});
  }
  std::vector<uint32_t> output;
  Kiln::SpirvOptimizer::run(shader, constants.data(), uint32_t(constants.size()), output, true);
  Kiln::SpirvOptimizer::run(shader, constants.data(), uint32_t(constants.size()), output, false);
  return 0;
}
