/*
 * Opens, reads, writes and replaces files while refusing what is not a regular file:
 * check_regular_file looks at the path first, and the opened descriptor (on Windows, the handle's
 * type) is checked again, so a device or FIFO put there in between is still refused.
 * replace_file_with writes an exclusively created temporary "<name>.tmp.<process id>.<n>", flushes
 * it, optionally backs up or sets aside the old file, and renames the temporary over the target. A
 * process-wide set of temporaries in progress lets remove_stale_temporaries delete leftovers
 * without touching a file still being written.
 */
#include "common/file_helpers.h"

#include "common/platform.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <csignal>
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

// An error of 0 means the failing call left errno unset, which a short fwrite may do; the text is
// then "write failed".
std::string system_message(int error)
{
  return error != 0 ? std::generic_category().message(error) : std::string("write failed");
}

} // namespace

const char* const not_regular_file_text = "not a regular file";
const char* const too_large_file_text = "too large for a settings file";

// Follows links, as std::filesystem::status does, so a link to a regular file is Regular. Missing
// is tested before ec because status reports a missing path with an error set too; any other error
// is Unreadable.
FileCheck check_regular_file(const std::filesystem::path& path)
{
#if defined(_WIN32)
  // A device name (NUL, CON, COM1, ...) names the device in any folder, which the file system's status misses.
  const HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // A path CreateFileW cannot open gets no verdict here; status below decides.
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
// Turns an fopen mode into open flags: "rb" gives O_RDONLY, "w+" O_RDWR | O_CREAT | O_TRUNC, "ab"
// O_WRONLY | O_CREAT | O_APPEND, and an x adds O_EXCL. O_CLOEXEC keeps the descriptor out of
// programs this process starts.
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
  // Without waiting: a FIFO put there since the check opens at once (or fails) and is refused below.
  const int fd = ::open(path, how | O_NONBLOCK, 0666);
  // ELOOP under O_NOFOLLOW means the last name is a link, counted as not regular. Otherwise a path
  // the check found Regular becomes Unreadable, while Missing keeps its value.
  if (fd < 0)
  {
    if (errno == ELOOP && (how & O_NOFOLLOW) != 0)
      found = FileCheck::NotRegular;
    else if (found == FileCheck::Regular)
      found = FileCheck::Unreadable;
    return -1;
  }
  struct stat status = {};
  // O_NONBLOCK, wanted only for the open, is cleared so stdio's reads and writes wait as usual. A
  // regular file failing these steps is Unreadable, anything else NotRegular.
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || flags < 0 ||
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
  {
    found = S_ISREG(status.st_mode) ? FileCheck::Unreadable : FileCheck::NotRegular;
    ::close(fd);
    return -1;
  }
  // Set even when the check said Missing: a "wb" or "ab" open that created the file reports
  // Regular.
  found = FileCheck::Regular;
  return fd;
}

// open_regular_file's open, with more flags for the open.
std::FILE* open_checked(const std::filesystem::path& path, const char* mode, FileCheck& found, int more_flags)
{
  const int fd = open_checked_descriptor(path.c_str(), open_flags(mode) | more_flags, found);
  if (fd < 0)
    return nullptr;
  std::FILE* file = ::fdopen(fd, mode);
  // Until fdopen succeeds the stream does not own the descriptor, so it is closed here.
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

// A path the check finds NotRegular is never opened, so a "w" mode cannot create or truncate
// anything there; result stores found in *check on every return. On POSIX a link to a regular file
// is opened through.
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
  // A successful open turns Missing into Regular (a file just created); a failed one turns Regular
  // into Unreadable and leaves Missing as it is.
  if (file)
    found = FileCheck::Regular;
  else if (found == FileCheck::Regular)
    found = FileCheck::Unreadable;
  return result(file);
#else
  return result(open_checked(path, mode, found, 0));
#endif
}

