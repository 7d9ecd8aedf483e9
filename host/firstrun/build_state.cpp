/*
 * Progress of a first-run build and its log. A worker publishes step, done, total, outcome and
 * cancel in a BuildState; set_build_outcome and build_cancelled reach it through
 * current_build_state, and do nothing or report false while that pointer is null. The step table
 * turns a step plus done/total into one fraction for the progress bar. The log is one process-wide
 * file behind a mutex. It is opened once by open_first_run_log, and lines written before that or
 * after reset_first_run_log are dropped.
 */
#include "host/firstrun/build_state.h"

#include "common/console.h"
#include "common/platform.h"
#include "common/regular_files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <system_error>

namespace vesk::firstrun
{

BuildState* current_build_state = nullptr;

namespace
{

struct StepRow
{
  const char* key;
  const char* title;
  double weight;
  double start;
};

// Each row's start is the sum of the earlier weights (0.02 + 0.03 = 0.05, then 0.05 + 0.08 =
// 0.13), and the weights add up to 1.0. Change weights and starts together.
constexpr StepRow s_steps[] = {
    {"find compiler", "Find the compiler", 0.02, 0.0},
    {"read ROM, inflate main image", "Check your ROM", 0.03, 0.02},
    {"translate MIPS to C (V64Orevad)", "Translate the game code", 0.08, 0.05},
    {"translate audio microcode (RIRErezad)", "Translate the audio code", 0.01, 0.13},
    {"compile generated C", "Compile the game code", 0.60, 0.14},
    {"compile library glue + audio microcode", "Compile the glue and audio code", 0.22, 0.74},
    {"link library", "Link the game library", 0.04, 0.96},
};
static_assert(std::size(s_steps) == kBuildStepCount);
// The renderer step uses the whole bar on its own: start 0, weight 1.
constexpr StepRow s_renderer_step = {"prepare the renderer for this machine", "Prepare the renderer for this machine",
                                     1.0, 0.0};

const StepRow* step_row(int step)
{
  if (step >= 0 && step < kBuildStepCount)
  {
    return &s_steps[step];
  }
  // Any step outside the table other than kRendererStep has no row and yields null, so its key and
  // title are empty.
  return step == kRendererStep ? &s_renderer_step : nullptr;
}

struct LogState
{
  std::mutex mutex;
  FILE* file = nullptr;
  int64_t start_ns = steady_now_ns();
};

LogState& log_state()
{
  static LogState s_log;
  return s_log;
}

void write_line_locked(LogState& log, const char* format, va_list args)
{
  // Caller holds the mutex. Each line carries seconds since the log was opened and is flushed at
  // once, so the log stays complete if the process dies.
  std::fprintf(log.file, "[%8.3f] ", seconds_since_start(log.start_ns));
  std::vfprintf(log.file, format, args);
  std::fputc('\n', log.file);
  std::fflush(log.file);
}

} // namespace

const char* build_step_key(int step)
{
  const StepRow* row = step_row(step);
  return row != nullptr ? row->key : "";
}

std::string build_step_title(int step)
{
  const StepRow* row = step_row(step);
  return row != nullptr ? row->title : "";
}

double build_progress_fraction(const BuildState& state)
{
  const int step = state.step.load();
  const StepRow* row = step_row(step);
  if (step < 0)
  {
    return 0.0;
  }
  if (row == nullptr)
  {
    // A non-negative step with no row counts as finished.
    return 1.0;
  }
  const int total = state.total.load();
  double part = 0.0;
  if (total > 0)
  {
    part = std::min(1.0, static_cast<double>(state.done.load()) / total);
  }
  // Capped at 0.999 so the bar never reads full while a step is still running. For example, step 4
  // with 30 of 60 done gives 0.14 + 0.60 × 0.5 = 0.44.
  return std::min(0.999, row->start + row->weight * part);
}

void set_build_outcome(int outcome)
{
  if (BuildState* state = current_build_state)
  {
    state->outcome.exchange(outcome);
  }
}

bool build_cancelled()
{
  BuildState* state = current_build_state;
  return state != nullptr && state->cancel.load();
}

void open_first_run_log(const std::filesystem::path& folder)
{
  LogState& log = log_state();
  std::lock_guard lock(log.mutex);
  if (log.file)
  {
    return;
  }
  const std::filesystem::path path = folder / "first-run.log";
  // Only a log of our own is moved aside: never a link or a folder in its place.
  std::error_code ec;
  // A regular log over 1 MiB (1048576 bytes) is renamed to first-run.log.old. The !ec check skips
  // the rename when the size query failed.
  if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec)) &&
      std::filesystem::file_size(path, ec) > 1048576 && !ec)
  {
    std::filesystem::rename(path, folder / "first-run.log.old", ec);
  }
  // Never through a link; not inherited by the tools the build starts.
  FileCheck check = FileCheck::Unreadable;
  // errno is cleared so the code read just after belongs to this open.
  errno = 0;
  log.file = open_for_appending(path, &check);
  const int error = errno;
  // Restarted here so logged times count from this open, not from first use of the log state.
  log.start_ns = steady_now_ns();
  if (!log.file)
  {
    print_error_flush("[first-run] cannot write %s (%s); going on without the log\n",
                      platform::path_to_utf8(path).c_str(), open_failure_text(path, check, error).c_str());
    return;
  }
  char stamp[64];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::fprintf(log.file, "\n=== %s  engine ABI %d  (times are seconds since this start) ===\n", stamp, kEngineAbi);
  std::fflush(log.file);
}

