// Copies of a whole file.
#pragma once

#include <filesystem>
#include <string>

namespace vesk
{

// Where copy_whole_file writes the copy.
enum class CopyTarget
{
  // The file at to itself, made or truncated: what is there must be a regular file (a link is refused, never
  // followed). For a place where a rename cannot go (a file a reader holds on some systems).
  InPlace,
  // A temporary file beside to, flushed to the disk and renamed over it (replace_file_with): a process killed during
  // the copy leaves to as it was or the whole copy; a link at to is replaced, never followed.
  Replacing,
};

// Copies the file at from, opened by open_regular_file, to to, read and written a piece at a time (so that a file
// system that refuses the system's copy, FAT through FUSE with no permissions to set, takes it as any other). False,
// with reason set to the system's text (not_regular_file_text for a path refused), when from cannot be opened or
// read or to cannot be written.
bool copy_whole_file(const std::filesystem::path& from, const std::filesystem::path& to, std::string& reason,
                     CopyTarget target = CopyTarget::InPlace);

} // namespace vesk