#if defined(_WIN32)
// OPEN_ALWAYS creates a missing file. A failed CreateFileW leaves check at Unreadable; a handle
// that is no disk file, a link or a folder is closed and NotRegular.
void* open_handle_for_appending(const wchar_t* path, FileCheck& check)
{
  check = FileCheck::Unreadable;
  // A link itself is opened, never its target, and refused below before anything is written.
  const HANDLE handle =
      CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return nullptr;
  BY_HANDLE_FILE_INFORMATION information = {};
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
// open_flags("ab") creates a missing file; with O_NOFOLLOW a link at the path, whatever it points
// to, fails with ELOOP and is NotRegular. Any other failed open stays Unreadable.
int open_descriptor_for_appending(const char* path, FileCheck& check)
{
  check = FileCheck::Unreadable;
  return open_checked_descriptor(path, open_flags("ab") | O_NOFOLLOW, check);
}
#endif

std::FILE* open_for_appending(const std::filesystem::path& path, FileCheck* check)
{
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
  // On success the descriptor owns the handle and closing it closes the handle; on failure the
  // handle is still this function's to close.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_APPEND | _O_BINARY);
  if (fd < 0)
  {
    CloseHandle(handle);
    return result(nullptr);
  }
  std::FILE* file = _fdopen(fd, "ab");
  if (!file)
  {
    _close(fd);
    return result(nullptr);
  }
  found = FileCheck::Regular;
  return result(file);
#else
  return result(open_checked(path, "ab", found, O_NOFOLLOW));
#endif
}

// The size comes from ftell at the end: a file that shrinks afterwards makes fread short and the
// read fails; one that grows is read only up to the measured size. bytes is replaced only on
// success; an empty file gives an empty vector and true.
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
    // A regular file larger than max_bytes is refused before it is opened; when file_size fails,
    // the read below decides.
    if (const std::uintmax_t size = std::filesystem::file_size(path, ec); !ec && size > max_bytes)
      return SmallFileRead::TooLarge;
  }
  // A Missing path is not opened at all; text mode "r" turns CRLF into LF on Windows.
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
  // The cap is tested before each append, so one block past max_bytes at most is kept: with
  // max_bytes 10000 a 20000-byte file appends 16384 bytes, the next round sees 16384 > 10000 and
  // stops, and TooLarge follows. This catches a file that grew after the size check.
  while ((got = std::fread(block, 1, sizeof(block), file.get())) > 0 && read.size() <= max_bytes)
    read.append(block, got);
  if (std::ferror(file.get()) != 0)
    return SmallFileRead::Unreadable;
  if (read.size() > max_bytes)
    return SmallFileRead::TooLarge;
  text = std::move(read);
  return SmallFileRead::Read;
}

// consume sees the pieces in order, its pointer valid only during the call since the buffer is
// reused. A short read ends the loop: end of file gives true, a stream error false.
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

// Writes in place: "wb" truncates first, so a failure part way leaves the file short. errno is
// cleared before each step so each reason is that step's.
bool write_file(const std::filesystem::path& path, const void* data, size_t size, std::string* reason)
{
  FileCheck check = FileCheck::Unreadable;
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> file(open_regular_file(path, "wb", &check));
  if (!file)
  {
    if (reason)
      *reason = open_failure_text(path, check, errno);
    return false;
  }
  errno = 0;
  const bool written = size == 0 || std::fwrite(data, 1, size, file.get()) == size;
  const int write_error = errno;
  errno = 0;
  const bool closed = std::fclose(file.release()) == 0;
  if (written && closed)
    return true;
  // The write's error wins; the close's is reported only when the write went well.
  if (reason)
    *reason = system_message(written ? errno : write_error);
  return false;
}

