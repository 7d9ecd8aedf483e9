// Shared state of one game library build, the step table, first-run.log and the free-space probe.
#pragma once

#include "common/printf_format.h"
#include "host/firstrun/game_interface.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <filesystem>
#include <string>

namespace vesk::firstrun
{

constexpr int kEngineAbi = static_cast<int>(kGameLibraryAbi);

// Outcome codes of a build attempt.
constexpr int kOutcomeNone = 0;
constexpr int kOutcomeCancelled = 1;
constexpr int kOutcomeNoCompiler = 2;
constexpr int kOutcomeDiskFull = 3;
constexpr int kOutcomeFailed = 4;

constexpr int kBuildStepCount = 7;
// After the library's steps and their end (kBuildStepCount), on a page of its own: the renderer's draw states
// compiled for this machine.
constexpr int kRendererStep = kBuildStepCount + 1;

struct BuildState
{
  std::atomic<bool> cancel{false};
  std::atomic<int32_t> step{-1};
  std::atomic<int32_t> done{0};
  std::atomic<int32_t> total{0};
  std::atomic<int32_t> outcome{kOutcomeNone};
};

// The build published for code deep in the build; null outside a preparation.
extern BuildState* current_build_state;

const char* build_step_key(int step);
std::string build_step_title(int step);
double build_progress_fraction(const BuildState& state);

void set_build_outcome(int outcome);
bool build_cancelled();

// A log that cannot be opened is reported once on standard error; the build goes on without it.
void open_first_run_log(const std::filesystem::path& folder);
bool first_run_log_open();
void log_printf(const char* format, ...) VESK_PRINTF_FORMAT(1, 2);
void log_vprintf(const char* format, va_list args);
void print_and_log(const char* format, ...) VESK_PRINTF_FORMAT(1, 2);
// Closes the log so tests can start afresh.
void reset_first_run_log();

uint64_t free_disk_bytes(const std::filesystem::path& path);

int64_t steady_now_ns();
double seconds_since_start(int64_t start_ns);

} // namespace vesk::firstrun
