/*
 * Keeps the state that every crash report needs and writes the report's lines. install records the
 * settings folder, the crash.log path in UTF-8 and, on Windows, in UTF-16, and the memory limit
 * line. It then sorts the host-to-game function table and installs the handlers. add_game_function
 * fills that table and find_game_function binary-searches it, so the table must be sorted before
 * any lookup. At a fault, begin_report lets a single report start; write_header, one write_frame
 * per stack frame and write_footer each format into a fixed buffer and pass the text to emit.
 */
#include "host/harness/crash_report.h"

#include "common/platform.h"
#include "host/core/host_state.h"
#include "host/core/run_stats.h"
#include "host/gfx/bridge.h"
#include "host/harness/crash_report_private.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

namespace vesk::crash
{
namespace
{

// Faults within this many bytes above RDRAM's base are also printed as N64 addresses: a fault at
// base + 0x1234 prints 0x80001234.
constexpr std::uintptr_t s_rdram_view = 0x800000;
constexpr std::size_t s_wide_path_chars = 1024;

// One table entry: where a translated function starts in host code, and the game address it stands
// for.
struct GameFunction
{
  const void* host;
  std::uint32_t game;
};

struct CrashState
{
  std::mutex mutex;
  std::filesystem::path folder;
  std::vector<GameFunction> functions;
  // Fixed arrays filled by install and set_cheat_line and then read while a report is written, so
  // the report needs no string building.
  char log_path[s_path_bytes] = {};
  wchar_t log_path_wide[s_wide_path_chars] = {};
  char cheat_line[256] = {};
  char memory_limit_line[256] = {};
  // Set by the first report and cleared only by reset, so begin_report refuses every later report
  // until then.
  std::atomic<bool> report_started{false};
};

CrashState s_crash;

// Pointers print as 16 upper-case hexadecimal digits on every platform.
unsigned long long pointer_bits(const void* pointer)
{
  return static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(pointer));
}

} // namespace

const char* log_path_utf8()
{
  return s_crash.log_path;
}

const wchar_t* log_path_wide()
{
  return s_crash.log_path_wide;
}

bool begin_report()
{
  // exchange returns the old value, so only the caller that found it false gets true.
  return !s_crash.report_started.exchange(true);
}

void write_header(const char* name, std::int32_t code, const void* address)
{
  char line[512];
  // Stays "?" when the local time cannot be had.
  char when[32] = "?";
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#if defined(_WIN32)
  if (localtime_s(&local, &now) == 0)
#else
  if (localtime_r(&now, &local))
#endif
    std::strftime(when, sizeof(when), "%Y-%m-%d %H:%M:%S", &local);
  std::snprintf(line, sizeof(line), "\n=== VESK xrt crash %s: %s (%ld) at address %016llX ===\n", when, name,
                static_cast<long>(code), pointer_bits(address));
  emit(line);
  const auto base = reinterpret_cast<std::uintptr_t>(g_host_state.rdram.load());
  const auto where = reinterpret_cast<std::uintptr_t>(address);
  // A null base means RDRAM is not loaded yet, and the N64 address line is skipped.
  if (base != 0 && where >= base && where < base + s_rdram_view)
  {
    std::snprintf(line, sizeof(line), "fault address = N64 address 0x%08X (in RDRAM)\n",
                  static_cast<std::uint32_t>(where - base + 0x80000000u));
    emit(line);
  }
  std::snprintf(line, sizeof(line), "game frames displayed %llu, gfx tasks %llu\n",
                static_cast<unsigned long long>(g_run_counters.game_frames.load()),
                static_cast<unsigned long long>(g_run_counters.gfx_tasks.load()));
  emit(line);
  emit(s_crash.cheat_line);
  emit(s_crash.memory_limit_line);
}

void write_frame(int number, std::uintptr_t pc, const char* name, std::uintptr_t offset, std::uint32_t game,
                 InnermostGameFunction& innermost)
{
  char line[512];
  if (game != 0)
  {
    std::snprintf(line, sizeof(line), "  #%02d %016llX [game 0x%08X] %s+0x%llx\n", number,
                  static_cast<unsigned long long>(pc), game, name, static_cast<unsigned long long>(offset));
    // innermost is filled only while it is still empty, so the footer names the first game frame
    // passed in; the walk starts at the fault.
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

void write_footer(const InnermostGameFunction& innermost)
{
  char line[s_path_bytes + 160];
  if (innermost.address != 0)
    std::snprintf(line, sizeof(line), "innermost game function: %s (0x%08X)\n", innermost.name, innermost.address);
  else
    std::snprintf(line, sizeof(line), "innermost game function: (none: host code only)\n");
  emit(line);
  // A non-null answer from log_failure turns the last line into a notice that the report reached
  // standard error only.
  if (const char* failure = log_failure())
    std::snprintf(line, sizeof(line), "cannot write %s (%s); the report is on standard error only\n", s_crash.log_path,
                  failure);
  else
    std::snprintf(line, sizeof(line), "(report appended to %s)\n", s_crash.log_path);
  emit(line);
}

void install(const std::filesystem::path& settings_folder)
{
  {
    // The lock has its own scope because sort_game_functions takes the same mutex, and a
    // std::mutex cannot be locked twice by one thread.
    std::lock_guard lock(s_crash.mutex);
    s_crash.folder = settings_folder;
    const std::string path = platform::path_to_utf8(settings_folder / "crash.log");
    std::snprintf(s_crash.log_path, sizeof(s_crash.log_path), "%s", path.c_str());
#if defined(_WIN32)
    // The native form is already UTF-16: no conversion that could throw.
    const std::filesystem::path log = settings_folder / "crash.log";
    const std::wstring& wide = log.native();
    // A longer path is cut to 1023 characters so the terminator always fits in the array.
    const std::size_t chars = std::min(wide.size(), s_wide_path_chars - 1);
    std::copy_n(wide.c_str(), chars, s_crash.log_path_wide);
    s_crash.log_path_wide[chars] = L'\0';
#endif
    memory_limit_line(s_crash.memory_limit_line, sizeof(s_crash.memory_limit_line));
  }
  sort_game_functions();
  install_handlers();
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
  // lower_bound finds the first entry whose host address is not below host_function, and only an
  // exact start matches: an address inside a function body gives 0.
  return it != table.end() && it->host == host_function ? it->game : 0;
}

std::vector<std::pair<const void*, std::uint32_t>> game_functions()
{
  // The pairs are copied under the mutex, so the caller never reads the table itself.
  std::lock_guard lock(s_crash.mutex);
  std::vector<std::pair<const void*, std::uint32_t>> pairs;
  for (const GameFunction& f : s_crash.functions)
    pairs.emplace_back(f.host, f.game);
  return pairs;
}

void set_cheat_line(std::string_view line)
{
  std::lock_guard lock(s_crash.mutex);
  // %.*s takes the view's length because a string_view need not end in a null character; text
  // longer than 255 characters is cut.
  std::snprintf(s_crash.cheat_line, sizeof(s_crash.cheat_line), "%.*s", static_cast<int>(line.size()), line.data());
}

void reset()
{
  std::lock_guard lock(s_crash.mutex);
  s_crash.folder.clear();
  s_crash.functions.clear();
  s_crash.log_path[0] = '\0';
  s_crash.log_path_wide[0] = L'\0';
  s_crash.cheat_line[0] = '\0';
  // Clearing the flag lets the next report start; the installed handlers stay.
  s_crash.report_started.store(false);
}

} // namespace vesk::crash
