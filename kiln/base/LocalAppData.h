#pragma once

#include <filesystem>
#include <string>

namespace Kiln
{
// The per-user local application data folder joined with appId; empty when the system folder is unavailable.
// Off Windows: vesk::platform::user_data_folder ($LOCALAPPDATA, else an absolute $XDG_DATA_HOME, else
// ~/.local/share).
std::filesystem::path getLocalAppDataPath(const std::string& appId);
} // namespace Kiln
