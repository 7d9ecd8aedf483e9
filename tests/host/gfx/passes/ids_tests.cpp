// The display-list scan of transforms, the tagging of Kiln's modelview groups while Kiln interprets the list,
// and the interpolation-id commands with a stand-in for Kiln's call table.
#include "host/core/run_stats.h"
#include "host/gfx/passes/hfr.h"
#include "host/gfx/passes/ids.h"
#include "kiln/hle/RSP.h"
#include "tests/host/gfx/passes/kiln_side.h"
#include "tests/support/test_files.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vesk::test
{
namespace
{

// Where the tested lists start in rdram; run_task's command addresses count up from here in steps
// of 8.
constexpr std::uint32_t s_list = 0x10000;
// Reached through segment 3: ScanRecordsTransformsUnderTheirMatrices sets that segment to 0x40000
// and calls 0x03000200, which resolves to 0x40000 + 0x200.
constexpr std::uint32_t s_sublist = 0x40200;
// The projection matrix that SetUp writes, with its camera at (1, 2, 5).
constexpr std::uint32_t s_projection = 0x20000;
// Model A, translated by (1, 2, 3); it is also 0x03000100 under segment 3.
constexpr std::uint32_t s_model_a = 0x40100;
// Model B, translated by (40, 0, 0). It sits 0x40 bytes after A, one matrix of 16 words, which is
// the size hash_of reads.
constexpr std::uint32_t s_model_b = 0x40140;

class IdsTest : public testing::Test
{
protected:
  // hfr and the run counters are process-wide, so they are reset for each test. The three matrices
  // are written once and read by every list below.
  void SetUp() override
  {
    hfr::reset();
    g_run_counters.reset();
    float m[16];
    camera_at(m, 1.0f, 2.0f, 5.0f);
    rdram.matrix(s_projection, m);
    translation(m, 1.0f, 2.0f, 3.0f);
    rdram.matrix(s_model_a, m);
    translation(m, 40.0f, 0.0f, 0.0f);
    rdram.matrix(s_model_b, m);
  }
  void TearDown() override { hfr::reset(); }

  // Runs one task through the scan, the per-command tagging of the listed commands and the end of the task.
  void run_task(std::uint32_t list, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& commands)
  {
    // Counted first: stored tasks and ctl replies number tasks by this counter, so the first task
    // of a test is task 1.
    g_run_counters.gfx_tasks.fetch_add(1);
    hooks.begin_task(kiln.view, rdram.bytes.data(), list);
    std::uint32_t address = list;
    for (const auto& [w0, w1] : commands)
    {
      hooks.on_dl_command(kiln.view, address, w0, w1);
      // The stack is read at its last entry, so it must hold at least one group whenever a command
      // is hooked.
      groups.push_back(kiln.state.rsp->modelViewGroupStack[kiln.state.rsp->modelViewGroupStackSize - 1].id);
      address += 8;
    }
    hooks.end_task(kiln.view);
  }

  // A list at s_list with a triangle under each of the two model matrices.
  void write_two_models_list()
  {
    // Eight commands: the projection, then A and B, each with a three-vertex load and one
    // triangle. The dumps below show A's load at 0x010008 and B's at 0x010020.
    ListWriter(rdram, s_list)
        .cmd(gbi::s_mtx_projection_load, s_projection)
        .cmd(gbi::s_mtx_modelview_load, s_model_a)
        .cmd(gbi::vtx(3), 0)
        .cmd(gbi::s_tri1, 0)
        .cmd(gbi::s_mtx_modelview_load, s_model_b)
        .cmd(gbi::vtx(3), 0)
        .cmd(gbi::s_tri1, 0)
        .cmd(gbi::s_end, 0);
  }

  // The matcher state that the hooks own; its counters and options are what the tests read and
  // set.
  ids::State& state() { return *hooks.ids_state(); }

  Rdram rdram;
  KilnSide kiln{rdram};
  hfr::TaskHooks hooks;
  // Filled by run_task across tasks; tests clear it before any task they check on its own.
  std::vector<std::uint32_t> groups;
};

TEST_F(IdsTest, ScanRecordsTransformsUnderTheirMatrices)
{
  ListWriter(rdram, s_list)
      .cmd(gbi::segment(3), 0x40000)
      .cmd(gbi::vtx(4), 0)
      .cmd(gbi::s_tri1, 0) // a transform without a matrix
      .cmd(gbi::s_mtx_projection_load, s_projection)
      .cmd(gbi::s_mtx_modelview_load, 0x03000100)
      .cmd(0xFC123456, 0x789ABCDE)
      .cmd(gbi::vtx(4), 0)
      .cmd(gbi::s_tri2, 0)
      .cmd(gbi::s_tri1, 0)
      .cmd(gbi::vtx(4), 0) // same transform, still one burst
      .cmd(gbi::s_mtx_modelview_load, s_model_a)
      .cmd(gbi::s_call, 0x03000200)
      .cmd(gbi::s_end, 0);
  ListWriter(rdram, s_sublist)
      .cmd(gbi::vtx(8), 0)
      .cmd(gbi::s_tri1, 0)
      .cmd(0xE7000000, 0)
      .cmd(gbi::s_tri1, 0)
      .cmd(gbi::s_end, 0);

  ids::FrameTransforms task;
  // The address carries the high bit, yet the records below name s_list as parent.
  ids::scan_display_list(rdram.bytes.data(), s_list | 0x80000000u, task);
  EXPECT_FALSE(task.truncated);
  // The main list has 13 commands and the sublist 5, each counted once, for 18.
  EXPECT_EQ(task.commands_scanned, 18u);
  ASSERT_EQ(task.projections.size(), 1u);
  // The triangle before the projection is transform 0, so the projection's first transform is 1.
  EXPECT_EQ(task.projections[0].first_transform, 1u);
  EXPECT_TRUE(task.projections[0].camera_valid);
  EXPECT_NEAR(task.projections[0].eye[2], 5.0f, 1e-4f);
  // The addresses of the two modelview-load commands: the fifth command at s_list + 0x20 and the
  // eleventh at s_list + 0x50, each command being 8 bytes.
  EXPECT_EQ(task.matrices, (std::vector<std::uint32_t>{s_list + 0x20, s_list + 0x50}));
  EXPECT_EQ(task.first_transform, (std::vector<int>{1, 2}));

  ASSERT_EQ(task.transforms.size(), 3u);
  const ids::TransformRecord& none = task.transforms[0];
  // With no matrix, both addresses are 0, and the state hash is the FNV-1a offset basis stepped
  // with five zero words.
  EXPECT_EQ(none.matrix_address, 0u);
  EXPECT_EQ(none.command_address, 0u);
  EXPECT_EQ(none.parent, s_list);
  EXPECT_EQ(
      none.state_hash,
      ids::fnv1a_step(ids::fnv1a_step(ids::fnv1a_step(ids::fnv1a_step(ids::fnv1a_step(0x811C9DC5u, 0), 0), 0), 0), 0));
  const ids::TransformRecord& a = task.transforms[1];
  EXPECT_EQ(a.matrix_address, s_model_a);
  EXPECT_EQ(a.command_address, s_list + 0x20);
  EXPECT_EQ(a.parent, s_list);
  // Two loads of 4 vertices give 8, and a two-triangle command plus a one-triangle command give 3.
  // The 0xFC command between the matrix and the triangles is why this state hash differs from
  // transform 0's.
  EXPECT_EQ(a.vertices, 8u);
  EXPECT_EQ(a.triangles, 3u);
  EXPECT_EQ(a.bursts, 1u);
  EXPECT_NE(a.state_hash, none.state_hash);
  EXPECT_FLOAT_EQ(a.translation[0], 1.0f);
  EXPECT_FLOAT_EQ(a.translation[2], 3.0f);
  EXPECT_FLOAT_EQ(a.basis[0], 1.0f);
  // The sublist's transform, under A loaded directly. It has the same matrix hash as the segmented
  // load and the sublist as parent, and counts 2 triangles across the 0xE7 command.
  const ids::TransformRecord& called = task.transforms[2];
  EXPECT_EQ(called.parent, s_sublist);
  EXPECT_EQ(called.matrix_hash, a.matrix_hash);
  EXPECT_EQ(called.triangles, 2u);
  EXPECT_EQ(called.bursts, 1u); // a pipe sync between triangles keeps the burst
  EXPECT_NE(called.shape_hash, a.shape_hash);
}

TEST_F(IdsTest, DeepNestingTruncatesTheTaskWhichGetsNoIds)
{
  // A list that calls itself runs out of call depth at the 20th call.
  ListWriter(rdram, s_list).cmd(gbi::s_mtx_projection_load, s_projection).cmd(gbi::s_call, s_list + 8);
  ids::FrameTransforms task;
  ids::scan_display_list(rdram.bytes.data(), s_list, task);
  EXPECT_TRUE(task.truncated);
  // The projection load plus 20 calls to the call itself make 21.
  EXPECT_EQ(task.commands_scanned, 21u);

  // The truncated task still counts in ids_tasks, but it leaves the matcher with no tracks.
  run_task(s_list, {});
  testing::internal::CaptureStdout();
  // The reply to "slow" holds a per-task entry carrying the task number and the truncation flag.
  std::istringstream args("slow");
  ASSERT_TRUE(ids::handle_ctl(state(), "ids", args, {}));
  const std::string reply = testing::internal::GetCapturedStdout();
  EXPECT_NE(reply.find(" | task=1 "), std::string::npos) << reply;
  EXPECT_NE(reply.find("trunc=1"), std::string::npos) << reply;
  EXPECT_EQ(state().counters.ids_tasks.load(), 1u);
  EXPECT_TRUE(state().match_state.tracks.empty());
}

TEST_F(IdsTest, TagsModelviewMatricesWithTheirIdsAcrossTasks)
{
  // Matrix C draws nothing, so it has no id and ends the run of ids before B.
  ListWriter(rdram, s_list)
      .cmd(gbi::s_mtx_projection_load, s_projection)
      .cmd(gbi::s_mtx_modelview_load, s_model_a)
      .cmd(gbi::vtx(3), 0)
      .cmd(gbi::s_tri1, 0)
      .cmd(gbi::s_mtx_modelview_load, s_model_b)
      .cmd(gbi::s_mtx_modelview_load, s_model_b)
      .cmd(gbi::vtx(3), 0)
      .cmd(gbi::s_tri1, 0)
      .cmd(gbi::s_end, 0);
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> commands = {{gbi::s_mtx_projection_load, s_projection},
                                                                         {gbi::s_mtx_modelview_load, s_model_a},
                                                                         {gbi::vtx(3), 0},
                                                                         {gbi::s_tri1, 0},
                                                                         {gbi::s_mtx_modelview_load, s_model_b},
                                                                         {gbi::s_mtx_modelview_load, s_model_b},
                                                                         {gbi::vtx(3), 0},
                                                                         {gbi::s_tri1, 0},
                                                                         {gbi::s_end, 0}};
  // The group id seen while no modelview matrix has an id.
  constexpr std::uint32_t none = 0xFFFFFFFF;
  run_task(s_list, commands);
  // In the first task, A's group carries 256 from its load through its triangle. The first B load
  // gets none, and the second B load gets 257, which lasts to s_end; the projection load comes
  // before any id.
  EXPECT_EQ(groups, (std::vector<std::uint32_t>{none, 256, 256, 256, none, 257, 257, 257, 257}));
  const Kiln::MatrixGroup& end = kiln.state.rsp->modelViewGroupStack[0];
  EXPECT_EQ(end.order, 0); // B's group; the end of the run had order 1

  groups.clear();
  run_task(s_list, commands);
  // In the second task the projection load already shows 257, the group the first task left on
  // top. Both transforms pair with the first task's, so they keep 256 and 257.
  EXPECT_EQ(groups, (std::vector<std::uint32_t>{257, 256, 256, 256, none, 257, 257, 257, 257}));
  // Each task tags two groups and hooks three modelview loads, and the two pairs both come from
  // the second task.
  EXPECT_EQ(state().counters.ids_tagged.load(), 4u);
  EXPECT_EQ(state().counters.ids_mtx_hooks.load(), 6u);
  EXPECT_EQ(state().counters.ids_matched.load(), 2u);

  // Kiln leaving the scanned order stops the tagging for the rest of the task.
  g_run_counters.gfx_tasks.fetch_add(1);
  hooks.begin_task(kiln.view, rdram.bytes.data(), s_list);
  // The load at s_list + 0x28 skips the one at 0x20, so the order no longer matches. The top group
  // keeps A's 256, and the second out-of-order call adds no further mismatch.
  hooks.on_dl_command(kiln.view, s_list + 8, gbi::s_mtx_modelview_load, s_model_a);
  hooks.on_dl_command(kiln.view, s_list + 0x28, gbi::s_mtx_modelview_load, s_model_b);
  hooks.on_dl_command(kiln.view, s_list + 0x28, gbi::s_mtx_modelview_load, s_model_b);
  EXPECT_EQ(kiln.state.rsp->modelViewGroupStack[0].id, 256u);
  EXPECT_EQ(state().counters.ids_mismatches.load(), 1u);
  hooks.end_task(kiln.view);

  // A camera cut stops the tagging too, and the next task starts without history.
  groups.clear();
  g_run_counters.gfx_tasks.fetch_add(1);
  hooks.begin_task(kiln.view, rdram.bytes.data(), s_list);
  hooks.mark_camera_cut();
  // An id set by hand; that it stays shows the hook no longer tags after the cut.
  kiln.state.rsp->modelViewGroupStack[0].id = 6;
  hooks.on_dl_command(kiln.view, s_list + 8, gbi::s_mtx_modelview_load, s_model_a);
  EXPECT_EQ(kiln.state.rsp->modelViewGroupStack[0].id, 6u);
  hooks.end_task(kiln.view);
  // After the cut the task leaves no tracks, and the cut is counted once.
  EXPECT_TRUE(state().match_state.tracks.empty());
  EXPECT_EQ(state().counters.ids_cuts.load(), 1u);
}

TEST_F(IdsTest, NothingIsScannedWhileTheRefreshFollowsTheGame)
{
  ListWriter(rdram, s_list).cmd(gbi::s_mtx_projection_load, s_projection).cmd(gbi::s_end, 0);
  // A refresh of 0 makes the task skip both the scan and the matching.
  hfr::set_refresh(0);
  run_task(s_list, {});
  EXPECT_EQ(state().counters.ids_tasks.load(), 0u);
  EXPECT_EQ(state().timing.scans.load(), 0u);
  // A scan request stores the task without matching it.
  state().options.ids_scan_request = true;
  run_task(s_list, {});
  EXPECT_EQ(state().counters.ids_tasks.load(), 0u);
  EXPECT_EQ(state().timing.scans.load(), 1u);
  std::lock_guard lock(state().ring.mutex);
  // The test's second task is the one stored, in the ring's first slot, with the position moved on
  // to the next slot.
  EXPECT_EQ(state().ring.tasks[0].task_number, 2u);
  EXPECT_EQ(state().ring.position, 1);
}

// Kiln's side of the commands: the pairing report it answers with, none when no matched frame comes in time. The
// first entry stands for Kiln's own identity transform.
struct KilnReadings
{
  // Empty means Kiln had no matched frame in time. Each entry is an address shifted left by 2 with
  // a flag in the low bits; the dumps below read 1 as paired, 2 as skipped and 0 as unpaired.
  std::optional<std::vector<std::uint64_t>> report;
  Kiln::RendererStatistics statistics{};

  ids::RendererReadings readings()
  {
    // The wait time is ignored. The report is copied out only when one is set, and whether it is
    // set is the answer.
    return {[this] { return statistics; },
            [this](std::vector<std::uint64_t>& entries, std::chrono::milliseconds)
            {
              if (report)
                entries = *report;
              return report.has_value();
            }};
  }
};

// The readings are taken by value, with none set by default, so a call without them sees no
// matched frame. Asserts that handle_ctl took the word, and returns whatever it printed.
std::string reply_of(ids::State& state, const std::string& word, const std::string& args, KilnReadings kiln = {})
{
  std::istringstream stream(args);
  testing::internal::CaptureStdout();
  const bool taken = ids::handle_ctl(state, word, stream, kiln.readings());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(taken) << word;
  return out;
}

TEST_F(IdsTest, IdsSubcommandsSwitchOptionsAndReplyTheStatistics)
{
  std::istringstream none;
  // An unknown word is not taken, and handle_ctl returns false.
  EXPECT_FALSE(ids::handle_ctl(state(), "idsx", none, {}));
  const std::string stats = "on=1 max_step=100 tasks=0 mtx_hooks=0 tagged=0 matched=0 fresh_far=0 matched2=0 "
                            "tier2=1 ambiguous=0 bailed=0 untracked=0 mismatches=0 cuts=0 budget_us=1800 "
                            "budget_clock=wall";
  EXPECT_EQ(reply_of(state(), "ids", ""), "[ctl] ok ids " + stats + "\n");
  // An unknown subcommand changes nothing and replies with the same statistics.
  EXPECT_EQ(reply_of(state(), "ids", "sideways"), "[ctl] ok ids " + stats + "\n");
  reply_of(state(), "ids", "step 50");
  EXPECT_FLOAT_EQ(state().options.ids_max_step.load(), 50.0f);
  // step with no number goes back to the default of 100.
  reply_of(state(), "ids", "step");
  EXPECT_FLOAT_EQ(state().options.ids_max_step.load(), 100.0f);
  // The reply does not show the number as given: an argument of 200 shows budget_us=600.
  EXPECT_NE(reply_of(state(), "ids", "budget 200").find("budget_us=600 "), std::string::npos);
  reply_of(state(), "ids", "off");
  EXPECT_FALSE(state().options.interp_ids.load());
  reply_of(state(), "ids", "tier2 off");
  EXPECT_FALSE(state().options.ids_tier2.load());
  reply_of(state(), "ids", "ambig fresh");
  EXPECT_TRUE(state().options.ids_ambig_fresh.load());
  reply_of(state(), "ids", "ignore on");
  EXPECT_TRUE(state().options.ids_ignore.load());
  reply_of(state(), "ids", "reset");
  EXPECT_TRUE(state().options.ids_fresh_request.load());
  // idsscan 0 clears the scan request.
  EXPECT_EQ(reply_of(state(), "idsscan", "0"), "[ctl] ok idsscan 0\n");
  EXPECT_FALSE(state().options.ids_scan_request.load());
}

TEST_F(IdsTest, SelfTestTimesEveryScenarioInEveryMode)
{
  const std::string reply = reply_of(state(), "ids", "selftest 200");
  EXPECT_EQ(reply.rfind("[ctl] ok ids selftest n=200 | one_parent_scattered/naive wall=", 0), 0u) << reply;
  int fragments = 0;
  for (std::size_t at = reply.find(" | "); at != std::string::npos; at = reply.find(" | ", at + 1))
    ++fragments;
  // Fifteen timed parts follow the header, one per scenario and mode; the four checked below are a
  // sample.
  EXPECT_EQ(fragments, 15);
  for (const char* part : {"one_parent_fewer/grid wall=", "tier2_one_shape/grid+budget wall=", "static/naive wall=",
                           "many_parents/grid wall="})
    EXPECT_NE(reply.find(part), std::string::npos) << part;
  // The self-test leaves the naive mode off afterwards.
  EXPECT_FALSE(state().options.ids_naive.load());

  // Frame B of one_parent_fewer holds 7 fewer transforms.
  ids::FrameTransforms frame;
  // The first argument is the transform count, here 10 - 7, and each transform gets its own
  // first_transform.
  ids::make_test_frame(frame, 10 - 7, 400.0f, 1, 0.5f, 2);
  EXPECT_EQ(frame.transforms.size(), 3u);
  EXPECT_EQ(frame.first_transform, (std::vector<int>{0, 1, 2}));
}

TEST_F(IdsTest, PairLogIsWrittenOnRequest)
{
  const std::filesystem::path path = vesk::test::test_temp_path("ids_pairs_");
  reply_of(state(), "ids", "log " + path.string());
  EXPECT_TRUE(state().options.ids_log.load());
  std::vector<ids::Track> tracks;
  std::vector<int> out;
  ids::FrameTransforms a, b;
  // The two frames differ only in the fifth argument, 0 against 3, and the logged pair has a
  // distance of 3.00.
  ids::make_test_frame(a, 1, 10.0f, 1, 0.0f, 1);
  ids::make_test_frame(b, 1, 10.0f, 1, 3.0f, 1);
  b.task_number = 9;
  ids::assign_ids(state(), a, tracks, out, true, 0);
  ids::assign_ids(state(), b, tracks, out, true, 0);
  // Switching the log off writes it. The written count equals the pair line alone, so the header
  // is not counted.
  const std::string reply = reply_of(state(), "ids", "log off");
  std::ifstream file(path);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::string header = "# task id tier rule(2 one-to-one, 3 in order, 4 nearest) parent dist rot_deg scale "
                             "prev_speed prev_rot_deg tris vtx pos\n";
  ASSERT_EQ(text.rfind(header, 0), 0u) << text;
  const std::string line = text.substr(header.size());
  // Task 9, id 256, tier 1, rule 2 (one-to-one), parent 001000, distance 3.00, no rotation or
  // scale, 2 triangles and 4 vertices.
  EXPECT_EQ(line.rfind("9 256 1 2 001000 3.00 0.00 0.000 0.00 0.00 2 4 ", 0), 0u) << line;
  EXPECT_EQ(reply, "[ctl] ok ids log written=" + std::to_string(line.size()) + " " + path.string() + "\n");

  // A log without a path switches the log off; writing it then fails quietly with 0 bytes.
  reply_of(state(), "ids", "log");
  EXPECT_FALSE(state().options.ids_log.load());
  // With no path, the written count is 0 and the path field is empty.
  EXPECT_EQ(reply_of(state(), "ids", "log off"), "[ctl] ok ids log written=0 \n");
}

TEST_F(IdsTest, DumpsTheFrameKilnRenderedBesideThePreviousOne)
{
  write_two_models_list();
  // The scan request stores both tasks, so the dump can find task 2 and the task before it.
  state().options.ids_scan_request = true;
  run_task(s_list, {});
  run_task(s_list, {});
  const std::filesystem::path path = vesk::test::test_temp_path("ids_dump_");
  auto hex = [](std::uint32_t value)
  {
    char text[16];
    std::snprintf(text, sizeof(text), "%08X", value);
    return std::string(text);
  };
  // FNV-1a over the 16 words of a matrix, matching the mh field of each dumped transform.
  auto hash_of = [&](std::uint32_t address)
  {
    std::uint32_t h = 0x811C9DC5u;
    for (std::uint32_t k = 0; k < 16; ++k)
      h = ids::fnv1a_step(h, rdram.word(address + 4 * k));
    return h;
  };
  // Five zero words give the st field of both transforms, since neither has a state command before
  // its triangle.
  std::uint32_t zero_state = 0x811C9DC5u;
  for (int k = 0; k < 5; ++k)
    zero_state = ids::fnv1a_step(zero_state, 0);

  {
    // Kiln's report holds its identity entry, A flagged 1 and B flagged 2. The dump marks these P
    // and S in task 2 and reports paired=1 skipped=1.
    const KilnReadings kiln_side{
        std::vector<std::uint64_t>{0, (std::uint64_t(s_model_a) << 2) | 1, (std::uint64_t(s_model_b) << 2) | 2}};
    EXPECT_EQ(reply_of(state(), "idsdump", path.string() + " 1", kiln_side),
              "[ctl] ok idsdump task=2 transforms=2 paired=1 skipped=1\n");
    std::ifstream file(path);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::string projection = "# PROJ 0 cmd=010000 mtx=020000 first_xf=0 cam=1 c=1.00,2.00,5.00 "
                                   "d=0.0000,0.0000,-1.0000 m00=1.0000 m11=1.0000 m22=-1.0000 m23=-1.0000 "
                                   "m32=3.0000 m33=5.0000\n"
                                   "#        1.0000     0.0000     0.0000     0.0000\n"
                                   "#        0.0000     1.0000     0.0000     0.0000\n"
                                   "#        0.0000     0.0000    -1.0000    -1.0000\n"
                                   "#       -1.0000    -2.0000     3.0000     5.0000\n";
    auto transforms = [&](char first, char second)
    {
      return std::string(1, first) +
             "    0 mtx=040100 cmd=010008 dl=010000 t=     1.00,     2.00,     3.00 vtx=   3 tris=   1 bursts= 1 " +
             "st=" + hex(zero_state) + " mh=" + hex(hash_of(s_model_a)) + "\n" + std::string(1, second) +
             "    1 mtx=040140 cmd=010020 dl=010000 t=    40.00,     0.00,     0.00 vtx=   3 tris=   1 bursts= 1 " +
             "st=" + hex(zero_state) + " mh=" + hex(hash_of(s_model_b)) + "\n";
    };
    const std::string task = "transforms=2 projs=1 cmds=8\n";
    // The earlier task is dumped before the reported one, with its transforms marked '-' because
    // the report is not about it.
    EXPECT_EQ(text, "# task 1 dl=010000 " + task + projection + transforms('-', '-') + "# task 2 dl=010000 " + task +
                        projection + transforms('P', 'S'));

    // idsstat: both transforms draw, neither moved (same matrices as the task before).
    EXPECT_EQ(reply_of(state(), "idsstat", "2", kiln_side),
              "[ctl] ok idsstat frames=2 failed=0 transforms=4 drawing=4 all_paired=50.0 moving=0 "
              "moving_paired=0.0 moving_skipped=0 moving_per_frame=0.0 worst_unpaired=0 camera_paired=0.0\n");
    // Counts are bounded: the largest runs, a larger one (or one past any integer) is refused at once.
    EXPECT_EQ(reply_of(state(), "idsstat", "600", kiln_side),
              "[ctl] ok idsstat frames=600 failed=0 transforms=1200 drawing=1200 all_paired=50.0 moving=0 "
              "moving_paired=0.0 moving_skipped=0 moving_per_frame=0.0 worst_unpaired=0 camera_paired=0.0\n");
    // Each reply starts with err, the word and the echoed number, then out of range.
    const std::pair<const char*, const char*> refused[] = {
        {"idsstat", "2147483647"},
        {"idsstat", "99999999999999999999"},
        {"idsstat", "-1"},
        {"idsdump", "x 99999999999999999999"},
        {"idsscan", "99999999999999999999"},
        {"ids", "selftest 20001"},
    };
    for (const auto& [word, args] : refused)
    {
      // The number is the text after the last space.
      const std::string number = std::string(args).substr(std::string(args).rfind(' ') + 1);
      const std::string reply = reply_of(state(), word, args, kiln_side);
      EXPECT_EQ(reply.rfind("[ctl] err " + std::string(word) + (std::string(word) == "ids" ? " selftest " : " ") +
                                number + ": out of range (",
                            0),
                0u)
          << reply;
    }
  }
  {
    // B moves in a third task and Kiln leaves it unpaired; the per-frame lines go to a file.
    float m[16];
    translation(m, 41.0f, 0.0f, 0.0f);
    rdram.matrix(s_model_b, m);
    run_task(s_list, {});
    const KilnReadings kiln_side{
        std::vector<std::uint64_t>{0, (std::uint64_t(s_model_a) << 2) | 1, std::uint64_t(s_model_b) << 2}};
    const std::filesystem::path frames = vesk::test::test_temp_path("ids_stat_");
    EXPECT_EQ(reply_of(state(), "idsstat", "1 " + frames.string(), kiln_side),
              "[ctl] ok idsstat frames=1 failed=0 transforms=2 drawing=2 all_paired=50.0 moving=1 "
              "moving_paired=0.0 moving_skipped=0 moving_per_frame=1.0 worst_unpaired=1 camera_paired=0.0\n");
    std::ifstream file(frames);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "task 3 transforms=2 moving=1 paired=0 unpaired=1\n");
  }
  {
    // 0x123 shifted is an address no stored task holds, so no task matches.
    const KilnReadings kiln_side{std::vector<std::uint64_t>{0, 0x123 << 2}};
    EXPECT_EQ(reply_of(state(), "idsdump", path.string(), kiln_side),
              "[ctl] err idsdump no ring task matches Kiln's 1 transforms\n");
  }
  {
    // No frame to report: idsstat answers err as idsdump does, and its file keeps the user's data.
    const std::filesystem::path stat_file = path.string() + ".stat";
    const std::string user_data(84, 'u');
    // An 84-byte file that the failing idsstat must leave as it was.
    vesk::test::write_file(stat_file, user_data);
    const std::pair<KilnReadings, std::string> cases[] = {
        {KilnReadings{std::vector<std::uint64_t>{0, 0x123 << 2}}, "no ring task matches Kiln's 1 transforms"},
        {KilnReadings{}, "no matched frame (needs --refresh above original)"},
    };
    for (const auto& [kiln_side, error] : cases)
    {
      EXPECT_EQ(reply_of(state(), "idsstat", "5 " + stat_file.string(), kiln_side),
                "[ctl] err idsstat " + error + "\n");
      EXPECT_EQ(vesk::test::read_file(stat_file), user_data);
    }
    std::filesystem::remove(stat_file);
  }
  {
    // A command that fails leaves the file as it was: the earlier dump stays whole.
    const std::string before = vesk::test::read_file(path);
    // A report holding only Kiln's identity entry counts as no matched frame.
    const KilnReadings kiln_side{std::vector<std::uint64_t>{0}};
    EXPECT_EQ(reply_of(state(), "idsdump", path.string(), kiln_side),
              "[ctl] err idsdump no matched frame (needs --refresh above original)\n");
    EXPECT_EQ(reply_of(state(), "idscalls", path.string(), kiln_side),
              "[ctl] err idscalls no matched frame (needs --refresh above original)\n");
    EXPECT_EQ(vesk::test::read_file(path), before);
  }
  // Without a file, idscalls answers with the idsdump usage text as it stands.
  EXPECT_EQ(reply_of(state(), "idscalls", ""), "[ctl] err idsdump FILE [N]\n");
  // Each request to Kiln may wait seconds: with no matched frame, idscalls asks once, not 30 times, and idsstat does
  // not wait for the frames left of its count.
  for (const auto& [word, args] : {std::pair<std::string, std::string>{"idscalls", path.string()}, {"idsstat", "600"}})
  {
    int requests = 0;
    const ids::RendererReadings counting{[] { return Kiln::RendererStatistics{}; },
                                         [&](std::vector<std::uint64_t>&, std::chrono::milliseconds)
                                         {
                                           ++requests;
                                           return false;
                                         }};
    std::istringstream stream(args);
    testing::internal::CaptureStdout();
    ids::handle_ctl(state(), word, stream, counting);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[ctl] err " + word + " no matched frame (needs --refresh above original)\n");
    // The err reply comes after a single request, whichever word is used.
    EXPECT_EQ(requests, 1) << word;
  }

  // A request Kiln leaves unanswered (no frame matched in time) dumps nothing.
  EXPECT_EQ(reply_of(state(), "idsdump", path.string()),
            "[ctl] err idsdump no matched frame (needs --refresh above original)\n");

  // An output that is not a regular file is refused before any frame is waited for.
  const std::filesystem::path folder = path.string() + ".folder";
  std::filesystem::create_directories(folder);
  for (const char* word : {"idsdump", "idscalls", "idsstat"})
  {
    // idsstat takes a count before its file; the other two take the file alone.
    const std::string args = std::string(word) == "idsstat" ? "3 " + folder.string() : folder.string();
    EXPECT_EQ(reply_of(state(), word, args),
              "[ctl] err " + std::string(word) + " cannot open " + folder.string() + " (not a regular file)\n");
  }
  EXPECT_EQ(reply_of(state(), "ids", "log " + folder.string()),
            "[ctl] err ids log cannot open " + folder.string() + " (not a regular file)\n");
  // A log under a regular file cannot be written later either: refused now, with the reason.
  const std::string under_file = path.string() + "/pairs.txt";
  // The system's reason is passed through, and the log stays off.
  EXPECT_EQ(reply_of(state(), "ids", "log " + under_file),
            "[ctl] err ids log cannot open " + under_file + " (Not a directory)\n");
  EXPECT_FALSE(state().options.ids_log.load());
  std::filesystem::remove_all(folder);
}

// The scan stores tasks from the first request on, while Kiln renders a task after the game submitted it: Kiln's first
// reports are of a task submitted before the scan (other matrices, no stored task matches) and of the first stored
// task, whose predecessor was not stored. Those are passed over, and the frames after them counted; once the scan
// runs, a report that matches no stored task is a failed frame.
TEST_F(IdsTest, FramesTheScanDidNotStoreArePassedOver)
{
  write_two_models_list();
  // One task runs before any scan request, so it is never stored.
  run_task(s_list, {});
  ASSERT_FALSE(state().options.ids_scan_request.load());
  const std::vector<std::uint64_t> other = {0, 0x123 << 2};
  const std::vector<std::uint64_t> stored = {0, (std::uint64_t(s_model_a) << 2) | 1,
                                             (std::uint64_t(s_model_b) << 2) | 1};
  struct Render
  {
    bool next_task; // the game submits a task before Kiln renders one
    std::vector<std::uint64_t> report;
  };
  // Each render may first submit a task, which the scan stores from here on.
  std::vector<Render> renders = {{true, other}, {false, stored}, {true, stored}, {true, stored}};
  std::size_t rendered = 0;
  const ids::RendererReadings kiln{[] { return Kiln::RendererStatistics{}; },
                                   [&](std::vector<std::uint64_t>& entries, std::chrono::milliseconds)
                                   {
                                     if (rendered == renders.size())
                                       return false;
                                     if (renders[rendered].next_task)
                                       run_task(s_list, {});
                                     entries = renders[rendered++].report;
                                     return true;
                                   }};
  const auto reply = [&](const std::string& line)
  {
    std::istringstream args(line);
    testing::internal::CaptureStdout();
    ids::handle_ctl(state(), "idsstat", args, kiln);
    return testing::internal::GetCapturedStdout();
  };
  // The first two renders are passed over. The two after them are counted, giving four transforms,
  // all paired, and all four renders were read.
  EXPECT_EQ(reply("2"), "[ctl] ok idsstat frames=2 failed=0 transforms=4 drawing=4 all_paired=100.0 moving=0 "
                        "moving_paired=0.0 moving_skipped=0 moving_per_frame=0.0 worst_unpaired=0 camera_paired=0.0\n");
  EXPECT_EQ(rendered, 4u);

  renders = {{true, other}, {true, stored}};
  rendered = 0;
  // With the scan already storing, the report of other matrices now counts as a failed frame, and
  // only the stored one is counted.
  EXPECT_EQ(reply("2"), "[ctl] ok idsstat frames=1 failed=1 transforms=2 drawing=2 all_paired=100.0 moving=0 "
                        "moving_paired=0.0 moving_skipped=0 moving_per_frame=0.0 worst_unpaired=0 camera_paired=0.0\n");
}

} // namespace
} // namespace vesk::test
