// The settings menu's services that start-up uses.
#pragma once

#include <filesystem>

namespace vesk::ui
{

// Remembers the menu's documents folder (resources + "ui") and the settings folder.
void set_ui_folders(const std::filesystem::path& ui_folder, const std::filesystem::path& settings_folder);
const std::filesystem::path& ui_folder();
const std::filesystem::path& settings_folder();

} // namespace vesk::ui
