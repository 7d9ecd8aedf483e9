#include "host/harness/crash_report.h"

#include "common/platform.h"
#include "host/core/host_state.h"
#include "host/core/run_stats.h"
#include "host/gfx/bridge.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <unwind.h>

namespace vesk::crash
{
namespace
{

constexpr int s_max_frames = 64;
constexpr std::size_t s_path_bytes = 1200;
constexpr std::uintptr_t s_rdram_view = 0x800000;
constexpr int s_fatal_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

struct GameFunction
{
  const void* host;
  std::uint32_t game;
};

struct InnermostGameFunction
{
  char name[64] = {};
  std::uint32_t address = 0;
};

struct CrashState
{
  std::mutex mutex;
  std::filesystem::path folder;
  std::vector<GameFunction> functions;
  char log_path[s_path_bytes] = {};
  char cheat_line[256] = {};
  std::atomic<bool> report_started{false};
};

CrashState s_crash;
int s_log = -1;

void emit(const char* text)
{
  const std::size_t size = std::strlen(text);
  if (s_log >= 0 && write(s_log, text, size) < 0)
  {
    // The report still reaches standard error.
  }
  if (write(STDERR_FILENO, text, size) < 0)
  {
    // Nowhere left to say it.
  }
}

// The fault's name and code as the report gives them: the Windows exception a signal stands for.
struct FaultName
{
  const char* name;
  std::int32_t code;
};

FaultName fault_name(int signal, int si_code)
{
  switch (signal)
  {
  case SIGSEGV:
    return {"EXCEPTION_ACCESS_VIOLATION", static_cast<std::int32_t>(0xC0000005u)};
  case SIGBUS:
    return si_code == BUS_ADRALN ? FaultName{"EXCEPTION_DATATYPE_MISALIGNMENT", static_cast<std::int32_t>(0x80000002u)}
                                 : FaultName{"EXCEPTION_IN_PAGE_ERROR", static_cast<std::int32_t>(0xC0000006u)};
  case SIGILL:
    return si_code == ILL_PRVOPC ? FaultName{"EXCEPTION_PRIV_INSTRUCTION", static_cast<std::int32_t>(0xC0000096u)}
                                 : FaultName{"EXCEPTION_ILLEGAL_INSTRUCTION", static_cast<std::int32_t>(0xC000001Du)};
  case SIGFPE:
    if (si_code == FPE_INTDIV)
      return {"EXCEPTION_INT_DIVIDE_BY_ZERO", static_cast<std::int32_t>(0xC0000094u)};
    if (si_code == FPE_FLTDIV)
      return {"EXCEPTION_FLT_DIVIDE_BY_ZERO", static_cast<std::int32_t>(0xC000008Eu)};
    return {"exception", signal};
  case SIGABRT:
    return {"SIGABRT", signal};
  default:
    return {"exception", signal};
  }
}

// Pointers print as 16 upper-case hexadecimal digits on every platform.
unsigned long long pointer_bits(const void* pointer)
{
  return static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(pointer));
}

void write_header(const char* name, std::int32_t code, const void* address)
{
  char line[512];
  char when[32] = "?";
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local))
    std::strftime(when, sizeof(when), "%Y-%m-%d %H:%M:%S", &local);
  std::snprintf(line, sizeof(line), "\n=== VESK xrt crash %s: %s (%ld) at address %016llX ===\n", when, name,
                static_cast<long>(code), pointer_bits(address));
  emit(line);
  const auto base = reinterpret_cast<std::uintptr_t>(g_host_state.rdram.load());
  const auto where = reinterpret_cast<std::uintptr_t>(address);
  if (base != 0 && where >= base && where < base + s_rdram_view)
  {
    std::snprintf(line, sizeof(line), "fault address = N64 address 0x%08X (in RDRAM)\n",
                  static_cast<std::uint32_t>(where - base + 0x80000000u));
    emit(line);
  }
  std::snprintf(line, sizeof(line), "game frames displayed %llu, gfx tasks %llu\n",
                static_cast<unsigned long long>(gfx::game_frames.load()),
                static_cast<unsigned long long>(g_run_counters.gfx_tasks.load()));
  emit(line);
  emit(s_crash.cheat_line);
}

