// The draw-distance modes and the governor: the factor's sequences under given loads, the settle and stale
// rules, and the item-pass allowances that follow the ceiling.
#include "common/platform.h"
#include "host/core/frame_time.h"
#include "host/gfx/hooks/draw_distance.h"
#include "host/gfx/hooks/game_profile.h"
#include "tests/host/gfx/hooks/hook_fixture.h"

#include <cmath>
#include <limits>
#include <vector>

namespace vesk
{
namespace
{

// start writes the governor's inputs under the state lock and sets settle to 0, so no sample is
// dropped as a settle sample; step passes the current governor generation, so the sample is not
// dropped as stale either.
class Governor : public test::HookFixture
{
protected:
  // Starting values of a governor sequence, with the settle count used up.
  static void start(float target, float ceiling, float in_use, float far_scale, float game_far)
  {
    dd::DrawDistanceState& s = dd::state();
    std::lock_guard lock(s.lock);
    s.target.store(target);
    s.ceiling.store(ceiling);
    s.in_use.store(in_use);
    s.far_scale.store(far_scale);
    s.game_far.store(game_far);
    s.settle = 0;
  }
  static void step(float load, bool capped = false)
  {
    dd::DrawDistanceState& s = dd::state();
    std::lock_guard lock(s.lock);
    dd::govern(load, capped, s.governor_generation.load(), nullptr);
  }
};

TEST_F(Governor, SequencesUnderLoad)
{
  struct Case
  {
    const char* name;
    float target, ceiling, in_use, far_scale, game_far;
    std::vector<float> loads;
    bool capped;
    std::vector<float> factors;
    float ceiling_after;
    std::uint64_t panics, backoffs;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Growth multiplies by 1.15 up to the ceiling: 2, 2.3, 2.645, 3.04175, 3.4980125, then 4.0227 is
  // held at the ceiling 4. A load of 0.96 with far scale 6 cuts to 3 and lowers the ceiling to 3.
  // 0.85 backs off from 4 to 3.2 and lowers the ceiling with it. A capped list halves 4 to 2 as a
  // panic, while a cut that stays at 1 is not one.
  const Case cases[] = {
      {"panic cuts from the far scale, growth stays under the cut",
       64,
       64,
       64,
       6,
       0,
       {0.96f, 0.5f},
       false,
       {3, 3},
       3,
       1,
       0},
      {"growth by 15 % up to the ceiling",
       4,
       4,
       2,
       1,
       0,
       {0.5f, 0.5f, 0.5f, 0.5f, 0.5f},
       false,
       {2.3f, 2.645f, 3.04175f, 3.4980125f, 4},
       4,
       0,
       0},
      {"0.85 backs off", 8, 8, 4, 8, 0, {0.85f}, false, {3.2f}, 3.2f, 0, 1},
      {"0.7 holds", 8, 8, 4, 8, 0, {0.7f}, false, {4}, 8, 0, 0},
      {"0.6999 grows", 8, 8, 4, 8, 0, {0.6999f}, false, {4.6f}, 8, 0, 0},
      {"a capped list halves at any load", 8, 8, 4, 8, 0, {0.1f}, true, {2}, 2, 1, 0},
      {"not a number changes nothing", 8, 8, 4, 8, 0, {nan}, false, {4}, 8, 0, 0},
      {"the far plane bounds growth", 64, 64, 2, 1, 6000, {0.5f, 0.5f, 0.5f}, false, {2.3f, 2.645f, 3}, 64, 0, 0},
      {"a cut at factor 1 is no panic", 4, 4, 1, 1, 0, {0.99f}, false, {1}, 1, 0, 0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    dd::reset_state();
    start(c.target, c.ceiling, c.in_use, c.far_scale, c.game_far);
    for (std::size_t i = 0; i < c.loads.size(); ++i)
    {
      step(c.loads[i], c.capped);
      EXPECT_NEAR(dd::current_factor(), c.factors[i], 1e-4f) << "step " << i;
    }
    EXPECT_NEAR(dd::state().ceiling.load(), c.ceiling_after, 1e-4f);
    EXPECT_EQ(dd::state().panics.load(), c.panics);
    EXPECT_EQ(dd::state().backoffs.load(), c.backoffs);
    // However the sequence went, the lowest factor in use never lies above the current one.
    EXPECT_LE(dd::state().in_use_min.load(), dd::current_factor());
  }
}

TEST_F(Governor, ModeChangeSettlesThreeSamplesAndDropsOlderOnes)
{
  // Generation read before the mode change: a sample carrying it counts as stale.
  const std::uint64_t before = dd::state().governor_generation.load();
  testing::internal::CaptureStdout();
  EXPECT_TRUE(dd::set_mode("far"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[vesk] draw distance: 2x (far plane x2.0)\n");
  EXPECT_EQ(dd::mode(), "2x");
  EXPECT_FLOAT_EQ(dd::state().ceiling.load(), 2.0f);
  EXPECT_FLOAT_EQ(dd::current_factor(), 2.0f);

  {
    std::lock_guard lock(dd::state().lock);
    // This call passes the old generation: it is dropped as stale and uses no settle sample.
    dd::govern(0.99f, false, before, nullptr);
  }
  EXPECT_EQ(dd::state().stale_dropped.load(), 1u);
  for (int i = 0; i < 3; ++i)
    step(0.99f);
  EXPECT_EQ(dd::state().settle_dropped.load(), 3u);
  EXPECT_FLOAT_EQ(dd::current_factor(), 2.0f);
  step(0.99f);
  EXPECT_FLOAT_EQ(dd::current_factor(), 1.0f);

  // Refused spellings change nothing.
  for (const char* refused : {"Full", "8x", ""})
    EXPECT_FALSE(dd::set_mode(refused)) << refused;
  EXPECT_EQ(dd::mode(), "2x");
  EXPECT_FALSE(dd::set_buffers("huge"));
  EXPECT_EQ(dd::buffers_name(), "bigger");
}

TEST_F(Governor, AllowancesFollowTheCeiling)
{
  // With ceiling 64 and far plane 3000 the ceiling factor is 6 and extra items have no bound
  // (1e30).
  start(64, 64, 64, 1, 3000);
  EXPECT_FLOAT_EQ(dd::ceiling_factor(), 6.0f);
  EXPECT_EQ(dd::extra_factor(), 1e30f);
  EXPECT_TRUE(dd::show_far_items());
  start(64, 6, 3, 1, 3000);
  // Ceiling 6 over factor 3 in use allows extra items at 2.
  EXPECT_FLOAT_EQ(dd::extra_factor(), 2.0f);
  EXPECT_FALSE(dd::show_far_items()) << "auto: the ceiling was cut below the target";
  // show_all 1 shows far items even with the ceiling cut.
  dd::state().show_all.store(1);
  EXPECT_TRUE(dd::show_far_items());
}

TEST_F(Governor, BudgetLinesThinOutAfterTwenty)
{
  g_host_options.verbose = true;
  testing::internal::CaptureStdout();
  for (int i = 0; i < 601; ++i)
    dd::note_dl_budget(2, 100, 200, i == 0);
  const std::string out = testing::internal::GetCapturedStdout();
  // Of 601 budget lines only cuts 1 to 20 and then 301 and 601 are printed, which makes 22 lines;
  // cut 21 is skipped.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 22);
  EXPECT_NE(out.find("[vesk] draw distance: display list budget: 2 extra items left out (LATE: nearer ones, a pass "
                     "went past its bound), 100 of 200 bytes used before them (cut 1)\n"),
            std::string::npos);
  EXPECT_NE(out.find("(cut 301)\n"), std::string::npos);
  EXPECT_NE(out.find("(cut 601)\n"), std::string::npos);
  EXPECT_EQ(out.find("(cut 21)\n"), std::string::npos);
  // 601 calls of 2 items give 1202 cut items, but only the first call was late.
  EXPECT_EQ(dd::state().cut_items.load(), 1202u);
  EXPECT_EQ(dd::state().late_cuts.load(), 1u);
}

TEST_F(Governor, HooksAreTimedOnlyWhileTheRecorderRuns)
{
  const auto hook_calls = [] { return dd::state().hook_calls.load(); };
  // The stand-in of the game's function notes its own span: the hook's time leaves it out.
  std::uint64_t inner_ns = 0;
  on(GameSymbol::SceneObjects_Draw,
     [&](std::uint8_t* rdram, xrt_context*)
     {
       const std::uint64_t start = platform::monotonic_ns();
       m_mem.putf(at(GameSymbol::gModelDistanceScale), hooks::load_f32(rdram, at(GameSymbol::gModelDistanceScale)));
       inner_ns = platform::monotonic_ns() - start;
     });
  const auto scene = [](std::uint8_t* rdram, xrt_context* ctx) { vesk_scene_objects_draw(rdram, ctx); };
  m_mem.putf(at(GameSymbol::gModelDistanceScale), 1.0f);
  m_mem.call(scene, {});
  // Without a running recorder the hook counts no call.
  EXPECT_EQ(hook_calls(), 0u);

  ASSERT_TRUE(ftime::begin_recording(platform::monotonic_ns()));
  const std::uint64_t start = platform::monotonic_ns();
  m_mem.call(scene, {});
  const std::uint64_t outer_ns = platform::monotonic_ns() - start;
  ftime::end_recording();
  EXPECT_EQ(hook_calls(), 1u);
  EXPECT_LE(dd::state().hook_ns_total.load(), outer_ns - inner_ns);
  // After a single timed call the longest call equals the total.
  EXPECT_EQ(dd::state().hook_ns_max.load(), dd::state().hook_ns_total.load());
}

} // namespace
} // namespace vesk
