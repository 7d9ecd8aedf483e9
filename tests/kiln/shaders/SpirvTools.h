#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The spirv-tools programs, run as tools by the SPIR-V tests: assembling fixtures, disassembling and validating
// results.
namespace Kiln::test
{

std::vector<uint32_t> readSpirvFile(const std::string& path);
// Assembles SPIR-V assembly text (spirv-as, SPIR-V 1.0); empty on an assembler error.
std::vector<uint32_t> assembleSpirv(const std::string& text);
// The disassembly of words (spirv-dis, friendly names, no header comment).
std::string disassembleSpirv(const std::vector<uint32_t>& words);
// True when spirv-val accepts words for Vulkan 1.2; its messages go to standard error.
bool validateSpirv(const std::vector<uint32_t>& words);

} // namespace Kiln::test
