#pragma once

#include "kiln/base/UserConfiguration.h"

#include <functional>
#include <string>
#include <vector>

namespace Kiln
{
// The host's settings file, where the inspector's Configuration tab saves the user configuration when kiln.json is not
// kept (the host supplies the configuration).
struct SettingsStore
{
  // The file's name, shown in the tab.
  std::string fileName;
  // The user-configuration fields (their kiln.json names) the file holds; the others last only for the run.
  std::vector<std::string> fields;
  // Called on the graphics thread after the tab changed the configuration: stores what the file can hold and returns
  // one line for each value it could not keep (empty when it kept them all).
  std::function<std::vector<std::string>(const UserConfiguration& config)> save;
};
} // namespace Kiln
