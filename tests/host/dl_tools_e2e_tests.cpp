// vesk3 on the test cartridge under Xvfb: the display-list tracer's summaries, the canary's lines, and frame
// interpolation's statistics, ids and commands at a 60 Hz refresh setting.
#include "common/platform.h"
#include "tests/support/shader_cache.h"
#include "tests/support/test_files.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

class DisplayListToolsEndToEnd : public ::testing::Test
{
protected:
  void SetUp() override
  {
    const char* build_env = std::getenv("VESK_BUILD_DIR");
    ASSERT_NE(build_env, nullptr);
    m_build = build_env;
    m_rom = m_build / "testcart" / "vesk3-test.z64";
    if (!fs::exists(m_rom) || !fs::exists(m_build / "vesk3"))
      GTEST_SKIP() << "the test cartridge or vesk3 is not built";
    if (!fs::exists("/usr/bin/xvfb-run"))
      GTEST_SKIP() << "xvfb-run is missing";
    fs::create_directories(m_folder.path() / "home");
    const int built = vesk::platform::run_process(command({"--build-game"}), m_folder.path() / "build.log");
    const std::string log = vesk::test::read_file(m_folder.path() / "build.log");
    if (log.find("but it is not a dump this app knows") != std::string::npos)
      GTEST_SKIP() << "the cartridge's identity in testcart/rom_identity.cmake is stale";
    ASSERT_EQ(built, 0) << log;
  }

  // vesk3 with the cartridge, under Xvfb unless it only builds; env are extra environment entries and input,
  // when not empty, a shell script whose output becomes the program's standard input.
  std::vector<std::string> command(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                                   const std::string& input = {}) const
  {
    std::vector<std::string> line = {"HOME=" + (m_folder.path() / "home").string(), "PATH=/usr/bin:/bin",
                                     "SDL_AUDIODRIVER=dummy", "VESK_UI=0", vesk::test::shader_cache_env()};
    line.insert(line.end(), env.begin(), env.end());
    std::string program = (m_build / "vesk3").string() + " --config '" + (m_folder.path() / "config").string() +
                          "' --rom '" + m_rom.string() + "' --hidden";
    for (const std::string& arg : args)
      program += " " + arg;
    const bool builds = args.size() == 1 && args[0] == "--build-game";
    if (!builds)
      program = "/usr/bin/xvfb-run -a -s '-screen 0 1280x720x24' " + program;
    if (!input.empty())
      program = "(" + input + ") | " + program;
    std::vector<std::string> result = {"/usr/bin/env", "-i"};
    result.insert(result.end(), line.begin(), line.end());
    result.insert(result.end(), {"/bin/sh", "-c", program});
    return result;
  }

  std::string run(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                  const std::string& input = {})
  {
    const fs::path log = m_folder.path() / "run.log";
    fs::remove(log);
    vesk::platform::run_process(command(args, env, input), log);
    return vesk::test::read_file(log);
  }

  static long count(const std::string& out, const std::regex& re)
  {
    return std::distance(std::sregex_iterator(out.begin(), out.end(), re), std::sregex_iterator());
  }

  vesk::test::TempFolder m_folder;
  fs::path m_build;
  fs::path m_rom;
};

TEST_F(DisplayListToolsEndToEnd, SummariesOfTheFirstTasksAndIntactLists)
{
  const std::string out = run({"--dl-log", "8", "--seconds", "2"}, {"VESK_DL_CANARY=1"});
  const std::regex summary("\\[dl\\] task ([0-9]+) ucode 0x[0-9A-F]{8} dl 0x[0-9A-F]{6}: cmds=[1-9][0-9]* dls=[0-9]+ "
                           "mtx=[0-9]+ vtx=[0-9]+ tris=[0-9]+ texrects=[0-9]+ fillrects=[0-9]+ loads=[0-9]+ "
                           "timgs=[0-9]+ cimg=0x[0-9A-F]{6} w=[0-9]+\n");
  EXPECT_EQ(count(out, summary), 8) << out;
  for (int n = 0; n < 8; ++n)
    EXPECT_NE(out.find("[dl] task " + std::to_string(n) + " ucode "), std::string::npos) << n;
  EXPECT_NE(out.find("[dl]   textures: "), std::string::npos) << out;
  const std::regex intact("\\[canary\\] task [0-9]+: DL 0x[0-9A-F]{6} \\([0-9]+ cmds, 0x[0-9A-F]{6}-0x[0-9A-F]{6}\\) "
                          "intact  \\[0/[0-9]+ tasks\\]\n");
  EXPECT_EQ(count(out, intact), 16) << out;
  EXPECT_EQ(out.find("rewritten while Kiln was parsing"), std::string::npos) << out;
}

TEST_F(DisplayListToolsEndToEnd, InterpolationStatisticsAndCommandsAt60Hz)
{
  // The course's 3D frames start at once without the intro. A first run makes sure the renderer's pipelines are
  // in the shader cache (about 10 s on lavapipe when they are not), so that the second one draws at the game's pace
  // by the time its commands arrive.
  run({"--skip-intro", "--seconds", "15"});
  const std::string out = run({"--control", "--skip-intro", "--refresh", "60", "--seconds", "60"}, {},
                              "sleep 10; printf 'dl 2\\nids selftest 200\\nidsstat 3\\nids\\nquit\\n'");
  EXPECT_TRUE(std::regex_search(
      out, std::regex("\\[vesk\\] hfr render avg [0-9.]+ ms max [0-9.]+ ms per game frame \\| matched=[1-9][0-9]* "
                      "interpolating=[0-9]+ transforms/frame=[0-9.]+ paired=[0-9.]+% skipped=[0-9]+ unpaired=[0-9]+ "
                      "camera_paired=[0-9]+/[0-9]+ rendered=[1-9][0-9]* dropped=[0-9]+\n")))
      << out;
  const std::regex selftest("\\[ctl\\] ok ids selftest n=200( \\| [a-z0-9_]+/(naive|grid|grid\\+budget) "
                            "wall=[0-9]+us cpu=0us){15}\n");
  EXPECT_TRUE(std::regex_search(out, selftest)) << out;
  // The cartridge's ground and object keep their ids from one game frame to the next.
  EXPECT_TRUE(std::regex_search(out, std::regex("\\[ctl\\] ok idsstat frames=[1-3] failed=[0-2] transforms=[1-9][0-9]* "
                                                "drawing=[1-9][0-9]* all_paired=[1-9][0-9.]* ")))
      << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("\\[ctl\\] ok ids on=1 max_step=100 tasks=[1-9][0-9]* "))) << out;
  // The tracer measures the next two tasks for "dl": the course draws triangles and matrices.
  EXPECT_TRUE(std::regex_search(out, std::regex("\\[ctl\\] ok dl tasks=2 last_task=[0-9]+ tris_max=[1-9][0-9]* "
                                                "tris_avg=[0-9]+ texrects_max=[0-9]+ mtx_max=[1-9][0-9]*\n")))
      << out;
}

} // namespace
