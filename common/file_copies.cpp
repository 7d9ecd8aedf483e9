#include "common/file_copies.h"

#include "common/file_replace.h"
#include "common/regular_files.h"
#include "common/regular_files_private.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

namespace vesk
{

using detail::FileCloser;
using detail::system_message;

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

bool copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to, std::string* message)
{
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

} // namespace vesk
