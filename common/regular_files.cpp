/*
 * Opens files in the user's folders only after checking what is at the path. check_regular_file
 * classifies the path first. open_regular_file, detail::open_for_writing and open_for_appending
 * then re-check the object they actually opened, so something swapped in between is refused as
 * well. On POSIX the open never blocks and is followed by fstat; on Windows the opened handle must
 * be a disk file. The FileCheck that each open reports feeds open_failure_text and
 * file_error_text. read_file, read_small_file, read_file_pieces and write_file build whole-file
 * reads and writes on open_regular_file.
 */
#include "common/regular_files.h"

#include "common/platform.h"
#include "common/regular_files_private.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vesk
{
namespace detail
{

std::string system_message(int error)
{
  // An error of 0 means the failing step set no errno, as when fwrite comes up short without one,
  // so a fixed text replaces the category's message for 0.
  return error != 0 ? std::generic_category().message(error) : std::string("write failed");
}

} // namespace detail

using detail::FileCloser;
using detail::system_message;

const char* const not_regular_file_text = "not a regular file";
const char* const too_large_file_text = "too large for a settings file";

FileCheck check_regular_file(const std::filesystem::path& path)
{
#if defined(_WIN32)
  // A device name (NUL, CON, COM1, ...) names the device in any folder, which the file system's status misses.
  const HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // When this open fails (permissions, a missing path), the device test is skipped and the status
  // query below decides alone.
  if (handle != INVALID_HANDLE_VALUE)
  {
    // A console or serial port reports FILE_TYPE_CHAR and a pipe FILE_TYPE_PIPE; only
    // FILE_TYPE_DISK goes on to the status query.
    const DWORD type = GetFileType(handle);
    CloseHandle(handle);
    if (type != FILE_TYPE_DISK)
      return FileCheck::NotRegular;
  }
#endif
  std::error_code ec;
  // status follows links, so a link to a regular file counts as Regular. not_found is tested
  // before ec because a missing path also sets ec; testing ec first would turn every missing file
  // into Unreadable.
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
// Maps an fopen mode to open flags: "rb" gives O_RDONLY, "wb" gives O_WRONLY|O_CREAT|O_TRUNC, "a+"
// gives O_RDWR|O_CREAT|O_APPEND, and an 'x' adds O_EXCL; 'b' is ignored. O_CLOEXEC keeps the
// descriptor out of child processes.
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

namespace
{

#if !defined(_WIN32)
// open_regular_file's open as a descriptor, with how as the open's flags (O_NOFOLLOW: a link is refused as not a
// regular file); no allocation. -1 when refused or not opened.
int open_checked_descriptor(const char* path, int how, FileCheck& found)
{
  // Without waiting: a FIFO put there since the check opens at once (or fails) and is refused below. Only a FIFO
  // without a reader, a socket or a device without its driver fail with ENXIO.
  const int fd = ::open(path, how | O_NONBLOCK, 0666);
  // On failure errno is left as open set it. found keeps the caller's earlier verdict (Missing
  // stays Missing), except that a path already checked as Regular that still fails to open becomes
  // Unreadable.
  if (fd < 0)
  {
    // ELOOP under O_NOFOLLOW means the last component is a link.
    if ((errno == ELOOP && (how & O_NOFOLLOW) != 0) || errno == ENXIO)
      found = FileCheck::NotRegular;
    else if (found == FileCheck::Regular)
      found = FileCheck::Unreadable;
    return -1;
  }
  struct stat status = {};
  const int flags = ::fcntl(fd, F_GETFL);
  // fstat examines the object actually opened, not the path. The non-blocking flag is then cleared
  // so the stream built on the descriptor works in blocking mode.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || flags < 0 ||
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
  {
    // A regular file whose flags could not be changed is Unreadable. Anything else, including a
    // failed fstat that leaves status zeroed, reports NotRegular.
    found = S_ISREG(status.st_mode) ? FileCheck::Unreadable : FileCheck::NotRegular;
    ::close(fd);
    return -1;
  }
  found = FileCheck::Regular;
  return fd;
}

// open_regular_file's open, with more flags for the open.
std::FILE* open_checked(const std::filesystem::path& path, const char* mode, FileCheck& found, int more_flags)
{
  // found arrives holding open_regular_file's path check, which open_checked_descriptor refines.
  const int fd = open_checked_descriptor(path.c_str(), open_flags(mode) | more_flags, found);
  if (fd < 0)
    return nullptr;
  // fdopen takes ownership of fd only when it succeeds, hence the explicit close on failure.
  std::FILE* file = ::fdopen(fd, mode);
  if (!file)
  {
    ::close(fd);
    found = FileCheck::Unreadable;
    return nullptr;
  }
  return file;
}
#endif

} // namespace

std::FILE* open_regular_file(const std::filesystem::path& path, const char* mode, FileCheck* check)
{
  // Checking first means a FIFO or device is never opened at all. A Missing verdict survives a
  // failed open, so callers can tell an absent file from an unreadable one.
  FileCheck found = check_regular_file(path);
  // Every return goes through result, so *check always receives the final verdict.
  const auto result = [&](std::FILE* file)
  {
    if (check)
      *check = found;
    return file;
  };
  if (found == FileCheck::NotRegular)
    return result(nullptr);
#if defined(_WIN32)
  // The path check above does not pin the object, so the opened stream's handle is tested again.
  std::FILE* file = platform::open_file(path, mode);
  // A device name (NUL, CON, COM1, ...) opens the device in whatever folder the path names: only a disk file is kept.
  if (file && GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)))) != FILE_TYPE_DISK)
  {
    std::fclose(file);
    found = FileCheck::NotRegular;
    return result(nullptr);
  }
  // A path that was Missing and was created by a "w" or "a" open becomes Regular.
  if (file)
    found = FileCheck::Regular;
  else if (found == FileCheck::Regular)
    found = FileCheck::Unreadable;
  return result(file);