// std::filesystem::copy_file comes first; any failure of it, a missing source included, falls back
// to a piece-by-piece copy, which also yields the reason text.
bool copy_whole_file(const std::filesystem::path& from, const std::filesystem::path& to, std::string& reason)
{
  std::error_code ec;
  if (std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec))
    return true;
  FileCheck check = FileCheck::Unreadable;
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> in(open_regular_file(from, "rb", &check));
  if (!in)
  {
    reason = check == FileCheck::NotRegular ? not_regular_file_text : system_message(errno);
    return false;
  }
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> out(open_regular_file(to, "wb", &check));
  if (!out)
  {
    reason = open_failure_text(to, check, errno);
    return false;
  }
  std::vector<char> piece(size_t(1) << 20);
  bool failed = false;
  int error = 0;
  // Stops at the first failure or short read; error keeps errno from the last round, the failing
  // one when there was a failure.
  for (size_t got = piece.size(); !failed && got == piece.size();)
  {
    errno = 0;
    got = std::fread(piece.data(), 1, piece.size(), in.get());
    failed = std::ferror(in.get()) != 0 || std::fwrite(piece.data(), 1, got, out.get()) != got;
    error = errno;
  }
  errno = 0;
  if (std::fclose(out.release()) != 0 && !failed)
  {
    failed = true;
    error = errno;
  }
  if (failed)
    reason = system_message(error);
  return !failed;
}

