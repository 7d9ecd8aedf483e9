// Pieces that the file helpers (regular files, copies, the checked replace) share.
#pragma once

#include "common/regular_files.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace vesk::detail
{

struct FileCloser
{
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The system's text for error; "write failed" for none.
std::string system_message(int error);

// open_regular_file's open for writing ("wb": made or truncated), except that a link at the path is refused as not a
// regular file (check NotRegular), never followed.
std::FILE* open_for_writing(const std::filesystem::path& path, FileCheck& check);

} // namespace vesk::detail
