// Building the game library from the stored ROM: recompilers, compiler, link, manifest.
#pragma once

#include "host/firstrun/services.h"
#include "host/firstrun/toolchain.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vesk::firstrun
{

struct StepTimer
{
  int64_t start = 0;
  std::string key;
};

StepTimer begin_build_step(int step, const std::string& detail);
void end_build_step(const StepTimer& timer);

bool build_game_library(const GameVersion& version, const std::filesystem::path& stored_rom,
                        const std::filesystem::path& game_folder, const std::filesystem::path& library_path,
                        const std::string& manifest_inputs, bool keep_work, std::string& error);
// The same build with the given compilers in place of the bundled ones: a library for another system, whose file
// name library_path gives.
bool build_game_library(const Toolchain& toolchain, const GameVersion& version, const std::filesystem::path& stored_rom,
                        const std::filesystem::path& game_folder, const std::filesystem::path& library_path,
                        const std::string& manifest_inputs, bool keep_work, std::string& error);
void remove_work_folder(const std::filesystem::path& path);

// "[first-run] timings:" followed by each step's key and seconds.
std::string timings_line();

} // namespace vesk::firstrun