namespace
{

// Flushes the stream's buffer and the file's data to the disk.
bool flush_to_disk(std::FILE* file)
{
  // fflush must come first: fsync or _commit pushes only what the system already holds, not
  // stdio's buffer.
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
  // An empty parent means the current folder; syncing it puts new name entries, such as the
  // temporary's, on the disk.
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
#endif
}

// The temporaries this process is writing now: its own leftovers are the others.
struct WritingSet
{
  // mutex guards paths, which hold lexically normal forms so that "a/./b" and "a/b" match.
  std::mutex mutex;
  std::set<std::filesystem::path> paths;
};

WritingSet& writing_set()
{
  static WritingSet set;
  return set;
}

// Marks a temporary file as being written for its lifetime.
class Writing
{
public:
  // Copies are deleted so each marked path is erased once, by the object that inserted it.
  explicit Writing(const std::filesystem::path& path) : m_path(path.lexically_normal())
  {
    std::lock_guard lock(writing_set().mutex);
    writing_set().paths.insert(m_path);
  }
  ~Writing()
  {
    std::lock_guard lock(writing_set().mutex);
    writing_set().paths.erase(m_path);
  }
  Writing(const Writing&) = delete;
  Writing& operator=(const Writing&) = delete;

private:
  std::filesystem::path m_path;
};

// Normalized as Writing stores it; a relative and an absolute name for one file do not match.
bool is_written_now(const std::filesystem::path& path)
{
  std::lock_guard lock(writing_set().mutex);
  return writing_set().paths.count(path.lexically_normal()) != 0;
}

bool process_alive(std::uint32_t id)
{
#if defined(_WIN32)
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
  if (!process)
    return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  const bool alive = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  CloseHandle(process);
  return alive;
#else
  // 0 and what reads as negative name process groups, not one process.
  if (id == 0 || id > static_cast<std::uint32_t>(INT32_MAX))
    return false;
  // Signal 0 only checks that the process exists; EPERM means it exists under another user.
  return ::kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
#endif
}

// The process id of a name "<prefix><process id>.<n>", both decimal; none for any other name.
std::optional<std::uint32_t> temporary_owner(const std::filesystem::path::string_type& name,
                                             const std::filesystem::path::string_type& prefix)
{
  // With prefix "cfg.json.tmp.", "cfg.json.tmp.4312.7" gives 4312, while "cfg.json.tmp.4312" (no
  // dot) gives none. At most 10 digits are read, so an 11-digit id meets a digit where the dot
  // must be, and 9999999999 fails the UINT32_MAX test.
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
    return std::nullopt;
  std::uint64_t id = 0;
  std::size_t digits = 0;
  std::size_t at = prefix.size();
  for (; at < name.size() && name[at] >= '0' && name[at] <= '9' && digits < 10; ++at, ++digits)
    id = id * 10 + static_cast<std::uint64_t>(name[at] - '0');
  // No process has id 0: such a name is no temporary file of this program's.
  if (digits == 0 || id == 0 || id > UINT32_MAX || at >= name.size() || name[at] != '.')
    return std::nullopt;
  std::size_t sequence = 0;
  for (++at; at < name.size() && name[at] >= '0' && name[at] <= '9'; ++at)
    ++sequence;
  // 1 to 20 digits, the most a 64-bit counter prints, and nothing after them.
  if (sequence == 0 || sequence > 20 || at != name.size())
    return std::nullopt;
  return static_cast<std::uint32_t>(id);
}

// Removes the regular files of folder (never links) whose names owner reads as a temporary name's, and whose
// process has ended, or is this one and no longer writes them.
std::vector<std::filesystem::path> remove_leftovers(
    const std::filesystem::path& folder,
    const std::function<std::optional<std::uint32_t>(const std::filesystem::path::string_type& name)>& owner)
{
  const std::uint32_t self = platform::process_id();
  std::vector<std::filesystem::path> removed;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  // A folder that cannot be read, or an error part way through the listing, ends the scan with
  // what was removed so far.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
  {
    const std::optional<std::uint32_t> id = owner(it->path().filename().native());
    std::error_code entry_ec;
    // is_regular_file follows a link, so is_symlink is what keeps a link to a regular file.
    if (!id || !it->is_regular_file(entry_ec) || it->is_symlink(entry_ec))
      continue;
    // A file of this process is kept while a Writing marks it; another process's file is kept
    // while that process lives.
    if (*id == self ? is_written_now(it->path()) : process_alive(*id))
      continue;
    if (std::filesystem::remove(it->path(), entry_ec))
      removed.push_back(it->path());
  }
  return removed;
}

// Removes what is at path unless it is a folder: the name only, never a link's target, never opened.
void remove_placed_file(const std::filesystem::path& path)
{
  std::error_code ec;
  // symlink_status looks at the name itself, so a link is removed and its target kept; a folder, a
  // missing name or an error leaves everything as it is.
  const std::filesystem::file_type type = std::filesystem::symlink_status(path, ec).type();
  if (type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::directory && !ec)
    std::filesystem::remove(path, ec);
}

// What create_new answers for a name that is there but is no disk file (a device, on Windows).
constexpr int s_not_a_disk_file = -1;

// Creates the file for writing only when nothing is at the path, following no link; null with error set to the
// system's error (EEXIST: something is there) or s_not_a_disk_file.
std::FILE* create_new(const std::filesystem::path& path, bool text, int& error)
{
#if defined(_WIN32)
  // CREATE_NEW fails on any name that is there, a link included, and follows none.
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
  {
    // Any failure other than the name being taken is reported as EACCES.
    error = GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS ? EEXIST : EACCES;
    return nullptr;
  }
  if (GetFileType(handle) != FILE_TYPE_DISK)
  {
    CloseHandle(handle);
    error = s_not_a_disk_file;
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | (text ? _O_TEXT : _O_BINARY));
  if (fd < 0)
  {
    CloseHandle(handle);
    // A failed _open_osfhandle leaves the handle open, so it is closed here.
    error = EMFILE;
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, text ? "w" : "wb");
  if (!file)
  {
    error = errno;
    _close(fd);
  }
  return file;
#else
  // O_CREAT with O_EXCL fails with EEXIST on any name that is there, a dangling link included, so
  // the file opened is always a new one.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0)
  {
    error = errno;
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, text ? "w" : "wb");
  if (!file)
  {
    error = errno;
    ::close(fd);
  }
  return file;
#endif
}

// The reason create_new gave error for path, for reports.
std::string creation_refusal(const std::filesystem::path& path, int error)
{
  // Only EEXIST looks at what is there: a folder, FIFO or device gives not_regular_file_text,
  // while an existing regular file gives the system's text for EEXIST.
  const FileCheck check = error == EEXIST ? check_regular_file(path) : FileCheck::Unreadable;
  return error == s_not_a_disk_file || check == FileCheck::NotRegular ? std::string(not_regular_file_text)
                                                                      : file_error_text(path, error);
}

// The tries of create_temporary before it gives up on names that are taken.
constexpr int s_temporary_name_tries = 100;

// create_temporary_file; each name is marked as being written (writing, when given) before it is tried.
std::FILE* create_temporary(const std::filesystem::path& path, bool text, std::filesystem::path& temporary,
                            std::string* reason, std::optional<Writing>* writing)
{
  int error = 0;
  // A fresh name each try, up to 100; only a taken name retries. The name is marked before
  // creation so a scan in another thread of this process cannot remove the new file; emplace drops
  // the previous name's mark.
  for (int attempt = 0; attempt < s_temporary_name_tries; ++attempt)
  {
    temporary = temporary_name(path);
    if (writing)
      writing->emplace(temporary);
    if (std::FILE* file = create_new(temporary, text, error))
      return file;
    if (error != EEXIST)
      break;
  }
  if (reason)
    *reason = creation_refusal(temporary, error);
  return nullptr;
}

} // namespace