void write_frame(int number, std::uintptr_t pc, const char* name, std::uintptr_t offset, std::uint32_t game,
                 InnermostGameFunction& innermost)
{
  char line[512];
  if (game != 0)
  {
    std::snprintf(line, sizeof(line), "  #%02d %016llX [game 0x%08X] %s+0x%llx\n", number,
                  static_cast<unsigned long long>(pc), game, name, static_cast<unsigned long long>(offset));
    if (innermost.address == 0)
    {
      std::snprintf(innermost.name, sizeof(innermost.name), "%s", name);
      innermost.address = game;
    }
  }
  else
  {
    std::snprintf(line, sizeof(line), "  #%02d %016llX %s+0x%llx\n", number, static_cast<unsigned long long>(pc), name,
                  static_cast<unsigned long long>(offset));
  }
  emit(line);
}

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

void write_footer(const InnermostGameFunction& innermost)
{
  char line[s_path_bytes + 64];
  if (innermost.address != 0)
    std::snprintf(line, sizeof(line), "innermost game function: %s (0x%08X)\n", innermost.name, innermost.address);
  else
    std::snprintf(line, sizeof(line), "innermost game function: (none: host code only)\n");
  emit(line);
  std::snprintf(line, sizeof(line), "(report appended to %s)\n", s_crash.log_path);
  emit(line);
}

// Writes one report; a second fault or thread ends the process at once with 3.
void write_report(const char* name, std::int32_t code, const void* address, std::uintptr_t fault_pc)
{
  if (s_crash.report_started.exchange(true))
    _exit(3);
  s_log = open(s_crash.log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  write_header(name, code, address);
  Walk walk;
  walk.fault_pc = fault_pc;
  _Unwind_Backtrace(walk_frame, &walk);
  if (!walk.reached && fault_pc != 0)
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
  const FaultName fault = fault_name(signal, info ? info->si_code : 0);
  if (signal == SIGABRT)
  {
    // An abort has no fault address; the walk starts inside the report writer.
    write_report(fault.name, fault.code, nullptr, 0);
  }
  else
  {
    write_report(fault.name, fault.code, info ? info->si_addr : nullptr, context_pc(context));
  }
  // Exit codes hold 8 bits, so a fault ends like a fatal signal would: 128 + the signal number.
  _exit(128 + signal);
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
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal : s_fatal_signals)
    sigaction(signal, &action, nullptr);
}

} // namespace

void install(const std::filesystem::path& settings_folder)
{
  {
    std::lock_guard lock(s_crash.mutex);
    s_crash.folder = settings_folder;
    const std::string path = platform::path_to_utf8(settings_folder / "crash.log");
    std::snprintf(s_crash.log_path, sizeof(s_crash.log_path), "%s", path.c_str());
  }
  sort_game_functions();
  install_handlers();
  // Make the unwinder load its tables now rather than inside a signal handler.
  _Unwind_Backtrace([](_Unwind_Context*, void*) { return _URC_END_OF_STACK; }, nullptr);
}

const std::filesystem::path& crash_folder()
{
  return s_crash.folder;
}

void add_game_function(const void* host_function, std::uint32_t game_address)
{
  std::lock_guard lock(s_crash.mutex);
  s_crash.functions.push_back({host_function, game_address});
}

void sort_game_functions()
{
  std::lock_guard lock(s_crash.mutex);
  std::sort(s_crash.functions.begin(), s_crash.functions.end(),
            [](const GameFunction& a, const GameFunction& b) { return std::less<const void*>()(a.host, b.host); });
}

std::uint32_t find_game_function(const void* host_function)
{
  // Read without the mutex: the table is filled at activation, before any game code runs.
  const auto& table = s_crash.functions;
  const auto it =
      std::lower_bound(table.begin(), table.end(), host_function,
                       [](const GameFunction& f, const void* h) { return std::less<const void*>()(f.host, h); });
  return it != table.end() && it->host == host_function ? it->game : 0;
}

std::vector<std::pair<const void*, std::uint32_t>> game_functions()
{
  std::lock_guard lock(s_crash.mutex);
  std::vector<std::pair<const void*, std::uint32_t>> pairs;
  for (const GameFunction& f : s_crash.functions)
    pairs.emplace_back(f.host, f.game);
  return pairs;
}

void set_cheat_line(std::string_view line)
{
  std::lock_guard lock(s_crash.mutex);
  std::snprintf(s_crash.cheat_line, sizeof(s_crash.cheat_line), "%.*s", static_cast<int>(line.size()), line.data());
}

void reset()
{
  std::lock_guard lock(s_crash.mutex);
  s_crash.folder.clear();
  s_crash.functions.clear();
  s_crash.log_path[0] = '\0';
  s_crash.cheat_line[0] = '\0';
  s_crash.report_started.store(false);
}

} // namespace vesk::crash
