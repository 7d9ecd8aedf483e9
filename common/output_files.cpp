#include "common/output_files.h"

#include "common/platform.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace vesk
{
namespace
{

constexpr std::size_t s_queue_limit = std::size_t(256) << 20;

struct WriteQueue
{
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable idle;
  std::deque<std::pair<std::function<void()>, std::size_t>> writes;
  std::size_t queued_bytes = 0;
  std::size_t unfinished = 0; // queued or running
  bool started = false;
};

// Lives until the process ends: the detached writer waits on it.
WriteQueue& write_queue()
{
  static WriteQueue* queue = new WriteQueue;
  return *queue;
}

void writer_main(WriteQueue& queue)
{
  platform::set_thread_name("Output Writer");
  for (;;)
  {
    std::pair<std::function<void()>, std::size_t> write;
    {
      std::unique_lock lock(queue.mutex);
      queue.wake.wait(lock, [&] { return !queue.writes.empty(); });
      write = std::move(queue.writes.front());
      queue.writes.pop_front();
    }
    write.first();
    {
      std::lock_guard lock(queue.mutex);
      queue.queued_bytes -= write.second;
      --queue.unfinished;
    }
    queue.idle.notify_all();
  }
}

// A name beside the path that no other write of this process or another one uses: "<name>.tmp.<process>.<n>".
std::filesystem::path temporary_beside(const std::filesystem::path& path)
{
  static std::atomic<std::uint64_t> s_sequence{0};
  std::filesystem::path temporary = path;
  temporary += platform::path_from_utf8(".tmp." + std::to_string(platform::process_id()) + "." +
                                        std::to_string(s_sequence.fetch_add(1)));
  return temporary;
}

// The file an output replaces: a link's target when the link leads to a regular file, else the path itself.
std::filesystem::path replaced_file(const std::filesystem::path& path)
{
  std::error_code ec;
  if (!std::filesystem::is_symlink(path, ec) || check_regular_file(path) != FileCheck::Regular)
    return path;
  const std::filesystem::path target = std::filesystem::canonical(path, ec);
  return ec ? path : target;
}

} // namespace

bool check_output_path(const std::filesystem::path& path, std::string* reason)
{
  const std::filesystem::path target = replaced_file(path);
  if (check_regular_file(target) == FileCheck::NotRegular)
  {
    if (reason)
      *reason = not_regular_file_text;
    return false;
  }
  const std::filesystem::path probe = temporary_beside(target);
  std::FILE* file = open_output_file(probe, "wbx", reason);
  if (!file)
    return false;
  std::fclose(file);
  std::error_code ec;
  std::filesystem::remove(probe, ec);
  return true;
}

bool write_output_file(const std::filesystem::path& path, const FileWriter& write, bool text, std::string* reason)
{
  const std::filesystem::path target = replaced_file(path);
  if (check_regular_file(target) == FileCheck::NotRegular)
  {
    if (reason)
      *reason = not_regular_file_text;
    return false;
  }
  FileReplace how;
  how.temporary = temporary_beside(target);
  how.text = text;
  how.flush_to_disk = false;
  const ReplaceResult result = replace_file_with(target, write, how);
  if (!result && reason)
    *reason = result.message;
  return result.ok();
}

std::FILE* open_output_file(const std::filesystem::path& path, const char* mode, std::string* reason)
{
  FileCheck check = FileCheck::Missing;
  errno = 0;
  std::FILE* file = open_regular_file(path, mode, &check);
  const int error = errno;
  if (!file && reason)
  {
    if (check == FileCheck::NotRegular)
      *reason = not_regular_file_text;
    else
      *reason = error != 0 ? std::generic_category().message(error) : std::string("cannot be opened");
  }
  return file;
}

bool create_output_folder(const std::filesystem::path& folder, std::string* reason)
{
  // Made one part at a time, so that exactly the folders made here are taken back when a later part fails.
  std::vector<std::filesystem::path> made;
  std::filesystem::path part;
  std::error_code ec;
  for (const std::filesystem::path& name : folder)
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

bool write_in_background(std::function<void()> write, std::size_t bytes)
{
  WriteQueue& queue = write_queue();
  {
    std::lock_guard lock(queue.mutex);
    if (bytes > s_queue_limit || queue.queued_bytes > s_queue_limit - bytes)
      return false;
    if (!queue.started)
    {
      std::thread(writer_main, std::ref(queue)).detach();
      queue.started = true;
    }
    queue.queued_bytes += bytes;
    ++queue.unfinished;
    queue.writes.emplace_back(std::move(write), bytes);
  }
  queue.wake.notify_one();
  return true;
}

void finish_background_writes()
{
  WriteQueue& queue = write_queue();
  std::unique_lock lock(queue.mutex);
  queue.idle.wait(lock, [&] { return queue.unfinished == 0; });
}

} // namespace vesk
