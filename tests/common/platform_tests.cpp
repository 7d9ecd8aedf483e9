// The platform layer: folders, command lines, window sizing, child processes, libraries, threads, memory.
#include "common/file_dialog.h"
#include "common/platform.h"
#include "common/process.h"
#include "tests/support/default_signal.h"
#include "tests/support/test_files.h"

#include <SDL.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <pthread.h>
#include <unistd.h>

namespace
{

namespace platform = vesk::platform;
using vesk::test::ScopedEnv;
using vesk::test::TempFolder;

class ScopedCwd
{
public:
  explicit ScopedCwd(const std::filesystem::path& path) : m_old(std::filesystem::current_path())
  {
    std::filesystem::current_path(path);
  }
  ~ScopedCwd() { std::filesystem::current_path(m_old); }

private:
  std::filesystem::path m_old;
};

TEST(Platform, CommandLineQuotingMatchesTheWindowsSplitter)
{
  struct Case
  {
    std::vector<std::string> args;
    const char* line;
  };
  const Case cases[] = {
      {{"tool.exe", "plain"}, "tool.exe plain"},
      {{"tool.exe", ""}, "tool.exe \"\""},
      {{"tool.exe", "C:\\My Dir\\"}, "tool.exe \"C:\\My Dir\\\\\""},
      {{"tool.exe", "say \"hi\""}, "tool.exe \"say \\\"hi\\\"\""},
      {{"tool.exe", "a\\\\\"b"}, "tool.exe \"a\\\\\\\\\\\"b\""},
      {{"tool.exe", "no\\space\\"}, "tool.exe no\\space\\"},
      {{"tool.exe", "tab\there"}, "tool.exe \"tab\there\""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::quote_command_line(c.args), c.line);
}

TEST(Platform, WindowSizeFollowsScaleAndUsableArea)
{
  constexpr int centred = platform::kWindowCentred;
  struct Case
  {
    int width, height;
    float scale;
    bool fit;
    platform::WindowPlace usable;
    platform::WindowPlace place;
  };
  const Case cases[] = {
      // Fits: unchanged.
      {1280, 720, 1.0f, true, {0, 0, 1920, 1080}, {320, 180, 1280, 720}},
      // A small display at scale 1 too: 90 % of its width, aspect kept; the same on the smallest.
      {1280, 720, 1.0f, true, {0, 0, 800, 600}, {40, 97, 720, 405}},
      {1280, 720, 1.0f, true, {0, 0, 640, 480}, {32, 78, 576, 324}},
      // No usable bounds.
      {1280, 720, 1.0f, true, {0, 0, 0, 0}, {centred, centred, 1280, 720}},
      // 144 DPI; 90 % of the usable width limits, aspect kept; no usable bounds.
      {1280, 720, 1.5f, true, {0, 0, 3840, 2160}, {960, 540, 1920, 1080}},
      {1280, 720, 1.5f, true, {0, 0, 1600, 900}, {80, 45, 1440, 810}},
      {1280, 720, 1.5f, true, {0, 0, 0, 0}, {centred, centred, 1920, 1080}},
      // Never below 64.
      {1280, 720, 0.01f, true, {0, 0, 3840, 2160}, {1888, 1048, 64, 64}},
      // A size saved on a bigger screen, on a small one whose panel takes its top 32 rows: fitted and centred in
      // what is left; with a panel on the left, where the height limits.
      {1920, 1080, 1.0f, true, {0, 32, 800, 568}, {40, 113, 720, 405}},
      {1024, 768, 1.0f, true, {100, 0, 1180, 720}, {258, 36, 864, 648}},
      // A size the user gave: kept, and centred in the usable area even where it does not fit.
      {1280, 720, 1.0f, false, {0, 0, 640, 480}, {-320, -120, 1280, 720}},
      {640, 480, 1.0f, false, {0, 32, 800, 568}, {80, 76, 640, 480}},
  };
  for (const Case& c : cases)
  {
    const platform::WindowPlace place = platform::place_in_area(c.width, c.height, c.scale, c.fit, c.usable);
    const std::string which = std::to_string(c.width) + "x" + std::to_string(c.height) + " scale " +
                              std::to_string(c.scale) + " fit " + std::to_string(c.fit) + " in " +
                              std::to_string(c.usable.width) + "x" + std::to_string(c.usable.height);
    EXPECT_EQ(place.width, c.place.width) << which;
    EXPECT_EQ(place.height, c.place.height) << which;
    EXPECT_EQ(place.x, c.place.x) << which;
    EXPECT_EQ(place.y, c.place.y) << which;
  }
}

TEST(Platform, CounterConversionDoesNotOverflow)
{
  EXPECT_EQ(platform::counter_to_ns(3, 10000000), 300u);
  EXPECT_EQ(platform::counter_to_ns(24000000ull * 100000 + 12, 24000000), 100000000000000ull + 500u);
  EXPECT_EQ(platform::counter_to_ns(3579545ull * 86400 * 365, 3579545), 86400ull * 365 * 1000000000ull);
}

TEST(Platform, SettingsFolderSearch)
{
  TempFolder folder;
  const auto work = folder / "work";
  std::filesystem::create_directories(work);
  ScopedCwd cwd(work);
  ScopedEnv local("LOCALAPPDATA", nullptr);
  ScopedEnv xdg("XDG_DATA_HOME", nullptr);
  ScopedEnv home("HOME", (folder / "home").c_str());
  EXPECT_EQ(platform::app_data_folder("vesk3", "VESK3-64Darive"),
            folder / "home" / ".local" / "share" / "VESK3-64Darive");
  {
    ScopedEnv set_xdg("XDG_DATA_HOME", (folder / "xdg").c_str());
    EXPECT_EQ(platform::app_data_folder("vesk3", "VESK3-64Darive"), folder / "xdg" / "VESK3-64Darive");
    ScopedEnv set_local("LOCALAPPDATA", (folder / "local").c_str());
    EXPECT_EQ(platform::app_data_folder("vesk3", "VESK3-64Darive"), folder / "local" / "VESK3-64Darive");
    ScopedEnv empty_local("LOCALAPPDATA", "");
    EXPECT_EQ(platform::app_data_folder("vesk3", "VESK3-64Darive"), folder / "xdg" / "VESK3-64Darive");
  }
  {
    // A relative XDG_DATA_HOME is ignored.
    ScopedEnv relative_xdg("XDG_DATA_HOME", "xdg");
    EXPECT_EQ(platform::app_data_folder("vesk3", "VESK3-64Darive"),
              folder / "home" / ".local" / "share" / "VESK3-64Darive");
  }
  // Without a per-user folder the working folder serves, and the caller is told why.
  const std::pair<const char*, const char*> without_home[] = {
      {nullptr, "HOME and XDG_DATA_HOME are not set"},
      {"xdg", "HOME is not set and XDG_DATA_HOME is not an absolute path"},
  };
  for (const auto& [xdg_value, why] : without_home)
  {
    ScopedEnv no_home("HOME", nullptr);
    ScopedEnv set_xdg("XDG_DATA_HOME", xdg_value);
    std::string in_working_folder;
    EXPECT_EQ(platform::app_data_folder("vesk3", "VESK3-64Darive", &in_working_folder), work / "VESK3-64Darive");
    EXPECT_EQ(in_working_folder, why);
    EXPECT_FALSE(platform::user_data_folder());
  }
  std::string in_working_folder = "stale";
  EXPECT_EQ(platform::app_data_folder("vesk3", "VESK3-64Darive", &in_working_folder),
            folder / "home" / ".local" / "share" / "VESK3-64Darive");
  EXPECT_EQ(in_working_folder, "");
  vesk::test::write_file(work / "portable.txt", "");
  EXPECT_EQ(platform::app_data_folder("vesk3", "VESK3-64Darive"), work);
}

TEST(Platform, RemovedWorkingFolderLeavesThePerUserFolder)
{
  TempFolder folder;
  const auto gone = folder / "gone";
  std::filesystem::create_directories(gone);
  ScopedCwd cwd(gone);
  std::filesystem::remove(gone);
  ScopedEnv local("LOCALAPPDATA", nullptr);
  ScopedEnv xdg("XDG_DATA_HOME", (folder / "xdg").c_str());
  EXPECT_EQ(platform::app_data_folder("vesk3", "VESK3-64Darive"), folder / "xdg" / "VESK3-64Darive");
  EXPECT_FALSE(platform::executable_folder("vesk3").empty());
}

TEST(Platform, ExecutableAndResourcesFolders)
{
  const auto exe = platform::executable_folder("ignored");
  EXPECT_TRUE(std::filesystem::exists(exe / std::filesystem::path(program_invocation_name).filename()));
  EXPECT_EQ(platform::resources_folder("ignored"), exe / "resources");
  EXPECT_STREQ(platform::library_extension(), "so");
  EXPECT_GE(platform::hardware_threads(), 1u);
}

TEST(Platform, PathsAndFilesAreUtf8)
{
  TempFolder folder;
  const std::string name = platform::path_to_utf8(folder.path()) + "/gr\xc3\xbc\xc3\x9f.txt";
  std::FILE* file = platform::open_file_utf8(name, "w");
  ASSERT_NE(file, nullptr);
  std::fputs("ok", file);
  std::fclose(file);
  EXPECT_EQ(vesk::test::read_file(platform::path_from_utf8(name)), "ok");
  EXPECT_EQ(platform::path_to_utf8(platform::path_from_utf8(name)), name);
  EXPECT_EQ(platform::open_file(folder / "missing" / "x", "r"), nullptr);
  // Several scripts, a space and a character past 16 bits, under the C locale the program keeps.
  for (const std::string leaf : {"h\xc3\xb6m\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
                                 "\xd0\x9f\xd1\x83\xd1\x82\xd1\x8c", "\xce\xb1 \xce\xb2"})
  {
    const std::filesystem::path path = folder.path() / platform::path_from_utf8(leaf);
    EXPECT_TRUE(path.filename().u8string() == std::u8string(leaf.begin(), leaf.end())) << leaf;
    EXPECT_EQ(platform::path_to_utf8(path), platform::path_to_utf8(folder.path()) + "/" + leaf);
    std::FILE* written = platform::open_file(path, "w");
    ASSERT_NE(written, nullptr) << leaf;
    std::fclose(written);
    EXPECT_TRUE(std::filesystem::is_regular_file(platform::path_from_utf8(platform::path_to_utf8(path))));
  }
}

// SDL falls back to a driver whose windows no one sees; a driver the user chose stays theirs.
TEST(Platform, VideoDriverWithoutDisplay)
{
  ScopedEnv display("DISPLAY", nullptr);
  ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
  {
    ScopedEnv driver("SDL_VIDEODRIVER", nullptr);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    const char* fallback = platform::video_driver_without_display();
    ASSERT_NE(fallback, nullptr) << SDL_GetCurrentVideoDriver();
    EXPECT_STREQ(fallback, "offscreen");
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  for (const char* chosen : {"offscreen", "dummy"})
  {
    ScopedEnv driver("SDL_VIDEODRIVER", chosen);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    EXPECT_STREQ(SDL_GetCurrentVideoDriver(), chosen);
    EXPECT_EQ(platform::video_driver_without_display(), nullptr) << chosen;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  EXPECT_EQ(platform::video_driver_without_display(), nullptr) << "video not started";
}

TEST(Platform, RunProcessReturnsTheExitCodeAndAppendsTheLog)
{
  TempFolder folder;
  const auto log = folder / "tool.log";
  vesk::test::write_file(log, "before\n");
  EXPECT_EQ(platform::run_process({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, log), 3);
  EXPECT_EQ(vesk::test::read_file(log), "before\nout\nerr\n");
  EXPECT_EQ(platform::run_process({"sh", "-c", "exit 0"}, {}), 0) << "the program is looked up on PATH";
  EXPECT_EQ(platform::run_process({"/bin/sh", "-c", "[ \"$1\" = 'a b\"c' ]", "x", "a b\"c"}, {}), 0)
      << "arguments reach the child unchanged";
  EXPECT_EQ(platform::run_process({}, {}), vesk::kProcessFailedToStart);
  EXPECT_EQ(platform::run_process({(folder / "no-such-tool").string()}, {}), vesk::kProcessFailedToStart);
}

TEST(Platform, LoadLibraryReportsFailures)
{
  std::string error;
  EXPECT_EQ(platform::load_library("/nonexistent/libnothing.so", error), nullptr);
  EXPECT_EQ(error.rfind("dlopen failed: ", 0), 0u) << error;
  error.clear();
  platform::LibraryHandle libm = platform::load_library("libm.so.6", error);
  ASSERT_NE(libm, nullptr) << error;
  EXPECT_NE(platform::get_symbol(libm, "cos"), nullptr);
  EXPECT_EQ(platform::get_symbol(libm, "no_such_symbol_here"), nullptr);
  EXPECT_EQ(platform::get_symbol(nullptr, "cos"), nullptr);
}

TEST(Platform, ThreadNamesKeepTheFullNameAndCutTheSystemName)
{
  platform::set_thread_name("Game Thread 1234567890");
  EXPECT_EQ(platform::current_thread_name(), "Game Thread 1234567890");
  char name[32] = {};
  ASSERT_EQ(pthread_getname_np(pthread_self(), name, sizeof(name)), 0);
  EXPECT_STREQ(name, "Game Thread 123");
}

TEST(Platform, ClockAndSleep)
{
  const std::uint64_t start = platform::monotonic_ns();
  platform::sleep_ms(2);
  EXPECT_GE(platform::monotonic_ns() - start, 2000000u);
}

TEST(Platform, ReservedMemoryBecomesWritableWhereCommitted)
{
  constexpr std::size_t reserve = std::size_t(4) << 30;
  std::uint8_t* base = static_cast<std::uint8_t*>(platform::reserve_memory(reserve));
  ASSERT_NE(base, nullptr);
  ASSERT_TRUE(platform::commit_memory(base, std::size_t(512) << 20));
  base[0] = 1;
  base[(std::size_t(512) << 20) - 1] = 2;
  EXPECT_EQ(base[0] + base[(std::size_t(512) << 20) - 1], 3);
  EXPECT_DEATH(base[std::size_t(512) << 20] = 1, "");
  EXPECT_TRUE(platform::release_memory(base, reserve));
}

TEST(Platform, WindowVisibilityWithoutAWindow)
{
  EXPECT_TRUE(platform::is_window_visible(platform::NativeWindow{}));
}

} // namespace

// While a watch lives an interrupt is noted and sets its flag; without one it ends the process at once with its line
// and code: the one given for SIGINT, 143 for SIGTERM.
TEST(PlatformInterrupts, AWatchNotesAnInterruptAndWithoutOneItEndsTheProcess)
{
  struct Case
  {
    int signal;
    const char* pattern;
    int code;
  };
  const Case cases[] = {
      {SIGINT, "^noted 1 1 Ctrl\\+C 10\n\\[vesk\\] stopped \\(Ctrl\\+C\\)\n$", 10},
      {SIGTERM, "^noted 1 1 SIGTERM 143\n\\[vesk\\] stopped \\(SIGTERM\\)\n$", 143},
  };
  // The child runs the program afresh: a fork of this threaded program (the validation layer's reader) is one that
  // ThreadSanitizer stops intercepting, and there it held the signal back until after the statement had returned.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Case& c : cases)
  {
    EXPECT_EXIT(
        {
          const vesk::test::DefaultSignal at_default(c.signal);
          platform::watch_interrupts(10);
          std::atomic<bool> flag{false};
          {
            const platform::InterruptWatch watch(flag);
            std::raise(c.signal);
            std::fprintf(stderr, "noted %d %d %s %d\n", flag.load() ? 1 : 0, platform::interrupted().load() ? 1 : 0,
                         platform::interrupt_name(), platform::interrupt_exit_code(10));
          }
          std::raise(c.signal);
        },
        ::testing::ExitedWithCode(c.code), c.pattern);
  }
}

// One watch at a time: watches one after another are fine; a second one while one lives fails an assert at once,
// where it would leave the first one's code unwatched once it ended.
TEST(PlatformInterrupts, ASecondWatchWhileOneLivesFailsAnAssert)
{
  std::atomic<bool> first{false};
  std::atomic<bool> second{false};
  {
    const platform::InterruptWatch watch(first);
  }
  {
    const platform::InterruptWatch watch(second);
  }
  EXPECT_DEATH(
      {
        const platform::InterruptWatch outer(first);
        const platform::InterruptWatch inner(second);
      },
      "\\[vesk\\] assertion failed: no_other_watch");
}

// Without a UTF-8 locale the dialog runs in C.UTF-8, so that it prints a name in any script as it is; a UTF-8
// locale is left as it is.
TEST(FileDialog, TheDialogPrintsItsAnswerInAUtf8Locale)
{
  TempFolder folder;
  vesk::test::write_file(folder / "zenity", "#!/bin/sh\nprintf '%s|%s|%s\\n' \"$LC_ALL\" \"$LC_CTYPE\" \"$LANG\"\n");
  std::filesystem::permissions(folder / "zenity", std::filesystem::perms::owner_all);
  ScopedEnv path("PATH", folder.path().c_str());
  struct Case
  {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    const char* seen;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, "C.UTF-8||"},      {"C", nullptr, "en_US.UTF-8", "C.UTF-8||en_US.UTF-8"},
      {nullptr, "POSIX", nullptr, "C.UTF-8|POSIX|"}, {nullptr, nullptr, "de_DE.UTF-8", "||de_DE.UTF-8"},
      {nullptr, "en_GB.utf8", "C", "|en_GB.utf8|C"},
  };
  for (const Case& c : cases)
  {
    ScopedEnv lc_all("LC_ALL", c.lc_all);
    ScopedEnv lc_ctype("LC_CTYPE", c.lc_ctype);
    ScopedEnv lang("LANG", c.lang);
    const vesk::FileDialogAnswer answer = vesk::run_dialog_program("zenity", {"--file-selection"});
    EXPECT_EQ(answer.path, c.seen);
  }
}

// The zenity file chooser: a stand-in zenity on PATH answers each way the dialog can end.
TEST(FileDialog, ZenityAnswersByExitCodeAndGetsItsArgumentsUnquoted)
{
  TempFolder folder;
  const std::filesystem::path zenity = folder / "zenity";
  struct Case
  {
    const char* body;
    vesk::FileDialogOutcome outcome;
    const char* path;
  };
  const Case cases[] = {
      {"printf '/roms/a b.z64\\nrest\\n'; exit 0", vesk::FileDialogOutcome::Chosen, "/roms/a b.z64"},
      {"exit 0", vesk::FileDialogOutcome::Cancelled, ""},
      {"exit 1", vesk::FileDialogOutcome::Cancelled, ""},
      {"echo noise >&2; exit 5", vesk::FileDialogOutcome::Failed, ""},
  };
  for (const Case& c : cases)
  {
    vesk::test::write_file(zenity, std::string("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n") + c.body + "\n");
    std::filesystem::permissions(zenity, std::filesystem::perms::owner_all);
    ScopedEnv path("PATH", folder.path().c_str());
    const vesk::FileDialogAnswer answer =
        vesk::run_dialog_program("zenity", {"--file-selection", "--title=It's; $(x)"});
    EXPECT_EQ(answer.outcome, c.outcome) << c.body;
    EXPECT_EQ(answer.path, c.path) << c.body;
    EXPECT_EQ(vesk::test::read_file(folder / "zenity.args"), "--file-selection\n--title=It's; $(x)\n") << c.body;
  }
  std::filesystem::remove(zenity);
  ScopedEnv path("PATH", folder.path().c_str());
  EXPECT_EQ(vesk::run_dialog_program("zenity", {"--file-selection"}).outcome, vesk::FileDialogOutcome::Unavailable);
}
