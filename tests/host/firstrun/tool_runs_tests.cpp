/*
 * Tests the tool runner that the first-run build uses to start compilers. run_logged_process runs
 * one command, appends its output to a log, and maps exit codes, signals, start failures and
 * cancels to one int. run_jobs_parallel spreads a job list over VESK_BUILD_JOBS workers, logs each
 * job to <label>-<index>.log, and stops taking jobs after a failure. The toolchain helpers build
 * the clang command lines from the resources root. Tests that set current_build_state or
 * VESK_BUILD_JOBS depend on TearDown to clear both.
 */
#include "common/process.h"
#include "host/firstrun/build_state.h"
#include "host/firstrun/recipes.h"
#include "host/firstrun/tool_runs.h"
#include "host/firstrun/toolchain.h"
#include "tests/support/default_signal.h"
#include "tests/support/memory_limit.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace vesk::firstrun
{
namespace
{

namespace fs = std::filesystem;

class ToolRuns : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // Keyed by pid so that concurrent test processes never share a folder.
    m_folder = fs::temp_directory_path() / ("vesk-tools-" + std::to_string(::getpid()));
    fs::remove_all(m_folder);
    fs::create_directories(m_folder);
  }
  void TearDown() override
  {
    // Tests point this at a BuildState on their own stack, so it must be cleared before that state
    // goes away; VESK_BUILD_JOBS is cleared so the next test starts without it.
    current_build_state = nullptr;
    ::unsetenv("VESK_BUILD_JOBS");
    fs::remove_all(m_folder);
  }
  // Runs the script through /bin/sh -c, so one command can start several processes, redirect
  // output and signal itself.
  CommandLine shell(const std::string& script) const { return {"/bin/sh", "-c", script}; }
  fs::path m_folder;
};

TEST_F(ToolRuns, ExitCodesAndLogAppend)
{
  struct Case
  {
    CommandLine command;
    int result;
  };
  // A signal death comes back as the negated signal number; a missing program and an empty command
  // line both come back as kProcessFailedToStart.
  const Case cases[] = {
      {shell("echo out; echo err >&2; exit 0"), 0},
      {shell("exit 3"), 3},
      {shell("kill -SEGV $$"), -SIGSEGV},
      {{(m_folder / "no-such-tool").string()}, kProcessFailedToStart},
      {{}, kProcessFailedToStart},
  };
  BuildState state;
  // Every case runs once without a BuildState and once with one, and must give the same result
  // both times.
  for (const BuildState* published : std::initializer_list<const BuildState*>{nullptr, &state})
  {
    for (const Case& c : cases)
    {
      std::string output = "earlier";
      EXPECT_EQ(run_logged_process(c.command, m_folder / "tool.log", published, output), c.result);
      // The starting text never survives: output holds the run's own stdout and stderr, and only
      // the first case writes any.
      EXPECT_EQ(output, c.result == 0 ? "out\nerr\n" : "") << c.result;
    }
  }
  // Both runs of the first case wrote both streams to the same log, in order.
  std::ifstream log(m_folder / "tool.log");
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  // The log is appended to, never replaced, so both runs of the first case show up, each with out
  // before err.
  EXPECT_EQ(text, "out\nerr\nout\nerr\n");
}

