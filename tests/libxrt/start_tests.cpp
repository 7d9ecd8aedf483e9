// The runtime's start: a whole run on the calling thread with a stand-in renderer, the boot of a
// registered game from its stored ROM, and the shutdown after an exit request.
#include "V64Orevad/mod_symbols.h"
#include "libxrt/src/mods/mods.h"
#include "tests/common/zip/zip_writer.h"
#include "tests/support/boot_test_support.h"
#include "tests/support/memory_limit.h"
#include "xrt/heap.h"
#include "xrt/pi.h"

#include <atomic>
#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

namespace
{

namespace fs = std::filesystem;

class NullContext final : public ultraos::renderer::RendererContext
{
public:
  bool valid() override { return true; }
  bool update_config(const ultraos::renderer::GraphicsConfig&, const ultraos::renderer::GraphicsConfig&) override
  {
    return true;
  }
  void push_present_settings() override {}
  void send_dl(const ultraos::OSTask&) override {}
  void send_dummy_workload(std::uint32_t) override {}
  void update_screen() override {}
  void shutdown() override {}
  std::uint32_t get_display_framerate() const override { return 60; }
  float get_resolution_scale() const override { return 1.0f; }
};

std::unique_ptr<ultraos::renderer::RendererContext> null_context(std::uint8_t*, ultraos::WindowHandle, bool)
{
  return std::make_unique<NullContext>();
}

struct Seen
{
  std::atomic<bool> entry{false};
  std::uint32_t on_init_tv = 0;
  std::uint32_t rom_base = 0;
  std::uint32_t mem_size = 0;
  std::uint32_t first_entry_word = 0;
  std::atomic<bool> error_shown{false};
  int iterations = 0;
  bool start = false;
};
Seen s_seen;

// What an earlier test saw does not count (the cases also run in one process).
void forget_what_was_seen()
{
  s_seen.entry.store(false);
  s_seen.error_shown.store(false);
  s_seen.on_init_tv = 0;
  s_seen.rom_base = 0;
  s_seen.mem_size = 0;
  s_seen.first_entry_word = 0;
  s_seen.iterations = 0;
  s_seen.start = false;
}

void on_init(std::uint8_t* rdram, xrt_context*)
{
  s_seen.on_init_tv = xrt::load_u32(rdram, 0x80000300u);
  xrt::store_u32(rdram, 0x80000300u, 0);
}

void entrypoint(std::uint8_t* rdram, xrt_context*)
{
  s_seen.rom_base = xrt::load_u32(rdram, 0x80000308u);
  s_seen.mem_size = xrt::load_u32(rdram, 0x80000318u);
  s_seen.first_entry_word = xrt::load_u32(rdram, 0x80000400u);
  s_seen.entry.store(true);
}

// Starts the game on the first iteration when asked, and ends the run once the entry ran (or after
// a few iterations).
void update(void*)
{
  ++s_seen.iterations;
  if (s_seen.start && s_seen.iterations == 1)
    xrt::start_game("start.game", "");
  if (s_seen.entry.load() || (!s_seen.start && s_seen.iterations == 20))
    xrt::request_exit();
}

xrt::RuntimeConfig config()
{
  xrt::RuntimeConfig c;
  c.project_version = xrt::Version{0, 2, 0, ""};
  c.renderer.create_render_context = null_context;
  c.gfx.update_gfx = update;
  c.event_requeue_flags = {true, true, false, false, false, false, true};
  return c;
}

std::vector<std::uint8_t> store_rom(const fs::path& folder)
{
  std::vector<std::uint8_t> rom(0x2000);
  for (std::size_t i = 0; i < rom.size(); ++i)
    rom[i] = static_cast<std::uint8_t>(i);
  xrt::set_config_path(folder);
  std::ofstream(folder / "start.game.z64", std::ios::binary)
      .write(reinterpret_cast<const char*>(rom.data()), static_cast<std::streamsize>(rom.size()));
  return rom;
}

TEST(Start, ExitRequestEndsTheRunWithoutAGame)
{
  forget_what_was_seen();
  const fs::path folder = boot_test::temp_folder("start");
  xrt::set_config_path(folder);
  xrt::start(config());
  // The mod folders are made at start even when no game runs.
  EXPECT_TRUE(fs::is_directory(folder / "mods"));
  EXPECT_TRUE(fs::is_directory(folder / "mod_config"));
  EXPECT_EQ(s_seen.iterations, 20);
  EXPECT_FALSE(s_seen.entry.load());
  EXPECT_EQ(xrt::get_project_version().minor, 2);
}

TEST(Start, BootsTheStartedGameFromItsStoredRom)
{
  forget_what_was_seen();
  const fs::path folder = boot_test::temp_folder("start");
  const std::vector<std::uint8_t> rom = store_rom(folder);
  xrt::GameRegistration game = boot_test::registration("start.game", XXH3_64bits(rom.data(), rom.size()));
  game.entrypoint_address = static_cast<std::int32_t>(0x80000400u);
  game.entrypoint = entrypoint;
  game.on_init = on_init;
  xrt::register_game(game);
  s_seen.start = true;
  ::testing::internal::CaptureStdout();
  xrt::start(config());
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(s_seen.entry.load());
  EXPECT_EQ(s_seen.on_init_tv, 1u);
  EXPECT_EQ(s_seen.rom_base, 0xB0000000u);
  EXPECT_EQ(s_seen.mem_size, 0x800000u);
  // Cartridge bytes 0x1000.. at the entry address, in the game's byte order.
  EXPECT_EQ(s_seen.first_entry_word, 0x00010203u);
  EXPECT_NE(out.find("Initializing xrt heap at offset 0x01000000"), std::string::npos) << out;
  EXPECT_TRUE(fs::exists(folder / "saves"));
}

// A code mod for the game id "start_mods" with one 0x10-byte section holding a function that returns.
std::string code_mod(const std::string& id, bool with_binary)
{
  V64Orevad::RecompilerContext context;
  V64Orevad::Section section;
  section.vram = 0x80400000;
  section.size = 0x10;
  context.sections = {section};
  V64Orevad::Function function;
  function.vram = 0x80400000;
  function.words.assign(4, 0);
  function.name = "returns";
  context.functions = {function};
  context.exports = {0};
  context.section_functions = {{0}};
  const std::vector<std::uint8_t> symbols = V64Orevad::write_mod_symbols(context);
  const std::string manifest = R"({"game_id":"start_mods","id":")" + id + R"(","display_name":"Mod )" + id +
                               R"(","version":"1.0.0","authors":[],"minimum_xrt_version":"0.1.0"})";
  std::vector<vesk::test::ZipMember> members = {{"mod.json", manifest},
                                                {"mod_syms.bin", std::string(symbols.begin(), symbols.end())}};
  if (with_binary)
    members.push_back({"mod_binary.bin", std::string("\x03\xE0\x00\x08", 4) + std::string(12, '\0')});
  return vesk::test::make_zip(members);
}