#else
  // No O_NOFOLLOW here, so links are followed, matching check_regular_file.
  return result(open_checked(path, mode, found, 0));
#endif
}

std::FILE* detail::open_for_writing(const std::filesystem::path& path, FileCheck& check)
{
  check = check_regular_file(path);
  if (check == FileCheck::NotRegular)
    return nullptr;
#if defined(_WIN32)
  std::error_code ec;
  // is_symlink does not follow the link, so a link is refused even when its target is a regular
  // file. If the query itself fails, ec is set, the result is false and the open goes ahead.
  if (std::filesystem::is_symlink(path, ec))
  {
    check = FileCheck::NotRegular;
    return nullptr;
  }
  // From here on it is open_regular_file's path, and check is overwritten with its verdict.
  return open_regular_file(path, "wb", &check);
#else
  // O_NOFOLLOW makes the kernel refuse a link as the last component; the resulting ELOOP is
  // reported as NotRegular.
  return open_checked(path, "wb", check, O_NOFOLLOW);
#endif
}

#if defined(_WIN32)
void* open_handle_for_appending(const wchar_t* path, FileCheck& check)
{
  // Unreadable is the verdict when CreateFileW fails; GetLastError keeps the reason.
  check = FileCheck::Unreadable;
  // A link itself is opened, never its target, and refused below before anything is written.
  const HANDLE handle =
      CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return nullptr;
  BY_HANDLE_FILE_INFORMATION information = {};
  // A reparse point (the link itself, opened because of FILE_FLAG_OPEN_REPARSE_POINT) or a folder
  // is refused. An empty file just created by OPEN_ALWAYS passes.
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &information) ||
      (information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
  {
    CloseHandle(handle);
    check = FileCheck::NotRegular;
    return nullptr;
  }
  check = FileCheck::Regular;
  return handle;
}
#else
int open_descriptor_for_appending(const char* path, FileCheck& check)
{
  // No path check runs, since appending creates the file. Starting from Unreadable means a failed
  // open other than ELOOP or ENXIO stays Unreadable, because open_checked_descriptor only replaces
  // a Regular verdict.
  check = FileCheck::Unreadable;
  return open_checked_descriptor(path, open_flags("ab") | O_NOFOLLOW, check);
}
#endif

std::FILE* open_for_appending(const std::filesystem::path& path, FileCheck* check)
{
  // As with the descriptor form, there is no prior path check, and any failure not classified by
  // the open stays Unreadable.
  FileCheck found = FileCheck::Unreadable;
  const auto result = [&](std::FILE* file)
  {
    if (check)
      *check = found;
    return file;
  };
#if defined(_WIN32)
  const HANDLE handle = open_handle_for_appending(path.c_str(), found);
  if (!handle)
    return result(nullptr);
  // On success the CRT descriptor owns the handle. From then on only _close (or fclose) may
  // release it; before that, CloseHandle does.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_APPEND | _O_BINARY);
  if (fd < 0)
  {
    CloseHandle(handle);
    return result(nullptr);
  }
  std::FILE* file = _fdopen(fd, "ab");
  if (!file)
  {
    // Closing the descriptor also closes the handle it took over.
    _close(fd);
    return result(nullptr);
  }
  found = FileCheck::Regular;
  return result(file);
#else
  return result(open_checked(path, "ab", found, O_NOFOLLOW));
#endif
}

