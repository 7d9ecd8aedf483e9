// POSIX implementation of the process runner: the child is cloned as vfork makes it (on a stack of its own) so that
// it can ask to end with the thread that started it before it runs the program; waitpid in 20 ms slices when a
// cancel flag is given or the output comes through a pipe, killpg for a cancel.
#include "common/platform_private.h"
#include "common/process.h"
#include "common/refusals.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <string_view>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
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

// What the child does before it runs the program, prepared by the parent: the child shares the parent's memory
// until exec, so it only makes system calls, raw ones: a sanitizer's wrappers of the C library's functions would
// change the parent's state from there. ThreadSanitizer cannot follow a child that shares the parent's memory (its
// wrapper of clone marks the parent as forked): under it the child is forked.
struct ChildPlan
{
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  bool own_group = false;
  pid_t parent = 0;
  // The descriptor for standard input, output and error, or -1 to keep the parent's.
  int streams[3] = {-1, -1, -1};
  // The parent thread's signal mask, the child's again at exec.
  sigset_t mask{};
  // The pipe (closed at exec) that takes the child's errno when it could not run the program.
  int report = -1;
};

// The kernel's own sigaction record (x86-64 layout) and signal set size.
#if !defined(__x86_64__)
#error "KernelSigaction is the x86-64 kernel's record: give this architecture's before building for it"
#endif
struct KernelSigaction
{
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  unsigned long mask;
};
constexpr long kKernelSetBytes = sizeof(unsigned long);
constexpr int kKernelSignals = 64;

int run_child(void* argument)
{
  ChildPlan& plan = *static_cast<ChildPlan*>(argument);
  // A handler of the parent's must not run here, on its memory: the caught signals go back to their defaults.
  for (int signal = 1; signal <= kKernelSignals; ++signal)
  {
    KernelSigaction action{};
    if (::syscall(SYS_rt_sigaction, signal, nullptr, &action, kKernelSetBytes) == 0 && action.handler != SIG_IGN &&
        action.handler != SIG_DFL)
    {
      const KernelSigaction by_default{SIG_DFL, 0, nullptr, 0};
      ::syscall(SYS_rt_sigaction, signal, &by_default, nullptr, kKernelSetBytes);
    }
  }
  // The child ends when the thread that started it does (run_process waits on that thread until the child has
  // ended), and so with the program, however the program ends. A parent gone before this took hold is checked.
  bool ready = ::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) == 0 && ::syscall(SYS_getppid) == plan.parent;
  if (ready && plan.own_group)
    ready = ::syscall(SYS_setpgid, 0, 0) == 0;
  for (int stream = 0; ready && stream < 3; ++stream)
  {
    const int fd = plan.streams[stream];
    // dup3 onto the stream clears close-on-exec for the child's copy; a descriptor that is the stream already
    // keeps its flag unless it is cleared.
    if (fd >= 0)
      ready = (fd == stream ? ::syscall(SYS_fcntl, fd, F_SETFD, 0) : ::syscall(SYS_dup3, fd, stream, 0)) >= 0;
  }
  if (ready)
  {
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &plan.mask, nullptr, kKernelSetBytes);
    ::syscall(SYS_execve, plan.path, plan.argv, plan.envp);
  }
  const int error = errno != 0 ? errno : ECHILD;
  ::syscall(SYS_write, plan.report, &error, sizeof error);
  ::syscall(SYS_exit_group, 127);
  return 127;
}

// The program a search of PATH finds for name (as execvp searches it), or empty.
std::string find_on_path(const std::string& name)
{
  if (name.find('/') != std::string::npos)
    return name;
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "/bin:/usr/bin";
  while (true)
  {
    const std::size_t end = std::min(folders.find(':'), folders.size());
    const std::string_view folder = folders.substr(0, end);
    const std::string candidate = (folder.empty() ? std::string(".") : std::string(folder)) + "/" + name;
    struct stat info
    {
    };
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (end == folders.size())
      return {};
    folders.remove_prefix(end + 1);
  }
}

