#include "common/output_files.h"

#include "common/regular_files.h"
#include "common/serial_worker.h"

#include <cerrno>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace vesk
{
namespace
{

constexpr std::size_t s_queue_limit = std::size_t(256) << 20;

// The output thread, and the bytes its queued and running writes hold.
struct WriteQueue
{
  SerialWorker worker{"Output Writer"};
  std::mutex mutex;
  std::size_t queued_bytes = 0;
};

// Lives until the process ends: the detached writer uses it.
WriteQueue& write_queue()
{
  static WriteQueue* queue = new WriteQueue;
  return *queue;
}

// Whether the path can take an output: a link is refused as a folder, FIFO or device is, so that an output replaces
// only the file the user names, never a file elsewhere and never the user's link.
FileCheck output_check(const std::filesystem::path& path)
{
  std::error_code ec;
  return std::filesystem::is_symlink(path, ec) ? FileCheck::NotRegular : check_regular_file(path);
}

// Whether the process may add entries to the folder, as the system tells without a write (Windows tells nothing before
// one: a folder's read-only attribute keeps no file out); false with the system's reason.
bool may_add_entries(const std::filesystem::path& folder, std::string* reason)
{
#ifdef _WIN32
  (void)folder;
  (void)reason;
  return true;
#else
  if (::access(folder.c_str(), W_OK | X_OK) == 0)
    return true;
  if (reason)
    *reason = std::generic_category().message(errno);
  return false;
#endif
}

} // namespace

bool check_output_path(const std::filesystem::path& path, std::string* reason)
{
  if (output_check(path) == FileCheck::NotRegular)
  {
    if (reason)
      *reason = not_regular_file_text;
    return false;
  }
  std::filesystem::path probe;
  std::FILE* file = create_temporary_file(path, false, probe, reason);
  if (!file)
    return false;
  std::fclose(file);
  std::error_code ec;
  std::filesystem::remove(probe, ec);
  return true;
}

bool write_output_file(const std::filesystem::path& path, const FileWriter& write, bool text, std::string* reason)
{
  if (output_check(path) == FileCheck::NotRegular)
  {
    if (reason)
      *reason = not_regular_file_text;
    return false;
  }
  FileReplace how;
  how.text = text;
  how.flush_to_disk = false;
  const ReplaceResult result = replace_file_with(path, write, how);
  if (!result && reason)
    *reason = result.message;
  return result.ok();
}

std::FILE* open_output_file(const std::filesystem::path& path, const char* mode, std::string* reason)
{
  FileCheck check = output_check(path);
  errno = 0;
  std::FILE* file = check == FileCheck::NotRegular ? nullptr : open_regular_file(path, mode, &check);
  const int error = errno;
  if (!file && reason)
    *reason = open_failure_text(path, check, error);
  return file;
}

bool create_output_folder(const std::filesystem::path& folder, std::string* reason)
{
  // Made one part at a time, so that exactly the folders made here are taken back when a later part fails. The root
  // (a Windows drive such as "C:\", which the system may not report as a folder) is never made.
  std::vector<std::filesystem::path> made;
  std::filesystem::path part = folder.root_path();
  std::error_code ec;
  for (const std::filesystem::path& name : folder.relative_path())
  {
    part /= name;
    const std::filesystem::file_type type = std::filesystem::status(part, ec).type();
    if (type == std::filesystem::file_type::directory)
      continue;
    if (type != std::filesystem::file_type::not_found)
    {
      if (!ec)
        ec = std::make_error_code(std::errc::not_a_directory);
      break;
    }
    if (!std::filesystem::create_directory(part, ec))
    {
      if (!ec)
        ec = std::make_error_code(std::errc::not_a_directory);
      break;
    }
    made.push_back(part);
  }
  if (!ec)
    return true;
  if (reason)
    *reason = ec.message();
  for (auto it = made.rbegin(); it != made.rend(); ++it)
  {
    std::error_code ignored;
    std::filesystem::remove(*it, ignored);
  }
  return false;
}

bool check_output_folder(const std::filesystem::path& folder, std::string* reason)
{
  std::error_code ec;
  std::filesystem::path existing = std::filesystem::absolute(folder, ec);
  while (!ec)
  {
    const std::filesystem::file_type type = std::filesystem::status(existing, ec).type();
    if (type == std::filesystem::file_type::directory)
      return may_add_entries(existing, reason);
    if (type != std::filesystem::file_type::not_found)
    {
      if (!ec)
        ec = std::make_error_code(std::errc::not_a_directory);
      break;
    }
    // Not found (ec says so): the parent would hold it.
    if (existing == existing.parent_path())
      break;
    ec.clear();
    existing = existing.parent_path();
  }
  if (reason)
    *reason = ec.message();
  return false;
}

bool write_in_background(std::function<void()> write, std::size_t bytes)
{
  WriteQueue& queue = write_queue();
  {
    std::lock_guard lock(queue.mutex);
    if (bytes > s_queue_limit || queue.queued_bytes > s_queue_limit - bytes)
      return false;
    queue.queued_bytes += bytes;
  }
  const auto run = [&queue, write = std::move(write), bytes]
  {
    write();
    std::lock_guard lock(queue.mutex);
    queue.queued_bytes -= bytes;
  };
  if (queue.worker.post(run))
    return true;
  std::lock_guard lock(queue.mutex);
  queue.queued_bytes -= bytes;
  return false;
}

void finish_background_writes()
{
  write_queue().worker.wait_idle();
}

} // namespace vesk
