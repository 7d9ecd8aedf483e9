// Copies of a whole file.
#pragma once

#include <filesystem>
#include <string>

namespace vesk
{

// Copies the file at from to to, made or truncated, as the system copies files; where the file system refuses that
// copy (FAT through FUSE has no permissions to set), by reading from and writing to, as write_file does. False, with
// reason set to the system's text, when neither could be made.
bool copy_whole_file(const std::filesystem::path& from, const std::filesystem::path& to, std::string& reason);

// Copies the file at from over to with replace_file (a temporary file beside to, flushed, renamed): a process killed
// during the copy leaves to as it was or the whole copy. False (message set when given) when from cannot
// be read or the replace fails.
bool copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                         std::string* message = nullptr);

} // namespace vesk