TEST_F(ToolRuns, CancelKillsTheWholeProcessGroup)
{
  BuildState state;
  const fs::path pid_file = m_folder / "grandchild.pid";
  std::thread canceller(
      [&state]
      {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The cancel flag is set from another thread while the tool is blocked waiting.
        state.cancel = true;
      });
  // The tool starts a grandchild and waits; the cancel must reach both.
  const auto start = std::chrono::steady_clock::now();
  std::string output;
  // The shell starts a 30-second grandchild, records its pid, ignores SIGTERM and waits, so the
  // cancel has to end both processes well before the sleep would.
  const int result = run_logged_process(shell("sleep 30 & echo $! > '" + pid_file.string() + "'; trap '' TERM; wait"),
                                        m_folder / "cancel.log", &state, output);
  canceller.join();
  EXPECT_EQ(result, kProcessCancelled);
  // Five seconds is far below the 30-second sleep, so passing means the cancel ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  std::ifstream in(pid_file);
  pid_t grandchild = 0;
  ASSERT_TRUE(in >> grandchild);
  bool gone = false;
  // Checks up to 100 times, 10 ms apart, so the grandchild has about a second to end.
  for (int i = 0; i < 100 && !gone; ++i)
  {
    // Ended means no such process, or a zombie waiting for its new parent to reap it.
    std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
    std::string pid_text, name, state_text;
    gone = ::kill(grandchild, 0) != 0 || !(stat >> pid_text >> name >> state_text) || state_text == "Z";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "grandchild " << grandchild << " survived the cancel";
}

TEST_F(ToolRuns, ParallelJobsStopAfterTheFirstFailure)
{
  ::setenv("VESK_BUILD_JOBS", "3", 1);
  // With three workers, jobs 0 to 2 start together, and job 3 fails while jobs 4 and 5 are still
  // sleeping. After that failure, no worker may take jobs 6 to 9.
  BuildState state;
  current_build_state = &state;
  const fs::path marks = m_folder / "started";
  fs::create_directories(marks);
  std::vector<CommandLine> jobs;
  for (int i = 0; i < 10; ++i)
  {
    const std::string mark = "touch '" + (marks / std::to_string(i)).string() + "'; ";
    if (i == 3)
    {
      jobs.push_back(shell(mark + "echo broken source; exit 2"));
    }
    else if (i == 4 || i == 5)
    {
      jobs.push_back(shell(mark + "sleep 0.5"));
    }
    else
    {
      jobs.push_back(shell(mark + "exit 0"));
    }
  }
  std::string error;
  EXPECT_FALSE(run_jobs_parallel(jobs, m_folder, "cc", error));
  // The error names the label, the job index and the exit code, followed by the job's output
  // indented four spaces.
  EXPECT_EQ(error, "cc job 3 failed (exit 2):\n    broken source\n");
  for (int i = 6; i < 10; ++i)
  {
    EXPECT_FALSE(fs::exists(marks / std::to_string(i))) << "job " << i << " started after the failure";
  }
  // Each job logs to <label>-<index>.log in the folder given.
  EXPECT_TRUE(fs::exists(m_folder / "cc-3.log"));
}

// A job that a signal of someone else's ended is a failure that names the signal, never taken for a cancel: the
// jobs after it do not start.
TEST_F(ToolRuns, AJobEndedByASignalIsAFailure)
{
  ::setenv("VESK_BUILD_JOBS", "1", 1);
  const vesk::test::DefaultSignal interrupt(SIGINT);
  BuildState state;
  current_build_state = &state;
  const fs::path mark = m_folder / "next-started";
  std::string error;
  // With one worker the jobs run in order, so the second would start only if the first's SIGINT
  // were not treated as a failure.
  EXPECT_FALSE(run_jobs_parallel({shell("echo interrupted; kill -INT $$"), shell("touch '" + mark.string() + "'")},
                                 m_folder, "cc", error));
  EXPECT_EQ(error, "cc job 0 failed (killed by SIGINT):\n    interrupted\n");
  EXPECT_FALSE(fs::exists(mark));
  // A SIGINT that ends a job must not set the shared cancel flag.
  EXPECT_FALSE(state.cancel.load());
}

// The drained callback runs once, when the last job is taken and while it still runs; never after a failure.
TEST_F(ToolRuns, DrainedCallbackRunsOnceWhileTheLastJobRuns)
{
  ::setenv("VESK_BUILD_JOBS", "3", 1);
  BuildState state;
  current_build_state = &state;
  const fs::path last = m_folder / "last-done";
  std::vector<CommandLine> jobs(5, shell("exit 0"));
  // Five jobs run on three workers. The last job sleeps 0.3 s before writing its mark, so the
  // callback finds no mark only if it runs while that job is still going.
  jobs.back() = shell("sleep 0.3; touch '" + last.string() + "'");
  std::atomic<int> calls{0};
  std::atomic<bool> last_was_running{false};
  std::string error;
  EXPECT_TRUE(run_jobs_parallel(jobs, m_folder, "cc", error,
                                [&]
                                {
                                  calls++;
                                  last_was_running = !fs::exists(last);
                                }));
  EXPECT_EQ(calls.load(), 1);
  EXPECT_TRUE(last_was_running.load());

  calls = 0;
  // With no jobs the callback still runs once, and the call succeeds.
  EXPECT_TRUE(run_jobs_parallel({}, m_folder, "cc", error, [&] { calls++; }));
  EXPECT_EQ(calls.load(), 1);

  calls = 0;
  // A failing job means the callback never runs.
  EXPECT_FALSE(run_jobs_parallel({shell("exit 3")}, m_folder, "cc", error, [&] { calls++; }));
  EXPECT_EQ(calls.load(), 0);
}

// A memory limit with no room for a thread's stack: the jobs run on the calling thread, in order, which says so. With
// no room to start a job either, the job's failure says why and names the limit.
TEST_F(ToolRuns, UnderAMemoryLimitTheJobsRunWithoutThreadsOrSayWhyTheyCannotStart)
{
  if (vesk::test::kSanitizerRuntime)
    GTEST_SKIP() << vesk::test::kSanitizerSkip;
  // The statement runs in a child process, so its address-space limits never reach the other
  // tests; the threadsafe style starts that child by re-running the test binary.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ::setenv("VESK_BUILD_JOBS", "3", 1);
  const fs::path order = m_folder / "order.txt";
  std::vector<CommandLine> jobs;
  for (int i = 0; i < 4; ++i)
  {
    // Each job appends its index, so the file records the order in which the jobs ran.
    jobs.push_back(shell("echo " + std::to_string(i) + " >> '" + order.string() + "'"));
  }
  // The death test's process has a folder of its own, which it removes.
  EXPECT_EXIT(
      {
        BuildState state;
        current_build_state = &state;
        std::string error;
        vesk::test::limit_address_space(2u << 20);
        const bool ran = run_jobs_parallel(jobs, m_folder, "cc", error);
        std::ifstream in(order);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        vesk::test::limit_address_space(64u << 10);
        run_jobs_parallel({shell("exit 0")}, m_folder, "cc", error);
        std::fprintf(stderr, "%s", error.c_str());
        fs::remove_all(m_folder);
        std::_Exit(ran && text == "0\n1\n2\n3\n" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "^\\[vesk\\] going on with 0 of 3 threads \"Tool Runner\": cannot start more \\(Resource temporarily "
      "unavailable\\); a limit on the program's memory \\(such as ulimit -v\\) may be too low\n"
      "\\[vesk\\] going on with 0 of 1 threads \"Tool Runner\": cannot start more \\([^)]+\\); a limit on the "
      "program's memory \\(such as ulimit -v\\) may be too low\n"
      "cc job 0 failed \\(not started: Cannot allocate memory; a limit on the program's memory \\(such as ulimit "
      "-v\\) may be too low\\)\n$");
}

TEST_F(ToolRuns, OneWorkerRunsJobsInOrderAndEmptyListSucceeds)
{
  ::setenv("VESK_BUILD_JOBS", "1", 1);
  BuildState state;
  current_build_state = &state;
  const fs::path order = m_folder / "order.txt";
  std::vector<CommandLine> jobs;
  for (int i = 0; i < 4; ++i)
  {
    jobs.push_back(shell("echo " + std::to_string(i) + " >> '" + order.string() + "'"));
  }
  std::string error;
  // With one worker the four jobs run in order; each is counted in state.done and logged as
  // cxx-<index>.log.
  EXPECT_TRUE(run_jobs_parallel(jobs, m_folder, "cxx", error));
  std::ifstream in(order);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "0\n1\n2\n3\n");
  EXPECT_EQ(state.done.load(), 4);
  for (int i = 0; i < 4; ++i)
  {
    EXPECT_TRUE(fs::exists(m_folder / ("cxx-" + std::to_string(i) + ".log")));
  }
  // An empty list succeeds without running anything.
  EXPECT_TRUE(run_jobs_parallel({}, m_folder, "cc", error));
}

TEST_F(ToolRuns, DisplayTextThreadFigureAndOutputTail)
{
  // Only an argument containing a space is quoted; a quote or a tab inside an argument is left as
  // written.
  EXPECT_EQ(display_command({"/a b/cc", "-I/x", "q\"t", "tab\there"}), "\"/a b/cc\" -I/x q\"t tab\there");
  for (const char* value : {"0", "-3", "abc"})
  {
    ::setenv("VESK_BUILD_JOBS", value, 1);
    // A zero, negative or non-numeric VESK_BUILD_JOBS falls back to the hardware thread count,
    // which is at least 1.
    EXPECT_EQ(build_thread_figure(), static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  }
  ::setenv("VESK_BUILD_JOBS", "5", 1);
  EXPECT_EQ(build_thread_figure(), 5);
  std::string output;
  std::string expected;
  for (int i = 1; i <= 20; ++i)
  {
    output += "line " + std::to_string(i) + "\r\n";
    expected += i >= 9 ? "    line " + std::to_string(i) + "\n" : "";
  }
  // Of twenty CRLF lines, only the last twelve, 9 to 20, are kept, each without its CR and
  // indented four spaces.
  EXPECT_EQ(output_tail(output), expected);
  // Empty output still gives one indented placeholder line.
  EXPECT_EQ(output_tail(""), "    (no output)\n");
  // A compiler's crash report after its message is left out.
  EXPECT_EQ(output_tail("fatal error: error in backend: IO failure on output stream: No space left on device\n"
                        "PLEASE submit a bug report to https://github.com/llvm/llvm-project/issues/ and include the "
                        "crash backtrace.\nStack dump:\n0.\tProgram arguments: clang -c a.c\n #0 0x00007f1b43aa5291\n"),
            "    fatal error: error in backend: IO failure on output stream: No space left on device\n");
}

TEST(Toolchain, CommandLines)
{
  const fs::path root = fs::temp_directory_path() / ("vesk-toolchain-" + std::to_string(::getpid()));
  fs::create_directories(root / "toolchain" / "bin");
  set_resources_root(root, false);
  Toolchain toolchain;
  std::string error;
  EXPECT_FALSE(find_toolchain(toolchain, error));
  // The bin folder exists but holds no compilers, so the search fails with a message naming the
  // missing clang.
  EXPECT_EQ(error, "The bundled compiler (resources/toolchain/bin/clang) is missing: reinstall the app.");
  // Stand-ins for the wrappers that reach a compiler.
  for (const char* name : {"clang", "clang++"})
  {
    std::ofstream(root / "toolchain" / "bin" / name) << "#!/bin/sh\nexit 0\n";
    fs::permissions(root / "toolchain" / "bin" / name, fs::perms::owner_all);
  }
  BuildState state;
  current_build_state = &state;
  ::setenv("VESK_FAKE_NO_COMPILER", "", 1);
  EXPECT_FALSE(find_toolchain(toolchain, error));
  // Setting VESK_FAKE_NO_COMPILER, even to an empty string, makes the search fail and records
  // kOutcomeNoCompiler on the current build state.
  EXPECT_EQ(state.outcome.load(), kOutcomeNoCompiler);
  ::unsetenv("VESK_FAKE_NO_COMPILER");
  current_build_state = nullptr;
  // The scripts written above just exit 0; with the variable gone, the search succeeds and takes
  // both compiler paths from resources/toolchain/bin.
  ASSERT_TRUE(find_toolchain(toolchain, error));
  const std::string bin = (root / "toolchain" / "bin").string();
  EXPECT_EQ(toolchain.c_compiler, bin + "/clang");
  EXPECT_EQ(toolchain.cxx_compiler, bin + "/clang++");

  const std::string work = "/w dir/work-us";
  // Yields three include flags: sdk/include and sdk/src under the root, then the work folder's
  // TranslatedFuncs. A path with a space stays one unquoted argument.
  const auto includes = include_flags_for(root, work);
  const CommandLine expected_c = {bin + "/clang",
                                  "-target",
                                  "x86_64-linux-gnu",
                                  "-std=gnu11",
                                  "-O2",
                                  "-w",
                                  "-DNDEBUG",
                                  "-fno-strict-aliasing",
                                  "-fPIC",
                                  "-fvisibility=hidden",
                                  "-I" + (root / "sdk" / "include").string(),
                                  "-I" + (root / "sdk" / "src").string(),
                                  "-I/w dir/work-us/TranslatedFuncs",
                                  "-c",
                                  work + "/TranslatedFuncs/funcs_0.c",
                                  "-o",
                                  work + "/obj/funcs_0.o"};
  EXPECT_EQ(c_compile_command(toolchain, includes, work + "/TranslatedFuncs/funcs_0.c", work + "/obj/funcs_0.o"),
            expected_c);

  std::vector<std::string> objects = {work + "/obj/funcs_0.o"};
  CompileContext context{toolchain, includes, objects};
  CommandLine glue;
  // Extra flags go after the includes and before -c, and the new object is appended to the
  // context's list for the link.
  cxx_compile_command(context, glue, "game_rsp.cpp", work + "/obj/game_rsp.o", {"-Ddmem=vesk_game_dmem", "-msse4.1"});
  const CommandLine expected_cxx = {bin + "/clang++",
                                    "-target",
                                    "x86_64-linux-gnu",
                                    "-std=c++20",
                                    "-O2",
                                    "-w",
                                    "-DNDEBUG",
                                    "-fPIC",
                                    "-fvisibility=hidden",
                                    includes[0],
                                    includes[1],
                                    includes[2],
                                    "-Ddmem=vesk_game_dmem",
                                    "-msse4.1",
                                    "-c",
                                    "game_rsp.cpp",
                                    "-o",
                                    work + "/obj/game_rsp.o"};
  EXPECT_EQ(glue, expected_cxx);
  EXPECT_EQ(objects.back(), work + "/obj/game_rsp.o");
  // The link uses clang++ -shared with the objects in the order they were added.
  const CommandLine link = link_command(toolchain, work + "/vesk3_game_us.so", objects);
  const CommandLine expected_link = {bin + "/clang++",
                                     "-target",
                                     "x86_64-linux-gnu",
                                     "-shared",
                                     "-o",
                                     work + "/vesk3_game_us.so",
                                     work + "/obj/funcs_0.o",
                                     work + "/obj/game_rsp.o"};
  EXPECT_EQ(link, expected_link);
  // Reset so that later tests see no root.
  set_resources_root({}, false);
  fs::remove_all(root);
}

} // namespace
} // namespace vesk::firstrun
