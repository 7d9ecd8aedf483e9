// vesk3 run as a user would on the test cartridge: the first-run build with the real recompiler programs and the
// shipped toolchain, then a start that boots the translated game under the runtime.
#include "tests/V64Orevad/program/cartridge_fixture.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <unistd.h>

namespace vesk::programs_test
{
namespace
{

namespace fs = std::filesystem;

TEST(ProgramsEndToEnd, FirstRunBuildsTheCartridgeAndTheGameRunsItsFrames)
{
  const char* build_env = std::getenv("VESK_BUILD_DIR");
  const fs::path build = build_env ? fs::path(build_env) : fs::path(VESK_PROGRAMS_BUILD_DIR);
  const fs::path rom = build / "testcart" / "vesk3-test.z64";
  if (!fs::exists(rom) || !fs::exists(build / "vesk3"))
    GTEST_SKIP() << "the test cartridge or vesk3 is not built";
  if (!fs::exists("/usr/bin/xvfb-run") || !fs::exists("/usr/bin/stdbuf"))
    GTEST_SKIP() << "xvfb-run or stdbuf is missing";
  const fs::path folder = fs::temp_directory_path() / ("vesk-programs-e2e-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder / "home");
  const std::vector<std::string> env = {"env",
                                        "-i",
                                        "HOME=" + (folder / "home").string(),
                                        "PATH=/usr/bin:/bin",
                                        "SDL_AUDIODRIVER=dummy",
                                        "VESK_UI=0",
                                        "VESK_BUILD_JOBS=2"};
  const std::vector<std::string> vesk3 = {(build / "vesk3").string(), "--config", (folder / "config").string()};

  std::vector<std::string> command = env;
  command.insert(command.end(), vesk3.begin(), vesk3.end());
  command.insert(command.end(), {"--rom", rom.string(), "--build-game"});
  const ToolRun built = run_command(command);
  if (built.output.find("but it is not a dump this app knows") != std::string::npos)
  {
    fs::remove_all(folder);
    GTEST_SKIP() << "the cartridge's identity in testcart/rom_identity.cmake is stale (testcart_tests reports it)";
  }
  ASSERT_EQ(built.exit_code, 0) << built.output;
  for (const char* line :
       {"[first-run] translate MIPS to C (V64Orevad): ", "[first-run] translate audio microcode (RIRErezad): ",
        "[first-run] compile generated C: ", "[vesk] game library ready"})
    EXPECT_NE(built.output.find(line), std::string::npos) << line << "\n" << built.output;

  // Line-buffered, so that the lines before a fatal stop of the run stay in the log.
  command = env;
  command.insert(command.end(), {"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1280x720x24", "stdbuf", "-oL"});
  command.insert(command.end(), vesk3.begin(), vesk3.end());
  command.insert(command.end(), {"--no-ui", "--hidden", "--verbose", "--seconds", "2"});
  const ToolRun run = run_command(command);
  for (const char* line :
       {"running Boot_Entry\n",
        "[vesk] GameEntry reached: main image in RDRAM matches a native inflate (965680 bytes, 15 chunks)\n",
        "[vesk] boot thread returned from Boot_Entry (game threads keep running)\n"})
    EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
  for (const char* fatal : {"Failed to find function", "Switch-case out of bounds", "Encountered break",
                            "Unhandled status register", "exited unexpectedly", "which this build does not provide"})
    EXPECT_EQ(run.output.find(fatal), std::string::npos) << run.output;
  // The run ends at --seconds with the code of a run whose graphics tasks ran, and the game's frames got
  // through to the renderer context and the audio microcode.
  EXPECT_EQ(run.exit_code, 0) << run.output;
  const size_t quit = run.output.find("[vesk] quit t=");
  ASSERT_NE(quit, std::string::npos) << run.output;
  const std::string quit_line = run.output.substr(quit, run.output.find('\n', quit) - quit);
  EXPECT_EQ(quit_line.find(" gfx_tasks=0 "), std::string::npos) << quit_line;
  EXPECT_EQ(quit_line.find(" audio_tasks=0 "), std::string::npos) << quit_line;
  fs::remove_all(folder);
}

} // namespace
} // namespace vesk::programs_test