// Order: make and write the temporary, flush it, optionally sync the folder, copy the old file to
// .bak, move it to how.previous, then rename the temporary over path. With no temporary given,
// stale ones of path are cleared first and a unique name is made; a given name has whatever is
// there removed, unless a folder, and is created exclusively. writing lives until return, guarding
// the temporary from remove_stale_temporaries.
ReplaceResult replace_file_with(const std::filesystem::path& path, const FileWriter& write, const FileReplace& how)
{
  ReplaceResult result;
  std::error_code ec;
  std::optional<Writing> writing;
  std::string reason;
  std::FILE* file = nullptr;
  if (how.temporary.empty())
  {
    remove_stale_temporaries({path});
    file = create_temporary(path, how.text, result.temporary, &reason, &writing);
  }
  else
  {
    result.temporary = how.temporary;
    remove_placed_file(result.temporary);
    writing.emplace(result.temporary);
    file = create_new_file(result.temporary, how.text, &reason);
  }
  // The temporary is removed only when remove_temporary_on_failure is set; otherwise it is left
  // where it is.
  const auto fail = [&](ReplaceFailure failure, std::string message)
  {
    result.failure = failure;
    result.message = std::move(message);
    if (how.remove_temporary_on_failure)
      std::filesystem::remove(result.temporary, ec);
    return result;
  };

  if (!file)
  {
    // What is there is not this write's: it stays.
    result.failure = ReplaceFailure::Write;
    result.message = std::move(reason);
    return result;
  }
  errno = 0;
  // The flush runs even after a failed write; errno is read after both, so a flush failure's error
  // can be the one reported.
  bool written = write(file) && !std::ferror(file);
  written = (how.flush_to_disk ? flush_to_disk(file) : std::fflush(file) == 0) && written;
  const int write_errno = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed)
    return fail(ReplaceFailure::Write, system_message(written ? errno : write_errno));
  errno = 0;
  if (how.sync_folder && !sync_folder(path.parent_path()))
    return fail(ReplaceFailure::Write, system_message(errno));

  // Copies the current file to "<path>.bak" through copy_file_replacing; its failure stops the
  // replace only when backup_required is set.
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
    // The old file moves to how.previous first, as with replace_keeping_aside's ".bad" name.
    std::filesystem::rename(path, how.previous, ec);
    if (ec)
      return fail(ReplaceFailure::Rename, ec.message());
  }
  ec.clear();
  std::filesystem::rename(result.temporary, path, ec);
  std::string copy_reason;
  // When the rename fails and copy_if_rename_fails is set, the temporary is copied into path and
  // removed; if that copy fails too, ec still holds the rename's error, which becomes the message.
  if (ec && how.copy_if_rename_fails && copy_whole_file(result.temporary, path, copy_reason))
  {
    std::filesystem::remove(result.temporary, ec);
    ec.clear();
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
  // The whole source is read into memory; a failed read gives a fixed text, not the system's.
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
  // Tries "x.bad", "x.bad2" up to "x.bad1000"; a dangling link, or a name whose status fails,
  // counts as taken. Empty when none is free.
  for (int n = 1; n <= 1000; ++n)
  {
    std::filesystem::path candidate = path;
    candidate += n == 1 ? std::string(".bad") : ".bad" + std::to_string(n);
    if (std::filesystem::symlink_status(candidate, ec).type() == std::filesystem::file_type::not_found)
      return candidate;
  }
  return {};
}

