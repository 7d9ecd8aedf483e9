// The colour combiner equations of a draw call as text, from the set-combine command's two words.
#pragma once

#include <cstdint>
#include <string>

namespace Kiln
{
std::string colorCombinerText(uint32_t word0, uint32_t word1, bool secondCycle);
std::string alphaCombinerText(uint32_t word0, uint32_t word1, bool secondCycle);
const char* colorCombinerInputName(uint32_t input);
} // namespace Kiln
