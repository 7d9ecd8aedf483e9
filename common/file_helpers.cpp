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
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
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

const char* const not_regular_file_text = "not a regular file";
const char* const too_large_file_text = "too large for a settings file";

FileCheck check_regular_file(const std::filesystem::path& path)
{
#if defined(_WIN32)
  // A device name (NUL, CON, COM1, ...) names the device in any folder, which the file system's status misses.
  const HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle != INVALID_HANDLE_VALUE)
  {
    const DWORD type = GetFileType(handle);
    CloseHandle(handle);
    if (type != FILE_TYPE_DISK)
      return FileCheck::NotRegular;
  }
#endif
  std::error_code ec;
  const std::filesystem::file_type type = std::filesystem::status(path, ec).type();
  if (type == std::filesystem::file_type::not_found)
    return FileCheck::Missing;
  if (ec)
    return FileCheck::Unreadable;
  return type == std::filesystem::file_type::regular ? FileCheck::Regular : FileCheck::NotRegular;
}

namespace
{

#if !defined(_WIN32)
int open_flags(const char* mode)
{
  const bool update = std::strchr(mode, '+') != nullptr;
  int flags = update ? O_RDWR : O_RDONLY;
  if (mode[0] == 'w')
    flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
  else if (mode[0] == 'a')
    flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
  if (std::strchr(mode, 'x') != nullptr)
    flags |= O_EXCL;
  return flags | O_CLOEXEC;
}
#endif

} // namespace

std::FILE* open_regular_file(const std::filesystem::path& path, const char* mode, FileCheck* check)
{
  FileCheck found = check_regular_file(path);
  const auto result = [&](std::FILE* file)
  {
    if (check)
      *check = found;
    return file;
  };
  if (found == FileCheck::NotRegular)
    return result(nullptr);
#if defined(_WIN32)
  std::FILE* file = platform::open_file(path, mode);
  // A device name (NUL, CON, COM1, ...) opens the device in whatever folder the path names: only a disk file is kept.
  if (file && GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)))) != FILE_TYPE_DISK)
  {
    std::fclose(file);
    found = FileCheck::NotRegular;
    return result(nullptr);
  }
  if (file)
    found = FileCheck::Regular;
  else if (found == FileCheck::Regular)
    found = FileCheck::Unreadable;
  return result(file);
#else
  // Without waiting: a FIFO put there since the check opens at once (or fails) and is refused below.
  const int fd = ::open(path.c_str(), open_flags(mode) | O_NONBLOCK, 0666);
  if (fd < 0)
  {
    if (found == FileCheck::Regular)
      found = FileCheck::Unreadable;
    return result(nullptr);
  }
  struct stat status = {};
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || flags < 0 ||
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
  {
    found = S_ISREG(status.st_mode) ? FileCheck::Unreadable : FileCheck::NotRegular;
    ::close(fd);
    return result(nullptr);
  }
  std::FILE* file = ::fdopen(fd, mode);
  if (!file)
  {
    ::close(fd);
    found = FileCheck::Unreadable;
    return result(nullptr);
  }
  found = FileCheck::Regular;
  return result(file);
#endif
}

bool read_file(const std::filesystem::path& path, std::vector<uint8_t>& bytes, FileCheck* check)
{
  std::unique_ptr<std::FILE, FileCloser> file(open_regular_file(path, "rb", check));
  if (!file || std::fseek(file.get(), 0, SEEK_END) != 0)
    return false;
  const long size = std::ftell(file.get());
  if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0)
    return false;
  std::vector<uint8_t> contents(static_cast<size_t>(size));
  if (size > 0 && std::fread(contents.data(), 1, contents.size(), file.get()) != contents.size())
    return false;
  bytes = std::move(contents);
  return true;
}

