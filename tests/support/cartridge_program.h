// End-to-end tests of the program on the test cartridge: a temporary home and settings folder, the game library built
// once per test, and the command line of a run (optionally under Xvfb).
#pragma once

#include "common/platform.h"
#include "tests/support/shader_cache.h"
#include "tests/support/test_files.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vesk::test
{

// A fixture for running vesk3 on the test cartridge. SetUp skips the test unless the build has the
// ROM and vesk3 and xvfb-run exists, then runs --build-game once per test into a fresh temporary
// folder. Subclasses pass environment words that every run gets.
class CartridgeProgramTest : public ::testing::Test
{
protected:
  // extraEnvironment: more VAR=value words for every run.
  explicit CartridgeProgramTest(std::vector<std::string> extraEnvironment = {})
      : m_environment(std::move(extraEnvironment))
  {
  }

  void SetUp() override
  {
    const char* build_env = std::getenv("VESK_BUILD_DIR");
    // A missing VESK_BUILD_DIR is a failure, not a skip.
    ASSERT_NE(build_env, nullptr);
    m_build = build_env;
    m_rom = m_build / "testcart" / "vesk3-test.z64";
    if (!std::filesystem::exists(m_rom) || !std::filesystem::exists(m_build / "vesk3"))
      GTEST_SKIP() << "the test cartridge or vesk3 is not built";
    if (!std::filesystem::exists("/usr/bin/xvfb-run"))
      GTEST_SKIP() << "xvfb-run is missing";
    std::filesystem::create_directories(m_folder.path() / "home");
    const int built = vesk::platform::run_process(command({"--build-game"}), m_folder.path() / "build.log");
    const std::string log = read_file(m_folder.path() / "build.log");
    // A stale ROM identity is checked before the exit code, so it skips the test rather than
    // failing it.
    if (log.find("but it is not a dump this app knows") != std::string::npos)
      GTEST_SKIP() << "the cartridge's identity in testcart/rom_identity.cmake is stale";
    ASSERT_EQ(built, 0) << log;
  }

  // env: more VAR=value words for this run.
  std::vector<std::string> command(const std::vector<std::string>& args, bool xvfb = false,
                                   const std::vector<std::string>& env = {}) const
  {
    // env -i clears the inherited environment, so only the listed variables reach the program.
    // HOME points into the temporary folder.
    std::vector<std::string> line = {"/usr/bin/env",
                                     "-i",
                                     "HOME=" + (m_folder.path() / "home").string(),
                                     "PATH=/usr/bin:/bin",
                                     "SDL_AUDIODRIVER=dummy",
                                     "VESK_MENU_HINT=0",
                                     shader_cache_env(),
                                     skip_renderer_step_env()};
    // Fixture words come after the base variables, and per-run words come after both.
    line.insert(line.end(), m_environment.begin(), m_environment.end());
    line.insert(line.end(), env.begin(), env.end());
    // xvfb-run goes after the environment words so those variables pass through to it. -a picks a
    // free display, and -s sets a 1280x720 24-bit screen.
    if (xvfb)
      line.insert(line.end(), {"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1280x720x24"});
    line.insert(line.end(), {(m_build / "vesk3").string(), "--config", (m_folder.path() / "config").string(), "--rom",
                             m_rom.string()});
    line.insert(line.end(), args.begin(), args.end());
    return line;
  }

  // A fresh temporary folder per test holds home, config and build.log.
  TempFolder m_folder;
  std::filesystem::path m_build;
  std::filesystem::path m_rom;

private:
  std::vector<std::string> m_environment;
};

} // namespace vesk::test
