#include "common/file_replace.h"

#include "common/file_copies.h"
#include "common/file_replace_private.h"
#include "common/own_files.h"
#include "common/platform.h"
#include "common/regular_files.h"
#include "common/regular_files_private.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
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

using detail::system_message;

namespace
{

// Flushes the stream's buffer and the file's data to the disk.
bool flush_to_disk(std::FILE* file)
{
  // The stdio buffer must reach the descriptor first: fsync and _commit only flush what the system
  // already holds.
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
  // An empty parent path means the current folder; O_DIRECTORY makes the open fail on anything
  // that is not a folder.
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return false;
  // The result is taken before close, and the descriptor is closed either way.
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
#endif
}

// The temporaries this process is writing now: its own leftovers are the others.
struct WritingSet
{
  std::mutex mutex;
  // Holds lexically normal paths, so "a/./f.tmp.9.0" and "a/f.tmp.9.0" are one entry.
  std::set<std::filesystem::path> paths;
};

WritingSet& writing_set()
{
  // Built on first use, with thread-safe initialisation of a function-local static.
  static WritingSet set;
  return set;
}

// Marks a temporary file as being written for its lifetime.
class Writing
{
public:
  explicit Writing(const std::filesystem::path& path) : m_path(path.lexically_normal())
  {
    std::lock_guard lock(writing_set().mutex);
    writing_set().paths.insert(m_path);
  }
  // The mark ends with the object; replace_file_with keeps it in an optional until it returns, so
  // the temporary stays marked through write, backup and rename.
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

bool is_written_now(const std::filesystem::path& path)
{
  std::lock_guard lock(writing_set().mutex);
  return writing_set().paths.count(path.lexically_normal()) != 0;
}

bool process_alive(std::uint32_t id)
{
#if defined(_WIN32)
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
  // A process that exists but may not be queried is refused with access denied: it counts as
  // alive.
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
  // Signal 0 only checks that the process exists; EPERM means it exists but belongs to another
  // user.
  return ::kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
#endif
}

bool is_digit(std::filesystem::path::value_type c)
{
  return c >= '0' && c <= '9';
}

// What a temporary file's name "<file>.tmp.<process id>.<n>" (both numbers decimal) tells; none for any other name.
struct TemporaryName
{
  std::filesystem::path::string_type file; // the name of the file it was to replace
  std::uint32_t process = 0;
};

std::optional<TemporaryName> read_temporary_name(const std::filesystem::path::string_type& name)
{
  // Parses from the end. Example "save.json.tmp.4242.7": the trailing digits "7" give the
  // sequence, the '.' before them ends the process id "4242", ".tmp." must come just before it,
  // and file is "save.json".
  std::size_t at = name.size();
  while (at > 0 && is_digit(name[at - 1]))
    --at;
  const std::size_t sequence = name.size() - at;
  // at == 0 means the whole name is digits, with no dot to separate anything.
  if (sequence == 0 || sequence > 20 || at == 0 || name[at - 1] != '.')
    return std::nullopt;
  // end marks the dot between the two numbers; the process id's digits lie before it.
  const std::size_t end = --at;
  while (at > 0 && is_digit(name[at - 1]))
    --at;
  // At most 10 digits, so the sum below cannot overflow 64 bits and the UINT32_MAX test is exact.
  if (end - at == 0 || end - at > 10)
    return std::nullopt;
  std::uint64_t id = 0;
  for (std::size_t i = at; i < end; ++i)
    id = id * 10 + static_cast<std::uint64_t>(name[i] - '0');
  // No process has id 0: such a name is no temporary file of this program's.
  const std::filesystem::path::string_type infix = platform::path_from_utf8(".tmp.").native();
  // at <= infix.size() leaves no room for at least one character of file name before ".tmp.".
  if (id == 0 || id > UINT32_MAX || at <= infix.size() || name.compare(at - infix.size(), infix.size(), infix) != 0)
    return std::nullopt;
  return TemporaryName{name.substr(0, at - infix.size()), static_cast<std::uint32_t>(id)};
}

// Removes what is at path unless it is a folder: the name only, never a link's target, never opened.
void remove_placed_file(const std::filesystem::path& path)
{
  std::error_code ec;
  // symlink_status judges a link itself, so removing it removes the link only.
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
    // Any error other than an existing name is reported as EACCES.
    error = GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS ? EEXIST : EACCES;
    return nullptr;
  }
  // A reserved device name can open without being a disk file; it is closed and refused.
  if (GetFileType(handle) != FILE_TYPE_DISK)
  {
    CloseHandle(handle);
    error = s_not_a_disk_file;
    return nullptr;
  }
  // On success the descriptor owns the handle; on failure the handle is still ours to close.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | (text ? _O_TEXT : _O_BINARY));
  if (fd < 0)
  {
    CloseHandle(handle);
    error = EMFILE;
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, text ? "w" : "wb");
  if (!file)
  {
    error = errno;
    // Closing the descriptor also closes the handle it owns.
    _close(fd);
  }
  return file;
#else
  // O_CREAT with O_EXCL fails with EEXIST for any existing name, a dangling link included; the
  // mode is reduced by the umask.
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
  // The path is examined only for EEXIST: a folder or FIFO there reads as not a regular file,
  // other errors as the system's text.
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
  // Each try takes a new sequence number from temporary_name; only EEXIST moves on, any other
  // error stops at once.
  for (int attempt = 0; attempt < s_temporary_name_tries; ++attempt)
  {
    temporary = temporary_name(path);
    // Marked before the file exists, so a cleanup in another thread of this process cannot remove
    // it between creation and marking.
    if (writing)
      writing->emplace(temporary);
    if (std::FILE* file = create_new(temporary, text, error))
      return file;
    if (error != EEXIST)
      break;
  }
  // temporary is the last name tried, which the reason describes.
  if (reason)
    *reason = creation_refusal(temporary, error);
  return nullptr;
}

} // namespace

