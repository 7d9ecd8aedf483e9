#include "libxrt/src/mods/safe_file.h"

#include "common/file_replace.h"
#include "common/platform.h"
#include "common/regular_files.h"

#include <cstdio>
#include <sstream>
#include <string>
#include <system_error>

namespace xrt::mods
{
namespace fs = std::filesystem;

namespace
{

// Only the first complete value counts; text after it is not examined.
std::optional<nlohmann::json> first_value(const std::string& text)
{
  std::istringstream stream(text);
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

void report(const fs::path& path, const char* what)
{
  std::fprintf(stderr, "[xrt] %s: %s\n", vesk::platform::path_to_utf8(path).c_str(), what);
  std::fflush(stderr);
}

std::optional<nlohmann::json> read_json(const fs::path& path)
{
  std::string text;
  const vesk::SmallFileRead status = vesk::read_small_file(path, text);
  if (status == vesk::SmallFileRead::NotRegular)
    report(path, (std::string(vesk::not_regular_file_text) + ", not read").c_str());
  else if (status == vesk::SmallFileRead::TooLarge)
    report(path, (std::string(vesk::too_large_file_text) + ", not read").c_str());
  if (status != vesk::SmallFileRead::Read)
    return std::nullopt;
  std::optional<nlohmann::json> value = first_value(text);
  if (!value)
    report(path, "not JSON, not used");
  return value;
}

// A regular file that is too large or holds no JSON.
bool is_unreadable(const fs::path& path)
{
  std::string text;
  const vesk::SmallFileRead status = vesk::read_small_file(path, text);
  return status == vesk::SmallFileRead::TooLarge || (status == vesk::SmallFileRead::Read && !first_value(text));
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
  // A file that could not be read is moved aside whole, where no later save replaces it, rather than copied over
  // the backup.
  vesk::ReplaceResult result;
  std::string note;
  if (is_unreadable(path))
  {
    result = vesk::replace_keeping_aside(path, text, note);
  }
  else
  {
    vesk::FileReplace how;
    how.backup = true;
    how.backup_required = true;
    result = vesk::replace_file(path, text, how);
  }
  if (!note.empty())
    report(path, note.c_str());
  else if (!result)
    report(path, ("not saved (" + result.message + ")").c_str());
  return result.ok();
}

std::optional<nlohmann::json> read_json_with_backup(const fs::path& path)
{
  if (auto value = read_json(path))
    return value;
  return read_json(with_suffix(path, ".bak"));
}

} // namespace xrt::mods
