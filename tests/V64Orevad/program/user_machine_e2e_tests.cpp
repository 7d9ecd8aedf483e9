// vesk3 on a machine that is not the developer's: the settings folder, the ROM and the data folder named in several
// scripts, folders and files in the way, no display, and a window destroyed from outside.
#include "tests/V64Orevad/program/cartridge_fixture.h"
#include "tests/support/control_session.h"
#include "tests/support/shader_cache.h"
#include "tests/support/test_files.h"
#include "tests/support/virtual_display.h"

#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::programs_test
{
namespace
{

namespace fs = std::filesystem;

// Latin with accents, CJK, an emoji and a space, in UTF-8.
const std::string s_any_script = "h\xC3\xB6m\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80";

// A machine of one process: its folders named in several scripts under one temporary root, and the first run's
// game library, built once for the tests that run the game.
class UserMachineEndToEnd : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    const char* build_env = std::getenv("VESK_BUILD_DIR");
    s_build = build_env ? fs::path(build_env) : fs::path(VESK_PROGRAMS_BUILD_DIR);
    // The suite's own folder (a suite's set-up has no current test to name it after).
    s_root = fs::path(::testing::TempDir()) / ("vesk-user-machine-" + std::to_string(::getpid()));
    s_folder = s_root / s_any_script;
    fs::remove_all(s_root);
    fs::create_directories(s_folder / "home");
  }
  static void TearDownTestSuite() { fs::remove_all(s_root); }

  void SetUp() override
  {
    if (!fs::exists(cartridge()) || !fs::exists(s_build / "vesk3"))
      GTEST_SKIP() << "the test cartridge or vesk3 is not built";
    if (!fs::exists(test::xvfb_run) || !fs::exists("/usr/bin/stdbuf") || !fs::exists("/usr/bin/xdotool"))
      GTEST_SKIP() << "xvfb-run, stdbuf or xdotool is missing";
  }

  static fs::path cartridge() { return s_build / "testcart" / "vesk3-test.z64"; }
  static fs::path config() { return s_folder / "config"; }
  static fs::path data() { return s_folder / ("data " + s_any_script); }

  // The first run, once per process: the ROM copied into the settings folder, the game library built there with the
  // tools and the compiler, all through paths in several scripts. Fails the test when the build failed.
  static const ToolRun& first_run()
  {
    static const ToolRun s_built = []
    {
      const fs::path rom = s_folder / ("rom " + s_any_script + ".z64");
      fs::copy_file(cartridge(), rom);
      return run_command(command(data(), {"--rom", rom.string(), "--build-game"}));
    }();
    return s_built;
  }
  // Whether the game library is there; skips the test when the cartridge's identity is stale.
  void need_game_library()
  {
    const ToolRun& built = first_run();
    if (built.output.find("but it is not a dump this app knows") != std::string::npos)
      GTEST_SKIP() << "the cartridge's identity in testcart/rom_identity.cmake is stale (testcart_tests reports it)";
    ASSERT_EQ(built.exit_code, 0) << built.output;
  }

  static std::vector<std::string> environment(const fs::path& data_home)
  {
    return {"/usr/bin/env",
            "-i",
            "HOME=" + (s_folder / "home").string(),
            "XDG_DATA_HOME=" + data_home.string(),
            "LANG=C.UTF-8",
            "PATH=/usr/bin:/bin",
            "SDL_AUDIODRIVER=dummy",
            "VESK_UI=0",
            test::shader_cache_env(),
            test::skip_renderer_step_env(),
            "VESK_BUILD_JOBS=2"};
  }
  // vesk3 on the machine's settings folder with args, in that environment.
  static std::vector<std::string> command(const fs::path& data_home, const std::vector<std::string>& args)
  {
    std::vector<std::string> line = environment(data_home);
    line.insert(line.end(), {(s_build / "vesk3").string(), "--config", config().string()});
    line.insert(line.end(), args.begin(), args.end());
    return line;
  }
  // A run under Xvfb driven through the command channel; its standard error goes to err, after a first line with
  // the display and its authority file, for the xdotool runs.
  static std::vector<std::string> channel_run(const fs::path& data_home, const std::vector<std::string>& args)
  {
    std::vector<std::string> line = environment(data_home);
    line.insert(line.end(),
                {test::xvfb_run, "-a", "-s", test::xvfb_server_args, "/bin/sh", "-c",
                 "echo \"display $DISPLAY $XAUTHORITY\" >&2; exec stdbuf -oL \"$@\"", "sh",
                 (s_build / "vesk3").string(), "--config", config().string(), "--no-ui", "--control", "--skip-intro"});
    line.insert(line.end(), args.begin(), args.end());
    return line;
  }
  static void expect_no_crash(const std::string& output)
  {
    for (const char* fatal : {"terminate called", "filesystem error", "=== VESK xrt crash", "X Error of failed"})
      EXPECT_EQ(output.find(fatal), std::string::npos) << fatal << "\n" << output;
  }
  // A hidden run that quits once the game has sent a few graphics tasks: its exit code and output.
  static ToolRun run_frames(const fs::path& data_home, const std::string& name)
  {
    test::Session session(channel_run(data_home, {"--hidden"}), s_root / (name + ".err"));
    session.expect("\\[ctl\\] ok ready", 120);
    session.stats_until("gfx", 3);
    session.send("quit");
    session.expect("\\[ctl\\] ok quit");
    ToolRun run;
    run.exit_code = session.finish();
    run.output = session.all() + test::read_file(s_root / (name + ".err"));
    return run;
  }

  static inline fs::path s_build;
  static inline fs::path s_root;
  static inline fs::path s_folder;
};