std::string s_mod_to_enable;

void error_shown(const char*)
{
  s_seen.error_shown.store(true);
}

// Enables the mod and starts the game on the first iteration; ends the run once the entry ran or the load
// errors were shown.
void update_with_mod(void*)
{
  ++s_seen.iterations;
  if (s_seen.iterations == 1)
  {
    xrt::mods::enable_mod(s_mod_to_enable, true);
    xrt::start_game("start.game", "");
  }
  if (s_seen.entry.load() || s_seen.error_shown.load())
    xrt::request_exit();
}

// The game registered with the mod game id "start_mods" and one mod package in the mods folder.
xrt::GameRegistration register_with_mod(const std::string& mod_id, bool with_binary)
{
  forget_what_was_seen();
  const fs::path folder = boot_test::temp_folder("start");
  const std::vector<std::uint8_t> rom = store_rom(folder);
  fs::create_directories(folder / "mods");
  std::ofstream(folder / "mods" / (mod_id + ".vxm"), std::ios::binary) << code_mod(mod_id, with_binary);
  xrt::GameRegistration game = boot_test::registration("start.game", XXH3_64bits(rom.data(), rom.size()));
  game.mod_game_id = "start_mods";
  game.entrypoint_address = static_cast<std::int32_t>(0x80000400u);
  game.entrypoint = entrypoint;
  s_mod_to_enable = mod_id;
  return game;
}

