/*
 * Runs the build's external tools as logged child processes and spreads lists of compile jobs over
 * worker threads. run_logged wraps run_logged_process, timing each run and logging its command and
 * outcome; failure_report and output_tail turn a failed run into text for the user.
 * run_jobs_parallel fills one ParallelRun that all its workers share. Each compile_worker claims
 * job indexes from the atomic next counter. The first failure is recorded under failure_lock, and
 * the failed flag stops the other workers from taking more. A cancel reaches the children through
 * current_build_state.
 */
#include "host/firstrun/tool_runs.h"

#include "common/platform.h"
#include "common/process.h"
#include "common/refusals.h"
#include "host/firstrun/build_state.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace vesk::firstrun
{

std::string display_command(const CommandLine& command)
{
  std::string text;
  for (size_t i = 0; i < command.size(); ++i)
  {
    if (i)
    {
      text += ' ';
    }
    // Only a space triggers the quotes: {"clang", "-I/my dir"} gives clang "-I/my dir".
    if (command[i].find(' ') != std::string::npos)
    {
      text += '"' + command[i] + '"';
    }
    else
    {
      text += command[i];
    }
  }
  return text;
}

LoggedRun run_logged(const CommandLine& command, const std::filesystem::path& log_path)
{
  log_printf("run: %s", display_command(command).c_str());
  const int64_t start = steady_now_ns();
  LoggedRun run;
  std::error_code start_error;
  run.result = run_logged_process(command, log_path, current_build_state, run.output, &start_error);
  run.outcome = process_result_text(run.result, start_error);
  log_printf("  -> %s in %.2f s (output: %s)", run.outcome.c_str(), seconds_since_start(start),
             log_path.empty() ? "inherited" : platform::path_to_utf8(log_path).c_str());
  return run;
}

std::string failure_report(const std::string& what, const LoggedRun& run)
{
  const std::string failed = what + " failed (" + run.outcome + ")";
  // A run that never started gets only the one-line report ending in a newline; any other failure
  // adds the quoted tail.
  return run.result == kProcessFailedToStart ? failed + "\n" : failed + ":\n" + output_tail(run.output);
}

std::string output_tail(const std::string& output)
{
  std::vector<std::string> lines;
  std::istringstream in(output);
  std::string line;
  // A compiler's crash report (a stack dump) follows its message: the message is what says why.
  while (std::getline(in, line) && line.rfind("PLEASE submit a bug report", 0) != 0)
  {
    // Carriage returns are dropped so that output with CRLF line ends is quoted without them.
    if (!line.empty() && line.back() == '\r')
    {
      line.pop_back();
    }
    lines.push_back(std::move(line));
  }
  if (lines.empty())
  {
    return "    (no output)\n";
  }
  const size_t first = lines.size() > 12 ? lines.size() - 12 : 0;
  std::string tail;
  for (size_t i = first; i < lines.size(); ++i)
  {
    tail += "    " + lines[i] + "\n";
  }
  return tail;
}

int build_thread_figure()
{
  if (const char* value = std::getenv("VESK_BUILD_JOBS"))
  {
    // atoi reads leading digits: "4x" gives 4, while "abc", "0" or "-2" give 0 or less and fall
    // back to the hardware count.
    const int jobs = std::atoi(value);
    if (jobs > 0)
    {
      return jobs;
    }
  }
  return static_cast<int>(platform::hardware_threads());
}

void compile_worker(ParallelRun& run)
{
  while (true)
  {
    // fetch_add hands each index to exactly one worker, so no job runs twice; indexes past the end
    // are claimed too and just stop the worker.
    const uint64_t index = run.next.fetch_add(1);
    if (index >= run.jobs.size() || run.failed.load() || build_cancelled())
    {
      // Only a worker that ran past the end, with no failure and no cancel, calls on_drained;
      // call_once keeps it to a single call across all workers.
      if (index >= run.jobs.size() && run.on_drained && !run.failed.load() && !build_cancelled())
      {
        std::call_once(run.drained, run.on_drained);
      }
      return;
    }
    const std::filesystem::path log = run.log_folder / (run.label + "-" + std::to_string(index) + ".log");
    const LoggedRun job = run_logged(run.jobs[index], log);
    // A cancelled job ends this worker without setting failed or an error.
    if (job.result == kProcessCancelled)
    {
      return;
    }
    if (job.result == 0)
    {
      if (BuildState* state = current_build_state)
      {
        state->done.fetch_add(1);
      }
      if (run.on_job_done)
      {
        run.on_job_done();
      }
      continue;
    }
    std::lock_guard lock(run.failure_lock);
    // exchange lets only the first failure write its report; later failing workers see true and
    // leave error alone. The loop goes on, but the failed test at its top then ends it.
    if (!run.failed.exchange(true))
    {
      run.error = failure_report(run.label + " job " + std::to_string(index), job);
      log_printf("%s", run.error.c_str());
    }
  }
}

bool run_jobs_parallel(const std::vector<CommandLine>& jobs, const std::filesystem::path& log_folder,
                       const std::string& label, std::string& error, std::function<void()> on_drained,
                       std::function<void()> on_job_done)
{
  // At most one thread per job. With no jobs, the single worker finds index 0 past the end and
  // calls on_drained at once.
  size_t threads = std::min<size_t>(build_thread_figure(), jobs.size());
  if (threads == 0)
  {
    threads = 1;
  }
  ParallelRun run;
  run.jobs = jobs;
  run.log_folder = log_folder;
  run.label = label;
  run.on_drained = std::move(on_drained);
  run.on_job_done = std::move(on_job_done);
  {
    // The jobs run on the threads the system would start, or on this one.
    const std::vector<std::jthread> workers =
        start_helpers("Tool Runner", threads, [&run](size_t) { compile_worker(run); });
    if (workers.empty())
    {
      compile_worker(run);
    }
  }
  // Read after the scope above closes, where the jthreads are joined, so every worker has finished
  // and run.error is final.
  if (run.failed.load())
  {
    error = run.error;
    return false;
  }
  return true;
}

int run_logged_process(const CommandLine& command, const std::filesystem::path& log_path, const BuildState* state,
                       std::string& output, std::error_code* start_error)
{
  ProcessOptions options;
  options.log_path = log_path;
  options.search_path = state == nullptr;
  options.output = &output;
  options.start_error = start_error;
  // Without a build state there is nothing to cancel.
  options.own_group = state != nullptr;
  options.cancel = state ? &state->cancel : nullptr;
  return run_process(command, options);
}

} // namespace vesk::firstrun