// The first run builds the game library through paths in several scripts; the game runs its frames, the renderer
// keeps its data folder, and a quit ends the run cleanly.
TEST_F(UserMachineEndToEnd, TheFirstRunBuildsAndTheGameRunsInFoldersNamedInAnyScript)
{
  need_game_library();
  if (IsSkipped() || HasFatalFailure())
    return;
  EXPECT_NE(first_run().output.find("[vesk] game library ready"), std::string::npos) << first_run().output;
  expect_no_crash(first_run().output);
  const ToolRun game = run_frames(data(), "game");
  EXPECT_EQ(game.exit_code, 0) << game.output;
  expect_no_crash(game.output);
  EXPECT_TRUE(fs::is_regular_file(data() / "kiln" / "draw-states.txt")) << game.output;
  EXPECT_FALSE(fs::exists(config() / "crash.log"));
}

// A file where the renderer's data folder belongs and one where the mods folder belongs: each is named once and the
// game runs without them.
TEST_F(UserMachineEndToEnd, FilesInPlaceOfTheDataAndModsFoldersAreNamedOnce)
{
  need_game_library();
  if (IsSkipped() || HasFatalFailure())
    return;
  const fs::path blocked = s_folder / "blocked";
  fs::create_directories(blocked);
  test::write_file(blocked / "kiln", "in the way");
  fs::remove_all(config() / "mods");
  test::write_file(config() / "mods", "in the way");
  const ToolRun run = run_frames(blocked, "blocked");
  const std::string& output = run.output;
  EXPECT_EQ(run.exit_code, 0) << output;
  expect_no_crash(output);
  const std::string data_line = "[kiln] the data folder " + (blocked / "kiln").string() + " cannot be created (";
  EXPECT_NE(output.find(data_line), std::string::npos) << output;
  EXPECT_EQ(output.find(data_line), output.rfind(data_line)) << output;
  EXPECT_NE(output.find("[xrt] mods: " + (config() / "mods").string() + " is a file; running without mods\n"),
            std::string::npos)
      << output;
  EXPECT_EQ(test::read_file(blocked / "kiln"), "in the way");
  fs::remove(config() / "mods");
}

// A save folder that is not one is refused at the start.
TEST_F(UserMachineEndToEnd, ASaveFolderThatIsNotOneIsRefusedAtTheStart)
{
  const fs::path fifo = s_folder / "saves fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const ToolRun refused = run_command(command(data(), {"--no-ui", "--save-dir", fifo.string()}));
  fs::remove(fifo);
  EXPECT_EQ(refused.exit_code, 2) << refused.output;
  EXPECT_NE(refused.output.find("bad --save-dir " + fifo.string() + " (Not a directory)\n"), std::string::npos)
      << refused.output;
}

// No display: the game says so and ends instead of running in a window no one sees.
TEST_F(UserMachineEndToEnd, WithoutADisplayTheGameSaysSoAndEnds)
{
  need_game_library();
  if (IsSkipped() || HasFatalFailure())
    return;
  const ToolRun headless = run_command(command(data(), {"--no-ui"}));
  EXPECT_EQ(headless.exit_code, 3) << headless.output;
  EXPECT_NE(headless.output.find("[vesk] no display for the game's window (SDL's video driver is \"offscreen\")"),
            std::string::npos)
      << headless.output;
  expect_no_crash(headless.output);
}

// The game's window destroyed from outside: one line says why, and the run ends as on a close.
TEST_F(UserMachineEndToEnd, AWindowDestroyedFromOutsideEndsTheRunAsAClose)
{
  need_game_library();
  if (IsSkipped() || HasFatalFailure())
    return;
  test::Session session(channel_run(data(), {}), s_root / "lost.err");
  session.expect("\\[ctl\\] ok ready", 120);
  session.stats_until("gfx", 3);
  std::smatch display;
  const std::string first = test::read_file(s_root / "lost.err");
  ASSERT_TRUE(std::regex_search(first, display, std::regex("display (:[0-9]+) ([^\n]*)\n"))) << first;
  const std::string xdotool = "DISPLAY=" + display[1].str() + " XAUTHORITY='" + display[2].str() +
                              "' /usr/bin/xdotool search --name 'Vesk Curbline 3' windowclose %@";
  EXPECT_EQ(std::system(xdotool.c_str()), 0) << xdotool;
  const int code = session.finish();
  const std::string output = session.all() + test::read_file(s_root / "lost.err");
  EXPECT_EQ(code, 0) << output;
  EXPECT_TRUE(std::regex_search(output, std::regex("\\[vesk\\] the game's window is gone \\(X error [^\n]*\\); "
                                                   "quitting\n")))
      << output;
  EXPECT_NE(output.find("[vesk] quit t="), std::string::npos) << output;
  expect_no_crash(output);
  EXPECT_FALSE(fs::exists(config() / "crash.log"));
}

} // namespace
} // namespace vesk::programs_test
