// The build's ROM steps on the test cartridge and its recipe, with the host's own version record and
// code-blob unpacker; the recompilers are the stand-ins, the toolchain the shipped one.
#include "host/core/version.h"
#include "host/firstrun/build_state.h"
#include "host/firstrun/game_library.h"
#include "host/firstrun/library_builder.h"
#include "host/firstrun/recipes.h"
#include "host/firstrun/services.h"
#include "host/rom/code_blob.h"
#include "tests/host/firstrun/build_fixture.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace vesk::firstrun
{
namespace
{

namespace fs = std::filesystem;

TEST(CartridgeBuild, RecipeMatchesTheTestCartridge)
{
  const fs::path build = VESK_TEST_BUILD_DIR;
  const fs::path rom = build / "testcart" / "vesk3-test.z64";
  // Both the cartridge and the build's recipe are produced by the build, so without them the test
  // is skipped instead of failing.
  if (!fs::exists(rom) || !fs::exists(build / "resources" / "classes" / "us" / "overlays.txt"))
  {
    GTEST_SKIP() << "the test cartridge is not built";
  }
  const fs::path root = fs::temp_directory_path() / ("vesk-cartbuild-" + std::to_string(::getpid()));
  fs::remove_all(root);
  // make_resources brings the sdk, toolchain and tools; its recipe matches make_rom's bytes, so it
  // is replaced by the build's classes folder, whose recipe matches the test cartridge.
  testing::make_resources(root / "resources", VESK_TEST_BUILD_DIR, VESK_TEST_SOURCE_DIR);
  fs::remove_all(root / "resources" / "classes");
  fs::copy(build / "resources" / "classes", root / "resources" / "classes", fs::copy_options::recursive);
  // Resource lookups go to this copy until the reset with an empty path at the test's end.
  set_resources_root(root / "resources", false);

  // The test takes the table's first record as the cartridge's version.
  const VersionInfo& record = *version_table_begin();
  const GameVersion version = describe_version(record);
  // Hooks the host's unpacker into services(); the assignment of a default Services at the end
  // removes it, so later tests start without it.
  services().unpack_code_blob = [](const GameVersion& v, const std::vector<uint8_t>& bytes, std::vector<uint8_t>& blob,
                                   std::string& error) { return rom::unpack_code_blob(*v.record, bytes, blob, error); };
  fs::create_directories(root / "settings" / "game");
  const fs::path library = root / "settings" / "game" / game_library::file_name(version.code_class);
  std::string error;
  const bool built =
      build_game_library(version, rom, root / "settings" / "game", library,
                         game_library::manifest_inputs(version.code_class, version.rom_hash), true, error);
  EXPECT_TRUE(built) << error;
  // The work folder is named "work-" plus the code class, e.g. "work-us", and still holds the
  // generated files when this call returns.
  const fs::path work = root / "settings" / "game" / ("work-" + version.code_class);
  const std::string table = read_text_file(work / "vesk_overlay_table.inc");
  // rfind with position 0 is a starts-with check: the table's first entry must be q2_intro with
  // these two numbers.
  EXPECT_EQ(table.rfind("{ \"q2_intro\", 0x200000, 0x240, ", 0), 0u) << table;
  const std::string syms = read_text_file(work / "vesk3.host.syms.toml");
  EXPECT_NE(syms.find("name = \".ovl_intro\""), std::string::npos);
  EXPECT_NE(syms.find("{ name = \"step_notice\", vram = 0x80C00000, size = 0x40 },"), std::string::npos);
  services() = Services{};
  set_resources_root({}, false);
  fs::remove_all(root);
}

} // namespace
} // namespace vesk::firstrun

namespace vesk::firstrun
{
namespace
{

// Both output streams go to one temp file named by the process id; code is the shell's exit
// status, or -1 when a signal ended the shell.
std::string run_program(const std::string& command, int& code)
{
  const fs::path out = fs::temp_directory_path() / ("vesk-cart-out-" + std::to_string(::getpid()));
  const int status = std::system((command + " > '" + out.string() + "' 2>&1").c_str());
  code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const std::string text = read_text_file(out);
  fs::remove(out);
  return text;
}

// The program itself, as a user with only the ROM starts it: --build-game builds once, the next start
// finds the library current, and a changed recipe makes it build again. The recompilers are stand-ins.
TEST(CartridgeBuild, ProgramBuildsReusesAndRebuilds)
{
  const fs::path build = VESK_TEST_BUILD_DIR;
  const fs::path rom = build / "testcart" / "vesk3-test.z64";
  if (!fs::exists(rom) || !fs::exists(build / "resources" / "classes" / "us" / "overlays.txt"))
  {
    GTEST_SKIP() << "the test cartridge is not built";
  }
  const fs::path root = fs::temp_directory_path() / ("vesk-program-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "app");
  // Laid out as an installation: the program in app with its resources folder beside it, separate
  // from the build folder.
  fs::copy_file(build / "vesk3", root / "app" / "vesk3");
  testing::make_resources(root / "app" / "resources", VESK_TEST_BUILD_DIR, VESK_TEST_SOURCE_DIR);
  fs::remove_all(root / "app" / "resources" / "classes");
  fs::copy(build / "resources" / "classes", root / "app" / "resources" / "classes", fs::copy_options::recursive);
  // The settings folder under root is the same on every start, so the later starts find the
  // library and the log that the first start wrote.
  const std::string program = "VESK_SKIP_RENDERER_STEP=1 '" + (root / "app" / "vesk3").string() +
                              "' --build-game --config '" + (root / "settings").string() + "'";

  int code = -1;
  std::string output = run_program(program + " --rom '" + rom.string() + "'", code);
  EXPECT_EQ(code, 0) << output;
  EXPECT_NE(output.find("[first-run] timings: \"find compiler\"="), std::string::npos) << output;
  EXPECT_NE(output.find("[vesk] game library ready\n"), std::string::npos);

  // The second start passes no --rom and must still report the library ready without a building
  // line; the log confirms the current-library check.
  output = run_program(program + " --verbose", code);
  EXPECT_EQ(code, 0) << output;
  EXPECT_NE(output.find("[vesk] game library ready\n"), std::string::npos);
  EXPECT_EQ(output.find("[first-run] building"), std::string::npos) << output;
  EXPECT_NE(read_text_file(root / "settings" / "first-run.log").find("the game library is current: no build needed"),
            std::string::npos);

  // Changing the contents of one recipe file is enough for the third start to rebuild, and the
  // reason line names the different inputs.
  testing::write_file(root / "app" / "resources" / "classes" / "us" / "vesk3.aspMain.toml", "[rsp]\n# changed\n");
  output = run_program(program, code);
  EXPECT_EQ(code, 0) << output;
  EXPECT_NE(output.find("[first-run] building the game library for Vesk Curbline 3 (USA) (one time, a few seconds to "
                        "a minute; it needs your ROM and the system compiler): the game library was built from other "
                        "inputs (app update, other ROM or recipe)"),
            std::string::npos)
      << output;
  fs::remove_all(root);
}

} // namespace
} // namespace vesk::firstrun
