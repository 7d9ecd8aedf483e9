// Interrupts (Ctrl+C's SIGINT, SIGTERM) in the first run: the program itself on the test cartridge, in the console or
// in its first-run window. During the build its C compiler is a stand-in that, for the generated C (or for the check
// that it runs), records its process and waits to be stopped; during the renderer step the draw states' prepare
// processes are such a stand-in.
// The interrupt goes to the program's whole process group (as the terminal sends it) or to the program alone; either
// way the step stops at once, says so with the signal's name, leaves nothing half-done that the next start trusts,
// and the program ends with the first-run window's close code (SIGTERM: 143). A program killed outright takes those
// processes along; a memory limit that leaves no room for a thread ends the start with the thread's name, one that
// leaves none for the game's memory with the page that says so.
#include "host/firstrun/first_run.h"
#include "host/firstrun/game_library.h"
#include "host/renderer_preparation.h"
#include "tests/support/memory_limit.h"
#include "tests/support/shader_cache.h"
#include "tests/support/test_files.h"
#include "tests/support/virtual_display.h"
#include "tests/support/wait.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

namespace vesk::firstrun
{
namespace
{

namespace fs = std::filesystem;
using vesk::test::read_file;
using vesk::test::write_file;

// True when the process has ended: gone, or a zombie its new parent has not reaped yet.
bool ended(pid_t pid)
{
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  return ::kill(pid, 0) != 0 || stat.empty() || stat.find(") Z") != std::string::npos;
}

// The name an interrupt's lines give it, and the code it ends the first run with.
std::string interrupt_name(int signal)
{
  return signal == SIGTERM ? "SIGTERM" : "Ctrl+C";
}

int interrupt_code(int signal)
{
  return signal == SIGTERM ? 143 : kResultClosed;
}

std::vector<pid_t> pids_in(const fs::path& file)
{
  std::istringstream text(read_file(file));
  std::vector<pid_t> pids;
  for (pid_t pid = 0; text >> pid;)
    pids.push_back(pid);
  return pids;
}

class ConsoleRun : public ::testing::Test
{
protected:
  // An installation beside the build's: its resources, but for the C compiler, which is the build's clang unless
  // the test makes it a stand-in.
  void SetUp() override
  {
    m_rom = m_build / "testcart" / "vesk3-test.z64";
    if (!fs::exists(m_rom) || !fs::exists(m_build / "resources" / "classes" / "us" / "overlays.txt"))
      GTEST_SKIP() << "the test cartridge is not built";
    fs::create_directories(m_app / "resources" / "toolchain" / "bin");
    fs::copy_file(m_build / "vesk3", m_app / "vesk3");
    for (const fs::directory_entry& entry : fs::directory_iterator(m_build / "resources"))
    {
      if (entry.is_directory() && entry.path().filename() != "toolchain")
        fs::create_directory_symlink(entry.path(), m_app / "resources" / entry.path().filename());
    }
    fs::create_symlink(m_clang / "clang++", m_app / "resources" / "toolchain" / "bin" / "clang++");
    // A stand-in reads a FIFO that this test holds open: it ends when it is killed, or at the test's end.
    ASSERT_EQ(::mkfifo(m_hold.c_str(), 0600), 0);
    m_hold_fd = ::open(m_hold.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(m_hold_fd, 0);
  }

  // A script that records its process in the file and waits to be stopped.
  void write_stand_in(const fs::path& script, const fs::path& pids)
  {
    write_file(script, "#!/bin/sh\necho $$ >> '" + pids.string() + "'\nexec cat '" + m_hold.string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
  }

  void TearDown() override
  {
    kill_program();
    if (m_hold_fd >= 0)
      ::close(m_hold_fd);
  }

  // Ends the program's process group, if it runs, and its output.
  void kill_program()
  {
    if (m_pid > 0)
    {
      ::kill(-m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
      m_pid = -1;
    }
    if (m_out >= 0)
      ::close(m_out);
    m_out = -1;
  }

  // Starts the program in a process group of its own, as a shell starts a job, with SIGINT at its default and
  // m_limits set; name is the one it is started as (argv[0]) in its folder. With full_output its output pipe is full
  // when it starts: its first line waits until the test reads.
  void start(const std::string& name, std::vector<std::string> env, const std::vector<std::string>& options = {},
             bool full_output = false)
  {
    m_output.clear();
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    if (full_output)
    {
      ASSERT_GT(::fcntl(out[1], F_SETPIPE_SZ, 4096), 0);
      ASSERT_EQ(::fcntl(out[1], F_SETFL, O_NONBLOCK), 0);
      const std::string filler(4096, '#');
      while (::write(out[1], filler.data(), filler.size()) > 0)
      {
      }
      ASSERT_EQ(::fcntl(out[1], F_SETFL, 0), 0);
    }
    const std::string program = (m_app / "vesk3").string();
    std::vector<std::string> args = {(m_app / name).string(), "--config", (m_folder / "config").string(), "--rom",
                                     m_rom.string()};
    args.insert(args.end(), options.begin(), options.end());
    env.insert(env.end(), {"HOME=" + m_home.string(), "PATH=/usr/bin:/bin", "SDL_AUDIODRIVER=dummy",
                           vesk::test::shader_cache_env()});
    m_pid = ::fork();
    if (m_pid == 0)
    {
      ::setpgid(0, 0);
      ::signal(SIGINT, SIG_DFL);
      for (const auto& [resource, value] : m_limits)
      {
        const rlimit limit{value, value};
        ::setrlimit(resource, &limit);
      }
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      ::close(out[0]);
      ::close(out[1]);
      std::vector<char*> argv;
      std::vector<char*> envp;
      for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
      for (const std::string& entry : env)
        envp.push_back(const_cast<char*>(entry.c_str()));
      argv.push_back(nullptr);
      envp.push_back(nullptr);
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::setpgid(m_pid, m_pid);
    ::close(out[1]);
    m_out = out[0];
  }

  // Reads what the program wrote within 100 ms; false once its output has ended.
  bool read_more()
  {
    pollfd fd{m_out, POLLIN, 0};
    if (::poll(&fd, 1, 100) <= 0)
      return true;
    char buffer[4096];
    const ssize_t n = ::read(m_out, buffer, sizeof buffer);
    if (n <= 0)
      return false;
    m_output.append(buffer, static_cast<size_t>(n));
    return true;
  }

  // Reads until the output holds text; false when it ends first. The bound only ends a run whose text never comes.
  bool read_until(const std::string& text)
  {
    vesk::test::eventually([&] { return m_output.find(text) != std::string::npos || !read_more(); },
                           std::chrono::seconds(90));
    return m_output.find(text) != std::string::npos;
  }

  // The exit code once the output has ended; -1 when a signal ended the program, or it did not end (it is then
  // killed, so that the next start is alone).
  int finish()
  {
    if (!vesk::test::eventually([&] { return !read_more(); }, std::chrono::seconds(90)))
    {
      kill_program();
      return -1;
    }
    int status = 0;
    const pid_t waited = ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    ::close(m_out);
    m_out = -1;
    return waited > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Sends the signal to the program's process group, or to it alone, lets the program go on (then, when given), and
  // checks that it ended with the signal's code and the line, and that none of the processes recorded in pids
  // (named by what) outlived it.
  void interrupt(int signal, bool whole_group, const std::string& line, const fs::path& pids, const char* what,
                 const std::function<void()>& then = {})
  {
    ASSERT_EQ(::kill(whole_group ? -m_pid : m_pid, signal), 0);
    if (then)
      then();
    EXPECT_EQ(finish(), interrupt_code(signal)) << m_output;
    EXPECT_NE(m_output.find(line), std::string::npos) << m_output;
    for (pid_t pid : pids_in(pids))
      EXPECT_TRUE(ended(pid)) << what << " " << pid << " outlived the cancel";
  }

  // Limits the program starts with (ulimit): resource and value.
  std::vector<std::pair<int, rlim_t>> m_limits;
  const fs::path m_build = VESK_TEST_BUILD_DIR;
  const fs::path m_clang = m_build / "resources" / "toolchain" / "bin";
  vesk::test::TempFolder m_folder;
  const fs::path m_app = m_folder / "app";
  const fs::path m_home = m_folder / "home";
  fs::path m_rom;
  fs::path m_hold = m_folder / "hold";
  int m_hold_fd = -1;
  pid_t m_pid = -1;
  int m_out = -1;
  std::string m_output;
};

// An interrupt at the start, before the first run: here the program waits to write its first line, which it does
// once its settings are read. It ends at once, before the settings folder's lock is taken, its line the last.
TEST_F(ConsoleRun, AnInterruptAtTheStartEndsTheProgramAtOnce)
{
  const std::string writing = std::to_string(SYS_write) + " ";
  for (const int signal : {SIGINT, SIGTERM})
  {
    SCOPED_TRACE(interrupt_name(signal));
    start("vesk3", {}, {}, true);
    const fs::path syscall = "/proc/" + std::to_string(m_pid) + "/syscall";
    ASSERT_TRUE(vesk::test::eventually([&] { return read_file(syscall).rfind(writing, 0) == 0; }))
        << read_file(syscall);
    ASSERT_EQ(::kill(m_pid, signal), 0);
    EXPECT_EQ(finish(), interrupt_code(signal));
    const std::string line = "[vesk] stopped (" + interrupt_name(signal) + ")\n";
    EXPECT_TRUE(m_output.ends_with(line)) << m_output;
    EXPECT_EQ(m_output.find("[first-run]"), std::string::npos) << m_output;
    EXPECT_FALSE(fs::exists(m_folder / "config" / "vesk3.lock"));
  }
}

// The build's first step runs the compiler wrappers' --version to check that they reach a compiler: a stand-in holds
// that run. An interrupt ends it and the build at once, sent to the program alone too, as the run is in a process
// group of its own.
TEST_F(ConsoleRun, AnInterruptDuringTheCompilerCheckStopsTheBuildAtOnce)
{
  const fs::path bin = m_app / "resources" / "toolchain" / "bin";
  const fs::path checks = m_folder / "checks.txt";
  write_stand_in(bin / "held-clang", checks);
  write_file(bin / "clang", "#!/bin/sh\ncase \"$*\" in\n  --version) exec '" + (bin / "held-clang").string() +
                                "' ;;\nesac\nexec '" + (m_clang / "clang").string() + "' \"$@\"\n");
  fs::permissions(bin / "clang", fs::perms::owner_all);
  struct Case
  {
    int signal;
    bool whole_group;
  };
  const Case cases[] = {{SIGINT, false}, {SIGTERM, true}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(interrupt_name(c.signal) + (c.whole_group ? " to the process group" : " to the program alone"));
    fs::remove(checks);
    start("vesk3", {vesk::test::skip_renderer_step_env()});
    ASSERT_TRUE(read_until("[first-run] find compiler ...")) << m_output;
    ASSERT_TRUE(vesk::test::eventually([&] { return !pids_in(checks).empty(); })) << "the check did not start";
    interrupt(c.signal, c.whole_group,
              "[first-run] cancelled (" + interrupt_name(c.signal) +
                  "): the build stopped and its work folder is removed; the next start begins again\n",
              checks, "compiler check");
    EXPECT_EQ(m_output.find("[first-run]   using"), std::string::npos) << m_output;
    const std::vector<std::string> left = vesk::test::names_in(m_folder / "config" / "game");
    EXPECT_TRUE(left.empty()) << "left in the game folder: " << ::testing::PrintToString(left);
  }
}

// The compiler stand-in holds only the compiles of the generated C.
class HeldCompiles : public ConsoleRun
{
protected:
  void SetUp() override
  {
    ConsoleRun::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    const fs::path bin = m_app / "resources" / "toolchain" / "bin";
    write_stand_in(bin / "held-clang", m_compiles);
    write_file(bin / "clang", "#!/bin/sh\ncase \"$*\" in\n  *TranslatedFuncs/funcs*) exec '" +
                                  (bin / "held-clang").string() + "' ;;\nesac\nexec '" + (m_clang / "clang").string() +
                                  "' \"$@\"\n");
    fs::permissions(bin / "clang", fs::perms::owner_all);
  }

  // Starts the program and waits until it compiles the generated C; checks, after the interrupt, that the build left
  // nothing behind.
  void start_compiles(const std::string& name, const std::vector<std::string>& env, const std::string& shown)
  {
    fs::remove(m_compiles);
    start(name, env);
    ASSERT_TRUE(read_until(shown)) << m_output;
    ASSERT_TRUE(vesk::test::eventually([&] { return !pids_in(m_compiles).empty(); })) << "no compile started";
  }

  void expect_nothing_built()
  {
    EXPECT_EQ(m_output.find("[first-run] compile library glue"), std::string::npos) << m_output;
    EXPECT_EQ(m_output.find("[first-run] link library"), std::string::npos) << m_output;
    std::vector<std::string> left = vesk::test::names_in(m_folder / "config" / "game");
    EXPECT_TRUE(left.empty()) << "left in the game folder: " << ::testing::PrintToString(left);
  }

  fs::path m_compiles = m_folder / "compiles.txt";
};

class ConsoleInterrupt : public HeldCompiles, public ::testing::WithParamInterface<std::tuple<int, bool>>
{
};

TEST_P(ConsoleInterrupt, StopsTheBuildAtOnceAndLeavesNothingHalfBuilt)
{
  const auto [signal, whole_group] = GetParam();
  start_compiles("vesk3", {"VESK_BUILD_JOBS=2", vesk::test::skip_renderer_step_env()},
                 "[first-run] compile generated C: ");
  interrupt(signal, whole_group,
            "[first-run] cancelled (" + interrupt_name(signal) +
                "): the build stopped and its work folder is removed; the next start begins again\n",
            m_compiles, "compile");
  expect_nothing_built();
  EXPECT_NE(read_file(m_folder / "config" / "first-run.log").find("cancelled by the user; work folder removed"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Interrupt, ConsoleInterrupt,
                         ::testing::Combine(::testing::Values(SIGINT, SIGTERM), ::testing::Bool()),
                         [](const auto& info)
                         {
                           return std::string(std::get<0>(info.param) == SIGTERM ? "Sigterm" : "CtrlC") +
                                  (std::get<1>(info.param) ? "ToTheProcessGroup" : "ToTheProgramAlone");
                         });

// Killed outright (SIGKILL: no code of the program runs), the program takes its compiles along.
TEST_F(HeldCompiles, AKilledProgramTakesItsCompilesAlong)
{
  start("vesk3", {"VESK_BUILD_JOBS=2", vesk::test::skip_renderer_step_env()});
  ASSERT_TRUE(read_until("[first-run] compile generated C: ")) << m_output;
  ASSERT_TRUE(vesk::test::eventually([&] { return pids_in(m_compiles).size() == 2; })) << "the compiles did not start";
  ASSERT_EQ(::kill(m_pid, SIGKILL), 0);
  EXPECT_EQ(finish(), -1);
  for (pid_t pid : pids_in(m_compiles))
    EXPECT_TRUE(vesk::test::eventually([&] { return ended(pid); })) << "compile " << pid << " outlived the program";
}

// The renderer step's prepare processes are the program under the name it was started as: started as held-vesk3,
// they are a stand-in beside it.
class RendererStepInterrupt : public ConsoleRun
{
protected:
  void SetUp() override
  {
    ConsoleRun::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    fs::create_symlink(m_clang / "clang", m_app / "resources" / "toolchain" / "bin" / "clang");
    write_stand_in(m_app / "held-vesk3", m_prepares);
  }

  // Starts the program and waits until the step runs its first jobs, jobs at a time.
  void start_step(int jobs)
  {
    fs::remove(m_prepares);
    start("held-vesk3", {"VESK_BUILD_JOBS=" + std::to_string(jobs)});
    ASSERT_TRUE(read_until("[first-run] Preparing the renderer for this machine: 0 of ")) << m_output;
    ASSERT_TRUE(vesk::test::eventually([&] { return pids_in(m_prepares).size() == static_cast<size_t>(jobs); }))
        << "the prepare jobs did not start";
  }

  fs::path m_prepares = m_folder / "prepares.txt";
  fs::path m_record = m_home / ".local" / "share" / "kiln" / renderer_preparation::kRecordName;
};

TEST_F(RendererStepInterrupt, StopsTheStepAtOnceAndKeepsTheGameLibrary)
{
  const fs::path game = m_folder / "config" / "game";
  const fs::path library = game / game_library::file_name("us");
  // First to the process group, during the first start; then during the next starts, which find the library current.
  struct Case
  {
    int signal;
    bool whole_group;
  };
  const Case cases[] = {{SIGINT, true}, {SIGTERM, false}, {SIGTERM, true}, {SIGINT, false}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(interrupt_name(c.signal) + (c.whole_group ? " to the process group" : " to the program alone"));
    start_step(2);
    interrupt(c.signal, c.whole_group,
              "[first-run] cancelled (" + interrupt_name(c.signal) +
                  "): the renderer step stopped; the game library is kept, and the next start prepares the renderer "
                  "again\n",
              m_prepares, "prepare");
    EXPECT_EQ(m_output.find("[first-run] building the game library") != std::string::npos, &c == cases) << m_output;
    EXPECT_EQ(m_output.find("[first-run] renderer prepared"), std::string::npos) << m_output;
    EXPECT_EQ(m_output.find("[vesk] version:"), std::string::npos) << "the game started:\n" << m_output;
    EXPECT_FALSE(fs::exists(m_record)) << read_file(m_record);
    EXPECT_TRUE(fs::is_regular_file(library));
    EXPECT_FALSE(fs::exists(game / "work-us"));
  }
  EXPECT_NE(read_file(m_folder / "config" / "first-run.log").find("the game library is current: no build needed"),
            std::string::npos);

  // A prepare process ended by a signal the program did not send: the step failed, and the game starts.
  start_step(1);
  ASSERT_EQ(::kill(pids_in(m_prepares).front(), SIGINT), 0);
  EXPECT_NE(finish(), kResultClosed) << m_output;
  EXPECT_NE(m_output.find("[first-run] the renderer was not prepared (failed after "), std::string::npos) << m_output;
  EXPECT_NE(m_output.find(" s: draw-state job 0 failed (killed by SIGINT)): the game starts;"), std::string::npos)
      << m_output;
  EXPECT_EQ(m_output.find("cancelled"), std::string::npos) << m_output;
  EXPECT_NE(m_output.find("[vesk] version:"), std::string::npos) << m_output;
  EXPECT_NE(read_file(m_folder / "config" / "first-run.log").find("draw-state job 0 failed (killed by SIGINT)"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(m_record));
}

// Killed outright, the program takes its prepare jobs along.
TEST_F(RendererStepInterrupt, AKilledProgramTakesItsPrepareJobsAlong)
{
  start_step(2);
  ASSERT_EQ(::kill(m_pid, SIGKILL), 0);
  EXPECT_EQ(finish(), -1);
  for (pid_t pid : pids_in(m_prepares))
    EXPECT_TRUE(vesk::test::eventually([&] { return ended(pid); })) << "prepare " << pid << " outlived the program";
}

// Between the build's end (or the check that finds the library current) and the renderer step's first job the
// program reads the record of what this machine has prepared: here a FIFO that the test holds, so that the interrupt
// comes in that gap. It cancels as in the steps: no job starts, the game does not start, the library is kept.
TEST_F(RendererStepInterrupt, AnInterruptBetweenTheBuildAndTheStepCancels)
{
  fs::create_directories(m_record.parent_path());
  ASSERT_EQ(::mkfifo(m_record.c_str(), 0600), 0);
  const fs::path library = m_folder / "config" / "game" / game_library::file_name("us");
  for (const bool whole_group : {true, false})
  {
    // Ctrl+C from the terminal after the build, SIGTERM to the program after the check.
    const int signal = whole_group ? SIGINT : SIGTERM;
    SCOPED_TRACE(whole_group ? "after the build, Ctrl+C to the process group"
                             : "after the check, SIGTERM to the program");
    fs::remove(m_prepares);
    start("held-vesk3", {"VESK_BUILD_JOBS=2"});
    // A writer opens once the program has the record open for reading; the record ends when the writer closes.
    int writer = -1;
    ASSERT_TRUE(vesk::test::eventually(
        [&]
        {
          writer = ::open(m_record.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          return writer >= 0 || !read_more();
        },
        std::chrono::seconds(90)));
    ASSERT_GE(writer, 0) << m_output;
    interrupt(signal, whole_group,
              "[first-run] cancelled (" + interrupt_name(signal) +
                  "): the renderer step stopped; the game library is kept, and the next start prepares the renderer "
                  "again\n",
              m_prepares, "prepare", [&] { ::close(writer); });
    EXPECT_EQ(m_output.find("[first-run] building the game library") != std::string::npos, whole_group) << m_output;
    EXPECT_FALSE(fs::exists(m_prepares)) << "a prepare job started:\n" << m_output;
    EXPECT_EQ(m_output.find("[vesk] version:"), std::string::npos) << "the game started:\n" << m_output;
    EXPECT_TRUE(fs::is_fifo(m_record)) << "the record was written";
    EXPECT_TRUE(fs::is_regular_file(library));
  }
}

// On the first-run window's pages an interrupt closes the page as a close of the window does: on the build's page the
// build is cancelled (its compiles end, its work folder goes), on the renderer step's page the step stops and the
// library stays.
class WindowInterrupt : public HeldCompiles
{
protected:
  void SetUp() override
  {
    if (!fs::exists("/usr/bin/Xvfb"))
      GTEST_SKIP() << "Xvfb is missing";
    HeldCompiles::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    // The program runs as held-vesk3: its renderer step's prepare processes are a stand-in.
    write_stand_in(m_app / "held-vesk3", m_prepares);
  }

  fs::path m_prepares = m_folder / "prepares.txt";
};

TEST_F(WindowInterrupt, ClosesTheBuildsPageAndTheRendererStepsPage)
{
  vesk::test::OwnDisplay display;
  ASSERT_FALSE(display.name().empty());
  const std::vector<std::string> env = {"DISPLAY=" + display.name(), "VESK_BUILD_JOBS=2"};
  for (const int signal : {SIGINT, SIGTERM})
  {
    SCOPED_TRACE(interrupt_name(signal) + " on the build's page");
    start_compiles("held-vesk3", env, "[ui] page building: ");
    interrupt(signal, signal == SIGINT, "[first-run] closing the first-run window (" + interrupt_name(signal) + ")\n",
              m_compiles, "compile");
    expect_nothing_built();
    EXPECT_NE(read_file(m_folder / "config" / "first-run.log").find("the user cancelled the build"), std::string::npos);
  }
  // The compiler itself from here: the build ends, and the renderer step begins.
  const fs::path clang = m_app / "resources" / "toolchain" / "bin" / "clang";
  fs::remove(clang);
  fs::create_symlink(m_clang / "clang", clang);
  const fs::path library = m_folder / "config" / "game" / game_library::file_name("us");
  for (const int signal : {SIGTERM, SIGINT})
  {
    SCOPED_TRACE(interrupt_name(signal) + " on the renderer step's page");
    fs::remove(m_prepares);
    start("held-vesk3", env);
    ASSERT_TRUE(read_until("[ui] page renderer: ")) << m_output;
    ASSERT_TRUE(vesk::test::eventually([&] { return pids_in(m_prepares).size() == 2; }))
        << "the prepare jobs did not start";
    interrupt(signal, signal == SIGINT, "[first-run] closing the first-run window (" + interrupt_name(signal) + ")\n",
              m_prepares, "prepare");
    EXPECT_EQ(m_output.find("[vesk] version:"), std::string::npos) << "the game started:\n" << m_output;
    EXPECT_TRUE(fs::is_regular_file(library));
    EXPECT_FALSE(fs::exists(m_home / ".local" / "share" / "kiln" / renderer_preparation::kRecordName));
  }
}

// A memory limit (ulimit -v) without room for the game's memory ends the start before anything else, with a page and
// exit code 8. One that leaves room for it but none for a thread ends the start with the name of the first thread the
// run needs and the limit as the likely cause, exit code 8. Never an abort or a crash report. Threads take their
// stacks' size from the stack limit: at 5 GiB, one (the first, before main) fits in a 10 GiB limit, then the game's
// 4 GiB tried at the start, and no other thread, while everything else does, so the refusal comes at a known place.
// Helpers the run can do without are left out on the way: the first-run build (its compile threads, the glue's) runs
// on the main thread, and the renderer is not made ahead.
class MemoryLimit : public ConsoleRun
{
protected:
  void SetUp() override
  {
    if (vesk::test::kSanitizerRuntime)
      GTEST_SKIP() << vesk::test::kSanitizerSkip;
    ConsoleRun::SetUp();
  }

  // Starts the program, with the build's C compiler, under the limits: a memory limit of the given size, and with
  // threads_fit false a stack limit that leaves no room for threads.
  void start_limited(rlim_t memory, bool threads_fit, std::vector<std::string> env,
                     const std::vector<std::string>& options = {})
  {
    // Made at the first start; there already at the next.
    std::error_code made;
    fs::create_symlink(m_clang / "clang", m_app / "resources" / "toolchain" / "bin" / "clang", made);
    m_limits = {{RLIMIT_AS, memory}};
    if (!threads_fit)
      m_limits.push_back({RLIMIT_STACK, rlim_t{5} << 30});
    start("vesk3", std::move(env), options);
  }

  void expect_no_crash()
  {
    EXPECT_EQ(m_output.find("crash"), std::string::npos) << m_output;
    EXPECT_EQ(m_output.find("terminate called"), std::string::npos) << m_output;
    EXPECT_FALSE(fs::exists(m_folder / "config" / "crash.log")) << read_file(m_folder / "config" / "crash.log");
  }

  // The end of a run whose game's memory was refused: exit code 8, the line, on the page where there is a window (its
  // Quit clicked), and no crash.
  void expect_game_memory_refused(bool window)
  {
    EXPECT_EQ(finish(), 8) << m_output;
    EXPECT_NE(m_output.find("\n[vesk] Not enough memory for the game: The game's memory is 4 GiB of address space with "
                            "512 MiB of it writable, and the system refused the 4 GiB; a limit on the program's memory "
                            "(such as ulimit -v) must leave room for that.\n"),
              std::string::npos)
        << m_output;
    const std::string said = "The game's memory is 4 GiB";
    EXPECT_EQ(m_output.find(said), m_output.rfind(said)) << "said more than once:\n" << m_output;
    EXPECT_EQ(m_output.find("[ui] script: click=quit on page 'fatal'") != std::string::npos, window) << m_output;
    expect_no_crash();
  }
};

// 1 GiB (the limit the start was tried with): said at once, on the page where there is a display, and nothing built.
TEST_F(MemoryLimit, WithoutRoomForTheGamesMemoryTheStartEndsAtOnce)
{
  if (!fs::exists("/usr/bin/Xvfb"))
    GTEST_SKIP() << "Xvfb is missing";
  vesk::test::OwnDisplay display;
  ASSERT_FALSE(display.name().empty());
  for (const bool window : {false, true})
  {
    SCOPED_TRACE(window ? "in a window" : "in the console");
    start_limited(rlim_t{1} << 30, true,
                  window ? std::vector<std::string>{"DISPLAY=" + display.name(), "VESK_UI=1",
                                                    "VESK_UI_ACTIONS=waitpage=fatal|click=quit"}
                         : std::vector<std::string>{"VESK_UI=0"});
    expect_game_memory_refused(window);
    EXPECT_EQ(m_output.find("[first-run] building"), std::string::npos) << m_output;
  }
}

TEST_F(MemoryLimit, TheFirstThreadTheRunNeedsEndsTheStartWithItsName)
{
  start_limited(rlim_t{10} << 30, false, {"VESK_UI=0", "VESK_BUILD_JOBS=2", vesk::test::skip_renderer_step_env()},
                {"--control"});
  EXPECT_EQ(finish(), 8) << m_output;
  EXPECT_NE(m_output.find("[vesk] version: "), std::string::npos) << "the build did not end:\n" << m_output;
  EXPECT_NE(m_output.find("\n[vesk] cannot start the thread \"Ctl Reader\" (Resource temporarily unavailable); a "
                          "limit on the program's memory (such as ulimit -v) may be too low\n"),
            std::string::npos)
      << m_output;
  expect_no_crash();
}

// A limit that left room for the game's memory when it was tried at the start and leaves none once the build and the
// renderer took theirs (here set while the renderer step runs, 1 GiB above what the program holds then): the start
// ends when the game's memory is reserved, on the same page and with the same exit code as at the start.
TEST_F(MemoryLimit, ALimitWithoutRoomForTheGameAfterTheBuildEndsTheStartAsAtOnce)
{
  if (!fs::exists("/usr/bin/Xvfb"))
    GTEST_SKIP() << "Xvfb is missing";
  vesk::test::OwnDisplay display;
  ASSERT_FALSE(display.name().empty());
  // The renderer step's prepare processes are a stand-in (the program runs as held-vesk3); killed, the step fails and
  // the game starts.
  const fs::path prepares = m_folder / "prepares.txt";
  write_stand_in(m_app / "held-vesk3", prepares);
  fs::create_symlink(m_clang / "clang", m_app / "resources" / "toolchain" / "bin" / "clang");
  for (const bool window : {false, true})
  {
    SCOPED_TRACE(window ? "in a window" : "in the console");
    fs::remove(prepares);
    std::vector<std::string> env = {"VESK_BUILD_JOBS=2", "DISPLAY=" + display.name(),
                                    window ? "VESK_UI=1" : "VESK_UI=0"};
    if (window)
      env.push_back("VESK_UI_ACTIONS=waitpage=fatal|click=quit");
    start("held-vesk3", env);
    ASSERT_TRUE(vesk::test::eventually([&] { return pids_in(prepares).size() == 2 || !read_more(); },
                                       std::chrono::seconds(180)))
        << m_output;
    ASSERT_EQ(pids_in(prepares).size(), 2u) << m_output;
    const rlimit limit{vesk::test::address_space_in_use(std::to_string(m_pid)) + (rlim_t{1} << 30), RLIM_INFINITY};
    ASSERT_EQ(::prlimit(m_pid, RLIMIT_AS, &limit, nullptr), 0);
    for (const pid_t pid : pids_in(prepares))
      ::kill(pid, SIGKILL);
    expect_game_memory_refused(window);
    EXPECT_NE(m_output.find("[vesk] version: "), std::string::npos) << "the game did not start:\n" << m_output;
  }
}

// In the first-run window the refusal is the window's page.
TEST_F(MemoryLimit, TheFirstRunWindowShowsTheRefusal)
{
  if (!fs::exists("/usr/bin/Xvfb"))
    GTEST_SKIP() << "Xvfb is missing";
  vesk::test::OwnDisplay display;
  ASSERT_FALSE(display.name().empty());
  // SDL would ask the display's OpenGL driver whether to draw the window through it; Mesa's software driver waits
  // for ever for the threads it could not start.
  start_limited(rlim_t{10} << 30, false,
                {"DISPLAY=" + display.name(), "VESK_UI=1", "SDL_FRAMEBUFFER_ACCELERATION=0",
                 "VESK_UI_ACTIONS=waitpage=thread_refused|click=quit"});
  EXPECT_EQ(finish(), 8) << m_output;
  EXPECT_NE(m_output.find("[vesk] The system refused a thread: The app cannot start the thread \"First-run build\" "
                          "(Resource temporarily unavailable); a limit on the program's memory (such as ulimit -v) "
                          "may be too low.\n"),
            std::string::npos)
      << m_output;
  EXPECT_NE(m_output.find("[ui] script: click=quit on page 'thread_refused'"), std::string::npos) << m_output;
  expect_no_crash();
}

} // namespace
} // namespace vesk::firstrun
