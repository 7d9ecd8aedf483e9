// Crash reports on Linux: fatal signals on an alternate stack, frames from the unwinder, modules from dladdr.
#include "common/regular_files.h"
#include "host/harness/crash_report.h"
#include "host/harness/crash_report_private.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <unwind.h>

namespace vesk::crash
{
namespace
{

// The signals the report is written for, with their names for it (the report gives the number beside the name).
struct FatalSignal
{
  int signal;
  const char* name;
};
constexpr FatalSignal s_fatal_signals[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGILL, "SIGILL"}, {SIGFPE, "SIGFPE"}, {SIGABRT, "SIGABRT"}};
int s_log = -1;
// Why crash.log does not take the report: what its open found, and the system's error (0: none) when the open or a
// write failed.
FileCheck s_log_check = FileCheck::Regular;
int s_log_error = 0;

struct Walk
{
  std::uintptr_t fault_pc = 0; // frames inside the handler are skipped until this one; 0 = none
  bool reached = false;
  int number = 0;
  InnermostGameFunction innermost;
};

_Unwind_Reason_Code walk_frame(_Unwind_Context* context, void* data)
{
  Walk& walk = *static_cast<Walk*>(data);
  int before_instruction = 0;
  const std::uintptr_t pc = _Unwind_GetIPInfo(context, &before_instruction);
  if (pc == 0)
    return _URC_END_OF_STACK;
  if (!walk.reached)
  {
    if (pc != walk.fault_pc)
      return _URC_NO_REASON;
    walk.reached = true;
  }
  if (walk.number >= s_max_frames)
    return _URC_END_OF_STACK;
  // A return address points after its call; look the call up.
  const std::uintptr_t lookup = before_instruction ? pc : pc - 1;
  const auto start = reinterpret_cast<std::uintptr_t>(_Unwind_FindEnclosingFunction(reinterpret_cast<void*>(lookup)));
  const std::uint32_t game = start != 0 ? find_game_function(reinterpret_cast<const void*>(start)) : 0;
  if (game != 0)
  {
    char name[64];
    std::snprintf(name, sizeof(name), "func_%08X", game);
    write_frame(walk.number++, pc, name, pc - start, game, walk.innermost);
    return _URC_NO_REASON;
  }
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(lookup), &info) != 0 && info.dli_fname)
  {
    const char* file = std::strrchr(info.dli_fname, '/');
    write_frame(walk.number++, pc, file ? file + 1 : info.dli_fname,
                pc - reinterpret_cast<std::uintptr_t>(info.dli_fbase), 0, walk.innermost);
  }
  else
  {
    write_frame(walk.number++, pc, "?", start != 0 ? pc - start : 0, 0, walk.innermost);
  }
  return _URC_NO_REASON;
}

// Writes one report; a second fault or thread ends the process at once with 3.
void write_report(const char* name, std::int32_t code, const void* address, std::uintptr_t fault_pc)
{
  if (!begin_report())
    _exit(3);
  s_log = open_descriptor_for_appending(log_path_utf8(), s_log_check);
  s_log_error = s_log < 0 ? errno : 0;
  write_header(name, code, address);
  Walk walk;
  walk.fault_pc = fault_pc;
  _Unwind_Backtrace(walk_frame, &walk);
  if (!walk.reached)
  {
    // The unwinder did not pass the faulting frame: report the walk from the handler instead.
    walk = {};
    walk.reached = true;
    _Unwind_Backtrace(walk_frame, &walk);
  }
  write_footer(walk.innermost);
  if (s_log >= 0)
    close(s_log);
  s_log = -1;
}

std::uintptr_t context_pc(void* context)
{
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#else
  (void)context;
  return 0;
#endif
}

void on_signal(int signal, siginfo_t* info, void* context)
{
  const char* name = "";
  for (const FatalSignal& fatal : s_fatal_signals)
  {
    if (fatal.signal == signal)
      name = fatal.name;
  }
  if (signal == SIGABRT)
  {
    // An abort has no fault address; the walk starts inside the report writer.
    write_report(name, signal, nullptr, 0);
  }
  else
  {
    write_report(name, signal, info ? info->si_addr : nullptr, context_pc(context));
  }
  // Exit codes hold 8 bits, so a fault ends like a fatal signal would: 128 + the signal number.
  _exit(128 + signal);
}

} // namespace

void memory_limit_line(char* line, std::size_t size)
{
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    std::snprintf(line, size,
                  "the program's memory is limited to %llu MiB (ulimit -v): a fault inside a library, such as the "
                  "graphics driver, may be its running out of room\n",
                  static_cast<unsigned long long>(limit.rlim_cur >> 20));
  else
    line[0] = '\0';
}

void install_handlers()
{
  static char s_stack[64 * 1024];
  stack_t alternate{};
  alternate.ss_sp = s_stack;
  alternate.ss_size = sizeof(s_stack);
  sigaltstack(&alternate, nullptr);
  struct sigaction action
  {
  };
  action.sa_sigaction = on_signal;
  // SA_NODEFER: a fault while reporting enters again and ends the process with 3.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (const FatalSignal& fatal : s_fatal_signals)
    sigaction(fatal.signal, &action, nullptr);
  // Make the unwinder load its tables now rather than inside a signal handler.
  _Unwind_Backtrace([](_Unwind_Context*, void*) { return _URC_END_OF_STACK; }, nullptr);
}

const char* log_failure()
{
  if (s_log_check == FileCheck::NotRegular)
    return not_regular_file_text;
  if (s_log_check == FileCheck::Regular && s_log_error == 0)
    return nullptr;
  // The system's text without its translations: no allocation.
  const char* text = s_log_error != 0 ? strerrordesc_np(s_log_error) : nullptr;
  return text ? text : "cannot be opened";
}

void emit(const char* text)
{
  const std::size_t size = std::strlen(text);
  for (std::size_t done = 0; s_log >= 0 && done < size;)
  {
    const ssize_t written = write(s_log, text + done, size - done);
    if (written > 0)
    {
      done += static_cast<std::size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR)
      continue;
    // A full disk: the rest of the report goes to standard error only.
    s_log_error = written < 0 ? errno : ENOSPC;
    close(s_log);
    s_log = -1;
  }
  if (write(STDERR_FILENO, text, size) < 0)
  {
    // Nowhere left to say it.
  }
}

} // namespace vesk::crash
