#include "libxrt/src/mods/safe_file.h"

#include "common/file_helpers.h"
#include "common/platform.h"

#include <cstdio>
#include <sstream>
#include <system_error>
#include <vector>

namespace xrt::mods
{
namespace fs = std::filesystem;

namespace
{

std::optional<nlohmann::json> read_json(const fs::path& path)
{
  std::vector<std::uint8_t> bytes;
  vesk::FileCheck check = vesk::FileCheck::Missing;
  if (!vesk::read_file(path, bytes, &check))
  {
    if (check == vesk::FileCheck::NotRegular)
      std::fprintf(stderr, "[xrt] %s: %s, not read\n", vesk::platform::path_to_utf8(path).c_str(),
                   vesk::not_regular_file_text);
    return std::nullopt;
  }
  // Only the first complete value counts; text after it is not examined.
  std::istringstream stream(std::string(bytes.begin(), bytes.end()));
  nlohmann::json value;
  try
  {
    stream >> value;
  }
  catch (const nlohmann::json::exception&)
  {
    return std::nullopt;
  }
  return value;
}

} // namespace

fs::path with_suffix(const fs::path& path, std::string_view suffix)
{
  fs::path result = path;
  result += vesk::platform::path_from_utf8(suffix);
  return result;
}

bool write_replacing(const fs::path& path, std::string_view text)
{
  vesk::FileReplace how;
  how.temporary = with_suffix(path, ".temp");
  how.backup = true;
  how.backup_required = true;
  return vesk::replace_file(path, text, how).ok();
}

std::optional<nlohmann::json> read_json_with_backup(const fs::path& path)
{
  if (auto value = read_json(path))
    return value;
  return read_json(with_suffix(path, ".bak"));
}

} // namespace xrt::mods