SmallFileRead read_small_file(const std::filesystem::path& path, std::string& text, std::uintmax_t max_bytes)
{
  FileCheck check = check_regular_file(path);
  if (check == FileCheck::Regular)
  {
    std::error_code ec;
    if (const std::uintmax_t size = std::filesystem::file_size(path, ec); !ec && size > max_bytes)
      return SmallFileRead::TooLarge;
  }
  std::unique_ptr<std::FILE, FileCloser> file(check == FileCheck::Missing ? nullptr
                                                                          : open_regular_file(path, "r", &check));
  if (!file)
  {
    return check == FileCheck::Missing      ? SmallFileRead::Missing
           : check == FileCheck::NotRegular ? SmallFileRead::NotRegular
                                            : SmallFileRead::Unreadable;
  }
  std::string read;
  char block[16384];
  std::size_t got = 0;
  while ((got = std::fread(block, 1, sizeof(block), file.get())) > 0 && read.size() <= max_bytes)
    read.append(block, got);
  if (std::ferror(file.get()) != 0)
    return SmallFileRead::Unreadable;
  if (read.size() > max_bytes)
    return SmallFileRead::TooLarge;
  text = std::move(read);
  return SmallFileRead::Read;
}

bool read_file_pieces(const std::filesystem::path& path,
                      const std::function<void(const uint8_t* data, size_t size)>& consume, FileCheck* check)
{
  std::unique_ptr<std::FILE, FileCloser> file(open_regular_file(path, "rb", check));
  if (!file)
    return false;
  // One buffer, reused: a fresh buffer the size of the file costs a page fault per 4 KiB.
  std::vector<uint8_t> piece(size_t(1) << 20);
  while (true)
  {
    const size_t read = std::fread(piece.data(), 1, piece.size(), file.get());
    if (read > 0)
      consume(piece.data(), read);
    if (read < piece.size())
      return std::ferror(file.get()) == 0;
  }
}

bool write_file(const std::filesystem::path& path, const void* data, size_t size)
{
  std::unique_ptr<std::FILE, FileCloser> file(open_regular_file(path, "wb"));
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

// Flushes the folder's entries (names created or renamed in it) to the disk.
bool sync_folder(const std::filesystem::path& folder)
{
#if defined(_WIN32)
  (void)folder;
  return true;
#else
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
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
  FileCheck check = FileCheck::Missing;
  std::FILE* file = open_regular_file(result.temporary, how.text ? "w" : "wb", &check);
  if (!file)
    return fail(ReplaceFailure::Write, check == FileCheck::NotRegular ? not_regular_file_text : system_message(errno));
  errno = 0;
  bool written = write(file) && !std::ferror(file);
  written = (how.flush_to_disk ? flush_to_disk(file) : std::fflush(file) == 0) && written;
  const int write_errno = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed)
    return fail(ReplaceFailure::Write, system_message(written ? errno : write_errno));
  errno = 0;
  if (how.sync_folder && !sync_folder(path.parent_path()))
    return fail(ReplaceFailure::Write, system_message(errno));

  if (how.backup && std::filesystem::exists(path, ec))
  {
    std::filesystem::path backup = path;
    backup += ".bak";
    std::string message;
    if (!copy_file_replacing(path, backup, &message) && how.backup_required)
      return fail(ReplaceFailure::Backup, message);
  }
  ec.clear();
  if (!how.previous.empty() && std::filesystem::exists(path, ec))
  {
    std::filesystem::rename(path, how.previous, ec);
    if (ec)
      return fail(ReplaceFailure::Rename, ec.message());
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

std::filesystem::path unused_bad_name(const std::filesystem::path& path)
{
  std::error_code ec;
  for (int n = 1; n <= 1000; ++n)
  {
    std::filesystem::path candidate = path;
    candidate += n == 1 ? std::string(".bad") : ".bad" + std::to_string(n);
    if (std::filesystem::symlink_status(candidate, ec).type() == std::filesystem::file_type::not_found)
      return candidate;
  }
  return {};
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
