// Reading and safely replacing the host's small text settings files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::settings_file
{

enum class ReadStatus
{
  Read,
  Missing,
  Unreadable, // exists but cannot be opened or read: callers must not overwrite it with defaults
};

struct Lines
{
  ReadStatus status = ReadStatus::Missing;
  std::vector<std::string> lines; // without their line feeds
};

Lines read_lines(const std::filesystem::path& path);

// Writes text (text mode) to temp_path, checks that the write and the close succeeded, then moves the
// temporary file over path (a copy where a move is not possible). On failure the temporary file is
// removed, path keeps its old content and error (when given) holds the system's reason.
bool write_and_replace(const std::filesystem::path& path, const std::filesystem::path& temp_path, std::string_view text,
                       std::string* error = nullptr);

// The replacing half of write_and_replace, for a temporary file already written.
bool replace(const std::filesystem::path& path, const std::filesystem::path& temp_path, std::string* error = nullptr);

// Writes text (text mode) straight to path; false when the write or the close failed.
bool write_direct(const std::filesystem::path& path, std::string_view text);

std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix);

std::string trim_trailing_spaces(std::string_view text);

// The value as a leading decimal integer: leading white space skipped, 0 when there is no number,
// clamped to the int range.
int leading_int(std::string_view text);

} // namespace vesk::settings_file