// The size comes from seeking to the end, so the vector is allocated once. If the file shrinks
// before fread, the short count fails the read.
bool read_file(const std::filesystem::path& path, std::vector<uint8_t>& bytes, FileCheck* check)
{
  std::unique_ptr<std::FILE, FileCloser> file(open_regular_file(path, "rb", check));
  if (!file || std::fseek(file.get(), 0, SEEK_END) != 0)
    return false;
  const long size = std::ftell(file.get());
  if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0)
    return false;
  std::vector<uint8_t> contents(static_cast<size_t>(size));
  // An empty file skips fread and yields an empty vector with true.
  if (size > 0 && std::fread(contents.data(), 1, contents.size(), file.get()) != contents.size())
    return false;
  // bytes is replaced only after every step has succeeded.
  bytes = std::move(contents);
  return true;
}

SmallFileRead read_small_file(const std::filesystem::path& path, std::string& text, std::uintmax_t max_bytes)
{
  FileCheck check = check_regular_file(path);
  if (check == FileCheck::Regular)
  {
    std::error_code ec;
    // If the size query fails, the bound is left to the read loop below.
    if (const std::uintmax_t size = std::filesystem::file_size(path, ec); !ec && size > max_bytes)
      return SmallFileRead::TooLarge;
  }
  // A Missing path is not opened at all. Mode "r" is text mode, so on Windows line endings are
  // translated while reading.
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
  // fread runs before the bound test, so read grows at most one block past max_bytes. With
  // max_bytes 20000, blocks of 16384 bring read to 32768, and the next block is read but not
  // appended.
  while ((got = std::fread(block, 1, sizeof(block), file.get())) > 0 && read.size() <= max_bytes)
    read.append(block, got);
  if (std::ferror(file.get()) != 0)
    return SmallFileRead::Unreadable;
  // The partial text is dropped and text stays untouched.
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
  // One reused 1 MiB buffer: each pass reads a piece and hands it on before the next read
  // overwrites it.
  while (true)
  {
    const size_t read = std::fread(piece.data(), 1, piece.size(), file.get());
    if (read > 0)
      consume(piece.data(), read);
    // A short read means end of file or an error, and ferror tells which. A file that is an exact
    // multiple of 1 MiB needs one extra read returning 0, which consume never sees.
    if (read < piece.size())
      return std::ferror(file.get()) == 0;
  }
}

bool write_file(const std::filesystem::path& path, const void* data, size_t size, std::string* reason)
{
  FileCheck check = FileCheck::Unreadable;
  // errno is cleared before each step so a stale value is never reported. If the open sets none,
  // open_failure_text gets 0 and gives "cannot be opened".
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> file(open_regular_file(path, "wb", &check));
  if (!file)
  {
    if (reason)
      *reason = open_failure_text(path, check, errno);
    return false;
  }
  errno = 0;
  // With size 0 nothing is written, and the file is only created or truncated.
  const bool written = size == 0 || std::fwrite(data, 1, size, file.get()) == size;
  const int write_error = errno;
  errno = 0;
  // release hands the stream to fclose here so the deleter does not close it a second time. fclose
  // flushes buffered data, so a write error can first appear at this point.
  const bool closed = std::fclose(file.release()) == 0;
  if (written && closed)
    return true;
  if (reason)
    *reason = system_message(written ? errno : write_error);
  return false;
}

std::string file_error_text(const std::filesystem::path& path, int error)
{
  std::error_code ec;
  // A bare file name has an empty parent, so the current folder is tested instead.
  const std::filesystem::path folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  // ENOENT while the folder exists and nothing is at the path means the folder refused the new
  // file. symlink_status does not follow links, so even a dangling link counts as something there.
  // ec is shared, and an error in either query makes the test false.
  if (error == ENOENT && std::filesystem::is_directory(folder, ec) &&
      std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found)
    return "the folder takes no new files";
  return system_message(error);
}

std::string open_failure_text(const std::filesystem::path& path, FileCheck check, int error)
{
  if (check == FileCheck::NotRegular)
    return not_regular_file_text;
  return error != 0 ? file_error_text(path, error) : std::string("cannot be opened");
}

} // namespace vesk
