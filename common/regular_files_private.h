// Pieces that the file helpers (regular files, copies, the checked replace) share.
#pragma once

#include <cstdio>
#include <string>

namespace vesk::detail
{

struct FileCloser
{
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The system's text for error; "write failed" for none.
std::string system_message(int error);

} // namespace vesk::detail
