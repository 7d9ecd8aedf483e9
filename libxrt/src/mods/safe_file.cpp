#include "libxrt/src/mods/safe_file.h"

#include "host/platform/platform.h"

#include <cstdio>
#include <sstream>
#include <system_error>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace xrt::mods
{
namespace fs = std::filesystem;

namespace
{

bool write_synced(const fs::path& path, std::string_view text)
{
  std::FILE* file = vesk::platform::open_file(path, "wb");
  if (!file)
    return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  ok = std::fflush(file) == 0 && ok;
#if !defined(_WIN32)
  ok = ::fsync(::fileno(file)) == 0 && ok;
#endif
  ok = std::fclose(file) == 0 && ok;
  return ok;
}

std::optional<nlohmann::json> read_json(const fs::path& path)
{
  std::FILE* file = vesk::platform::open_file(path, "rb");
  if (!file)
    return std::nullopt;
  std::vector<char> bytes;
  char chunk[4096];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + got);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed)
    return std::nullopt;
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
  const fs::path temporary = with_suffix(path, ".temp");
  std::error_code ec;
  bool ok = write_synced(temporary, text);
  if (ok && fs::exists(path, ec))
  {
    ok = fs::copy_file(path, with_suffix(path, ".bak"), fs::copy_options::overwrite_existing, ec) && !ec;
  }
  if (ok)
  {
    // One rename replaces the file: a reader (or a killed writer) leaves the old or the new file.
    fs::rename(temporary, path, ec);
    ok = !ec;
  }
  if (!ok)
    fs::remove(temporary, ec);
  return ok;
}

std::optional<nlohmann::json> read_json_with_backup(const fs::path& path)
{
  if (auto value = read_json(path))
    return value;
  return read_json(with_suffix(path, ".bak"));
}

} // namespace xrt::mods
