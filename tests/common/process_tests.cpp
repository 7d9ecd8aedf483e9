// The one process runner: exit codes and the rule for a child ended by a signal (minus the signal
// number, through every entry: vesk::run_process and the platform layer's run_process), start failures with
// their reasons (a real memory limit among them), the log and the capture files, the environment, a cancel that
// ends the child's whole group and reaps a child the kernel holds past its wait, and a child that ends with a program
// killed while it runs.
#include "common/platform.h"
#include "common/process.h"
#include "tests/support/default_signal.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/memory_limit.h"
#include "tests/support/test_files.h"
#include "tests/support/wait.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

using vesk::test::read_file;
using vesk::test::TempFolder;

std::vector<std::string> shell(const std::string& script)
{
  return {"/bin/sh", "-c", script};
}

// True when the process has ended: gone, or a zombie its new parent has not reaped yet.
bool ended(const std::string& pid)
{
  const std::string stat = read_file("/proc/" + pid + "/stat");
  return ::kill(std::stoi(pid), 0) != 0 || stat.empty() || stat.find(") Z") != std::string::npos;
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
  EXPECT_TRUE(vesk::test::eventually([&] { return ended(pid); })) << read_file("/proc/" + pid + "/stat");
}

// A cancelled child that the kernel holds past the cancel's 5 s wait (as one in an uninterruptible wait is held; here a
// tracer stops it at its exit): the run answers the cancel, and once the child ends it is reaped, not left a zombie.
TEST(Process, ACancelledChildHeldPastTheWaitIsReapedOnceItEnds)
{
  TempFolder folder;
  const auto pid_file = folder / "child.pid";
  std::atomic<bool> cancel{false};
  vesk::ProcessOptions options;
  options.cancel = &cancel;
  int result = 0;
  std::thread runner(
      [&]
      {
        result = vesk::run_process(shell("echo $$ > '" + pid_file.string() + ".new'; mv '" + pid_file.string() +
                                         ".new' '" + pid_file.string() + "'; exec sleep 600"),
                                   options);
      });
  ASSERT_TRUE(vesk::test::eventually([&] { return !read_file(pid_file).empty(); }));
  const pid_t child = std::stoi(read_file(pid_file));
  // The tracer says whether it holds the child, and lets it go once told.
  int seized[2];
  int release[2];
  ASSERT_EQ(::pipe(seized), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t tracer = ::fork();
  if (tracer == 0)
  {
    const char held = ::ptrace(PTRACE_SEIZE, child, nullptr, PTRACE_O_TRACEEXIT) == 0 ? 1 : 0;
    static_cast<void>(::write(seized[1], &held, 1));
    int status = 0;
    char byte = 0;
    if (held && ::waitpid(child, &status, __WALL) == child)
      static_cast<void>(::read(release[0], &byte, 1));
    ::_exit(0);
  }
  ASSERT_GT(tracer, 0);
  char held = 0;
  ASSERT_EQ(::read(seized[0], &held, 1), 1);
  if (!held)
  {
    cancel = true;
    runner.join();
    ::waitpid(tracer, nullptr, 0);
    GTEST_SKIP() << "the system does not let a test trace its child (ptrace)";
  }
  cancel = true;
  runner.join();
  EXPECT_EQ(result, vesk::kProcessCancelled);
  EXPECT_EQ(::kill(child, 0), 0) << "the child was not held";
  ASSERT_EQ(::write(release[1], "x", 1), 1);
  ASSERT_EQ(::waitpid(tracer, nullptr, 0), tracer);
  EXPECT_TRUE(vesk::test::eventually([&] { return ::kill(child, 0) != 0; }))
      << "the child is left a zombie: " << read_file("/proc/" + std::to_string(child) + "/stat");
  for (int fd : {seized[0], seized[1], release[0], release[1]})
    ::close(fd);
}

TEST(Process, AStartThatFailsSaysWhy)
{
  TempFolder folder;
  std::error_code start_error;
  vesk::ProcessOptions options;
  options.start_error = &start_error;
  const int result = vesk::run_process({(folder / "no-such-tool").string()}, options);
  EXPECT_EQ(result, vesk::kProcessFailedToStart);
  EXPECT_EQ(vesk::process_result_text(result, start_error), "not started: No such file or directory");
}

// A memory limit with no room left for the child's start: the run says so and names the limit.
TEST(ProcessDeath, AStartTheMemoryLimitRefusesNamesTheLimit)
{
  if (vesk::test::kSanitizerRuntime)
    GTEST_SKIP() << vesk::test::kSanitizerSkip;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        vesk::test::limit_address_space(64u << 10);
        std::error_code start_error;
        vesk::ProcessOptions options;
        options.start_error = &start_error;
        const int result = vesk::run_process(shell("exit 0"), options);
        std::fprintf(stderr, "%s\n", vesk::process_result_text(result, start_error).c_str());
        std::_Exit(result == vesk::kProcessFailedToStart ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "not started: Cannot allocate memory; a limit on the program's memory \\(such as ulimit -v\\) may be too low");
}

// A program killed (SIGKILL: it runs no code of its own to end its children) while its child runs: the child, in the
// program's process group or in its own, ends with it. The child waits for a FIFO the test holds open, so only its
// end ends it.
TEST(Process, AChildEndsWithAKilledProgram)
{
  TempFolder folder;
  const auto fifo = folder / "hold";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int hold = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(hold, 0);
  for (const bool own_group : {false, true})
  {
    SCOPED_TRACE(own_group ? "in its own group" : "in the program's group");
    const auto pid_file = folder / (own_group ? "grouped.pid" : "plain.pid");
    const pid_t program = ::fork();
    if (program == 0)
    {
      vesk::ProcessOptions options;
      options.own_group = own_group;
      vesk::run_process(shell("echo $$ > '" + pid_file.string() + ".new'; mv '" + pid_file.string() + ".new' '" +
                              pid_file.string() + "'; exec cat '" + fifo.string() + "'"),
                        options);
      std::_Exit(0);
    }
    ASSERT_GT(program, 0);
    ASSERT_TRUE(vesk::test::eventually([&] { return !read_file(pid_file).empty(); }));
    const std::string written = read_file(pid_file);
    const std::string child = written.substr(0, written.find('\n'));
    ASSERT_EQ(::kill(program, SIGKILL), 0);
    ASSERT_EQ(::waitpid(program, nullptr, 0), program);
    EXPECT_TRUE(vesk::test::eventually([&] { return ended(child); })) << "the child " << child << " outlived it";
  }
  ::close(hold);
}

} // namespace