std::pair<std::string, std::string> run_with_mod(const std::string& mod_id, bool with_binary)
{
  xrt::register_game(register_with_mod(mod_id, with_binary));
  xrt::RuntimeConfig c = config();
  c.gfx.update_gfx = update_with_mod;
  c.error.message_box = error_shown;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  xrt::start(c);
  std::string err = ::testing::internal::GetCapturedStderr();
  return {::testing::internal::GetCapturedStdout(), std::move(err)};
}

TEST(Start, ModsOfAGameWithAModGameIdLoadBeforeTheHeap)
{
  const auto [out, err] = run_with_mod("heapmod", true);
  ASSERT_TRUE(s_seen.entry.load()) << err;
  EXPECT_NE(out.find("Loading mod heapmod"), std::string::npos) << out;
  // The mod's section and its 1024-byte gap lie below the heap.
  EXPECT_NE(out.find("Initializing xrt heap at offset 0x01000410"), std::string::npos) << out;
}

TEST(Start, ModLoadErrorsAreReportedAndTheGameDoesNotRun)
{
  const auto [out, err] = run_with_mod("broken", false);
  EXPECT_FALSE(s_seen.entry.load()) << out << err;
  EXPECT_NE(err.find("Error loading mods:\n\nMod broken: "), std::string::npos) << err;
  EXPECT_NE(err.find("Mod has a symbol file but no binary file"), std::string::npos) << err;
  EXPECT_EQ(out.find("Initializing xrt heap"), std::string::npos) << out;
}

// Whatever stands where a mod folder belongs is named, and the run goes on without mods.
TEST(Start, ModFoldersThatCannotBeMadeAreNamedAndTheRunGoesOn)
{
  struct Case
  {
    const char* name;
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"mods", "a file", [](const fs::path& p) { std::ofstream(p) << "a file where the folder belongs"; }},
      {"mods", "a FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      {"mods", "a link that leads to no folder", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"mods", "a link that leads to no folder", [](const fs::path& p) { fs::create_symlink(p, p); }},
      {"mod_config", "a file", [](const fs::path& p) { std::ofstream(p) << "x"; }},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::string(c.name) + " " + c.what);
    forget_what_was_seen();
    const fs::path folder = boot_test::temp_folder("start");
    xrt::set_config_path(folder);
    c.make(folder / c.name);
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    xrt::start(config());
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(s_seen.iterations, 20) << "the main loop ran until the exit request";
    const std::string line = "[xrt] mods: " + (folder / c.name).string() + " is " + c.what + "; running without mods\n";
    EXPECT_NE(err.find(line), std::string::npos) << err;
    EXPECT_EQ(out.find("Opening mod"), std::string::npos) << out;
    xrt::reset_runtime();
  }
}

// Where the exit request comes during the start of a game.
enum class ExitAt
{
  BeforeStartGame, // exit, then start_game in the same iteration
  AfterStartGame,  // start_game, then exit in the same iteration: the boot finds the game id cleared
  OnInit,          // from the registration's on_init, before the mods load
  ModLoadError,    // while the mod load errors are shown: the game is still running (status 1)
  Entry,           // from the game's entry
};

enum class Entry
{
  Runs,
  DoesNotRun,
  Either, // the exit races with the boot's first steps
};

struct ExitCase
{
  const char* name;
  ExitAt at;
  bool broken_mod;
  Entry entry;
};

// Names the case in test lists instead of its bytes.
void PrintTo(const ExitCase& c, std::ostream* os)
{
  *os << c.name;
}

ExitAt s_exit_at = ExitAt::BeforeStartGame;

void on_init_exit(std::uint8_t*, xrt_context*)
{
  if (s_exit_at == ExitAt::OnInit)
    xrt::request_exit();
}

void entry_exit(std::uint8_t* rdram, xrt_context* ctx)
{
  entrypoint(rdram, ctx);
  if (s_exit_at == ExitAt::Entry)
    xrt::request_exit();
}

