#include "host/ui/ui.h"

namespace vesk::ui
{
namespace
{

struct UiFolders
{
  std::filesystem::path ui;
  std::filesystem::path settings;
};

UiFolders s_folders;

} // namespace

void set_ui_folders(const std::filesystem::path& ui_folder, const std::filesystem::path& settings_folder)
{
  s_folders.ui = ui_folder;
  s_folders.settings = settings_folder;
}

const std::filesystem::path& ui_folder()
{
  return s_folders.ui;
}

const std::filesystem::path& settings_folder()
{
  return s_folders.settings;
}

} // namespace vesk::ui
