// The one checked replace of a file through a temporary file (write, flush to the disk, rename), the temporary files'
// names, and the removal of those that killed writes left.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk
{

// How replace_file goes about it.
struct FileReplace
{
  // The temporary file; empty: a name of this write's own beside the target (temporary_name). A name given here is
  // one its readers know (a pack's kiln.json.new): what is there is removed first unless it is a folder (a link, never
  // its target; nothing is opened).
  std::filesystem::path temporary;
  // Opened in text mode ("w"; line feeds become CR LF on Windows) rather than binary.
  bool text = false;
  // Copies the current file (when there is one) to the target's path + ".bak" before the rename, itself
  // through a replace (copy_whole_file, CopyTarget::Replacing).
  bool backup = false;
  // A failed backup copy stops the replace (the target is then left as it is).
  bool backup_required = false;
  // When the rename fails (a reader holding the file on some systems), copies the temporary file over
  // (copy_whole_file).
  bool copy_if_rename_fails = false;
  // Removes the temporary file when a step fails; otherwise it stays for the caller to report.
  bool remove_temporary_on_failure = true;
  // When not empty: the current file (when there is one) is renamed to this name, replacing an older one,
  // just before the temporary file takes its place.
  std::filesystem::path previous;
  // Flushes the folder's entries to the disk as well once the temporary file is written, before any rename
  // (POSIX; nothing on Windows).
  bool sync_folder = false;
  // Flushes the temporary file to the disk before the rename. Off, a reader still finds the old file or the new
  // one whole, but a power cut may leave neither.
  bool flush_to_disk = true;
};

// Where a replace stopped; None when the file was replaced.
enum class ReplaceFailure
{
  None,
  Write,  // the temporary file could not be created, written, flushed or closed
  Backup, // the backup copy failed (only with backup_required)
  Rename, // the current file could not be renamed to previous, or the temporary file not be moved (or copied)
          // over the target
};

struct ReplaceResult
{
  ReplaceFailure failure = ReplaceFailure::None;
  std::filesystem::path temporary; // the temporary file that was used
  std::string message;             // the system's reason when a step failed

  bool ok() const { return failure == ReplaceFailure::None; }
  explicit operator bool() const { return ok(); }
};

// Writes the temporary file with write (false from it fails the step), flushes it to the disk (fsync on
// POSIX, _commit on Windows), closes it and renames it over path: a reader or a process killed at any
// moment finds the old file or the new one whole, never a part of the new one. The temporary file is created
// anew (create_new_file; with the default name create_temporary_file, after the leftovers of this path's earlier
// writes are removed: remove_stale_temporaries).
using FileWriter = std::function<bool(std::FILE* file)>;
ReplaceResult replace_file_with(const std::filesystem::path& path, const FileWriter& write,
                                const FileReplace& how = {});
ReplaceResult replace_file(const std::filesystem::path& path, const void* data, size_t size,
                           const FileReplace& how = {});
ReplaceResult replace_file(const std::filesystem::path& path, std::string_view text, const FileReplace& how = {});
// path + ".bad", ".bad2", ...: the first name where nothing is (links not followed); empty when the first 1000 are
// taken. A file that could not be read is moved there, where no later save (nor its .bak copy) replaces it.
std::filesystem::path unused_bad_name(const std::filesystem::path& path);

// Replaces a file that could not be read (too large, or not in its format) with text, the file first moved whole to
// unused_bad_name(path), where no later save nor a backup copy replaces it. note tells the user what happened, after
// the path: "could not be read; kept as NAME" once replaced, or "could not be read and cannot be kept aside; left as
// it is" when no such name is free (nothing is replaced then); empty when the replace failed otherwise.
ReplaceResult replace_keeping_aside(const std::filesystem::path& path, std::string_view text, std::string& note);

// Removes the temporary files that writes of these files left when their process was killed between the write and
// the rename: the regular files beside each named as temporary_name names them ("<file>.tmp.<process id>.<n>"),
// whose process has ended, or is this one and no longer writes them. No other file is removed, whatever its name ends
// in (the temporaries of other files, a process id 0); nor a link. Returns the names removed.
std::vector<std::filesystem::path> remove_stale_temporaries(const std::vector<std::filesystem::path>& files);

// A name beside path that no other write uses, of this process or another one: "<name>.tmp.<process id>.<n>".
std::filesystem::path temporary_name(const std::filesystem::path& path);
// Creates the file for writing ("w" or "wb"), only when nothing is at the path: no file, link, FIFO or device that
// is there is opened, no link followed. Null when it cannot be created; reason (when given) then tells why.
std::FILE* create_new_file(const std::filesystem::path& path, bool text, std::string* reason = nullptr);

// Creates a temporary file for writing beside path, as create_new_file does, at temporary_name(path); a name where
// something is already (a link or a file put there) is passed over for the next one, up to 100 names. temporary
// is the name created (the last one tried when none could be).
std::FILE* create_temporary_file(const std::filesystem::path& path, bool text, std::filesystem::path& temporary,
                                 std::string* reason = nullptr);
} // namespace vesk
