// The inspector's Configuration tab saves through graphics.cfg, as the settings menu does: which of the renderer's
// user-configuration fields the file holds, and the settings that hold a configuration's values.
#pragma once

#include "host/gfx_settings.h"
#include "kiln/public/Renderer.h"

#include <string>
#include <utility>
#include <vector>

namespace vesk::gfx
{

struct HeldSettings
{
  // graphics.cfg settings whose value differs from the current one, in the order to set them.
  std::vector<std::pair<std::string, std::string>> changed;
  // One line for each value graphics.cfg cannot hold; it lasts only for the run.
  std::vector<std::string> unheld;
};

// The user-configuration fields (kiln.json names) graphics.cfg holds.
std::vector<std::string> held_fields();
HeldSettings held_settings(const Kiln::UserConfiguration& config, const GfxSettings& current);
// Sets the changed settings and writes graphics.cfg of the settings folder; a file that could not be read at start
// is left as it is. Returns the lines of held_settings and of a failed write.
std::vector<std::string> save_held_settings(const Kiln::UserConfiguration& config);
// The store handed to the renderer.
Kiln::SettingsStore inspector_settings_store();

} // namespace vesk::gfx
