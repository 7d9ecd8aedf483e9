// POSIX implementation of the process runner: posix_spawn, waitpid in 20 ms slices when a cancel flag
// is given, killpg for a cancel.
#include "common/process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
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

} // namespace

int run_process(const std::vector<std::string>& args, const ProcessOptions& options)
{
  if (args.empty())
    return kProcessFailedToStart;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  Descriptors descriptors;
  if (options.null_stdin)
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const int log_fd = options.log_path.empty() ? -1 : descriptors.open(options.log_path, O_WRONLY | O_CREAT | O_APPEND);
  const auto redirect = [&](const std::filesystem::path& capture, int stream)
  {
    // dup2 onto the stream clears close-on-exec for the child's copy only.
    const int fd = capture.empty() ? log_fd : descriptors.open(capture, O_WRONLY | O_CREAT | O_TRUNC);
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
    // Without a cancel flag there is nothing to poll: wait for the child outright.
    const pid_t waited = ::waitpid(pid, &status, options.cancel ? WNOHANG : 0);
    if (waited == pid)
      return result_of(status);
    if (waited < 0 && errno != EINTR)
      return kProcessFailedToStart;
    if (waited == 0)
    {
      if (options.cancel->load())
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
      ::usleep(20000);
    }
  }
}

} // namespace vesk
