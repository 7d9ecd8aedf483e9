#include "common/file_helpers.h"

#include "common/platform.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <system_error>

namespace vesk
{
namespace
{

struct FileCloser
{
  void operator()(std::FILE* f) const { std::fclose(f); }
};

} // namespace

bool read_file(const std::filesystem::path& path, std::vector<uint8_t>& bytes)
{
  // A folder opens as a stream whose end is at the largest offset; refuse it before sizing.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec))
    return false;
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0)
    return false;
  in.seekg(0, std::ios::beg);
  std::vector<uint8_t> contents(static_cast<size_t>(size));
  if (!in.read(reinterpret_cast<char*>(contents.data()), size))
    return false;
  bytes = std::move(contents);
  return true;
}

bool write_file(const std::filesystem::path& path, const void* data, size_t size)
{
  std::unique_ptr<std::FILE, FileCloser> file(platform::open_file(path, "wb"));
  if (!file)
    return false;
  const bool written = size == 0 || std::fwrite(data, 1, size, file.get()) == size;
  return std::fclose(file.release()) == 0 && written;
}

std::string hex64(uint64_t value)
{
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

} // namespace vesk
