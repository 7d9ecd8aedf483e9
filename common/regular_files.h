// The one rule for opening a file of the user's folders (the check of what is at the path, then an open that never
// waits), and the whole-file reads and writes through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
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
// The reason a file could not be created or opened at path, from the system's error: the system's text, except for
// a folder that is there but takes no new files (the system says "No such file or directory" in /proc).
std::string file_error_text(const std::filesystem::path& path, int error);

} // namespace vesk
