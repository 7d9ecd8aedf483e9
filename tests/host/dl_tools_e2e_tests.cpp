// vesk3 on the test cartridge under Xvfb: the display-list tracer's summaries, the canary's lines, and frame
// interpolation's statistics, ids and commands at a 60 Hz refresh setting.
#include "tests/support/cartridge_program.h"
#include "tests/support/control_session.h"

#include <gtest/gtest.h>
#include <regex>
#include <string>

namespace
{

using vesk::test::Session;

class DisplayListToolsEndToEnd : public vesk::test::CartridgeProgramTest
{
protected:
  DisplayListToolsEndToEnd() : CartridgeProgramTest({"VESK_UI=0"}) {}

  static long count(const std::string& out, const std::regex& re)
  {
    return std::distance(std::sregex_iterator(out.begin(), out.end(), re), std::sregex_iterator());
  }
};

TEST_F(DisplayListToolsEndToEnd, SummariesOfTheFirstTasksAndIntactLists)
{
  Session session(command({"--hidden", "--control", "--dl-log", "8"}, true, {"VESK_DL_CANARY=1"}),
                  m_folder.path() / "err.txt");
  session.expect("\\[ctl\\] ok ready");
  // The canary reports every one of the first 16 tasks (the tracer summarises the first 8 before them); the first
  // task waits on pipeline compiles under load.
  session.expect("\\[canary\\] task [0-9]+: .*[ /]16 tasks\\]", 300);
  session.send("quit");
  session.expect("\\[ctl\\] ok quit");
  session.finish();
  const std::string& out = session.all();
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
  // The course's 3D frames start at once without the intro. The commands go out once a second's statistics show
  // interpolated frames rendered, and 30 game frames later: the renderer's pipelines are compiled by then (about
  // 10 s on lavapipe when the shader cache lacks them) and it draws at the game's pace.
  Session session(command({"--hidden", "--control", "--skip-intro", "--refresh", "60"}, true),
                  m_folder.path() / "err.txt");
  session.expect("\\[ctl\\] ok ready");
  session.expect("\\[vesk\\] hfr render avg [0-9.]+ ms max [0-9.]+ ms per game frame \\| matched=[1-9][0-9]* "
                 "interpolating=[0-9]+ transforms/frame=[0-9.]+ paired=[0-9.]+% skipped=[0-9]+ unpaired=[0-9]+ "
                 "camera_paired=[0-9]+/[0-9]+ rendered=[1-9][0-9]* dropped=[0-9]+",
                 300);
  session.wait_frames(30);
  session.send("dl 2");
  // The tracer measures the next two tasks for "dl": the course draws triangles and matrices.
  session.expect("\\[ctl\\] ok dl tasks=2 last_task=[0-9]+ tris_max=[1-9][0-9]* tris_avg=[0-9]+ texrects_max=[0-9]+ "
                 "mtx_max=[1-9][0-9]*",
                 120);
  session.send("ids selftest 200");
  session.expect(
      "\\[ctl\\] ok ids selftest n=200( \\| [a-z0-9_]+/(naive|grid|grid\\+budget) wall=[0-9]+us cpu=0us){15}", 120);
  // The cartridge's ground and object keep their ids from one game frame to the next. The scan starts with this first
  // request, whatever the game's rate: the frames it did not store are passed over, and each of the three follows one
  // it stored.
  session.send("idsstat 3");
  session.expect("\\[ctl\\] ok idsstat frames=3 failed=0 transforms=[1-9][0-9]* drawing=[1-9][0-9]* "
                 "all_paired=[1-9][0-9.]* .*",
                 120);
  session.send("ids");
  session.expect("\\[ctl\\] ok ids on=1 max_step=100 tasks=[1-9][0-9]* .*");
  session.send("quit");
  session.expect("\\[ctl\\] ok quit");
  session.finish();
}

} // namespace