ReplaceResult replace_file_with(const std::filesystem::path& path, const FileWriter& write, const FileReplace& how)
{
  ReplaceResult result;
  std::error_code ec;
  std::optional<Writing> writing;
  std::string reason;
  std::FILE* file = nullptr;
  if (how.temporary.empty())
  {
    // Runs first, so the earlier leftovers of this path are gone before a new one is added.
    remove_stale_temporaries({path});
    file = create_temporary(path, how.text, result.temporary, &reason, &writing);
  }
  else
  {
    result.temporary = how.temporary;
    // A given name may hold a file from an earlier write; create_new_file would refuse any name
    // that exists.
    remove_placed_file(result.temporary);
    writing.emplace(result.temporary);
    file = create_new_file(result.temporary, how.text, &reason);
  }
  const auto fail = [&](ReplaceFailure failure, std::string message)
  {
    result.failure = failure;
    result.message = std::move(message);
    if (how.remove_temporary_on_failure)
      std::filesystem::remove(result.temporary, ec);
    return result;
  };

  // Creation failed, maybe on a name that is someone else's file: nothing is removed.
  if (!file)
  {
    // What is there is not this write's: it stays.
    result.failure = ReplaceFailure::Write;
    result.message = std::move(reason);
    return result;
  }
  // Cleared so a failure that sets no errno reports error 0 rather than an older error.
  errno = 0;
  // The flush below runs even when write failed, so the stream is drained before fclose.
  bool written = write(file) && !std::ferror(file);
  written = (how.flush_to_disk ? flush_to_disk(file) : std::fflush(file) == 0) && written;
  // Kept before fclose can change errno; when writing succeeded but the close failed, fclose's
  // errno is reported instead.
  const int write_errno = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed)
    return fail(ReplaceFailure::Write, system_message(written ? errno : write_errno));
  errno = 0;
  // After the close and before any rename, so the temporary's name is on the disk first.
  if (how.sync_folder && !sync_folder(path.parent_path()))
    return fail(ReplaceFailure::Write, system_message(errno));

  if (how.backup && std::filesystem::exists(path, ec))
  {
    const std::filesystem::path backup = backup_path(path);
    std::string message;
    // A failed backup without backup_required is ignored and the replace goes on.
    if (!copy_whole_file(path, backup, message, CopyTarget::Replacing) && how.backup_required)
      return fail(ReplaceFailure::Backup, message);
  }
  ec.clear();
  if (!how.previous.empty() && std::filesystem::exists(path, ec))
  {
    // Renaming over an existing previous replaces it.
    std::filesystem::rename(path, how.previous, ec);
    if (ec)
      return fail(ReplaceFailure::Rename, ec.message());
  }
  ec.clear();
  std::filesystem::rename(result.temporary, path, ec);
  std::string copy_reason;
  // The copy is tried only after a failed rename; when it succeeds the temporary is removed and
  // the error cleared, so the replace counts as done; when it fails the rename's error is reported
  // and copy_reason is dropped.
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

