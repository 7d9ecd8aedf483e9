#include "common/file_helpers.h"

#include "common/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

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

namespace
{

// Flushes the stream's buffer and the file's data to the disk.
bool flush_to_disk(std::FILE* file)
{
  if (std::fflush(file) != 0)
    return false;
#if defined(_WIN32)
  return ::_commit(::_fileno(file)) == 0;
#else
  return ::fsync(::fileno(file)) == 0;
#endif
}

std::string system_message(int error)
{
  return error != 0 ? std::generic_category().message(error) : std::string("write failed");
}

bool has_suffix(const std::string& name, std::string_view suffix)
{
  return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

ReplaceResult replace_file_with(const std::filesystem::path& path, const FileWriter& write, const FileReplace& how)
{
  ReplaceResult result;
  result.temporary = how.temporary;
  if (result.temporary.empty())
  {
    result.temporary = path;
    result.temporary += ".tmp";
  }
  std::error_code ec;
  const auto fail = [&](ReplaceFailure failure, std::string message)
  {
    result.failure = failure;
    result.message = std::move(message);
    if (how.remove_temporary_on_failure)
      std::filesystem::remove(result.temporary, ec);
    return result;
  };

  errno = 0;
  std::FILE* file = platform::open_file(result.temporary, how.text ? "w" : "wb");
  if (!file)
    return fail(ReplaceFailure::Write, system_message(errno));
  errno = 0;
  bool written = write(file) && !std::ferror(file);
  written = flush_to_disk(file) && written;
  const int write_errno = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed)
    return fail(ReplaceFailure::Write, system_message(written ? errno : write_errno));

  if (how.backup && std::filesystem::exists(path, ec))
  {
    std::filesystem::path backup = path;
    backup += ".bak";
    std::string message;
    if (!copy_file_replacing(path, backup, &message) && how.backup_required)
      return fail(ReplaceFailure::Backup, message);
  }
  ec.clear();
  std::filesystem::rename(result.temporary, path, ec);
  if (ec && how.copy_if_rename_fails)
  {
    std::error_code copy_ec;
    std::filesystem::copy_file(result.temporary, path, std::filesystem::copy_options::overwrite_existing, copy_ec);
    if (!copy_ec)
    {
      std::filesystem::remove(result.temporary, copy_ec);
      ec.clear();
    }
  }
  if (ec)
    return fail(ReplaceFailure::Rename, ec.message());
  return result;
}

ReplaceResult replace_file(const std::filesystem::path& path, const void* data, size_t size, const FileReplace& how)
{
  return replace_file_with(
      path, [&](std::FILE* file) { return size == 0 || std::fwrite(data, 1, size, file) == size; }, how);
}

ReplaceResult replace_file(const std::filesystem::path& path, std::string_view text, const FileReplace& how)
{
  return replace_file(path, text.data(), text.size(), how);
}

bool copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to, std::string* message)
{
  std::vector<uint8_t> bytes;
  if (!read_file(from, bytes))
  {
    if (message)
      *message = "cannot be read";
    return false;
  }
  const ReplaceResult result = replace_file(to, bytes.data(), bytes.size());
  if (!result && message)
    *message = result.message;
  return result.ok();
}

std::vector<std::filesystem::path> remove_stale_temporaries(const std::filesystem::path& folder)
{
  std::vector<std::filesystem::path> removed;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
  {
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec))
      continue;
    const std::string name = platform::path_to_utf8(it->path().filename());
    if (has_suffix(name, ".tmp") || has_suffix(name, ".temp") || name.find(".tmp.") != std::string::npos)
    {
      if (std::filesystem::remove(it->path(), entry_ec))
        removed.push_back(it->path());
    }
  }
  return removed;
}

std::string hex64(uint64_t value)
{
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

} // namespace vesk
