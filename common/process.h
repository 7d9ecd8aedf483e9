// The one process runner: runs a child program with an argument list, sends its output to a log (or
// to capture files), optionally in its own process group with a cancel flag, and waits for it. The
// platform layer's run_process, the first-run builder's tool runs and the tests' spawn-and-capture all
// go through it. A child ends when the program does, however the program ends (killed too): on Linux it
// ends with the thread that started it, which waits for it; on Windows it is in a job object that ends
// with the program.
#pragma once

#include <atomic>
#include <climits>
#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace vesk
{

// Answers of a run that no child's own end reads as: not a signal's (-1 to -64 on POSIX), nor an exit code
// that a program picks (-1 and -2 are common on Windows).
constexpr int kProcessFailedToStart = INT_MIN;
constexpr int kProcessCancelled = INT_MIN + 1;

// The most of a child's output that ProcessOptions::output keeps: its last 64 KiB.
constexpr std::size_t kKeptOutputBytes = 65536;

struct ProcessOptions
{
  // The child's standard output and standard error, both appended to this file (made when missing); when
  // it is empty or cannot be opened, the child writes where the parent does.
  std::filesystem::path log_path;
  // Capture files, truncated, one per stream; each takes its stream away from log_path.
  std::filesystem::path stdout_path;
  std::filesystem::path stderr_path;
  // When set, the child's standard output and standard error (those not sent to a capture file) reach the parent
  // through a pipe, which appends them to log_path as they come and keeps their last kKeptOutputBytes here (emptied
  // first): what the child said is known even where the log cannot be written (a full disk).
  std::string* output = nullptr;
  // Standard input from the null device instead of the parent's.
  bool null_stdin = false;
  // The child's environment as "NAME=value" texts; null: the parent's.
  const std::vector<std::string>* environment = nullptr;
  // args[0] without a folder is looked up on PATH.
  bool search_path = false;
  // The child and everything it starts form one group (a process group on POSIX, a job object on
  // Windows) that a cancel ends as a whole.
  bool own_group = false;
  // Polled every 20 ms while the child runs; once set, the child (with its group) is ended, waited for up
  // to 5 s, and the run answers kProcessCancelled; a child still there then is reaped once it ends.
  const std::atomic<bool>* cancel = nullptr;
  // Set to the system's reason when the child could not be started (the run answers kProcessFailedToStart).
  std::error_code* start_error = nullptr;
};

// The child's exit code when it ended by itself (exit codes above 0x7FFFFFFF read as negative numbers);
// minus the signal number when a signal ended it (POSIX; on Windows a crash's status code reads as a
// negative number the same way); kProcessFailedToStart when the list is empty or the child could not be
// started; kProcessCancelled after a cancel.
int run_process(const std::vector<std::string>& args, const ProcessOptions& options = {});

// What a run's answer says, for reports: "exit 3", "killed by SIGINT" (POSIX; "killed by signal 40" for a signal
// without a standard name), "not started" or "cancelled". A start that failed for a known reason (ProcessOptions's
// start_error) says why, and where the system had no room for the child, the likely cause: "not started: Resource
// temporarily unavailable; a limit on the program's memory (such as ulimit -v) may be too low".
std::string process_result_text(int result, std::error_code start_error = {});

} // namespace vesk