std::filesystem::path unused_bad_name(const std::filesystem::path& path)
{
  std::error_code ec;
  for (int n = 1; n <= 1000; ++n)
  {
    std::filesystem::path candidate = path;
    // n = 1 gives ".bad", n = 2 ".bad2", up to ".bad1000".
    candidate += n == 1 ? std::string(".bad") : ".bad" + std::to_string(n);
    // A name whose status cannot be read reports no not_found and is not taken as free.
    if (std::filesystem::symlink_status(candidate, ec).type() == std::filesystem::file_type::not_found)
      return candidate;
  }
  return {};
}

ReplaceResult replace_keeping_aside(const std::filesystem::path& path, std::string_view text, std::string& note)
{
  note.clear();
  FileReplace how;
  // previous makes replace_file move the unreadable file to that name just before the new text
  // takes its place.
  how.previous = unused_bad_name(path);
  if (how.previous.empty())
  {
    note = "could not be read and cannot be kept aside; left as it is";
    ReplaceResult result;
    // Reported as a Rename failure with the note as its message; no temporary was made.
    result.failure = ReplaceFailure::Rename;
    result.message = note;
    return result;
  }
  ReplaceResult result = replace_file(path, text, how);
  if (result)
    note = "could not be read; kept as " + platform::path_to_utf8(how.previous);
  return result;
}

std::vector<std::filesystem::path>
detail::remove_leftovers(const std::filesystem::path& folder,
                         const std::function<bool(const std::filesystem::path::string_type& file)>& own)
{
  const std::uint32_t self = platform::process_id();
  std::vector<std::filesystem::path> removed;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
  {
    const std::optional<TemporaryName> temporary = read_temporary_name(it->path().filename().native());
    std::error_code entry_ec;
    // is_regular_file follows links, so is_symlink is checked too to leave links to regular files
    // alone.
    if (!temporary || !own(temporary->file) || !it->is_regular_file(entry_ec) || it->is_symlink(entry_ec))
      continue;
    // This process's names are removed only when no write holds them; others' only when their
    // process is gone, so an id reused by a live process keeps the file.
    if (temporary->process == self ? is_written_now(it->path()) : process_alive(temporary->process))
      continue;
    if (std::filesystem::remove(it->path(), entry_ec))
      removed.push_back(it->path());
  }
  return removed;
}

std::vector<std::filesystem::path> remove_stale_temporaries(const std::vector<std::filesystem::path>& files)
{
  // One look at each folder, for the names of its files.
  std::map<std::filesystem::path, std::set<std::filesystem::path::string_type>> names;
  for (const std::filesystem::path& file : files)
  {
    // Files with no folder part belong to "."; grouping lists each folder once.
    const std::filesystem::path folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
    names[folder].insert(file.filename().native());
  }
  std::vector<std::filesystem::path> removed;
  for (const auto& folder_names : names)
  {
    const std::set<std::filesystem::path::string_type>& here = folder_names.second;
    const std::vector<std::filesystem::path> gone = detail::remove_leftovers(
        folder_names.first, [&here](const std::filesystem::path::string_type& file) { return here.count(file) != 0; });
    removed.insert(removed.end(), gone.begin(), gone.end());
  }
  return removed;
}

std::filesystem::path temporary_name(const std::filesystem::path& path)
{
  // Shared by every thread, so two writes of one path in this process get different numbers.
  static std::atomic<std::uint64_t> s_sequence{0};
  std::filesystem::path temporary = path;
  temporary += platform::path_from_utf8(".tmp." + std::to_string(platform::process_id()) + "." +
                                        std::to_string(s_sequence.fetch_add(1)));
  return temporary;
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
  // No mark is placed here: the cleanup may remove this file once its name is found, if the caller
  // has not renamed it by then.
  return create_temporary(path, text, temporary, reason, nullptr);
}

} // namespace vesk
