/*
 * Copies one file to another through a 1 MiB stdio buffer, with no system copy call. The source is
 * opened as a regular file first; the pieces then go either into a temporary that
 * replace_file_with renames over the target, or straight into the target opened by
 * detail::open_for_writing. Each failure ends as a text in reason.
 */
#include "common/file_copies.h"

#include "common/file_replace.h"
#include "common/regular_files.h"
#include "common/regular_files_private.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

namespace vesk
{
namespace
{

// Writes what is left of in to out a piece at a time; false with error set to the system's error when a read or a
// write failed.
bool copy_pieces(std::FILE* in, std::FILE* out, int& error)
{
  std::vector<char> piece(size_t(1) << 20);
  // A full piece means more may follow, so the loop runs until a short read: a 2 MiB file takes
  // three reads, the last getting 0 bytes and writing none.
  for (size_t got = piece.size(); got == piece.size();)
  {
    errno = 0;
    got = std::fread(piece.data(), 1, piece.size(), in);
    if (std::ferror(in) != 0 || std::fwrite(piece.data(), 1, got, out) != got)
    {
      error = errno;
      return false;
    }
  }
  return true;
}

} // namespace

bool copy_whole_file(const std::filesystem::path& from, const std::filesystem::path& to, std::string& reason,
                     CopyTarget target)
{
  FileCheck check = FileCheck::Unreadable;
  errno = 0;
  std::unique_ptr<std::FILE, detail::FileCloser> in(open_regular_file(from, "rb", &check));
  if (!in)
  {
    reason = check == FileCheck::NotRegular ? not_regular_file_text : detail::system_message(errno);
    return false;
  }
  int error = 0;
  if (target == CopyTarget::Replacing)
  {
    const ReplaceResult result =
        replace_file_with(to, [&](std::FILE* out) { return copy_pieces(in.get(), out, error); });
    if (!result)
      reason = result.message;
    return result.ok();
  }
  errno = 0;
  std::unique_ptr<std::FILE, detail::FileCloser> out(detail::open_for_writing(to, check));
  if (!out)
  {
    reason = open_failure_text(to, check, errno);
    return false;
  }
  bool copied = copy_pieces(in.get(), out.get(), error);
  errno = 0;
  // Closing flushes stdio's buffer, so a full disk may show only here; its error counts only when
  // the copy itself went well.
  if (std::fclose(out.release()) != 0 && copied)
  {
    copied = false;
    error = errno;
  }
  if (!copied)
    reason = detail::system_message(error);
  return copied;
}

} // namespace vesk
