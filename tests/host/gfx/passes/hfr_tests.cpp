// Frame interpolation's task hooks on a Kiln State: projection tags, the view-projection split, camera cuts,
// the options and the statistics line.
#include "host/core/host_state.h"
#include "host/core/run_stats.h"
#include "host/gfx/passes/hfr.h"
#include "host/gfx/passes/ids.h"
#include "kiln/hle/RSP.h"
#include "tests/host/gfx/passes/kiln_side.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vesk::test
{
namespace
{

constexpr std::uint32_t s_list = 0x10000;
constexpr std::uint32_t s_projection = 0x20000;

// Each test starts from a fresh hfr state, new hooks, default host options and zeroed run
// counters. The Rdram is shared with the KilnSide built over it.
class HfrTest : public testing::Test
{
protected:
  // A test also calls this inside its own loop. It resets the hooks and counters but leaves rdram
  // and the Kiln state as they were.
  void SetUp() override
  {
    hfr::reset();
    hooks = hfr::TaskHooks();
    g_host_options = HostOptions();
    g_run_counters.reset();
  }
  void TearDown() override { hfr::reset(); }

  // One task whose list loads the given projection once; the hook sees the load and one command after it.
  void task_with_projection(const float m[16])
  {
    // The order below is the one the hooks expect: begin_task, then on_dl_command once per command
    // read, then end_task.
    rdram.matrix(s_projection, m);
    ListWriter(rdram, s_list).cmd(gbi::s_mtx_projection_load, s_projection).cmd(gbi::s_end, 0);
    // The task number in the camera-cut message comes from this counter. SetUp zeroes it, so the
    // fourth call in a test prints "gfx task 4".
    g_run_counters.gfx_tasks.fetch_add(1);
    hooks.begin_task(kiln.view, rdram.bytes.data(), s_list);
    hooks.on_dl_command(kiln.view, s_list, gbi::s_mtx_projection_load, s_projection);
    hooks.on_dl_command(kiln.view, s_list + 8, gbi::s_end, 0);
    hooks.end_task(kiln.view);
  }

  // Both helpers read the top of a group stack at size - 1, so the stack must hold at least one
  // group.
  const Kiln::MatrixGroup& projection_group() const
  {
    return kiln.state.rsp->projectionGroupStack[kiln.state.rsp->projectionGroupStackSize - 1];
  }
  const Kiln::MatrixGroup& modelview_group() const
  {
    return kiln.state.rsp->modelViewGroupStack[kiln.state.rsp->modelViewGroupStackSize - 1];
  }

  Rdram rdram;
  KilnSide kiln{rdram};
  hfr::TaskHooks hooks;
};

// Rdram::matrix writes the 16.16 integer halves and then the fraction halves. The values j * 0.5 -
// 3.25 run from -3.25 to 4.25 in steps of a half, so each one is exact in 16.16 and must read back
// unchanged. The address carries the 0x80000000 bit, and the read is still expected to land on the
// words at 0x3000.
TEST_F(HfrTest, ReadsFixedPointMatricesInN64ByteOrder)
{
  float m[16];
  for (int j = 0; j < 16; ++j)
    m[j] = float(j) * 0.5f - 3.25f;
  rdram.matrix(0x3000, m);
  float read[16];
  hfr::read_n64_matrix(rdram.bytes.data(), 0x3000 | 0x80000000u, read);
  for (int j = 0; j < 16; ++j)
    EXPECT_FLOAT_EQ(read[j], m[j]) << j;
}

TEST_F(HfrTest, ClassifiesProjectionsAndFindsTheEye)
{
  float camera[16], shadow[16], ortho[16];
  camera_at(camera, 10.0f, 20.0f, 30.0f);
  camera_at(shadow, 10.0f, 20.0f, 30.0f);
  shadow[5] = 0.0f; // no y: the x, y, w columns are dependent
  orthographic(ortho);
  // The codes are 0 for a camera perspective, 1 for orthographic and 2 for dependent columns.
  // camera_from_matrix returns the same codes and fills the eye only for 0.
  EXPECT_EQ(hfr::classify_projection(camera), 0);
  EXPECT_EQ(hfr::classify_projection(shadow), 2);
  EXPECT_EQ(hfr::classify_projection(ortho), 1);

  float eye[3] = {}, direction[3] = {};
  ASSERT_EQ(ids::camera_from_matrix(camera, eye, direction), 0);
  EXPECT_NEAR(eye[0], 10.0f, 1e-4f);
  EXPECT_NEAR(eye[1], 20.0f, 1e-4f);
  EXPECT_NEAR(eye[2], 30.0f, 1e-4f);
  EXPECT_FLOAT_EQ(direction[2], -1.0f);
  EXPECT_EQ(ids::camera_from_matrix(ortho, eye, direction), 1);
  EXPECT_EQ(ids::camera_from_matrix(shadow, eye, direction), 2);
}

TEST_F(HfrTest, TagsProjectionsOncePerKindAndSetsTheGameRate)
{
  float ortho[16], camera[16];
  orthographic(ortho);
  camera_at(camera, 0.0f, 0.0f, 5.0f);
  rdram.matrix(0x20000, ortho);
  rdram.matrix(0x20040, camera);
  hooks.begin_task(kiln.view, rdram.bytes.data(), s_list);
  // With the default options, begin_task alone sets the game's rate to 30.
  EXPECT_EQ(kiln.state.refreshRate, 30);

  // An orthographic projection first in the task is not tagged.
  hooks.on_dl_command(kiln.view, 0x100, gbi::s_mtx_projection_load, 0x20000);
  // An untagged group keeps id 0xFFFFFFFF and decompose 1.
  EXPECT_EQ(projection_group().id, 0xFFFFFFFFu);
  EXPECT_EQ(projection_group().decompose, 1);

  hooks.on_dl_command(kiln.view, 0x108, gbi::s_mtx_projection_load, 0x20040);
  const Kiln::MatrixGroup g = projection_group();
  EXPECT_EQ(g.id, 0x7C0A0001u);
  const std::uint8_t settings[] = {g.decompose, g.pos,  g.rot,    g.sca,   g.skew,   g.persp, g.vert,
                                   g.tc,        g.tile, g.lookAt, g.order, g.aspect, g.edit};
  const std::uint8_t expected[] = {0, 1, 1, 1, 1, 1, 0, 0, 2, 2, 1, 0, 0};
  EXPECT_EQ(std::vector<std::uint8_t>(settings, settings + 13), std::vector<std::uint8_t>(expected, expected + 13));

  // A later orthographic load is untagged again. Of the three loads, only the perspective one is
  // counted, both as a camera projection and as a projection load.
  hooks.on_dl_command(kiln.view, 0x110, gbi::s_mtx_projection_load, 0x20000);
  EXPECT_EQ(projection_group().id, 0xFFFFFFFFu);
  EXPECT_EQ(hooks.state().published.projid_camera.load(), 1u);
  EXPECT_EQ(hooks.state().published.projection_loads.load(), 1u);

  // With the refresh at "original" nothing is tagged and the game's rate is left to Kiln.
  hooks.end_task(kiln.view);
  hfr::set_refresh(0);
  // A new Kiln state is built, so its group stack and refresh rate hold only what this task's
  // hooks write. The 0xFFFF rate shows the hook left it alone.
  Kiln::State fresh(rdram.bytes.data(), s_rdram_size, &kiln.mi, nullptr);
  fresh.interpreter = &kiln.interpreter;
  Kiln::TaskView fresh_view(fresh);
  hooks.begin_task(fresh_view, rdram.bytes.data(), s_list);
  hooks.on_dl_command(fresh_view, 0x108, gbi::s_mtx_projection_load, 0x20040);
  EXPECT_EQ(fresh.refreshRate, 0xFFFF);
  EXPECT_EQ(fresh.rsp->projectionGroupStack[0].id, 0xFFFFFFFFu);
}

TEST_F(HfrTest, SplitsTheViewProjectionOnTheNextCommand)
{
  float m[16];
  camera_at(m, 3.0f, -4.0f, 5.0f);
  rdram.matrix(0x20000, m);
  Kiln::RSP& rsp = *kiln.state.rsp;
  hooks.begin_task(kiln.view, rdram.bytes.data(), s_list);
  hooks.on_dl_command(kiln.view, 0x100, gbi::s_mtx_projection_load, 0x20000);
  // Kiln loads the matrix here; its estimate is not a perspective with w = -z.
  rsp.projPartStack[0] = glm::mat4(1.0f);
  hooks.on_dl_command(kiln.view, 0x108, gbi::s_end, 0);

  EXPECT_EQ(hooks.state().published.vp_splits.load(), 1u);
  EXPECT_EQ(hooks.state().published.vp_kiln_flat.load(), 1u);
  const glm::mat4& p = rsp.projPartStack[0];
  const glm::mat4& v = rsp.projViewStack[0];
  EXPECT_FLOAT_EQ(p[2][2], -1.0f); // B = -m22 / m23
  EXPECT_FLOAT_EQ(p[2][3], -1.0f);
  // Worked numbers for camera_at(3, -4, 5): m22 = -1 and m23 = -1, so B = -1. Then m32 = z - 2 = 3
  // and m33 = 5, so C = 3 + 5 * (-1) = -2.
  EXPECT_FLOAT_EQ(p[3][2], -2.0f); // C = m32 + m33 B
  EXPECT_FLOAT_EQ(p[3][3], 0.0f);
  // V x P (row vectors) gives back the merged matrix.
  for (int r = 0; r < 4; ++r)
  {
    for (int c = 0; c < 4; ++c)
    {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k)
        sum += v[r][k] * p[k][c];
      EXPECT_NEAR(sum, m[4 * r + c], 1e-4f) << r << "," << c;
    }
  }
}

TEST_F(HfrTest, CameraCutsAgainstTheAverageStep)
{
  g_host_options.verbose = true;
  struct Step
  {
    float z;
    bool cut;
  };
  // First task: nothing to compare. Then steps of 2 set the average; a jump of 41 passes the minimum of 40.
  const Step steps[] = {{0.0f, false}, {2.0f, false}, {4.0f, false}, {45.0f, true}, {47.0f, false}};
  testing::internal::CaptureStdout();
  for (const Step& step : steps)
  {
    float m[16];
    camera_at(m, 0.0f, 0.0f, 100.0f + step.z);
    const std::uint64_t cuts = hooks.state().published.camera_cuts.load();
    task_with_projection(m);
    EXPECT_EQ(hooks.state().published.camera_cuts.load() - cuts, step.cut ? 1u : 0u) << step.z;
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "[vesk] hfr camera cut #1 (gfx task 4): moved 41.0 (avg step 2.0), turned 0.0 deg: not interpolated\n");
  EXPECT_EQ(hooks.state().published.camera_frames.load(), 4u);
  // last_jump is the final move, 45 to 47. avg_step stays 2.0, so the 41 of the cut does not raise
  // it.
  EXPECT_FLOAT_EQ(hooks.state().published.last_jump.load(), 2.0f);
  // The cut task's matrices get group 0 with every setting 0, and the ids forget their tracks.
  EXPECT_EQ(hooks.ids_state()->counters.ids_cuts.load(), 1u);
  EXPECT_FLOAT_EQ(hooks.camera_history().avg_step, 2.0f);
}

TEST_F(HfrTest, ACutWritesGroupZeroUnlessTheRefreshFollowsTheGame)
{
  // The camera moves 50 from the first task. That passes the minimum of 40, so a cut happens even
  // before any average exists.
  for (const int refresh : {60, 0})
  {
    SetUp();
    hfr::set_refresh(refresh);
    float m[16];
    camera_at(m, 0.0f, 0.0f, 0.0f);
    task_with_projection(m);
    camera_at(m, 0.0f, 0.0f, 50.0f);
    // The planted id 77 shows whether the cut wrote group 0. At refresh 0 it is left as set, with
    // the default group's decompose of 1.
    kiln.state.rsp->modelViewGroupStack[0] = Kiln::MatrixGroup();
    kiln.state.rsp->modelViewGroupStack[0].id = 77;
    task_with_projection(m);
    EXPECT_EQ(hooks.state().published.camera_cuts.load(), 1u) << refresh;
    EXPECT_EQ(modelview_group().id, refresh != 0 ? 0u : 77u);
    EXPECT_EQ(modelview_group().decompose, refresh != 0 ? 0 : 1);
  }
}

TEST_F(HfrTest, OnlyTheFirstOfManyProjectionsIsCompared)
{
  float m[16];
  camera_at(m, 0.0f, 0.0f, 0.0f);
  // The loop rewrites the slot at 0x20000 with the same eye, x = 0. Each Mtx takes 0x40 bytes.
  rdram.matrix(0x20000, m);
  hooks.begin_task(kiln.view, rdram.bytes.data(), s_list);
  for (int i = 0; i < 5; ++i)
  {
    camera_at(m, float(i), 0.0f, 0.0f);
    rdram.matrix(0x20000 + 0x40 * std::uint32_t(i), m);
    hooks.on_dl_command(kiln.view, 0x100 + 8 * std::uint32_t(i), gbi::s_mtx_projection_load,
                        0x20000 + 0x40 * std::uint32_t(i));
  }
  hooks.end_task(kiln.view);
  for (int i = 0; i < 4; ++i)
  {
    // The history holds the eyes of the first four projections in load order, x = 0 to 3. Because
    // this is the first task, no frame is compared.
    EXPECT_TRUE(hooks.camera_history().prev_cameras[i].valid) << i;
    EXPECT_NEAR(hooks.camera_history().prev_cameras[i].eye[0], float(i), 1e-4f);
  }
  EXPECT_EQ(hooks.state().published.camera_frames.load(), 0u);
}

TEST_F(HfrTest, StatsLineWorksOnDifferences)
{
  // Setting only the maximum, with no processed workloads, prints nothing.
  Kiln::RendererStatistics k;
  k.maxRenderMicroseconds = 5000;
  EXPECT_EQ(hfr::stats_line(k), "");

  k.processedWorkloads += 2;
  k.renderMicroseconds += 3000;
  k.maxRenderMicroseconds = 2000;
  k.matchedWorkloads += 2;
  k.interpolatedWorkloads += 1;
  k.transformPairs += 10;
  k.pairedTransforms += 6;
  k.skippedTransforms += 1;
  k.cameraTransformPairs += 4;
  k.pairedCameraTransforms += 3;
  k.renderedFrames += 4;
  k.droppedFrames += 1;
  // The printed values are taken from the change since the last call. Two workloads and 3000 us
  // give an average of 1.50 ms. The max is the current 2000 us, not the earlier 5000. Ten pairs
  // over two workloads give 5.0 per frame. 6 of 10 gives 60.0%, and unpaired is 10 - 6 - 1 = 3.
  EXPECT_EQ(hfr::stats_line(k), "[vesk] hfr render avg 1.50 ms max 2.00 ms per game frame | matched=2 interpolating=1 "
                                "transforms/frame=5.0 paired=60.0% skipped=1 unpaired=3 camera_paired=3/4 "
                                "rendered=4 dropped=1");
  // Nothing has changed since the last call, so the line is empty again.
  EXPECT_EQ(hfr::stats_line(k), "");
}

} // namespace
} // namespace vesk::test
