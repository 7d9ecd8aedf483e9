// vesk3 run as a user would: argument cases with their output and exit code, and the settings files
// a run leaves in its settings folder.
#include "common/file_replace.h"
#include "common/own_files.h"
#include "common/platform.h"
#include "host/cheats.h"
#include "host/core/general_settings.h"
#include "host/core/host_state.h"
#include "host/core/settings_file.h"
#include "host/firstrun/game_library.h"
#include "host/gfx_settings.h"
#include "host/input/bindings.h"
#include "host/input/controller_pak.h"
#include "host/renderer_preparation.h"
#include "host/ui/menu_controller.h"
#include "kiln/base/LocalAppData.h"
#include "kiln/frame/DrawStateLog.h"
#include "kiln/inspector/InspectorLayoutFile.h"
#include "libxrt/src/mods/config.h"
#include "libxrt/src/mods/registry.h"
#include "tests/host/rom/rom_fixture.h"
#include "tests/support/read_only_folder.h"
#include "tests/support/run_captured.h"
#include "tests/support/shader_cache.h"
#include "tests/support/test_files.h"
#include "xrt/registration.h"
#include "xrt/saves.h"
#include "xrt/start.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <imgui.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>
#include <xxhash.h>

namespace
{

using vesk::test::read_file;
using vesk::test::Result;
using vesk::test::TempFolder;
using vesk::test::write_file;

// An installation: a copy of vesk3 with a recipe for class "us" beside it, so the version is runnable.
class Vesk3Test : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The build folder: VESK_BUILD_DIR, else the parent of the tests folder this program runs from.
    const char* build = std::getenv("VESK_BUILD_DIR");
    m_built = (build && *build ? std::filesystem::path(build) : vesk::platform::executable_folder("").parent_path()) /
              "vesk3";
    ASSERT_TRUE(std::filesystem::exists(m_built)) << m_built;
    m_program = m_folder / "vesk3";
    std::filesystem::copy_file(m_built, m_program);
    const auto recipe = m_folder / "resources" / "classes" / "us";
    std::filesystem::create_directories(recipe);
    write_file(recipe / "overlays.txt", "");
    write_file(recipe / "vesk3.host.toml", "");
    write_file(recipe / "blob.txt", "xxh3.vesk3 = 0123456789abcdef\n");
    m_config = m_folder / "config";
  }

  Result run(const std::filesystem::path& program, std::vector<std::string> args)
  {
    args.insert(args.begin(), program.string());
    return vesk::test::run_captured(std::move(args),
                                    {"HOME=" + (m_folder / "home").string(), "PATH=/usr/bin:/bin",
                                     "SDL_AUDIODRIVER=dummy", vesk::test::skip_renderer_step_env()},
                                    m_folder.path());
  }
  Result run(std::vector<std::string> args) { return run(m_program, std::move(args)); }

  TempFolder m_folder;
  std::filesystem::path m_built;
  std::filesystem::path m_program;
  std::filesystem::path m_config;
};

struct ArgCase
{
  const char* name;
  std::vector<std::string> args;
  int code;
  const char* err; // whole standard error
};

class Vesk3Arguments : public Vesk3Test, public ::testing::WithParamInterface<ArgCase>
{
};

