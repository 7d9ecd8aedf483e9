#include "kiln/base/LocalAppData.h"

#include <cstdlib>

#ifdef _WIN32
#include <shlobj.h>
#endif

namespace Kiln
{
std::filesystem::path getLocalAppDataPath(const std::string& appId)
{
#ifdef _WIN32
  PWSTR folder = nullptr;
  std::filesystem::path result;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder)))
  {
    result = std::filesystem::path(folder) / std::filesystem::u8path(appId);
  }
  CoTaskMemFree(folder);
  return result;
#else
  auto fromEnvironment = [](const char* name) -> std::filesystem::path
  {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? std::filesystem::path(value) : std::filesystem::path();
  };
  std::filesystem::path base = fromEnvironment("LOCALAPPDATA");
  if (base.empty())
  {
    base = fromEnvironment("XDG_DATA_HOME");
  }
  if (base.empty())
  {
    const std::filesystem::path home = fromEnvironment("HOME");
    if (home.empty())
    {
      return {};
    }
    base = home / ".local" / "share";
  }
  return base / appId;
#endif
}
} // namespace Kiln