bool first_run_log_open()
{
  LogState& log = log_state();
  std::lock_guard lock(log.mutex);
  return log.file != nullptr;
}

void reset_first_run_log()
{
  LogState& log = log_state();
  std::lock_guard lock(log.mutex);
  if (log.file)
  {
    std::fclose(log.file);
    log.file = nullptr;
  }
}

void log_vprintf(const char* format, va_list args)
{
  LogState& log = log_state();
  std::lock_guard lock(log.mutex);
  if (log.file)
  {
    write_line_locked(log, format, args);
  }
}

void log_printf(const char* format, ...)
{
  va_list args;
  va_start(args, format);
  log_vprintf(format, args);
  va_end(args);
}

void print_and_log(const char* format, ...)
{
  char text[2048];
  va_list args;
  va_start(args, format);
  // Text longer than 2047 characters is cut. The same text goes to stdout and, when open, to the
  // log.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::fprintf(stdout, "%s\n", text);
  std::fflush(stdout);
  log_printf("%s", text);
}

uint64_t free_disk_bytes(const std::filesystem::path& path)
{
  // VESK_FAKE_FREE_MB overrides the real free space, in MiB: "5" gives 5242880 bytes.
  const char* fake = std::getenv("VESK_FAKE_FREE_MB");
  if (fake && *fake)
  {
    return std::strtoull(fake, nullptr, 10) * 1048576ull;
  }
  std::filesystem::path probe = path;
  std::error_code ec;
  // Walks up to the nearest existing ancestor, because space needs a path that exists; the walk
  // stops at the root, whose parent is itself.
  while (!probe.empty())
  {
    const auto status = std::filesystem::status(probe, ec);
    if (!ec && std::filesystem::exists(status))
    {
      break;
    }
    std::filesystem::path parent = probe.parent_path();
    if (parent == probe)
    {
      break;
    }
    probe = parent;
  }
  const auto info = std::filesystem::space(probe, ec);
  if (ec)
  {
    // A failed query reports UINT64_MAX, so callers see unlimited space rather than none.
    return UINT64_MAX;
  }
  return info.available;
}

int64_t steady_now_ns()
{
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double seconds_since_start(int64_t start_ns)
{
  return static_cast<double>(steady_now_ns() - start_ns) / 1e9;
}

} // namespace vesk::firstrun