// A refusal of an option's value comes before anything is written: the home the settings folder would be made in
// stays empty.
TEST_P(Vesk3Arguments, ExitCodeAndMessage)
{
  const ArgCase& c = GetParam();
  std::vector<std::string> args = {"--no-ui"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const Result result = run(args);
  EXPECT_EQ(result.code, c.code) << result.err;
  EXPECT_EQ(result.err, c.err);
  EXPECT_FALSE(std::filesystem::exists(m_folder / "home")) << "a refused option wrote in the home";
}

const ArgCase s_arg_cases[] = {
    {"Unknown", {"bogus"}, 2, "unknown argument bogus\n"},
    {"ValueOptionLast", {"--rom"}, 2, "bad --rom (no value follows it)\n"},
    {"BadVolume", {"--volume", "abc"}, 2, "bad --volume abc (0..100)\n"},
    {"CountNotWhole", {"--audio-fifo", "5x"}, 2, "bad --audio-fifo 5x (-1..2147483647)\n"},
    {"CountTooLarge", {"--audio-fifo", "99999999999"}, 2, "bad --audio-fifo 99999999999 (-1..2147483647)\n"},
    {"NegativeCount", {"--dl-every", "-5"}, 2, "bad --dl-every -5 (-1..2147483647)\n"},
    {"PresentSizeTooLarge",
     {"--present-size", "99999x99999"},
     2,
     "bad --present-size 99999x99999 (WIDTHxHEIGHT, 64..16384 each)\n"},
    {"DeveloperOptionNotANumber", {"--ids-max-step", "abc"}, 2, "bad --ids-max-step abc (a number)\n"},
    {"DeveloperOptionWithoutValue", {"--hud-debug"}, 2, "bad --hud-debug (no value follows it)\n"},
    {"BadApi", {"--api", "bogus"}, 2, "bad --api bogus (auto|d3d12|vulkan|metal)\n"},
    {"BadTv", {"--tv", "bogus"}, 2, "bad --tv bogus (pal|ntsc|mpal)\n"},
    {"BadPress", {"--press", "1:A"}, 2, "bad --press 1:A\n"},
    {"RideStepValue", {"--ride-step", "1/60"}, 2, "[vesk] ride: --ride-step supports only 1/30\n"},
    {"RideStepBeforeUnknown", {"bogus", "--ride-step"}, 2, "[vesk] ride: --ride-step supports only 1/30\n"},
    {"BadResScale", {"--res-scale", "17"}, 2, "bad --res-scale 17 (0..16)\n"},
    {"ResScaleNotANumber", {"--res-scale", "x"}, 2, "bad --res-scale x (0..16)\n"},
    {"ResScaleWithAFraction", {"--res-scale", "1.5"}, 2, "bad --res-scale 1.5 (0..16)\n"},
    {"BadDrawDistance", {"--draw-distance", "8x"}, 2, "bad --draw-distance 8x (original|2x|4x|full)\n"},
    {"BadAspect", {"--aspect", "4:3"}, 2, "bad --aspect 4:3 (16:9|21:9|expand|original)\n"},
    {"BadPreset", {"--controls-preset", "arcade"}, 2, ""},
    {"PressOfAnUnknownButton", {"--press", "1:Q:1"}, 2, "bad --press 1:Q:1 (unknown button Q)\n"},
    {"InterpIdsNotASwitch", {"--interp-ids", "maybe"}, 2, "bad --interp-ids maybe (1|true|on|0|false|off)\n"},
    {"HudForceNotASide", {"--hud-force", "bogus"}, 2, "bad --hud-force bogus (centre|left|right)\n"},
    {"DumpDirThatCannotBeMade",
     {"--dump-dir", "/proc/version/dumps"},
     2,
     "bad --dump-dir /proc/version/dumps (Not a directory)\n"},
    {"SaveDirThatCannotBeMade",
     {"--save-dir", "/proc/version/saves"},
     2,
     "bad --save-dir /proc/version/saves (Not a directory)\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Vesk3Arguments, ::testing::ValuesIn(s_arg_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Vesk3Test, FeaturesListsWhatThisBuildOffers)
{
  const Result result = run({"--config", m_config.string(), "--features"});
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.out, "frontend=0\nmenu=1\nride_step=unsupported\n");
  EXPECT_EQ(result.err, "");
}

TEST_F(Vesk3Test, VersionMustBeRunnable)
{
  const Result result = run({"--config", m_config.string(), "--no-ui", "--version", "nope"});
  EXPECT_EQ(result.code, 2);
  EXPECT_NE(result.err.find("[vesk] --version nope: not a version this build runs. Runnable:\n  Vesk Curbline 3 "
                            "(USA), SHA-1 "),
            std::string::npos)
      << result.err;
  EXPECT_FALSE(std::filesystem::exists(m_config)) << "a refused option wrote the settings folder";
}

TEST_F(Vesk3Test, ControlsPresetResultIsPrinted)
{
  const Result result = run({"--config", m_config.string(), "--no-ui", "--controls-preset", "arcade"});
  EXPECT_EQ(result.code, 2);
  EXPECT_NE(result.out.find("[vesk] input: --controls-preset arcade: err preset 'arcade': vesk-xbox | n64\n"),
            std::string::npos)
      << result.out;
  EXPECT_FALSE(std::filesystem::exists(m_config)) << "a refused option wrote the settings folder";
}

// What writers of the program's files killed before their rename leave (a ROM store, a save, the settings files) is
// removed at start; the user's own files stay, whatever their names end in, even in a temporary file's form:
// --config takes any folder.
TEST_F(Vesk3Test, StaleTemporaryFilesOfTheSettingsFolderAreRemovedAtStart)
{
  const pid_t child = fork();
  if (child == 0)
    _exit(0);
  waitpid(child, nullptr, 0);
  const std::string ended = std::to_string(child);
  std::filesystem::create_directories(m_config / "saves");
  const std::vector<std::string> leftovers = {
      "vesk3.n64.us.z64.tmp." + ended + ".0", "saves/vesk3.n64.us.bin.tmp." + ended + ".3",
      "mods.json.tmp." + ended + ".1",        "cheats.cfg.bak.tmp." + ended + ".2",
      "ui-hint-shown.tmp." + ended + ".5",    "saves/vesk3_pak1.mpk.tmp." + ended + ".4"};
  const std::vector<std::string> kept = {"notes.tmp",
                                         "draft.temp",
                                         "photo.tmp.jpg",
                                         "saves/my-save.tmp",
                                         "saves/report.tmp.old",
                                         "vesk3.n64.us.z64.tmp",
                                         "general.cfg.tmp.1.0",
                                         "general.cfg.tmp.0.1",
                                         "X.tmp." + ended + ".1",
                                         "X.tmp.0.1",
                                         "saves/my-save.tmp." + ended + ".2"};
  for (const std::string& name : leftovers)
    write_file(m_config / name, std::string(4096, 'r'));
  for (const std::string& name : kept)
    write_file(m_config / name, "the user's");
  const Result result = run({"--config", m_config.string(), "--no-ui", "--rom", "/nonexistent.z64"});
  EXPECT_EQ(result.code, 1) << result.err;
  for (const std::string& name : leftovers)
    EXPECT_FALSE(std::filesystem::exists(m_config / name)) << name;
  for (const std::string& name : kept)
    EXPECT_EQ(read_file(m_config / name), "the user's") << name;
  EXPECT_NE(read_file(m_config / "first-run.log").find("removed the stale temporary file "), std::string::npos);
}

// Runs write in a child process that the first byte it writes to a file ends (SIGXFSZ: a file size limit of 0), as a
// writer killed between its write and its rename; the child's id, or 0 when it was not ended so.
pid_t killed_while_writing(const std::function<void()>& write)
{
  const pid_t child = fork();
  if (child == 0)
  {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    std::signal(SIGXFSZ, SIG_DFL);
    rlimit limit = {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 0;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    write();
    _exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ ? child : 0;
}

// The names in folder that begin with prefix.
std::vector<std::string> names_beginning(const std::filesystem::path& folder, const std::string& prefix)
{
  std::vector<std::string> names;
  for (const std::string& name : vesk::test::names_in(folder))
  {
    if (name.rfind(prefix, 0) == 0)
      names.push_back(name);
  }
  return names;
}

// A writer of each kind of the program's files killed between its write and its rename leaves its temporary file; the
// next start removes each one, and none of the user's files beside them.
TEST_F(Vesk3Test, WhatAKilledWriterOfEachKindLeftIsRemovedAtTheNextStart)
{
  namespace fs = std::filesystem;
  const fs::path config = m_config;
  fs::create_directories(config / "saves" / "mod");
  std::string image(4096, '\x11');
  image.replace(0, 4, "\x80\x37\x12\x40");
  const fs::path rom = m_folder / "rom.z64";
  write_file(rom, image);
  xrt::GameRegistration game;
  game.game_id = "vesk3.n64.us";
  game.internal_name = "VESK3";
  game.display_name = "Vesk Curbline 3 (USA)";
  game.rom_hash = XXH3_64bits(image.data(), image.size());
  game.save_type = static_cast<std::uint32_t>(xrt::SaveType::sram);
  // The renderer's data folder, in the home the program runs with; the writers below that use it run with that home.
  const fs::path home = m_folder / "home";
  const fs::path data = home / ".local" / "share" / "kiln";
  fs::create_directories(data);
  const auto with_the_run_home = [&home]
  {
    ::setenv("HOME", home.c_str(), 1);
    for (const char* name : {"XDG_DATA_HOME", "VESK_SKIP_RENDERER_STEP", "MESA_SHADER_CACHE_DISABLE"})
      ::unsetenv(name);
  };
  struct Kind
  {
    const char* name;
    std::vector<std::pair<std::string, std::string>> before; // files of the user's there before, with their text
    std::function<void()> write;
    std::string file;            // the file it was writing, in the settings folder
    bool in_data_folder = false; // or in the renderer's data folder
  };
  const Kind kinds[] = {
      {"general settings", {}, [&] { vesk::general_settings::load(config); }, "general.cfg"},
      {"graphics settings",
       {{"graphics.cfg", "# the user's\n"}, {"graphics.cfg.bak", "# older\n"}},
       [&] { vesk::gfx_settings::save(vesk::gfx_settings::file_path(config)); },
       "graphics.cfg"},
      {"a numbered copy of a settings file",
       {},
       [&] { vesk::settings_file::keep_numbered_backup(config / "graphics.cfg"); },
       "graphics.cfg.bak.1"},
      {"cheats",
       {},
       [&]
       {
         vesk::cheats::load(config);
         vesk::cheats::set(0, true);
       },
       "cheats.cfg"},
      {"the backup copy of a settings file",
       {{"cheats.cfg", "# the user's\n"}},
       [&] { vesk::settings_file::keep_backup(config / "cheats.cfg"); },
       "cheats.cfg.bak"},
      {"controls",
       {},
       [&]
       {
         vesk::input::load_controls(config);
         vesk::input::save_controls();
       },
       "controls.cfg"},
      {"a numbered copy of controls.cfg",
       {{"controls.cfg", "a = key:Space\n"}, {"controls.cfg.bak", "a = key:Return\n"}},
       [&]
       {
         vesk::input::load_controls(config);
         vesk::input::backup_controls(config / "controls.cfg.bak", true);
       },
       "controls.cfg.bak.1"},
      {"the copy of an old layout",
       {},
       [&]
       {
         vesk::input::load_controls(config);
         vesk::input::backup_controls(config / "controls.cfg.pre-xbox.bak", false);
       },
       "controls.cfg.pre-xbox.bak"},
      {"the menu's hint marker", {}, [&] { vesk::ui::schedule_hint(config, nullptr, 0); }, "ui-hint-shown"},
      {"the list of mods",
       {},
       [&]
       {
         xrt::set_config_path(config);
         xrt::mods::write_mods_config(xrt::mods_list_path(), "", {}, {});
       },
       "mods.json"},
      {"the stored ROM",
       {},
       [&]
       {
         xrt::set_config_path(config);
         xrt::register_game(game);
         xrt::select_rom(rom, game.game_id);
       },
       "vesk3.n64.us.z64"},
      {"a save in a mod's folder",
       {},
       [&]
       {
         xrt::set_config_path(config);
         xrt::register_game(game);
         xrt::start_game(game.game_id, "");
         xrt::set_save_type(game.save_type);
         xrt::init_saving(nullptr);
         xrt::set_save_file_path("mod", "slot");
         xrt::write_save_file();
       },
       "saves/mod/slot.bin"},
      {"the Controller Pak",
       {},
       [&]
       {
         vesk::g_host_options.save_dir = config / "saves";
         vesk::pak::Slot slot;
         vesk::pak::load_or_format(slot, 0);
       },
       "saves/vesk3_pak1.mpk"},
      {"a mod's options",
       {},
       [&]
       {
         xrt::set_config_path(config);
         xrt::init_mod_config();
         xrt::config::Config options;
         options.set_id("mod");
         options.apply_and_save();
       },
       "mod_config/mod.json"},
      // The builder's first writes are its work files: its manifest is written here as it writes it, beside the
      // library.
      {"the game library's manifest",
       {},
       [&]
       {
         const fs::path folder = vesk::game_library::folder(config);
         fs::create_directories(folder);
         vesk::replace_file(vesk::game_library::manifest_path(folder / vesk::game_library::file_name("us")),
                            std::string_view("abi=1\n"));
       },
       "game/vesk3_game_us.so.stamp"},
      {"the record of the draw states prepared",
       {},
       [&]
       {
         with_the_run_home();
         vesk::renderer_preparation::plan(m_program, config, m_folder / "resources").mark_prepared();
       },
       "draw-states-prepared.txt",
       true},
      {"the renderer's list of draw states",
       {},
       [&]
       {
         with_the_run_home();
         Kiln::DrawStateLog::setDataFolder(Kiln::getLocalAppDataPath("kiln"));
         Kiln::DrawStateLog::note(0, nullptr, 0, easel::RenderFormat::R8G8B8A8_UNORM, 1);
         Kiln::DrawStateLog::flush();
       },
       "draw-states.txt",
       true},
      {"the inspector's layout",
       {{"kiln-imgui.ini", "[Window][Inspector]\nPos=10,10\nSize=400,300\n"}},
       [&]
       {
         ImGui::CreateContext();
         Kiln::InspectorLayoutFile layout;
         layout.open(data / "kiln-imgui.ini");
         layout.save();
       },
       "kiln-imgui.ini",
       true},
  };
  pid_t ended = 0;
  for (const Kind& kind : kinds)
  {
    SCOPED_TRACE(kind.name);
    const fs::path folder = kind.in_data_folder ? data : config;
    for (const auto& [name, text] : kind.before)
      write_file(folder / name, text);
    const pid_t writer = killed_while_writing(kind.write);
    ASSERT_NE(writer, 0) << "the writer was not ended by its write";
    const fs::path file = folder / kind.file;
    EXPECT_EQ(
        names_beginning(file.parent_path(), file.filename().string() + ".tmp." + std::to_string(writer) + ".").size(),
        1u);
    ended = writer;
  }
  const std::string by_ended = ".tmp." + std::to_string(ended) + ".1";
  const std::vector<std::string> kept = {"graphics.cfg.bak.old" + by_ended,    "controls.cfg.pre-xbox" + by_ended,
                                         "saves/mod/notes.txt" + by_ended,     "saves/mod/slot.bin.txt" + by_ended,
                                         "mod_config/mod.json.txt" + by_ended, "game/notes.txt" + by_ended};
  for (const std::string& name : kept)
    write_file(config / name, "the user's");

  const Result result = run({"--config", config.string(), "--no-ui", "--rom", "/nonexistent.z64"});
  EXPECT_EQ(result.code, 1) << result.err;
  for (const Kind& kind : kinds)
  {
    const fs::path file = (kind.in_data_folder ? data : config) / kind.file;
    EXPECT_EQ(names_beginning(file.parent_path(), file.filename().string() + ".tmp."), std::vector<std::string>{})
        << kind.name;
  }
  for (const std::string& name : kept)
    EXPECT_EQ(read_file(config / name), "the user's") << name;
}

// The sweep takes the folders it is given: in a process whose settings files, game, Controller Pak folder and renderer
// name other folders (those of the program running), it removes what killed writes of each kind left in the given
// folders, and nothing in the running program's.
TEST(OwnFilesSweep, TakesTheFoldersItIsGivenNotTheRunningProgramsOnes)
{
  namespace fs = std::filesystem;
  TempFolder root;
  const vesk::OwnFolders running{root / "running" / "settings", root / "running" / "paks",
                                 root / "running" / "home" / ".local" / "share" / "kiln"};
  const vesk::OwnFolders given{root / "given" / "settings", root / "given" / "paks", root / "given" / "data"};
  using Folder = fs::path vesk::OwnFolders::*;
  const std::pair<Folder, const char*> files[] = {
      {&vesk::OwnFolders::settings, "general.cfg"},
      {&vesk::OwnFolders::settings, "graphics.cfg"},
      {&vesk::OwnFolders::settings, "cheats.cfg"},
      {&vesk::OwnFolders::settings, "controls.cfg"},
      {&vesk::OwnFolders::settings, "controls.cfg.pre-xbox.bak"},
      {&vesk::OwnFolders::settings, "ui-hint-shown"},
      {&vesk::OwnFolders::settings, "mods.json"},
      {&vesk::OwnFolders::settings, "mod_config/mod.json"},
      {&vesk::OwnFolders::settings, "vesk3.n64.us.z64"},
      {&vesk::OwnFolders::settings, "saves/mod/slot.bin"},
      {&vesk::OwnFolders::settings, "game/vesk3_game_us.so.stamp"},
      {&vesk::OwnFolders::saves, "vesk3_pak1.mpk"},
      {&vesk::OwnFolders::saves, "vesk3_pak2.mpk"},
      {&vesk::OwnFolders::renderer_data, "kiln.json"},
      {&vesk::OwnFolders::renderer_data, "kiln-imgui.ini"},
      {&vesk::OwnFolders::renderer_data, "draw-states.txt"},
      {&vesk::OwnFolders::renderer_data, "draw-states-prepared.txt"},
  };
  const pid_t ended = fork();
  if (ended == 0)
    _exit(0);
  ASSERT_GT(ended, 0);
  ::waitpid(ended, nullptr, 0);
  const auto leftover = [ended](const fs::path& file)
  { return file.parent_path() / (file.filename().string() + ".tmp." + std::to_string(ended) + ".1"); };
  const pid_t sweeper = fork();
  if (sweeper == 0)
  {
    ::setenv("HOME", (root / "running" / "home").c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    xrt::set_config_path(running.settings);
    xrt::GameRegistration game;
    game.game_id = "vesk3.n64.us";
    game.internal_name = "VESK3";
    game.display_name = "Vesk Curbline 3 (USA)";
    game.save_type = static_cast<std::uint32_t>(xrt::SaveType::sram);
    xrt::register_game(game);
    vesk::g_host_options.save_dir = running.saves;
    vesk::general_settings::load(running.settings);
    vesk::cheats::load(running.settings);
    vesk::input::load_controls(running.settings);
    // Left after the loads, whose writes remove their own file's.
    for (const auto& [folder, name] : files)
    {
      for (const vesk::OwnFolders* folders : {&running, &given})
      {
        const fs::path file = leftover(folders->*folder / name);
        fs::create_directories(file.parent_path());
        write_file(file, "a killed write's");
      }
    }
    vesk::remove_stale_own_temporaries(given);
    _exit(0);
  }
  ASSERT_GT(sweeper, 0);
  int status = 0;
  ::waitpid(sweeper, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (const auto& [folder, name] : files)
  {
    EXPECT_FALSE(fs::exists(leftover(given.*folder / name))) << leftover(given.*folder / name);
    EXPECT_TRUE(fs::exists(leftover(running.*folder / name))) << leftover(running.*folder / name);
  }
}

// A stored copy of the ROM that changed on the disk is removed, and the start says so before it asks for the ROM.
TEST_F(Vesk3Test, AStoredRomThatChangedIsRemovedAndReported)
{
  const std::filesystem::path stored = m_config / "vesk3.n64.us.z64";
  std::filesystem::create_directories(m_config);
  write_file(stored, std::string(4096, 'x'));
  const Result result = run({"--config", m_config.string(), "--no-ui"});
  EXPECT_EQ(result.code, 1) << result.err;
  EXPECT_NE(result.err.find("[vesk] the stored copy of the ROM " + stored.string() +
                            " no longer matched and was removed\n[vesk] no stored ROM; pass --rom "),
            std::string::npos)
      << result.err;
  EXPECT_FALSE(std::filesystem::exists(stored));
  EXPECT_NE(read_file(m_config / "first-run.log").find("no longer matched and was removed"), std::string::npos);
}

TEST_F(Vesk3Test, WithoutARecipeNothingIsRunnable)
{
  // A copy of the program with no resources folder beside it.
  const auto bare = m_folder / "bare";
  std::filesystem::create_directories(bare);
  std::filesystem::copy_file(m_built, bare / "vesk3");
  const Result result = run(bare / "vesk3", {"--config", m_config.string(), "--no-ui"});
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.err, "[vesk] this build has no runnable ROM version (generate a payload: tools/gen.sh)\n");
}

TEST_F(Vesk3Test, SettingsFolderThatCannotBeCreated)
{
  write_file(m_folder / "file", "");
  const Result result = run({"--config", (m_folder / "file" / "cfg").string(), "--no-ui"});
  EXPECT_EQ(result.code, 7);
  EXPECT_NE(result.err.find("[vesk] The settings folder cannot be created: The folder where the app keeps its "
                            "settings, saves and game cannot be created:\n  " +
                            (m_folder / "file" / "cfg").string()),
            std::string::npos)
      << result.err;
}

// A whole settings folder that cannot be written is named on the first page, before its saves folder (whose page
// would send the player to --save-dir, which cannot help) and before a --save-dir or --dump-dir that cannot be used.
TEST_F(Vesk3Test, ASettingsFolderThatCannotBeWrittenIsNamedFirst)
{
  std::filesystem::create_directories(m_config);
  const vesk::test::ReadOnlyFolder read_only(m_config);
  if (!read_only.holds())
    GTEST_SKIP() << "this file system lets writes into a read-only folder through";
  const std::string head = "[vesk] The settings folder cannot be written: The folder where the app keeps its settings, "
                           "saves and game cannot be written:\n  " +
                           m_config.string() + "\n(";
  const std::string tail =
      ")\n\nMake sure you may write there, or start the app with --config FOLDER to use another place.\n";
  const std::filesystem::path saves = m_folder / "saves";
  // A --save-dir or --dump-dir that cannot be used either comes after it.
  const std::vector<std::string> mores[] = {
      {}, {"--save-dir", saves.string()}, {"--save-dir", "/proc/version/saves"}, {"--dump-dir", "/proc/version/dumps"}};
  for (const std::vector<std::string>& more : mores)
  {
    std::vector<std::string> args = {"--config", m_config.string(), "--no-ui"};
    args.insert(args.end(), more.begin(), more.end());
    const Result result = run(args);
    EXPECT_EQ(result.code, 7) << result.err;
    EXPECT_TRUE(result.err == head + "Operation not permitted" + tail ||
                result.err == head + "Permission denied" + tail)
        << result.err;
  }
  EXPECT_FALSE(std::filesystem::exists(saves));
}

// With neither HOME nor XDG_DATA_HOME the settings folder is made in the working folder, and the start says so once.
TEST_F(Vesk3Test, ASettingsFolderInTheWorkingFolderIsNamed)
{
  const std::filesystem::path work = m_folder / "work";
  std::filesystem::create_directories(work);
  const Result result = vesk::test::run_captured(
      {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", work.string(), m_program.string(), "--no-ui"},
      {"PATH=/usr/bin:/bin", "SDL_AUDIODRIVER=dummy", vesk::test::skip_renderer_step_env()}, m_folder.path());
  const std::string line = "[vesk] settings folder: " + (work / "VESK3-64Darive").string() +
                           ", in the working folder (HOME and XDG_DATA_HOME are not set)\n";
  const std::size_t at = result.err.find(line);
  EXPECT_NE(at, std::string::npos) << result.err;
  EXPECT_EQ(result.err.find(line, at + 1), std::string::npos) << result.err;
  EXPECT_TRUE(std::filesystem::exists(work / "VESK3-64Darive" / "general.cfg"));
}

// A file of a dump's size whose header names the game but whose hash this build does not know, as a good dump of the
// game is to a build with the test cartridge's identity (the tree's default): that build says it plays only the test
// cartridge; a build for a dump of the game (VESK_TESTCART_IDENTITY off) says the file is modified or a bad dump.
TEST_F(Vesk3Test, AnUnknownDumpOfTheGameIsToldWhatThisBuildPlays)
{
  rom_fixture::Bytes dump(0x1000000);
  rom_fixture::set_header(dump, rom_fixture::name_field("VESK3"), "N9QE", 0);
  const std::filesystem::path rom = m_folder / "vesk3.z64";
  write_file(rom, std::string(dump.begin(), dump.end()));
  const Result result = run({"--check-rom", rom.string()});
  EXPECT_EQ(result.code, 3) << result.err;
  EXPECT_NE(result.out.find("[vesk] check-rom " + rom.string() +
                            ": 5\n\"vesk3.z64\" looks like Vesk Curbline 3 (\"VESK3\", game code N9QE, USA, header "
                            "revision 0), but it is not a dump this app knows: SHA-1 "),
            std::string::npos)
      << result.out;
#if VESK_TESTCART_IDENTITY
  const char* said = "\n\nIts header says Vesk Curbline 3 (USA), but this build of the app plays only the test "
                     "cartridge it was built with (vesk3-test.z64), and this file is not that cartridge. A dump of the "
                     "game itself needs a build of the app made for that dump.\n\n";
#else
  const char* said = "\n\nIts header says Vesk Curbline 3 (USA), but the hash does not match any known dump of it: the "
                     "file is modified or a bad dump.\n\n";
#endif
  EXPECT_NE(result.out.find(said), std::string::npos) << result.out;
}

// A check reads its ROM and writes nothing: neither the settings folder it names nor the default one is made.
TEST_F(Vesk3Test, ChecksWriteNothing)
{
  const std::string rom = (m_folder / "notes.z64").string();
  write_file(rom, "not a cartridge\n");
  const std::vector<std::string> cases[] = {
      {"--check-rom", rom}, {"--config", m_config.string(), "--check-rom", rom}, {"--blob-hash", rom}};
  for (const std::vector<std::string>& args : cases)
  {
    SCOPED_TRACE(args.front());
    const Result result = run(args);
    EXPECT_EQ(result.code, 3) << result.err;
    EXPECT_NE((result.out + result.err).find("\"notes.z64\" is not an N64 ROM."), std::string::npos)
        << result.out << result.err;
    EXPECT_FALSE(std::filesystem::exists(m_folder / "home"));
    EXPECT_FALSE(std::filesystem::exists(m_config));
  }
}

TEST_F(Vesk3Test, SettingsFilesOfAFirstRunAndTheirLife)
{
  // The run stops at the ROM choice (no ROM here); the settings files are written before that.
  Result result = run({"--config", m_config.string(), "--no-ui", "--volume", "50", "--skip-intro"});
  EXPECT_NE(result.out.find("[vesk] start: seconds=0.0 config=" + m_config.string() +
                            " gfx: aspect=16:9 window=1280x720(auto) res_scale=0 downsample=1 msaa=4 fullscreen=0 "
                            "refresh=60 hpfb=-1 hud=expand split=wide border=fill draw_distance=full "
                            "dd_buffers=bigger fog=original preset=enhanced skip_intro=1 show_fps=0 volume=50% live: "
                            "crop=1 fog=original hud=1 aspect=1.778\n"),
            std::string::npos)
      << result.out;
  const std::string general = read_file(m_config / "general.cfg");
  EXPECT_NE(general.find("\nskip_intro = 0\n"), std::string::npos) << "overrides are not saved";
  EXPECT_NE(general.find("\nvolume = 100\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(m_config / "cheats.cfg"));

  // Without graphics options an existing graphics.cfg is left as the user wrote it.
  write_file(m_config / "graphics.cfg", "cfg_rev=3\n# mine\nmsaa=2\n");
  run({"--config", m_config.string(), "--no-ui"});
  EXPECT_EQ(read_file(m_config / "graphics.cfg"), "cfg_rev=3\n# mine\nmsaa=2\n");

  // Graphics options persist.
  run({"--config", m_config.string(), "--no-ui", "--windowed", "--window", "800x600", "--fog", "soft"});
  const std::string graphics = read_file(m_config / "graphics.cfg");
  EXPECT_NE(graphics.find("\nwindow=800x600\nres_scale=0\nmsaa=2\n"), std::string::npos) << graphics;
  EXPECT_NE(graphics.find("\nfog=soft\n"), std::string::npos) << graphics;

  // A general.cfg that cannot be read is left alone.
  std::filesystem::remove(m_config / "general.cfg");
  std::filesystem::create_directories(m_config / "general.cfg" / "keep");
  result = run({"--config", m_config.string(), "--no-ui"});
  EXPECT_TRUE(std::filesystem::exists(m_config / "general.cfg" / "keep"));
  EXPECT_NE(result.err.find("general.cfg: cannot be read; left as it is"), std::string::npos) << result.err;
}

} // namespace
