// The one process runner: exit codes and the rule for a child ended by a signal (minus the signal
// number, through every entry: vesk::run_process and the platform layer's run_process), start failures,
// the log and the capture files, the environment, and a cancel that ends the child's whole group.
#include "common/platform.h"
#include "common/process.h"
#include "tests/support/default_signal.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/test_files.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <thread>

namespace
{

using vesk::test::read_file;
using vesk::test::TempFolder;

std::vector<std::string> shell(const std::string& script)
{
  return {"/bin/sh", "-c", script};
}

TEST(Process, AChildEndedByASignalAnswersMinusTheSignalThroughEveryEntry)
{
  TempFolder folder;
  EXPECT_EQ(vesk::run_process(shell("kill -SEGV $$")), -SIGSEGV);
  EXPECT_EQ(vesk::run_process(shell("kill -KILL $$")), -SIGKILL);
  EXPECT_EQ(vesk::platform::run_process(shell("kill -SEGV $$"), {}), -SIGSEGV);
  EXPECT_EQ(vesk::platform::run_process(shell("kill -ABRT $$"), folder / "log.txt"), -SIGABRT);
  std::atomic<bool> cancel{false};
  vesk::ProcessOptions grouped;
  grouped.own_group = true;
  grouped.cancel = &cancel;
  EXPECT_EQ(vesk::run_process(shell("kill -SEGV $$"), grouped), -SIGSEGV);
}

// A child ended by SIGHUP or SIGINT is neither a start failure nor a cancel, and its report names the signal.
TEST(Process, NoSignalReadsAsAStartFailureOrACancel)
{
  std::atomic<bool> cancel{false};
  vesk::ProcessOptions grouped;
  grouped.own_group = true;
  grouped.cancel = &cancel;
  const vesk::test::DefaultSignal hangup(SIGHUP);
  const vesk::test::DefaultSignal interrupt(SIGINT);
  for (const char* signal : {"HUP", "INT"})
  {
    for (const vesk::ProcessOptions& options : {vesk::ProcessOptions{}, grouped})
    {
      const int result = vesk::run_process(shell(std::string("kill -") + signal + " $$"), options);
      EXPECT_NE(result, vesk::kProcessFailedToStart) << signal;
      EXPECT_NE(result, vesk::kProcessCancelled) << signal;
      EXPECT_EQ(vesk::process_result_text(result), std::string("killed by SIG") + signal);
    }
  }
  struct Case
  {
    int result;
    const char* text;
  };
  const Case cases[] = {
      {0, "exit 0"},
      {201, "exit 201"},
      {-SIGSEGV, "killed by SIGSEGV"},
      {-SIGRTMIN, nullptr},
      {vesk::kProcessFailedToStart, "not started"},
      {vesk::kProcessCancelled, "cancelled"},
  };
  for (const Case& c : cases)
  {
    const std::string expected = c.text ? c.text : "killed by signal " + std::to_string(SIGRTMIN);
    EXPECT_EQ(vesk::process_result_text(c.result), expected);
  }
}

TEST(Process, ExitCodesAndStartFailures)
{
  TempFolder folder;
  EXPECT_EQ(vesk::run_process(shell("exit 0")), 0);
  EXPECT_EQ(vesk::run_process(shell("exit 201")), 201);
  EXPECT_EQ(vesk::run_process({}), vesk::kProcessFailedToStart);
  EXPECT_EQ(vesk::run_process({(folder / "no-such-tool").string()}), vesk::kProcessFailedToStart);
  // A bare name is looked up on PATH only when asked.
  EXPECT_EQ(vesk::run_process({"sh", "-c", "exit 4"}), vesk::kProcessFailedToStart);
  vesk::ProcessOptions search;
  search.search_path = true;
  EXPECT_EQ(vesk::run_process({"sh", "-c", "exit 4"}, search), 4);
}

TEST(Process, LogAppendsBothStreamsAndCapturesSplitThem)
{
  TempFolder folder;
  vesk::ProcessOptions logged;
  logged.log_path = folder / "tool.log";
  EXPECT_EQ(vesk::run_process(shell("echo out; echo err >&2"), logged), 0);
  EXPECT_EQ(vesk::run_process(shell("echo again"), logged), 0);
  EXPECT_EQ(read_file(folder / "tool.log"), "out\nerr\nagain\n");

  const std::vector<std::string> environment = {"ONLY=this"};
  vesk::ProcessOptions captured;
  captured.stdout_path = folder / "out.txt";
  captured.stderr_path = folder / "err.txt";
  captured.null_stdin = true;
  captured.environment = &environment;
  EXPECT_EQ(vesk::run_process(shell("echo \"$ONLY ${HOME:-no-home}\"; cat; echo to-err >&2; exit 7"), captured), 7);
  EXPECT_EQ(read_file(folder / "out.txt"), "this no-home\n") << "the given environment alone, and an empty stdin";
  EXPECT_EQ(read_file(folder / "err.txt"), "to-err\n");
}

// What the child says reaches the parent through a pipe: kept where its log cannot be written (a log in a missing
// folder, or a disk as full as a file size limit of 0 makes it), whole otherwise, and at most its last 64 KiB.
TEST(Process, TheOutputIsKeptWhereTheLogCannotTakeIt)
{
  TempFolder folder;
  std::string output = "an earlier run's";
  vesk::ProcessOptions options;
  options.output = &output;
  options.log_path = folder / "tool.log";
  EXPECT_EQ(vesk::run_process(shell("echo out; echo err >&2; exit 3"), options), 3);
  EXPECT_EQ(output, "out\nerr\n");
  EXPECT_EQ(read_file(folder / "tool.log"), "out\nerr\n");

  options.log_path = folder / "missing" / "tool.log";
  EXPECT_EQ(vesk::run_process(shell("echo said"), options), 0);
  EXPECT_EQ(output, "said\n");
  {
    options.log_path = folder / "full.log";
    const vesk::test::FileSizeLimit full(0);
    EXPECT_EQ(vesk::run_process(shell("echo said on a full disk >&2; exit 1"), options), 1);
  }
  EXPECT_EQ(output, "said on a full disk\n");
  EXPECT_EQ(read_file(folder / "full.log"), "");

  options.log_path.clear();
  EXPECT_EQ(vesk::run_process(shell("head -c 100000 /dev/zero | tr '\\0' a; printf end"), options), 0);
  EXPECT_EQ(output.size(), vesk::kKeptOutputBytes);
  EXPECT_EQ(output.substr(output.size() - 5), "aaend");
}

// A process the child started that still holds the pipe does not hold up the run, with or without a cancel flag.
TEST(Process, AnOutputPipeHeldByAGrandchildEndsWithTheChild)
{
  TempFolder folder;
  std::atomic<bool> cancel{false};
  for (const std::atomic<bool>* flag : std::initializer_list<const std::atomic<bool>*>{nullptr, &cancel})
  {
    std::string output;
    vesk::ProcessOptions options;
    options.output = &output;
    options.cancel = flag;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(vesk::run_process(shell("sleep 30 & echo $! > '" + (folder / "pid").string() + "'; echo done"), options),
              0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(output, "done\n");
    ::kill(std::stoi(read_file(folder / "pid")), SIGKILL);
  }
}

TEST(Process, ACancelEndsTheWholeGroup)
{
  TempFolder folder;
  const auto pid_file = folder / "grandchild.pid";
  std::atomic<bool> cancel{false};
  std::thread canceller(
      [&cancel]
      {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel = true;
      });
  vesk::ProcessOptions options;
  options.own_group = true;
  options.cancel = &cancel;
  const auto start = std::chrono::steady_clock::now();
  const int result =
      vesk::run_process(shell("sleep 30 & echo $! > '" + pid_file.string() + "'; trap '' TERM; wait"), options);
  canceller.join();
  EXPECT_EQ(result, vesk::kProcessCancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  const std::string pid = read_file(pid_file);
  ASSERT_FALSE(pid.empty());
  // The grandchild was in the group: it is gone (or a zombie about to be reaped by init).
  for (int i = 0; i < 100 && ::kill(std::stoi(pid), 0) == 0; ++i)
  {
    const std::string stat = read_file("/proc/" + pid + "/stat");
    if (stat.find(") Z") != std::string::npos)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string state = read_file("/proc/" + pid + "/stat");
  EXPECT_TRUE(state.empty() || state.find(") Z") != std::string::npos) << state;
}

} // namespace
