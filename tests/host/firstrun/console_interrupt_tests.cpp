// Ctrl+C during the first-run build in the console: the program itself on the test cartridge with no display, its C
// compiler a stand-in that, for the generated C, records its process and waits to be stopped. The interrupt goes to
// the program's whole process group (as the terminal sends it) or to the program alone; either way the build stops
// at once, says so, leaves no library, manifest or work folder, and the program ends with the first-run window's
// close code.
#include "host/firstrun/first_run.h"
#include "tests/support/shader_cache.h"
#include "tests/support/test_files.h"
#include "tests/support/wait.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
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

std::vector<pid_t> pids_in(const fs::path& file)
{
  std::istringstream text(read_file(file));
  std::vector<pid_t> pids;
  for (pid_t pid = 0; text >> pid;)
    pids.push_back(pid);
  return pids;
}

class ConsoleInterrupt : public ::testing::TestWithParam<bool>
{
protected:
  void SetUp() override
  {
    const fs::path build = VESK_TEST_BUILD_DIR;
    m_rom = build / "testcart" / "vesk3-test.z64";
    if (!fs::exists(m_rom) || !fs::exists(build / "resources" / "classes" / "us" / "overlays.txt"))
      GTEST_SKIP() << "the test cartridge is not built";
    // An installation beside the build's: its resources, but for the C compiler.
    const fs::path app = m_folder / "app";
    fs::create_directories(app / "resources" / "toolchain" / "bin");
    fs::copy_file(build / "vesk3", app / "vesk3");
    for (const fs::directory_entry& entry : fs::directory_iterator(build / "resources"))
    {
      if (entry.is_directory() && entry.path().filename() != "toolchain")
        fs::create_directory_symlink(entry.path(), app / "resources" / entry.path().filename());
    }
    const fs::path bin = build / "resources" / "toolchain" / "bin";
    fs::create_symlink(bin / "clang++", app / "resources" / "toolchain" / "bin" / "clang++");
    const fs::path compiler = app / "resources" / "toolchain" / "bin" / "clang";
    // A compile of the generated C reads a FIFO that this test holds open: it ends when it is killed, or at the
    // test's end.
    ASSERT_EQ(::mkfifo(m_hold.c_str(), 0600), 0);
    m_hold_fd = ::open(m_hold.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(m_hold_fd, 0);
    write_file(compiler, "#!/bin/sh\ncase \"$*\" in\n  *TranslatedFuncs/funcs*) echo $$ >> '" + m_compiles.string() +
                             "'; exec cat '" + m_hold.string() + "' ;;\nesac\nexec '" + (bin / "clang").string() +
                             "' \"$@\"\n");
    fs::permissions(compiler, fs::perms::owner_all);
  }

  void TearDown() override
  {
    if (m_pid > 0)
    {
      ::kill(-m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    if (m_hold_fd >= 0)
      ::close(m_hold_fd);
    if (m_out >= 0)
      ::close(m_out);
  }

  // Starts the program in a process group of its own, as a shell starts a job, with SIGINT at its default.
  void start()
  {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const std::vector<std::string> args = {(m_folder / "app" / "vesk3").string(), "--config",
                                           (m_folder / "config").string(), "--rom", m_rom.string()};
    const std::vector<std::string> env = {"HOME=" + (m_folder / "home").string(),
                                          "PATH=/usr/bin:/bin",
                                          "SDL_AUDIODRIVER=dummy",
                                          "VESK_BUILD_JOBS=2",
                                          vesk::test::shader_cache_env(),
                                          vesk::test::skip_renderer_step_env()};
    m_pid = ::fork();
    if (m_pid == 0)
    {
      ::setpgid(0, 0);
      ::signal(SIGINT, SIG_DFL);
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
      ::execve(argv[0], argv.data(), envp.data());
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

  // The exit code once the output has ended; -1 when a signal ended the program, or it did not end.
  int finish()
  {
    if (!vesk::test::eventually([&] { return !read_more(); }, std::chrono::seconds(90)))
      return -1;
    int status = 0;
    const pid_t waited = ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    return waited > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  vesk::test::TempFolder m_folder;
  fs::path m_rom;
  fs::path m_compiles = m_folder / "compiles.txt";
  fs::path m_hold = m_folder / "hold";
  int m_hold_fd = -1;
  pid_t m_pid = -1;
  int m_out = -1;
  std::string m_output;
};

TEST_P(ConsoleInterrupt, StopsTheBuildAtOnceAndLeavesNothingHalfBuilt)
{
  const bool whole_group = GetParam();
  start();
  ASSERT_TRUE(read_until("[first-run] compile generated C: ")) << m_output;
  ASSERT_TRUE(vesk::test::eventually([&] { return !pids_in(m_compiles).empty(); })) << "no compile started";
  ASSERT_EQ(::kill(whole_group ? -m_pid : m_pid, SIGINT), 0);
  const int code = finish();

  EXPECT_EQ(code, kResultClosed) << m_output;
  EXPECT_NE(m_output.find("[first-run] cancelled (Ctrl+C): the build stopped and its work folder is removed; the "
                          "next start begins again\n"),
            std::string::npos)
      << m_output;
  EXPECT_EQ(m_output.find("[first-run] compile library glue"), std::string::npos) << m_output;
  EXPECT_EQ(m_output.find("[first-run] link library"), std::string::npos) << m_output;
  for (pid_t compile : pids_in(m_compiles))
    EXPECT_TRUE(ended(compile)) << "compile " << compile << " outlived the cancel";
  const fs::path game = m_folder / "config" / "game";
  std::vector<std::string> left = vesk::test::names_in(game);
  EXPECT_TRUE(left.empty()) << "left in the game folder: " << ::testing::PrintToString(left);
  EXPECT_NE(read_file(m_folder / "config" / "first-run.log").find("cancelled by the user; work folder removed"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Interrupt, ConsoleInterrupt, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ToTheProcessGroup" : "ToTheProgramAlone"; });

} // namespace
} // namespace vesk::firstrun
