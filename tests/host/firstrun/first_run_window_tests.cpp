// The first-run flow as a user meets it: the driver program under a real (virtual) display, driven by
// VESK_UI_ACTIONS, photographed and checked by pixel probes.
#include "host/firstrun/first_run_private.h"
#include "tests/host/firstrun/build_fixture.h"
#include "tests/support/virtual_display.h"
#include "tests/support/wait.h"
#include "tests/support/window_geometry.h"

#include <SDL.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
// Last: its macros (None, Bool, Status) would meet the names above.
#include <X11/Xlib.h>

namespace vesk::firstrun
{
namespace
{

namespace fs = std::filesystem;

struct Rgb
{
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

constexpr Rgb kBackground{20, 22, 27};
constexpr Rgb kAccent{242, 161, 44};
constexpr Rgb kError{255, 107, 107};
constexpr Rgb kGreen{76, 195, 138};
constexpr Rgb kBarBackground{44, 50, 63};

struct DriverRun
{
  int code = -1;
  std::string output;
};

class FirstRunWindow : public ::testing::Test
{
protected:
  void SetUp() override
  {
    m_root = fs::temp_directory_path() / ("vesk-window-" + std::to_string(::getpid()));
    fs::remove_all(m_root);
    testing::make_resources(m_root / "resources", VESK_TEST_BUILD_DIR, VESK_TEST_SOURCE_DIR);
    fs::create_directories(m_root / "settings");
    fs::create_directories(m_root / "shots");
    m_rom = m_root / "user rom.z64";
    testing::write_rom(m_rom);
  }
  void TearDown() override { fs::remove_all(m_root); }

  // Runs the driver with the given environment; a virtual display is started when none is set, unless the run is
  // to have none.
  DriverRun run(const std::string& env, const std::string& rom = "", const fs::path& settings = {},
                bool display = true) const
  {
    const fs::path out = m_root / "out.txt";
    std::string command = (display ? "" : "env -u DISPLAY -u WAYLAND_DISPLAY ") + env + " VESK_UI_SHOT_DIR='" +
                          (m_root / "shots").string() + "' VESK_UI_IDLE_S=8 ";
    if (display && !std::getenv("DISPLAY"))
    {
      command += std::string(vesk::test::xvfb_run) + " -a -s '" + vesk::test::xvfb_server_args + "' ";
    }
    command += std::string("'") + FIRSTRUN_DRIVER + "' '" + (m_root / "resources").string() + "' '" +
               (settings.empty() ? m_root / "settings" : settings).string() + "'";
    if (!rom.empty())
    {
      command += " '" + rom + "'";
    }
    command += " > '" + out.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    DriverRun result;
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(out);
    result.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return result;
  }

  Rgb pixel(const std::string& shot, int x, int y) const
  {
    SDL_Surface* surface = SDL_LoadBMP((m_root / "shots" / (shot + ".bmp")).c_str());
    EXPECT_NE(surface, nullptr) << shot;
    if (!surface)
    {
      return {-1, -1, -1};
    }
    SDL_Surface* rgb = SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(surface);
    const uint32_t value = static_cast<const uint32_t*>(rgb->pixels)[y * (rgb->pitch / 4) + x];
    SDL_FreeSurface(rgb);
    return {static_cast<int>((value >> 16) & 0xFF), static_cast<int>((value >> 8) & 0xFF),
            static_cast<int>(value & 0xFF)};
  }