void error_exit(const char* text)
{
  error_shown(text);
  if (s_exit_at == ExitAt::ModLoadError)
    xrt::request_exit();
}

// Starts the game on the first iteration; the exit comes from the case's step, never from here later.
void update_exit(void*)
{
  if (++s_seen.iterations != 1)
    return;
  xrt::mods::enable_mod(s_mod_to_enable, true);
  if (s_exit_at == ExitAt::BeforeStartGame)
    xrt::request_exit();
  xrt::start_game("start.game", "");
  if (s_exit_at == ExitAt::AfterStartGame)
    xrt::request_exit();
}

class StartExit : public ::testing::TestWithParam<ExitCase>
{
};

// The run ends (xrt::start returns) without an abort or a Game Start Thread left waiting, and nothing
// after the exit's step boots.
TEST_P(StartExit, AnExitAtAnyStepOfTheStartEndsTheRun)
{
  const ExitCase& c = GetParam();
  xrt::GameRegistration game = register_with_mod(c.broken_mod ? "broken" : "heapmod", !c.broken_mod);
  game.on_init = on_init_exit;
  game.entrypoint = entry_exit;
  xrt::register_game(game);
  s_exit_at = c.at;
  xrt::RuntimeConfig config_for_case = config();
  config_for_case.gfx.update_gfx = update_exit;
  config_for_case.error.message_box = error_exit;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  xrt::start(config_for_case);
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string out = ::testing::internal::GetCapturedStdout();
  if (c.entry != Entry::Either)
  {
    EXPECT_EQ(s_seen.entry.load(), c.entry == Entry::Runs) << out << err;
  }
  EXPECT_EQ(s_seen.error_shown.load(), c.at == ExitAt::ModLoadError) << err;
}

INSTANTIATE_TEST_SUITE_P(Steps, StartExit,
                         ::testing::Values(ExitCase{"BeforeStartGame", ExitAt::BeforeStartGame, false,
                                                    Entry::DoesNotRun},
                                           ExitCase{"AfterStartGame", ExitAt::AfterStartGame, false, Entry::Either},
                                           ExitCase{"OnInit", ExitAt::OnInit, false, Entry::DoesNotRun},
                                           ExitCase{"OnInitWithABrokenMod", ExitAt::OnInit, true, Entry::DoesNotRun},
                                           ExitCase{"ModLoadError", ExitAt::ModLoadError, true, Entry::DoesNotRun},
                                           ExitCase{"Entry", ExitAt::Entry, false, Entry::Runs}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StartDeath, MissingStoredRomEndsTheProcess)
{
  // Runtime threads run by now: the child starts the program afresh instead of forking them.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  forget_what_was_seen();
  const fs::path folder = boot_test::temp_folder("start");
  xrt::set_config_path(folder);
  xrt::register_game(boot_test::registration("start.game", 1));
  s_seen.start = true;
  EXPECT_EXIT(xrt::start(config()), ::testing::ExitedWithCode(1),
              "Error opening stored ROM! Please restart this program.");
}

// A memory limit (ulimit -v) with room for what the process holds and not for the game's memory: the message says
// what could not be had and how much. A caller that takes the reason gets it back (exit code 0) and says it itself:
// the start prints nothing then; without one the start prints it.
TEST(StartDeath, AMemoryLimitWithoutRoomForTheGamesMemoryIsNamed)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  xrt::set_config_path(boot_test::temp_folder("start"));
  const std::string message = "The game's memory is 4 GiB of address space with 512 MiB of it writable, and the "
                              "system refused the 4 GiB; a limit on the program's memory (such as ulimit -v) must "
                              "leave room for that.";
  EXPECT_EXIT(
      {
        vesk::test::limit_address_space(256u << 20);
        std::string refused;
        const bool started = xrt::start(config(), &refused);
        std::_Exit(!started && refused == message ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), ::testing::Not(::testing::HasSubstr("system refused")));
  EXPECT_EXIT(
      {
        vesk::test::limit_address_space(256u << 20);
        std::_Exit(xrt::start(config()) ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), ::testing::HasSubstr("Failed to allocate memory! " + message));
}

} // namespace
