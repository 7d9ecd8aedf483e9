// The first run's renderer step for this program: which of the renderer's draw states this machine's driver has
// not compiled yet (the list shipped in the resources folder and the one the renderer keeps in its data folder),
// as commands of this program that each compile one, and the record of what was compiled, kept beside the list.
#pragma once

#include "host/firstrun/services.h"

#include <filesystem>

namespace vesk::renderer_preparation
{

// The file the record is kept in: "draw-states-prepared.txt" beside the renderer's list.
constexpr const char* kRecordName = "draw-states-prepared.txt";

firstrun::RendererPreparation plan(const std::filesystem::path& program, const std::filesystem::path& settings_folder,
                                   const std::filesystem::path& resources_folder);

} // namespace vesk::renderer_preparation
