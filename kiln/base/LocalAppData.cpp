/*
 * Finds the per-user local application data folder and appends appId, giving an empty path when
 * the system folder cannot be found.
 */
#include "kiln/base/LocalAppData.h"

#include "common/platform.h"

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
  // This runs whether or not the lookup succeeded, so the shell's buffer is freed on both paths.
  CoTaskMemFree(folder);
  return result;
#else
  const std::optional<std::filesystem::path> base = vesk::platform::user_data_folder();
  return base ? *base / appId : std::filesystem::path();
#endif
}
} // namespace Kiln
