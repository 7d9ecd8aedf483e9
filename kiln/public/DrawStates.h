// The draw states the renderer meets, prepared ahead for a machine. Some drivers compile a pipeline's code only at
// its first draw and keep it in their disk cache (lavapipe does, on its one queue, so every frame behind that draw
// waits). Drawing each state once in processes of their own, before the game starts, leaves the code in that cache.
#pragma once

#include "kiln/base/UserConfiguration.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace Kiln::DrawStates
{
// The list the renderer keeps of the states it met in its data folder (dataFolder); empty when the folder is.
std::filesystem::path keptList(const std::filesystem::path& dataFolder);
// The file's states as lines, each once, in file order; lines that name no state are left out.
std::vector<std::string> readLines(const std::filesystem::path& path);
// An ubershader state or the fixed pipelines: the longest to compile.
bool compilesLong(std::string_view line);
// A hash of the shader code the states are made from: another build's states are new to the driver.
uint64_t codeKey();
// Makes the line's state on a device of this process's own and draws it once, covering no pixel. False with the
// reason when the line names no state or no device or pipeline can be made.
bool prepare(const UserConfiguration& config, std::string_view line, std::string& error);
} // namespace Kiln::DrawStates
