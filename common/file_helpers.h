// File helpers every module uses: the one rule for opening a file of the user's folders, whole-file reads
// and writes, and the one checked replace of a file through a temporary file (write, flush to the disk,
// rename).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk
{

// What is found at a path (links followed) before it is opened.
enum class FileCheck
{
  Regular,
  Missing,
  NotRegular, // a folder, FIFO, socket or device: never opened (a FIFO's open waits for a writer for ever)
  Unreadable, // cannot be examined or opened (permissions, I/O errors)
};

// The text that reports a refused path: "not a regular file".
extern const char* const not_regular_file_text;

FileCheck check_regular_file(const std::filesystem::path& path);

// fopen for every file of the user's folders (settings, saves, mods, packs, rides, presets): anything that
// exists and is not a regular file is refused before it is opened, and the open itself never waits (a path
// swapped for a FIFO in between is refused too). Null when refused or not opened; check (when given) tells
// why.
std::FILE* open_regular_file(const std::filesystem::path& path, const char* mode, FileCheck* check = nullptr);

// Opens a file the program keeps under a fixed name in its folders (a log) for appending, made when missing, as
// open_regular_file does, except that a link at the path is never followed: it is refused as not a regular file
// (check NotRegular), and its target is neither written nor made.
std::FILE* open_for_appending(const std::filesystem::path& path, FileCheck* check = nullptr);

// open_for_appending's open for a crash handler: no stream, no allocation. A POSIX file descriptor (-1 when none) or a
// Windows handle (null when none); check tells what was found, and when it is not NotRegular errno (POSIX) or
// GetLastError (Windows) gives the system's reason for none.
#if defined(_WIN32)
void* open_handle_for_appending(const wchar_t* path, FileCheck& check);
#else
int open_descriptor_for_appending(const char* path, FileCheck& check);
#endif

// Why an open of path failed, for reports: "not a regular file" when check says so, else the system's text for error
// (file_error_text), or "cannot be opened" when the system gave none.
std::string open_failure_text(const std::filesystem::path& path, FileCheck check, int error);

// Replaces bytes with the whole file, opened by open_regular_file; false (bytes untouched) when it cannot be
// opened or read; check (when given) tells what was found.
bool read_file(const std::filesystem::path& path, std::vector<uint8_t>& bytes, FileCheck* check = nullptr);

// What read_small_file found.
enum class SmallFileRead
{
  Read,
  Missing,
  Unreadable, // exists but cannot be opened or read: callers must not overwrite it with defaults
  NotRegular, // exists but is a folder, pipe or device: never opened (a pipe would block), never overwritten
  TooLarge,   // larger than the reader's bound: never read, never overwritten
};

// The bound of the small text files the user may edit (the settings files, mods.json, the inspector's layout): a
// larger one is not read.
constexpr std::uintmax_t max_small_file_bytes = 1u << 20;
// The text that reports a file over that bound: "too large for a settings file".
extern const char* const too_large_file_text;

// Replaces text with the whole file, opened by open_regular_file, when it holds at most max_bytes; read in blocks and
// bounded as read, since a file can grow after its size was taken. text is untouched unless the result is Read.
SmallFileRead read_small_file(const std::filesystem::path& path, std::string& text,
                              std::uintmax_t max_bytes = max_small_file_bytes);

// Hands the file, opened by open_regular_file, to consume in order, a piece of at most 1 MiB at a time,
// without holding it whole; false when it cannot be opened or a read fails (consume may have seen a part).
bool read_file_pieces(const std::filesystem::path& path,
                      const std::function<void(const uint8_t* data, size_t size)>& consume, FileCheck* check = nullptr);

// Creates or truncates the file, opened by open_regular_file; true only when every byte was written and the file
// closed. reason (when given) then tells why not: the system's text.
bool write_file(const std::filesystem::path& path, const void* data, size_t size, std::string* reason = nullptr);

// Copies the file at from to to, made or truncated, as the system copies files; where the file system refuses that
// copy (FAT through FUSE has no permissions to set), by reading from and writing to, as write_file does. False, with
// reason set to the system's text, when neither could be made.
bool copy_whole_file(const std::filesystem::path& from, const std::filesystem::path& to, std::string& reason);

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
  // through copy_file_replacing.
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

// Copies the file at from over to with replace_file (a temporary file beside to, flushed, renamed): a process killed
// during the copy leaves to as it was or the whole copy. False (message set when given) when from cannot
// be read or the replace fails.
bool copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                         std::string* message = nullptr);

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

// The reason a file could not be created or opened at path, from the system's error: the system's text, except for
// a folder that is there but takes no new files (the system says "No such file or directory" in /proc).
std::string file_error_text(const std::filesystem::path& path, int error);

// Creates the file for writing ("w" or "wb"), only when nothing is at the path: no file, link, FIFO or device that
// is there is opened, no link followed. Null when it cannot be created; reason (when given) then tells why.
std::FILE* create_new_file(const std::filesystem::path& path, bool text, std::string* reason = nullptr);

// Creates a temporary file for writing beside path, as create_new_file does, at temporary_name(path); a name where
// something is already (a link or a file put there) is passed over for the next one, up to 100 names. temporary
// is the name created (the last one tried when none could be).
std::FILE* create_temporary_file(const std::filesystem::path& path, bool text, std::filesystem::path& temporary,
                                 std::string* reason = nullptr);

// Exactly 16 lower-case hexadecimal digits.
std::string hex64(uint64_t value);

} // namespace vesk
