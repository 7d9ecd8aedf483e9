// POSIX implementation of the process runner: posix_spawn, waitpid in 20 ms slices when a cancel flag
// is given or the output comes through a pipe, killpg for a cancel.
#include "common/platform_private.h"
#include "common/process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vesk
{
namespace
{

// Closes the descriptors the parent opened for the child once the child has them.
struct Descriptors
{
  std::vector<int> fds;
  ~Descriptors() { close_all(); }
  void close_all()
  {
    for (int fd : fds)
      ::close(fd);
    fds.clear();
  }
  int open(const std::filesystem::path& path, int flags)
  {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd >= 0)
      fds.push_back(fd);
    return fd;
  }
};

std::vector<char*> c_strings(const std::vector<std::string>& texts)
{
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (const std::string& text : texts)
    pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

int result_of(int status)
{
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    return -WTERMSIG(status);
  return kProcessFailedToStart;
}

// The most pieces taken from the pipe once the child has ended: 1 MiB, more than a pipe holds. A process the child
// started may hold the pipe open and go on writing: what comes after the child's end is not waited for.
constexpr int s_pieces_after_the_end = 64;

// The parent's end of the pipe that carries the child's output (ProcessOptions::output), with the log it is
// appended to; both closed at the end of the run.
struct OutputPipe
{
  int read_fd = -1;
  int log_fd = -1;
  std::string* output = nullptr;

  ~OutputPipe()
  {
    for (int fd : {read_fd, log_fd})
      if (fd >= 0)
        ::close(fd);
  }
  bool open() const { return read_fd >= 0; }

  // Waits up to timeout_ms for output and takes what is there; false once nothing came (or every writer is gone).
  bool take(int timeout_ms)
  {
    pollfd ready{read_fd, POLLIN, 0};
    if (::poll(&ready, 1, timeout_ms) <= 0)
      return false;
    char piece[16384];
    const ssize_t got = ::read(read_fd, piece, sizeof piece);
    if (got <= 0)
    {
      // Every writer is gone: nothing more comes.
      if (got == 0 || errno != EINTR)
      {
        ::close(read_fd);
        read_fd = -1;
      }
      return false;
    }
    platform::detail::keep_output(*output, std::string_view(piece, static_cast<std::size_t>(got)));
    // The log takes what it can: on a full disk the output is kept all the same.
    for (ssize_t at = 0, written = 0; log_fd >= 0 && at < got; at += written)
    {
      written = ::write(log_fd, piece + at, static_cast<std::size_t>(got - at));
      if (written <= 0)
        break;
    }
    return true;
  }
};

} // namespace

int run_process(const std::vector<std::string>& args, const ProcessOptions& options)
{
  if (options.output)
    options.output->clear();
  if (args.empty())
    return kProcessFailedToStart;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  Descriptors descriptors;
  if (options.null_stdin)
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  OutputPipe pipe;
  int sink = -1; // where the streams without a capture file go
  int pipe_fds[2] = {-1, -1};
  if (options.output && ::pipe2(pipe_fds, O_CLOEXEC) == 0)
  {
    pipe.read_fd = pipe_fds[0];
    pipe.output = options.output;
    descriptors.fds.push_back(pipe_fds[1]);
    sink = pipe_fds[1];
    if (!options.log_path.empty())
      pipe.log_fd = ::open(options.log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  else if (!options.log_path.empty())
  {
    sink = descriptors.open(options.log_path, O_WRONLY | O_CREAT | O_APPEND);
  }
  const auto redirect = [&](const std::filesystem::path& capture, int stream)
  {
    // dup2 onto the stream clears close-on-exec for the child's copy only.
    const int fd = capture.empty() ? sink : descriptors.open(capture, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd >= 0)
      posix_spawn_file_actions_adddup2(&actions, fd, stream);
  };
  redirect(options.stdout_path, STDOUT_FILENO);
  redirect(options.stderr_path, STDERR_FILENO);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (options.own_group)
  {
    // Its own process group, so a cancel reaches everything the child starts.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  }

  const std::vector<char*> argv = c_strings(args);
  std::vector<char*> envp;
  if (options.environment)
    envp = c_strings(*options.environment);
  char* const* environment = options.environment ? envp.data() : environ;
  pid_t pid = 0;
  const int spawned = options.search_path ? posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environment)
                                          : posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environment);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  descriptors.close_all();
  if (spawned != 0)
    return kProcessFailedToStart;

  int status = 0;
  while (true)
  {
    // Without a cancel flag or output to take there is nothing to poll: wait for the child outright.
    const pid_t waited = ::waitpid(pid, &status, options.cancel || pipe.open() ? WNOHANG : 0);
    if (waited == pid)
    {
      for (int piece = 0; piece < s_pieces_after_the_end && pipe.open() && pipe.take(0); ++piece)
      {
      }
      return result_of(status);
    }
    if (waited < 0 && errno != EINTR)
      return kProcessFailedToStart;
    if (waited == 0)
    {
      if (options.cancel && options.cancel->load())
      {
        if (options.own_group)
          ::killpg(pid, SIGKILL);
        else
          ::kill(pid, SIGKILL);
        for (int slice = 0; slice < 250; ++slice)
        {
          if (::waitpid(pid, &status, WNOHANG) != 0)
            break;
          ::usleep(20000);
        }
        return kProcessCancelled;
      }
      if (pipe.open())
        pipe.take(20);
      else
        ::usleep(20000);
    }
  }
}

} // namespace vesk