// Starts the child as the plan says; its pid, or -1 with error set.
pid_t start_child(ChildPlan& plan, std::error_code& error)
{
  const auto failed = [&error](int code)
  {
    error = std::error_code(code, std::generic_category());
    return -1;
  };
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0)
    return failed(errno);
  plan.report = report[1];
#if defined(__SANITIZE_THREAD__)
  constexpr bool kForked = true;
#elif defined(__has_feature)
  constexpr bool kForked = __has_feature(thread_sanitizer);
#else
  constexpr bool kForked = false;
#endif
  // The child's own stack: it runs beside the parent's memory, which waits until it runs the program.
  constexpr std::size_t kStackSize = 256 * 1024;
  void* stack =
      kForked ? nullptr
              : ::mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED)
  {
    const int mapped = errno;
    ::close(report[0]);
    ::close(report[1]);
    return failed(mapped);
  }
  // No signal is taken between the clone and the reset of the handlers in the child.
  sigset_t all;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &plan.mask);
  plan.parent = ::getpid();
  pid_t pid = -1;
  if (kForked)
  {
    pid = ::fork();
    if (pid == 0)
      run_child(&plan);
  }
  else
  {
    pid = ::clone(run_child, static_cast<char*>(stack) + kStackSize, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
  }
  const int clone_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &plan.mask, nullptr);
  if (stack != nullptr)
    ::munmap(stack, kStackSize);
  ::close(report[1]);
  // Nothing comes once the child runs the program (the pipe closes at exec); its errno when it could not.
  int child_error = 0;
  ssize_t got = -1;
  while (pid >= 0 && (got = ::read(report[0], &child_error, sizeof child_error)) < 0 && errno == EINTR)
  {
  }
  ::close(report[0]);
  if (pid < 0)
    return failed(clone_error);
  if (got == sizeof child_error)
  {
    ::waitpid(pid, nullptr, 0);
    return failed(child_error);
  }
  return pid;
}

} // namespace

int run_process(const std::vector<std::string>& args, const ProcessOptions& options)
{
  if (options.output)
    options.output->clear();
  if (args.empty())
    return kProcessFailedToStart;

  ChildPlan plan;
  Descriptors descriptors;
  if (options.null_stdin)
    plan.streams[STDIN_FILENO] = descriptors.open("/dev/null", O_RDONLY);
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
  { plan.streams[stream] = capture.empty() ? sink : descriptors.open(capture, O_WRONLY | O_CREAT | O_TRUNC); };
  redirect(options.stdout_path, STDOUT_FILENO);
  redirect(options.stderr_path, STDERR_FILENO);

  const std::vector<char*> argv = c_strings(args);
  std::vector<char*> envp;
  if (options.environment)
    envp = c_strings(*options.environment);
  const std::string program = options.search_path ? find_on_path(args[0]) : args[0];
  plan.path = program.c_str();
  plan.argv = argv.data();
  plan.envp = options.environment ? envp.data() : environ;
  plan.own_group = options.own_group;
  std::error_code start_error;
  pid_t pid = -1;
  if (program.empty())
    start_error = std::make_error_code(std::errc::no_such_file_or_directory);
  else
    pid = start_child(plan, start_error);
  descriptors.close_all();
  if (pid < 0)
  {
    if (options.start_error)
      *options.start_error = start_error;
    return kProcessFailedToStart;
  }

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
            return kProcessCancelled;
          ::usleep(20000);
        }
        // Still there (held in the kernel): a thread of its own reaps it once it ends. Without room for that thread it
        // stays until the program ends, which beats a cancel that never returns.
        std::error_code refused;
        std::thread reaper = try_start_thread(refused,
                                              [pid]
                                              {
                                                while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR)
                                                {
                                                }
                                              });
        if (reaper.joinable())
          reaper.detach();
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