ReplaceResult replace_keeping_aside(const std::filesystem::path& path, std::string_view text, std::string& note)
{
  note.clear();
  FileReplace how;
  how.previous = unused_bad_name(path);
  if (how.previous.empty())
  {
    note = "could not be read and cannot be kept aside; left as it is";
    ReplaceResult result;
    result.failure = ReplaceFailure::Rename;
    result.message = note;
    return result;
  }
  ReplaceResult result = replace_file(path, text, how);
  // note describes the move only when the replace succeeded; otherwise it stays empty and the
  // result carries the message.
  if (result)
    note = "could not be read; kept as " + platform::path_to_utf8(how.previous);
  return result;
}

// For {"a/x.json", "a/y.json"} the folder "a" is listed once with prefixes "x.json.tmp." and
// "y.json.tmp."; a bare name uses ".". Returns each path removed.
std::vector<std::filesystem::path> remove_stale_temporaries(const std::vector<std::filesystem::path>& files)
{
  // One look at each folder, for the names of its files.
  std::map<std::filesystem::path, std::vector<std::filesystem::path::string_type>> prefixes;
  for (const std::filesystem::path& file : files)
  {
    const std::filesystem::path folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
    prefixes[folder].push_back(file.filename().native() + platform::path_from_utf8(".tmp.").native());
  }
  std::vector<std::filesystem::path> removed;
  for (const auto& folder_names : prefixes)
  {
    const std::vector<std::filesystem::path::string_type>& names = folder_names.second;
    const std::vector<std::filesystem::path> here =
        remove_leftovers(folder_names.first,
                         [&names](const std::filesystem::path::string_type& name) -> std::optional<std::uint32_t>
                         {
                           for (const std::filesystem::path::string_type& prefix : names)
                           {
                             if (const std::optional<std::uint32_t> id = temporary_owner(name, prefix))
                               return id;
                           }
                           return std::nullopt;
                         });
    removed.insert(removed.end(), here.begin(), here.end());
  }
  return removed;
}

// Makes the form temporary_owner parses; n comes from one atomic counter, so threads of this
// process get different names. "cfg.ini" in process 4312 on the third call gives
// "cfg.ini.tmp.4312.2".
std::filesystem::path temporary_name(const std::filesystem::path& path)
{
  static std::atomic<std::uint64_t> s_sequence{0};
  std::filesystem::path temporary = path;
  temporary += platform::path_from_utf8(".tmp." + std::to_string(platform::process_id()) + "." +
                                        std::to_string(s_sequence.fetch_add(1)));
  return temporary;
}

std::string file_error_text(const std::filesystem::path& path, int error)
{
  std::error_code ec;
  const std::filesystem::path folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  // ENOENT while the folder exists and nothing is at the name means the name itself could not be
  // made there, so a plainer text replaces the system's.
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

std::FILE* create_new_file(const std::filesystem::path& path, bool text, std::string* reason)
{
  int error = 0;
  std::FILE* file = create_new(path, text, error);
  if (!file && reason)
    *reason = creation_refusal(path, error);
  return file;
}

std::FILE* create_temporary_file(const std::filesystem::path& path, bool text, std::filesystem::path& temporary,
                                 std::string* reason)
{
  return create_temporary(path, text, temporary, reason, nullptr);
}

std::string hex64(uint64_t value)
{
  // 16 digits and the NUL; %016llx pads with zeros, so 255 gives "00000000000000ff".
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

} // namespace vesk