  fs::path m_root;
  fs::path m_rom;
};

TEST_F(FirstRunWindow, WelcomePickBuildAndReuse)
{
  const DriverRun first =
      run("FAKE_V64_MODE=slow VESK_UI_ACTIONS='waitpage=welcome|shot=welcome|pick=" + m_rom.string() +
          "|click=choose|waitpage=building|wait=1|shot=building'");
  EXPECT_EQ(first.code, 0) << first.output;
  EXPECT_NE(first.output.find("[ui] page welcome: Choose your game\n"), std::string::npos);
  EXPECT_NE(first.output.find("[ui] page building: Preparing Vesk Curbline 3 from your cartridge dump...\n"),
            std::string::npos);
  EXPECT_NE(first.output.find("[first-run] timings: \"find compiler\"="), std::string::npos) << first.output;
  EXPECT_NE(first.output.find("[vesk] game library ready"), std::string::npos);

  EXPECT_EQ(pixel("welcome", 430, 2), kAccent); // accent bar of a plain page
  EXPECT_EQ(pixel("welcome", 850, 300), kBackground);
  EXPECT_EQ(pixel("welcome", 510, 522), kAccent); // primary "Choose ROM..." button
  EXPECT_EQ(pixel("building", 430, 2), kAccent);
  EXPECT_EQ(pixel("building", 49, 191), kGreen);  // check mark of the finished first step
  EXPECT_EQ(pixel("building", 45, 434), kAccent); // progress bar fill
  EXPECT_EQ(pixel("building", 700, 434), kBarBackground);

  // The second start finds the stored ROM and the current library: no page at all.
  const DriverRun second = run("VESK_UI_ACTIONS='wait=30'");
  EXPECT_EQ(second.code, 0) << second.output;
  EXPECT_EQ(second.output.find("[ui] page"), std::string::npos) << second.output;
  const std::string log = read_text_file(m_root / "settings" / "first-run.log");
  EXPECT_NE(log.find("the game library is current: no build needed"), std::string::npos);

  // A changed recipe file makes the library stale.
  testing::write_file(m_root / "resources" / "classes" / "us" / "vesk3.host.toml", "[input]\n# touched\n");
  const DriverRun third = run("VESK_UI=0");
  EXPECT_EQ(third.code, 0) << third.output;
  EXPECT_NE(third.output.find("the game library was built from other inputs (app update, other ROM or recipe)"),
            std::string::npos)
      << third.output;
}

TEST_F(FirstRunWindow, OutcomePages)
{
  struct Case
  {
    std::string env;
    std::string page;
    Rgb bar;
    int code;
  };
  const Case cases[] = {
      {"FAKE_V64_MODE=fail", "build_failed", kError, 10},
      {"VESK_FAKE_NO_COMPILER=1", "no_compiler", kAccent, 10},
  };
  for (const Case& c : cases)
  {
    fs::remove_all(m_root / "settings");
    fs::create_directories(m_root / "settings");
    const DriverRun run_result =
        run(c.env + " VESK_UI_ACTIONS='waitpage=" + c.page + "|shot=" + c.page + "|click=open_logs|click=quit'",
            m_rom.string());
    EXPECT_EQ(run_result.code, c.code) << run_result.output;
    EXPECT_NE(run_result.output.find("[ui] page " + c.page + ": "), std::string::npos) << run_result.output;
    EXPECT_NE(run_result.output.find("[vesk] cannot prepare the game for Vesk Curbline 3 (USA):\n"), std::string::npos);
    EXPECT_EQ(pixel(c.page, 430, 2), c.bar) << c.page;
    EXPECT_EQ(pixel(c.page, 850, 300), kBackground) << c.page;
  }
  // The failure page offers the log folder; in scripted mode opening it is only announced.
  const DriverRun failed = run("FAKE_V64_MODE=fail VESK_UI_ACTIONS='waitpage=build_failed|click=open_logs|click=retry|"
                               "waitpage=build_failed|click=quit'",
                               m_rom.string());
  EXPECT_EQ(failed.code, 10);
  EXPECT_NE(failed.output.find("[ui] mock: would open the folder " + (m_root / "settings").string()), std::string::npos)
      << failed.output;
  EXPECT_NE(read_text_file(m_root / "settings" / "first-run.log").find("Retry"), std::string::npos);
}

TEST_F(FirstRunWindow, CancelEndsTheRun)
{
  const DriverRun cancelled =
      run("FAKE_V64_MODE=sleep VESK_UI_ACTIONS='waitpage=building|wait=0.5|click=cancel'", m_rom.string());
  EXPECT_EQ(cancelled.code, 10) << cancelled.output;
  EXPECT_FALSE(fs::exists(m_root / "settings" / "game" / "work-us"));
  EXPECT_NE(read_text_file(m_root / "settings" / "first-run.log").find("cancelled by the user; work folder removed"),
            std::string::npos);
}

TEST_F(FirstRunWindow, TheRendererStepShowsItsProgressAndACancelOrFailureLetsTheGameStart)
{
  // In the console: a line per state prepared, and the record once all were.
  const DriverRun prepared = run("VESK_UI=0 DRIVER_RENDERER_JOBS='0 0 0'", m_rom.string());
  EXPECT_EQ(prepared.code, 0) << prepared.output;
  for (const char* line : {"[first-run] Preparing the renderer for this machine: 1 of 3\n",
                           "[first-run] Preparing the renderer for this machine: 3 of 3\n",
                           "[first-run] renderer prepared for this machine: ", "[vesk] game library ready\n"})
  {
    EXPECT_NE(prepared.output.find(line), std::string::npos) << line << "\n" << prepared.output;
  }
  EXPECT_TRUE(fs::exists(m_root / "settings" / "renderer-prepared"));
  fs::remove(m_root / "settings" / "renderer-prepared");

  // A record that cannot be written is not said to be kept.
  fs::create_directories(m_root / "settings" / "renderer-prepared");
  const DriverRun unrecorded = run("VESK_UI=0 DRIVER_RENDERER_JOBS='0'", m_rom.string());
  EXPECT_EQ(unrecorded.code, 0) << unrecorded.output;
  EXPECT_NE(unrecorded.output.find("s; its record was not written, so the next start prepares it again\n"),
            std::string::npos)
      << unrecorded.output;
  fs::remove(m_root / "settings" / "renderer-prepared");

  struct Case
  {
    const char* env;
    const char* outcome;
  };
  const Case cases[] = {
      {"VESK_UI=0 DRIVER_RENDERER_JOBS='0 3 0'", "failed"},
      {"DRIVER_RENDERER_JOBS='sleep sleep' VESK_UI_ACTIONS='waitpage=renderer|shot=renderer|click=cancel'",
       "cancelled"},
  };
  for (const Case& c : cases)
  {
    const DriverRun run_result = run(c.env);
    EXPECT_EQ(run_result.code, 0) << run_result.output;
    EXPECT_NE(run_result.output.find(std::string("[first-run] the renderer was not prepared (") + c.outcome),
              std::string::npos)
        << run_result.output;
    EXPECT_NE(run_result.output.find("[vesk] game library ready\n"), std::string::npos) << run_result.output;
    EXPECT_FALSE(fs::exists(m_root / "settings" / "renderer-prepared")) << c.outcome;
  }
  // The window's page: the library's steps done (the first one's check mark), the renderer's under way (its marker).
  EXPECT_EQ(pixel("renderer", 49, 159), kGreen);
  EXPECT_EQ(pixel("renderer", 45, 328), kAccent);

  // Closing the window ends the run, as on every first-run page.
  const DriverRun closed = run("DRIVER_RENDERER_JOBS='sleep sleep' VESK_UI_ACTIONS='waitpage=renderer|quit'");
  EXPECT_EQ(closed.code, 10) << closed.output;
  EXPECT_EQ(closed.output.find("[vesk] game library ready"), std::string::npos) << closed.output;
  EXPECT_FALSE(fs::exists(m_root / "settings" / "renderer-prepared"));
  EXPECT_NE(read_text_file(m_root / "settings" / "first-run.log")
                .find("the first-run window was closed while preparing the renderer"),
            std::string::npos);
}

TEST_F(FirstRunWindow, SingleInstanceAndUnwritableFolder)
{
  // This process holds the lock: the driver is the second start.
  std::string error;
  ASSERT_EQ(lock_file(m_root / "settings" / "vesk3.lock", error), 0);
  const DriverRun windowed = run("VESK_UI_ACTIONS='waitpage=already_running|shot=already_running|click=quit'");
  EXPECT_EQ(windowed.code, 6) << windowed.output;
  EXPECT_EQ(pixel("already_running", 430, 2), kError);
  const DriverRun console = run("VESK_UI=0");
  EXPECT_EQ(console.code, 6);
  EXPECT_NE(console.output.find("[vesk] Already running: Vesk Curbline 3 is already open"), std::string::npos);
  EXPECT_FALSE(fs::exists(m_root / "settings" / "first-run.log"));

  const DriverRun timeout = run("VESK_UI_IDLE_S=1 VESK_UI_ACTIONS='waitpage=already_running'");
  EXPECT_EQ(timeout.code, 11) << timeout.output;

  const fs::path unwritable = "/proc/vesk-no-such-folder";
  const DriverRun folder = run("VESK_UI=0", "", unwritable);
  EXPECT_EQ(folder.code, 7) << folder.output;
  EXPECT_NE(folder.output.find("[vesk] The settings folder cannot be written: cannot open " +
                               (unwritable / "vesk3.lock").string() + " (error "),
            std::string::npos)
      << folder.output;
}

// Without a display SDL falls back to a window no one sees: that counts as no window, and the flow goes on in the
// console once, whatever it then has to say.
TEST_F(FirstRunWindow, NoDisplayGoesOnInTheConsole)
{
  const std::string line = "[vesk] cannot open the first-run window (no display: SDL's video driver is "
                           "\"offscreen\"); continuing in the console\n";
  const DriverRun no_rom = run("", "", {}, false);
  EXPECT_EQ(no_rom.code, kResultNoRom) << no_rom.output;
  EXPECT_NE(no_rom.output.find(line), std::string::npos) << no_rom.output;
  EXPECT_NE(no_rom.output.find("[vesk] no stored ROM; pass --rom /path/to/vesk3.z64"), std::string::npos);
  EXPECT_EQ(no_rom.output.find("[ui] page"), std::string::npos) << no_rom.output;

  const DriverRun built = run("", m_rom.string(), {}, false);
  EXPECT_EQ(built.code, 0) << built.output;
  EXPECT_EQ(built.output.find(line), built.output.rfind(line)) << built.output;
  EXPECT_NE(built.output.find("[vesk] game library ready"), std::string::npos) << built.output;

  // A driver the user chose is theirs.
  fs::create_directories(m_root / "chosen");
  const DriverRun chosen =
      run("SDL_VIDEODRIVER=offscreen VESK_UI_ACTIONS='waitpage=welcome|key=escape'", "", m_root / "chosen", false);
  EXPECT_EQ(chosen.output.find("cannot open the first-run window"), std::string::npos) << chosen.output;
  EXPECT_NE(chosen.output.find("[ui] page welcome: Choose your game\n"), std::string::npos) << chosen.output;
}

// Without a display, a refusal that ends the run (the folder in use by another start, a file that is no ROM): the
// window's line, which comes last, does not say that the run goes on.
TEST_F(FirstRunWindow, ARefusalWithoutADisplayDoesNotSayTheRunGoesOn)
{
  const fs::path bad = m_root / "bad.z64";
  testing::write_file(bad, "short");
  const fs::path locked = m_root / "locked";
  fs::create_directories(locked);
  std::string error;
  ASSERT_EQ(lock_file(locked / "vesk3.lock", error), 0);
  struct Case
  {
    const char* what;
    fs::path rom;
    fs::path settings;
    int code;
    const char* said;
  };
  const Case cases[] = {
      {"already running", {}, locked, kResultAlreadyRunning, "[vesk] Already running: "},
      {"not a ROM", bad, {}, kResultNoRom, "[vesk] That file is not an N64 ROM.\n"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    const DriverRun result = run("", c.rom.string(), c.settings, false);
    EXPECT_EQ(result.code, c.code) << result.output;
    EXPECT_NE(result.output.find(c.said), std::string::npos) << result.output;
    // The driver's own line follows the flow's last one.
    EXPECT_NE(result.output.find("[vesk] cannot open the first-run window (no display: SDL's video driver is "
                                 "\"offscreen\")\n[driver] result "),
              std::string::npos)
        << result.output;
  }
}

TEST_F(FirstRunWindow, RomPagesTakeADroppedFileAndNeverOpenTheDialogWhenScripted)
{
  const fs::path bad = m_root / "bad.z64";
  testing::write_file(bad, "short");
  const DriverRun result = run("VESK_UI_ACTIONS='waitpage=welcome|click=choose|drop=" + bad.string() +
                               "|waitpage=rom_not_a_rom|shot=rom_not_a_rom|key=escape'");
  EXPECT_EQ(result.code, 10) << result.output;
  EXPECT_NE(result.output.find("[ui] test mode: no scripted pick=; the file dialog is not opened\n"), std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("[ui] page rom_not_a_rom: That is not an N64 ROM\n"), std::string::npos);
  EXPECT_NE(result.output.find("[vesk] That file is not an N64 ROM.\n"), std::string::npos);
  EXPECT_EQ(pixel("rom_not_a_rom", 430, 2), kError);
  const std::string log = read_text_file(m_root / "settings" / "first-run.log");
  EXPECT_NE(log.find("ROM dropped: " + bad.string()), std::string::npos);
  EXPECT_NE(log.find("ROM offered: " + bad.string() + " -> rom_not_a_rom"), std::string::npos);
  EXPECT_NE(log.find("first-run screen closed by the user ($close)"), std::string::npos);
}

// Only a page that asks for the ROM takes a dropped file: on the build's and the renderer step's pages a drop is
// no Cancel, and the page goes on until its work ends or the window is closed.
TEST_F(FirstRunWindow, OtherPagesIgnoreADroppedFile)
{
  const std::string drop = "drop=" + (m_root / "dropped.z64").string();
  struct Case
  {
    std::string env;
    int code;
    const char* line;
    const char* log_line;
  };
  const Case cases[] = {
      {"FAKE_V64_MODE=slow VESK_UI_ACTIONS='waitpage=building|" + drop + "'", 0, "[vesk] game library ready\n",
       "[first-run] done in "},
      {"DRIVER_RENDERER_JOBS='sleep sleep' VESK_UI_ACTIONS='waitpage=renderer|" + drop + "|quit'", kResultClosed,
       "[ui] script: quit on page 'renderer'\n", "the first-run window was closed while preparing the renderer"},
  };
  for (const Case& c : cases)
  {
    const DriverRun result = run(c.env, m_rom.string());
    EXPECT_EQ(result.code, c.code) << c.env << "\n" << result.output;
    EXPECT_NE(result.output.find(c.line), std::string::npos) << result.output;
    const std::string log = read_text_file(m_root / "settings" / "first-run.log");
    EXPECT_NE(log.find(c.log_line), std::string::npos) << log;
    EXPECT_EQ(log.find("the user cancelled"), std::string::npos) << log;
    EXPECT_EQ(log.find("ROM dropped"), std::string::npos) << log;
  }
}

// A stored copy that no longer matches is removed, and the first page says so and asks for the ROM again (the
// console says it before it asks for --rom); the ROM chosen then is stored and built as on a first start.
TEST_F(FirstRunWindow, AStoredCopyThatNoLongerMatchedIsReportedOnTheFirstPage)
{
  const fs::path stored = m_root / "settings" / "vesk3.n64.us.z64";
  const std::string removed =
      "[vesk] the stored copy of the ROM " + stored.string() + " no longer matched and was removed\n";
  testing::write_file(stored, "changed");
  const DriverRun console = run("VESK_UI=0");
  EXPECT_EQ(console.code, kResultNoRom) << console.output;
  EXPECT_NE(console.output.find(removed + "[vesk] no stored ROM; pass --rom "), std::string::npos) << console.output;
  EXPECT_FALSE(fs::exists(stored));

  testing::write_file(stored, "changed");
  const DriverRun windowed =
      run("VESK_UI_ACTIONS='waitpage=stored_rom_removed|shot=stored_rom_removed|pick=" + m_rom.string() +
          "|click=choose|waitpage=building'");
  EXPECT_EQ(windowed.code, 0) << windowed.output;
  EXPECT_NE(windowed.output.find(removed), std::string::npos) << windowed.output;
  EXPECT_NE(windowed.output.find("[ui] page stored_rom_removed: Choose your ROM again\n"), std::string::npos);
  EXPECT_EQ(pixel("stored_rom_removed", 430, 2), kAccent);
  EXPECT_EQ(testing::make_rom().size(), fs::file_size(stored)) << "the ROM chosen again is stored";
  EXPECT_NE(read_text_file(m_root / "settings" / "first-run.log").find("no longer matched and was removed"),
            std::string::npos);
}

// The driver on a display, its output in a file: started, then waited for. env: "NAME=VALUE" entries over its
// defaults.
class DriverOnDisplay
{
public:
  DriverOnDisplay(const std::string& display, const fs::path& root, const std::string& rom, const fs::path& out,
                  const std::vector<std::string>& env = {})
      : m_out(out)
  {
    m_pid = fork();
    if (m_pid == 0)
    {
      const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      setenv("DISPLAY", display.c_str(), 1);
      setenv("FAKE_V64_MODE", "sleep", 1);
      unsetenv("VESK_UI_ACTIONS");
      unsetenv("VESK_UI");
      for (const std::string& entry : env)
      {
        const size_t equals = entry.find('=');
        setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
      }
      const std::string resources = (root / "resources").string();
      const std::string settings = (root / "settings").string();
      execl(FIRSTRUN_DRIVER, FIRSTRUN_DRIVER, resources.c_str(), settings.c_str(),
            rom.empty() ? static_cast<char*>(nullptr) : rom.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~DriverOnDisplay()
  {
    if (m_pid > 0)
    {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }
  DriverOnDisplay(const DriverOnDisplay&) = delete;
  DriverOnDisplay& operator=(const DriverOnDisplay&) = delete;

  // True once the output holds the text (within a minute).
  bool wait_for(const std::string& text) const
  {
    for (int i = 0; i < 600; ++i)
    {
      if (output().find(text) != std::string::npos)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // The exit code once the driver ended (within a minute), 128 + the signal, or -1.
  int finish()
  {
    for (int i = 0; i < 600 && m_pid > 0; ++i)
    {
      int status = 0;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid)
      {
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
  }
  std::string output() const { return read_text_file(m_out); }
  void signal(int number) const { kill(m_pid, number); }
  // Sends the signal to the driver's thread of that name; false when it has none.
  bool signal_thread(const std::string& name, int number) const
  {
    const fs::path tasks = "/proc/" + std::to_string(m_pid) + "/task";
    std::error_code ec;
    for (const fs::directory_entry& task : fs::directory_iterator(tasks, ec))
    {
      if (read_text_file(task.path() / "comm") == name + "\n")
        return ::syscall(SYS_tgkill, m_pid, std::stoi(task.path().filename().string()), number) == 0;
    }
    return false;
  }
  // A file of the driver's main thread (the window's) in /proc: "syscall", "status".
  std::string main_thread(const char* file) const
  {
    return read_text_file("/proc/" + std::to_string(m_pid) + "/task/" + std::to_string(m_pid) + "/" + file);
  }

private:
  pid_t m_pid = -1;
  fs::path m_out;
};

// The window destroyed from outside on the welcome page and on the build page, and the display itself going away:
// one line says why and the run ends with a closed window's code, not with Xlib's messages and its exit.
TEST_F(FirstRunWindow, AWindowOrDisplayThatGoesAwayEndsAsAClose)
{
  if (!fs::exists("/usr/bin/Xvfb") || !fs::exists("/usr/bin/xdotool"))
    GTEST_SKIP() << "Xvfb or xdotool is missing";
  struct Case
  {
    const char* page;
    bool with_rom;
    bool kill_display;
    const char* line;
  };
  const Case cases[] = {
      {"welcome", false, false, "[first-run] the first-run window is gone (X error "},
      {"building", true, false, "[first-run] the first-run window is gone (X error "},
      {"welcome", false, true, "[first-run] the connection to the display "},
  };
  for (const Case& c : cases)
  {
    vesk::test::OwnDisplay display;
    ASSERT_FALSE(display.name().empty());
    fs::remove_all(m_root / "settings");
    fs::create_directories(m_root / "settings");
    DriverOnDisplay driver(display.name(), m_root, c.with_rom ? m_rom.string() : "", m_root / "out.txt");
    ASSERT_TRUE(driver.wait_for(std::string("[ui] page ") + c.page + ":")) << driver.output();
    if (c.kill_display)
      display.stop();
    else
    {
      const std::string close =
          "DISPLAY=" + display.name() + " /usr/bin/xdotool search --name 'Vesk Curbline 3' windowclose";
      ASSERT_EQ(std::system(close.c_str()), 0);
    }
    EXPECT_EQ(driver.finish(), kResultClosed) << c.page << "\n" << driver.output();
    const std::string output = driver.output();
    EXPECT_NE(output.find(c.line), std::string::npos) << output;
    EXPECT_EQ(output.find("X Error of failed request"), std::string::npos) << output;
    EXPECT_EQ(output.find("X connection to"), std::string::npos) << output;
  }
}

// Ctrl+C in the terminal that started the program, or SIGTERM, closes the window's page as a close of the window
// does, with a line that names it: the ROM's page, and the build's page, whose build is cancelled.
TEST_F(FirstRunWindow, AnInterruptClosesTheWindow)
{
  if (!fs::exists("/usr/bin/Xvfb"))
    GTEST_SKIP() << "Xvfb is missing";
  struct Case
  {
    int signal;
    const char* name;
    const char* page;
  };
  const Case cases[] = {{SIGINT, "Ctrl+C", "building"},
                        {SIGTERM, "SIGTERM", "building"},
                        {SIGINT, "Ctrl+C", "welcome"},
                        {SIGTERM, "SIGTERM", "welcome"}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::string(c.name) + " on the page " + c.page);
    const bool building = std::string(c.page) == "building";
    vesk::test::OwnDisplay display;
    ASSERT_FALSE(display.name().empty());
    fs::remove_all(m_root / "settings");
    fs::create_directories(m_root / "settings");
    // The last run's output is not this one's.
    fs::remove(m_root / "out.txt");
    DriverOnDisplay driver(display.name(), m_root, building ? m_rom.string() : "", m_root / "out.txt");
    ASSERT_TRUE(driver.wait_for(std::string("[ui] page ") + c.page + ":")) << driver.output();
    driver.signal(c.signal);
    EXPECT_EQ(driver.finish(), kResultClosed) << driver.output();
    EXPECT_NE(driver.output().find(std::string("[first-run] closing the first-run window (") + c.name + ")\n"),
              std::string::npos)
        << driver.output();
    EXPECT_EQ(read_text_file(m_root / "settings" / "first-run.log").find("the user cancelled the build") !=
                  std::string::npos,
              building);
    EXPECT_FALSE(fs::exists(m_root / "settings" / "game" / "work-us"));
  }
}

// The writing end of a FIFO, opened once a reader has it open (not opened when none came); closing it, at the latest
// at the end of the scope, ends the reader's wait.
class FifoWriter
{
public:
  explicit FifoWriter(const fs::path& fifo)
  {
    vesk::test::eventually(
        [&]
        {
          m_fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          return m_fd >= 0;
        });
  }
  ~FifoWriter() { close(); }
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;

  bool opened() const { return m_fd >= 0; }
  void close()
  {
    if (m_fd >= 0)
      ::close(m_fd);
    m_fd = -1;
  }

private:
  int m_fd = -1;
};

// Asks the first-run window to close, as a window manager does when its close button is clicked; false when the
// display has no such window.
bool request_close(const std::string& display)
{
  ::Display* connection = XOpenDisplay(display.c_str());
  if (!connection)
    return false;
  ::Window root = DefaultRootWindow(connection);
  ::Window parent = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  bool sent = false;
  if (XQueryTree(connection, root, &root, &parent, &children, &count))
  {
    for (unsigned i = 0; i < count; ++i)
    {
      char* name = nullptr;
      if (XFetchName(connection, children[i], &name) && name && std::string(name).starts_with("Vesk Curbline 3"))
      {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = children[i];
        event.xclient.message_type = XInternAtom(connection, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(connection, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        sent = XSendEvent(connection, children[i], False, NoEventMask, &event) != 0 || sent;
      }
      if (name)
        XFree(name);
    }
    if (children)
      XFree(children);
  }
  // Sent once the connection is closed.
  XCloseDisplay(connection);
  return sent;
}

// A user who clicks on the first-run window while the file dialog is open and presses Escape, Return and Space there
// (with the pointer where the ROM pages' Quit and the build's Cancel are): none of it acts on a page that comes after
// the dialog, the build runs to its end and a page that refuses the file waits for the user. A close of the window
// while the dialog is open ends the run, whatever the dialog answers.
TEST_F(FirstRunWindow, InputWhileTheFileDialogIsOpenActsOnNoLaterPage)
{
  if (!fs::exists("/usr/bin/Xvfb") || !fs::exists("/usr/bin/xdotool"))
    GTEST_SKIP() << "Xvfb or xdotool is missing";
  const fs::path bin = m_root / "bin";
  const fs::path hold = m_root / "hold";
  const fs::path opened = m_root / "dialog.txt";
  const fs::path bad = m_root / "bad.z64";
  testing::write_file(bad, "short");
  fs::create_directories(bin);
  // on-window X Y ACTION...: xdotool's actions with the pointer on the point X,Y of the first-run window's page. The
  // window that SDL replaces while it sets up its renderer may still be listed: a step that finds no window, or one
  // gone, is tried again.
  testing::write_file(
      bin / "on-window",
      "#!/bin/sh\nx=$1; y=$2; shift 2\nfor try in $(seq 600); do\n"
      "  window=$(xdotool search --name 'Vesk Curbline 3' 2>/dev/null | head -n 1)\n"
      "  [ -n \"$window\" ] && geometry=$(xdotool getwindowgeometry --shell \"$window\" 2>/dev/null) &&\n"
      "    eval \"$geometry\" && xdotool mousemove --window \"$window\" $((x * WIDTH / 860)) "
      "$((y * WIDTH / 860)) \"$@\" 2>/dev/null && exit 0\n"
      "  sleep 0.1\ndone\nexit 1\n");
  fs::permissions(bin / "on-window", fs::perms::owner_all);
  struct Case
  {
    const char* what;
    fs::path answer;
    bool close_during_dialog;
    // The page the test waits for and closes; empty: the run ends by itself.
    std::string closed_page;
    int code;
  };
  const Case cases[] = {
      {"a ROM picked", m_rom, false, "", 0},
      {"a file refused", bad, false, "rom_not_a_rom", kResultClosed},
      {"a ROM picked after a close", m_rom, true, "", kResultClosed},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    // The dialog: the user's keys and click go to the first-run window, then the dialog waits for the test and
    // answers.
    testing::write_file(bin / "zenity",
                        "#!/bin/sh\non-window 676 538 key Escape Return space click 1\necho opened >> '" +
                            opened.string() + "'\ncat '" + hold.string() + "' > /dev/null\necho '" + c.answer.string() +
                            "'\n");
    fs::permissions(bin / "zenity", fs::perms::owner_all);
    fs::remove_all(m_root / "settings");
    fs::create_directories(m_root / "settings");
    fs::remove(opened);
    fs::remove(hold);
    ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);
    vesk::test::OwnDisplay display;
    ASSERT_FALSE(display.name().empty());
    const std::string path = bin.string() + ":" + std::getenv("PATH");
    DriverOnDisplay driver(display.name(), m_root, "", m_root / "out.txt", {"PATH=" + path, "FAKE_V64_MODE="});
    ASSERT_TRUE(driver.wait_for("[ui] page welcome:")) << driver.output();
    // Return on the focused Choose ROM... (a click could come before the page's first drawing, where no button is).
    ASSERT_EQ(std::system(("DISPLAY=" + display.name() + " PATH='" + path + "' on-window 510 538 key Return").c_str()),
              0);
    FifoWriter dialog(hold);
    ASSERT_TRUE(dialog.opened()) << driver.output();
    if (c.close_during_dialog)
    {
      ASSERT_TRUE(request_close(display.name()));
    }
    dialog.close();
    if (!c.closed_page.empty())
    {
      ASSERT_TRUE(driver.wait_for("[ui] page " + c.closed_page + ": ")) << driver.output();
      EXPECT_TRUE(request_close(display.name())) << "the page did not wait for the user:\n" << driver.output();
    }
    EXPECT_EQ(driver.finish(), c.code) << driver.output();
    EXPECT_EQ(read_text_file(opened), "opened\n") << "the dialog opened again";
    const std::string log = read_text_file(m_root / "settings" / "first-run.log");
    EXPECT_EQ(log.find("the user cancelled the build"), std::string::npos) << log;
    EXPECT_EQ(log.find("closed by the user (quit)"), std::string::npos) << log;
    EXPECT_EQ(driver.output().find("[vesk] game library ready") != std::string::npos, c.code == 0) << driver.output();
    if (c.close_during_dialog)
    {
      EXPECT_NE(log.find("first-run screen closed by the user ($close)"), std::string::npos) << log;
      EXPECT_EQ(log.find("ROM offered"), std::string::npos) << log;
    }
  }
}

// A copy of the ROM that takes a while (a slow disk): its page shows at once and the window answers. A close during
// the copy ends the run with a closed window's code once the copy is written: the stored copy whole, the user's file
// as it was, nothing built.
TEST_F(FirstRunWindow, TheRomCopyShowsItsPageAndACloseDuringItEndsTheRun)
{
  if (!fs::exists("/usr/bin/Xvfb"))
    GTEST_SKIP() << "Xvfb is missing";
  const fs::path hold = m_root / "hold";
  ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);
  vesk::test::OwnDisplay display;
  ASSERT_FALSE(display.name().empty());
  // The ROM dropped on the window.
  DriverOnDisplay driver(
      display.name(), m_root, "", m_root / "out.txt",
      {"DRIVER_COPY_HOLD=" + hold.string(),
       "VESK_UI_ACTIONS=waitpage=welcome|drop=" + m_rom.string() + "|waitpage=copying_rom|shot=copying_rom",
       "VESK_UI_SHOT_DIR=" + (m_root / "shots").string()});
  ASSERT_TRUE(driver.wait_for("[ui] shot copying_rom -> ")) << driver.output();
  FifoWriter copy(hold);
  ASSERT_TRUE(copy.opened()) << "the copy is not under way:\n" << driver.output();
  ASSERT_TRUE(request_close(display.name()));
  ASSERT_TRUE(driver.wait_for("[ui] page closing: Closing...\n")) << driver.output();
  copy.close();
  EXPECT_EQ(driver.finish(), kResultClosed) << driver.output();
  const fs::path stored = m_root / "settings" / "vesk3.n64.us.z64";
  const std::string output = driver.output();
  EXPECT_NE(output.find("[first-run] keeping a copy of the ROM at " + stored.string() + "\n"), std::string::npos)
      << output;
  EXPECT_NE(output.find("[first-run] the first-run window was closed while copying the ROM; the app ends once the "
                        "copy is written\n"),
            std::string::npos)
      << output;
  EXPECT_EQ(output.find("[ui] page building"), std::string::npos) << output;
  const std::vector<uint8_t> rom = testing::make_rom();
  EXPECT_EQ(read_text_file(stored), std::string(rom.begin(), rom.end()));
  EXPECT_EQ(read_text_file(m_rom), std::string(rom.begin(), rom.end()));
  EXPECT_EQ(pixel("copying_rom", 430, 2), kAccent);
  EXPECT_EQ(pixel("copying_rom", 510, 522), kBackground) << "a button is lit";
}

// A ROM on a slow disk: its check reads the file behind a page of its own, drawn while the read goes on, and the window
// answers a close at once. The run then ends with a closed window's code once the read is done: no copy stored,
// nothing built, the user's file as it was.
TEST_F(FirstRunWindow, TheRomCheckShowsItsPageAndACloseDuringItEndsTheRunWithoutACopy)
{
  if (!fs::exists("/usr/bin/Xvfb"))
    GTEST_SKIP() << "Xvfb is missing";
  const fs::path hold = m_root / "hold";
  ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);
  vesk::test::OwnDisplay display;
  ASSERT_FALSE(display.name().empty());
  DriverOnDisplay driver(
      display.name(), m_root, "", m_root / "out.txt",
      {"DRIVER_CHECK_HOLD=" + hold.string(),
       "VESK_UI_ACTIONS=waitpage=welcome|drop=" + m_rom.string() + "|waitpage=checking_rom|shot=checking_rom",
       "VESK_UI_SHOT_DIR=" + (m_root / "shots").string()});
  ASSERT_TRUE(driver.wait_for("[ui] shot checking_rom -> ")) << driver.output();
  FifoWriter read(hold);
  ASSERT_TRUE(read.opened()) << "the check is not under way:\n" << driver.output();
  ASSERT_TRUE(request_close(display.name()));
  ASSERT_TRUE(driver.wait_for("[ui] page closing: Closing...\n")) << driver.output();
  read.close();
  EXPECT_EQ(driver.finish(), kResultClosed) << driver.output();
  const std::string output = driver.output();
  for (const std::string& line :
       {"[first-run] checking the ROM " + m_rom.string() + "\n",
        std::string("[ui] page checking_rom: Checking your ROM...\n"),
        std::string(
            "[first-run] the first-run window was closed while checking the ROM; the app ends once the check has "
            "read the file, and keeps no copy of it\n")})
  {
    EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
  }
  EXPECT_EQ(output.find("[first-run] keeping a copy"), std::string::npos) << output;
  EXPECT_EQ(output.find("[ui] page copying_rom"), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(m_root / "settings" / "vesk3.n64.us.z64"));
  const std::vector<uint8_t> rom = testing::make_rom();
  EXPECT_EQ(read_text_file(m_rom), std::string(rom.begin(), rom.end()));
  EXPECT_EQ(pixel("checking_rom", 430, 2), kAccent);
  EXPECT_EQ(pixel("checking_rom", 510, 522), kBackground) << "a button is lit";
}

// An interrupt after the steps, here while the renderer step reads what this machine has prepared: the run ends, and
// its line says what this run did. A game library it built is kept; one it found current was not built.
TEST_F(FirstRunWindow, AnInterruptAfterTheStepsSaysWhatThisRunDid)
{
  if (!fs::exists("/usr/bin/Xvfb"))
    GTEST_SKIP() << "Xvfb is missing";
  const fs::path record = m_root / "record";
  ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
  struct Case
  {
    const char* what;
    std::string ui;
    std::string rom;
    const char* line;
  };
  const Case cases[] = {
      {"the first start, in the console", "VESK_UI=0", m_rom.string(),
       "[first-run] cancelled (Ctrl+C) once the game library was built; it is kept\n"},
      {"the next start, in the console", "VESK_UI=0", "", "[first-run] cancelled (Ctrl+C): the game does not start\n"},
      {"the next start, with the window", "VESK_UI=1", "", "[first-run] cancelled (Ctrl+C): the game does not start\n"},
  };
  vesk::test::OwnDisplay display;
  ASSERT_FALSE(display.name().empty());
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    DriverOnDisplay driver(display.name(), m_root, c.rom, m_root / "out.txt",
                           {c.ui, "FAKE_V64_MODE=", "DRIVER_RENDERER_RECORD=" + record.string()});
    FifoWriter writer(record);
    ASSERT_TRUE(writer.opened()) << driver.output();
    driver.signal(SIGINT);
    writer.close();
    EXPECT_EQ(driver.finish(), kResultClosed) << driver.output();
    EXPECT_NE(driver.output().find(c.line), std::string::npos) << driver.output();
    EXPECT_EQ(driver.output().find("[vesk] game library ready"), std::string::npos) << driver.output();
  }
}

// A renderer job that ends after an interrupt, while the window has not yet closed its page (here the page waits for
// the test to take a photograph of it): the step stops, and no line announces the job.
TEST_F(FirstRunWindow, ARendererJobThatEndsAfterAnInterruptIsNotAnnounced)
{
  if (!fs::exists("/usr/bin/Xvfb"))
    GTEST_SKIP() << "Xvfb is missing";
  const fs::path hold = m_root / "hold";
  const fs::path shot = m_root / "shots" / "held.bmp";
  ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(shot.c_str(), 0600), 0);
  vesk::test::OwnDisplay display;
  ASSERT_FALSE(display.name().empty());
  DriverOnDisplay driver(display.name(), m_root, m_rom.string(), m_root / "out.txt",
                         {"FAKE_V64_MODE=", "DRIVER_RENDERER_JOBS=hold", "DRIVER_RENDERER_HOLD=" + hold.string(),
                          "VESK_UI_ACTIONS=waitpage=renderer|shot=held",
                          "VESK_UI_SHOT_DIR=" + (m_root / "shots").string()});
  ASSERT_TRUE(driver.wait_for("[ui] script: shot=held on page 'renderer'\n")) << driver.output();
  FifoWriter job(hold);
  ASSERT_TRUE(job.opened()) << driver.output();
  // The window's thread waits to open the photograph's file. The interrupt goes to the thread that runs the held job,
  // whose handler has run before that thread sees the job end. (ThreadSanitizer runs a handler once its thread leaves
  // the call it is in: taken by the window's thread in its open, it would come only after the photograph.)
  const std::string opening = std::to_string(SYS_openat) + " ";
  ASSERT_TRUE(vesk::test::eventually([&] { return driver.main_thread("syscall").starts_with(opening); }))
      << driver.main_thread("syscall");
  ASSERT_TRUE(driver.signal_thread("Tool Runner", SIGINT));
  job.close();
  // The held job's end, as first-run.log gives it.
  const fs::path log = m_root / "settings" / "first-run.log";
  const std::string held_end =
      " (output: " + (m_root / "settings" / "game" / "logs-renderer" / "draw-state-0.log").string() + ")\n";
  ASSERT_TRUE(vesk::test::eventually([&] { return read_text_file(log).find(held_end) != std::string::npos; }))
      << read_text_file(log);
  const std::string logged = read_text_file(log);
  const size_t end = logged.find(held_end);
  const size_t start = logged.rfind('\n', end) + 1;
  const std::string line = logged.substr(start, end - start);
  ASSERT_NE(line.find("  -> exit 0 in "), std::string::npos) << line;
  // The photograph lets the page go on.
  const int reader = ::open(shot.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  char buffer[65536];
  while (::read(reader, buffer, sizeof buffer) > 0)
  {
  }
  ::close(reader);
  EXPECT_EQ(driver.finish(), kResultClosed) << driver.output();
  EXPECT_NE(driver.output().find("[first-run] closing the first-run window (Ctrl+C)\n"), std::string::npos)
      << driver.output();
  EXPECT_EQ(driver.output().find("[first-run] Preparing the renderer for this machine: 1 of 1"), std::string::npos)
      << driver.output();
}

// On a screen smaller than its page the window takes 90 % of it with the page's aspect, whole on the screen and
// centred in what the desktop's panel (its top 32 rows) leaves: the title at the top and Quit at the bottom are seen.
TEST_F(FirstRunWindow, TheWindowFitsASmallScreen)
{
  if (!fs::exists("/usr/bin/Xvfb") || !fs::exists("/usr/bin/xdotool") || !fs::exists("/usr/bin/xprop"))
    GTEST_SKIP() << "Xvfb, xdotool or xprop is missing";
  struct Case
  {
    const char* screen;
    int screen_width, screen_height;
    int x, y, width, height;
  };
  const Case cases[] = {{"640x480x24", 640, 480, 32, 55, 576, 402}, {"800x600x24", 800, 600, 40, 65, 720, 502}};
  for (const Case& c : cases)
  {
    vesk::test::OwnDisplay display(c.screen);
    ASSERT_FALSE(display.name().empty());
    const std::string panel = "DISPLAY=" + display.name() + " /usr/bin/xprop -root -f _NET_WORKAREA 32c -set " +
                              "_NET_WORKAREA '0, 32, " + std::to_string(c.screen_width) + ", " +
                              std::to_string(c.screen_height - 32) + "'";
    ASSERT_EQ(std::system(panel.c_str()), 0);
    DriverOnDisplay driver(display.name(), m_root, "", m_root / "out.txt");
    ASSERT_TRUE(driver.wait_for("[ui] page welcome:")) << driver.output();
    const fs::path geometry = m_root / "geometry.txt";
    const std::string query = "DISPLAY=" + display.name() +
                              " /usr/bin/xdotool search --sync --name 'Vesk Curbline 3' getwindowgeometry --shell > '" +
                              geometry.string() + "'";
    ASSERT_EQ(std::system(query.c_str()), 0);
    const std::string text = read_text_file(geometry);
    const std::optional<vesk::test::WindowGeometry> window = vesk::test::read_window_geometry(text);
    ASSERT_TRUE(window.has_value()) << text;
    EXPECT_EQ(window->width, c.width) << c.screen;
    EXPECT_EQ(window->height, c.height) << c.screen;
    EXPECT_EQ(window->x, c.x) << c.screen;
    EXPECT_EQ(window->y, c.y) << c.screen;
    EXPECT_TRUE(window->within(c.screen_width, c.screen_height)) << c.screen << ": " << *window;
    const std::string close =
        "DISPLAY=" + display.name() + " /usr/bin/xdotool search --name 'Vesk Curbline 3' windowclose";
    ASSERT_EQ(std::system(close.c_str()), 0);
    EXPECT_EQ(driver.finish(), kResultClosed) << driver.output();
  }
}

TEST_F(FirstRunWindow, ConsoleModeProblems)
{
  const DriverRun no_rom = run("VESK_UI=0");
  EXPECT_EQ(no_rom.code, 1);
  EXPECT_NE(no_rom.output.find("[vesk] no stored ROM; pass --rom /path/to/vesk3.z64 (.n64/.v64 also accepted)\n"
                               "[vesk] this build runs:\n  Vesk Curbline 3 (USA), SHA-1 0\n"),
            std::string::npos)
      << no_rom.output;
  const fs::path bad = m_root / "bad.z64";
  testing::write_file(bad, "short");
  const DriverRun bad_rom = run("VESK_UI=0", bad.string());
  EXPECT_EQ(bad_rom.code, 1);
  EXPECT_NE(bad_rom.output.find("[vesk] That file is not an N64 ROM.\n"), std::string::npos);
  const DriverRun no_compiler = run("VESK_UI=0 VESK_FAKE_NO_COMPILER=", m_rom.string());
  EXPECT_EQ(no_compiler.code, 4) << no_compiler.output;
}

} // namespace
} // namespace vesk::firstrun
