// Running the build's tools: logged child processes that a cancel stops, and parallel compile jobs.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace vesk::firstrun
{

struct BuildState;

using CommandLine = std::vector<std::string>;

struct ParallelRun
{
  std::atomic<uint64_t> next{0};
  std::vector<CommandLine> jobs;
  std::atomic<bool> failed{false};
  std::filesystem::path log_folder;
  std::string label;
  std::mutex failure_lock;
  std::string error;
  std::function<void()> on_drained;
  std::once_flag drained;
  // After each job that succeeded, on its worker.
  std::function<void()> on_job_done;
};

// Text of a command for the log: arguments joined by spaces, those holding a space in double quotes.
std::string display_command(const CommandLine& command);
// What a run announced in first-run.log answered: its result, that result as the log gives it (process_result_text,
// with the reason of a start that failed) and what it wrote.
struct LoggedRun
{
  int result = 0;
  std::string outcome;
  std::string output;
};
// Runs the command through run_logged_process, announced in first-run.log with its result and time.
LoggedRun run_logged(const CommandLine& command, const std::filesystem::path& log_path);
// "WHAT failed (OUTCOME):" and the last lines of what the run wrote (output_tail); a run that never started has
// nothing to quote.
std::string failure_report(const std::string& what, const LoggedRun& run);
// What a failure report quotes of a tool's output: its last 12 lines (a compiler's crash report left out), each
// indented by four spaces; "    (no output)" when it wrote nothing.
std::string output_tail(const std::string& output);
// on_drained, when given, runs once on the first worker that finds every job taken (none failed, no cancel),
// while the other workers may still run their last jobs: the caller can start work that fills the idle threads.
bool run_jobs_parallel(const std::vector<CommandLine>& jobs, const std::filesystem::path& log_folder,
                       const std::string& label, std::string& error, std::function<void()> on_drained = {},
                       std::function<void()> on_job_done = {});
void compile_worker(ParallelRun& run);
// VESK_BUILD_JOBS when it is a number above 0, else the hardware thread count.
int build_thread_figure();

// Starts the child in its own process group (a job object on Windows) with stdout and stderr appended
// to the log (when it opens) and kept in output (their last 64 KiB, also when the log cannot be written), waits in
// 20 ms slices and, once state->cancel is set, kills the whole group and answers kProcessCancelled. A child ended by
// a signal answers minus the signal number. Without a state it is the platform's plain run (no group, the program
// looked up on PATH). One runner does both: vesk::run_process (common/process.h), which sets start_error, when
// given, to the reason of a start that failed.
int run_logged_process(const CommandLine& command, const std::filesystem::path& log_path, const BuildState* state,
                       std::string& output, std::error_code* start_error = nullptr);

} // namespace vesk::firstrun
