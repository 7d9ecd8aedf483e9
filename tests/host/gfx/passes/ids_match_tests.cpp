// The matcher on synthetic transforms: which transforms keep their ids across frames, which get new ones, and
// what the time budget and the candidate cap leave undecided.
#include "host/gfx/passes/ids.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace vesk::test
{
namespace
{

struct Xf
{
  std::uint32_t parent;
  std::uint32_t hash;
  float x;
  std::uint32_t shape = 0;
};

ids::FrameTransforms frame(const std::vector<Xf>& transforms, std::uint64_t number)
{
  ids::FrameTransforms task;
  task.task_number = number;
  task.projection_count = 1;
  for (std::size_t i = 0; i < transforms.size(); ++i)
  {
    ids::TransformRecord t;
    t.parent = transforms[i].parent;
    t.matrix_hash = transforms[i].hash;
    t.shape_hash = transforms[i].shape;
    t.translation[0] = transforms[i].x;
    t.triangles = 2;
    t.vertices = 4;
    task.transforms.push_back(t);
    task.matrices.push_back(0x1000 + 8 * std::uint32_t(i));
    task.first_transform.push_back(int(i));
  }
  return task;
}

class MatcherTest : public testing::Test
{
protected:
  // Matches the two frames in turn (counting the second) and returns the second frame's ids.
  std::vector<int> match(const std::vector<Xf>& before, const std::vector<Xf>& now, std::uint64_t budget_ns = 0,
                         const std::function<void()>& then = {})
  {
    std::vector<int> first_ids;
    ids::assign_ids(state(), frame(before, 1), tracks, first_ids, false, 0);
    // The tracks keep the ids also of transforms that did not take theirs.
    previous_ids.clear();
    for (const ids::Track& t : tracks)
      previous_ids.push_back(int(t.id));
    if (then)
      then();
    std::vector<int> result;
    ids::assign_ids(state(), frame(now, 2), tracks, result, true, budget_ns);
    return result;
  }

  // The rule of each logged pair (the fourth field of a log line).
  std::vector<int> logged_rules()
  {
    std::vector<int> rules;
    std::lock_guard lock(state().pair_log.mutex);
    std::size_t at = 0;
    while (at < state().pair_log.text.size())
    {
      const std::size_t end = state().pair_log.text.find('\n', at);
      unsigned long long task = 0;
      unsigned id = 0, rule = 0;
      char tier = 0;
      std::sscanf(state().pair_log.text.c_str() + at, "%llu %u %c %u", &task, &id, &tier, &rule);
      rules.push_back(int(rule));
      at = end + 1;
    }
    return rules;
  }

  // A new matcher state and no tracks.
  void start_over()
  {
    m_state = std::make_unique<ids::State>();
    tracks.clear();
  }
  ids::State& state() { return *m_state; }

  std::unique_ptr<ids::State> m_state = std::make_unique<ids::State>();
  std::vector<ids::Track> tracks;
  std::vector<int> previous_ids;
};

TEST_F(MatcherTest, IdenticalStaticObjectsPairInDrawOrder)
{
  const std::vector<int> now = match({{0x100, 7, 0.0f}, {0x100, 7, 50.0f}}, {{0x100, 7, 0.0f}, {0x100, 7, 50.0f}});
  EXPECT_EQ(previous_ids, (std::vector<int>{256, 257}));
  EXPECT_EQ(now, previous_ids);
  EXPECT_EQ(state().counters.ids_matched.load(), 2u);
  // Paired tracks carry the step of the pair.
  EXPECT_FLOAT_EQ(tracks[1].step[0], 0.0f);
}

TEST_F(MatcherTest, PairsByRuleWithinTheirLimits)
{
  state().options.ids_log = true;
  struct Case
  {
    const char* what;
    std::vector<Xf> before;
    std::vector<Xf> now;
    std::vector<bool> keeps; // per transform of now: same id as the same index before
    std::vector<int> rules;  // logged rules of the pairs
  };
  const Case cases[] = {
      {"one moved 80 of 100", {{0x100, 1, 0.0f}}, {{0x100, 2, 80.0f}}, {true}, {2}},
      {"one moved 120 of 100", {{0x100, 1, 0.0f}}, {{0x100, 2, 120.0f}}, {false}, {}},
      {"three moved 10 in order",
       {{0x100, 1, 0.0f}, {0x100, 1, 100.0f}, {0x100, 1, 200.0f}},
       {{0x100, 2, 10.0f}, {0x100, 2, 110.0f}, {0x100, 2, 210.0f}},
       {true, true, true},
       {3, 3, 3}},
      {"one of three moved past 12: nearest for all",
       {{0x100, 1, 0.0f}, {0x100, 1, 100.0f}, {0x100, 1, 200.0f}},
       {{0x100, 2, 10.0f}, {0x100, 2, 130.0f}, {0x100, 2, 210.0f}},
       {true, false, true},
       {4, 4}},
  };
  for (const Case& c : cases)
  {
    start_over();
    state().options.ids_log = true;
    const std::vector<int> now = match(c.before, c.now);
    for (std::size_t i = 0; i < c.keeps.size(); ++i)
    {
      EXPECT_EQ(now[i] == previous_ids[i], c.keeps[i]) << c.what << " #" << i;
      EXPECT_GE(now[i], 256) << c.what;
    }
    EXPECT_EQ(logged_rules(), c.rules) << c.what;
  }
}

TEST_F(MatcherTest, NearlyEquallyCloseTracksAreAmbiguous)
{
  struct Case
  {
    float second_track;
    bool fresh;
    bool paired;
    bool has_id;
  };
  const Case cases[] = {{20.0f, false, false, false}, {20.0f, true, false, true}, {21.0f, false, true, true}};
  for (const Case& c : cases)
  {
    start_over();
    state().options.ids_ambig_fresh = c.fresh;
    const std::vector<int> now = match({{0x100, 1, 10.0f}, {0x100, 1, c.second_track}}, {{0x100, 2, 0.0f}});
    EXPECT_EQ(now[0] == previous_ids[0], c.paired) << c.second_track << " fresh " << c.fresh;
    EXPECT_EQ(now[0] != -1, c.has_id) << c.second_track << " fresh " << c.fresh;
    EXPECT_EQ(state().counters.ids_ambiguous.load(), c.paired ? 0u : 1u);
  }
}

TEST_F(MatcherTest, ANewParentPairsByShapeInTheSecondTier)
{
  struct Case
  {
    bool tier2;
    float moved;
    bool paired;
    bool has_id;
  };
  // The second tier allows half the maximum step (50 of 100).
  const Case cases[] = {{true, 40.0f, true, true}, {true, 60.0f, false, true}, {false, 40.0f, false, false}};
  for (const Case& c : cases)
  {
    start_over();
    const std::vector<int> now =
        match({{0x100, 1, 0.0f, 9}}, {{0x200, 2, c.moved, 9}}, 0, [&] { state().options.ids_tier2 = c.tier2; });
    EXPECT_EQ(now[0] == previous_ids[0], c.paired) << c.tier2 << " " << c.moved;
    EXPECT_EQ(now[0] != -1, c.has_id) << c.tier2 << " " << c.moved;
    EXPECT_EQ(state().counters.ids_matched2.load(), c.paired ? 1u : 0u);
    EXPECT_EQ(state().counters.ids_untracked.load(), c.has_id ? 0u : 1u);
  }
}

TEST_F(MatcherTest, NewIdsStartAt256AndAreNeverReused)
{
  // Without the second tier the second frame's first transform (a new parent) keeps no id, yet uses up id 258.
  const std::vector<int> now = match({{0x100, 1, 0.0f}, {0x100, 1, 50.0f}}, {{0x300, 1, 0.0f}, {0x100, 3, 500.0f}}, 0,
                                     [this] { state().options.ids_tier2 = false; });
  EXPECT_EQ(previous_ids, (std::vector<int>{256, 257}));
  EXPECT_EQ(now, (std::vector<int>{-1, 259}));
  EXPECT_EQ(state().match_state.next_id.load(), 260u);
  EXPECT_EQ(tracks[0].id, 258u);
}

TEST_F(MatcherTest, TheBudgetAndTheCandidateCapBail)
{
  // Over the budget: the group's unpaired transforms bail without ids, and the second tier is skipped, so the
  // transform of a new parent bails too but keeps its new id.
  std::vector<Xf> before, now;
  for (int i = 0; i < 40; ++i)
  {
    before.push_back({0x100, 1, float(i) * 30.0f});
    now.push_back({0x100, 2, float(i) * 30.0f + 5.0f});
  }
  now.push_back({0x900, 2, 0.0f});
  const std::vector<int> with_budget = match(before, now, 1);
  EXPECT_EQ(state().counters.ids_bailed.load(), 41u);
  EXPECT_EQ(std::count(with_budget.begin(), with_budget.end(), -1), 40);
  EXPECT_NE(with_budget[40], -1);

  // Without a budget, 600 transforms against 601 tracks in one grid cell pass 200,000 candidates.
  start_over();
  before.assign(601, {0x100, 1, 0.0f});
  now.assign(600, {0x100, 2, 1.0f});
  const std::vector<int> capped = match(before, now, 0);
  EXPECT_EQ(state().counters.ids_bailed.load(), 600u);
  EXPECT_EQ(std::count(capped.begin(), capped.end(), -1), 600);

  // The naive mode has no cap: every transform finds its nearest track, all equally close, so all are ambiguous.
  start_over();
  state().options.ids_naive = true;
  match(before, now, 0);
  EXPECT_EQ(state().counters.ids_bailed.load(), 0u);
  EXPECT_EQ(state().counters.ids_ambiguous.load(), 600u);
}

TEST_F(MatcherTest, RotationAndScaleBetweenBases)
{
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const float quarter_turn[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
  const float doubled[9] = {2, 0, 0, 0, 2, 0, 0, 0, 2};
  const float empty[9] = {};
  EXPECT_NEAR(ids::rotation_angle_deg(identity, quarter_turn), 90.0f, 1e-3f);
  EXPECT_FLOAT_EQ(ids::rotation_angle_deg(identity, empty), 0.0f);
  EXPECT_FLOAT_EQ(ids::scale_change(identity, doubled), 0.5f);
  EXPECT_FLOAT_EQ(ids::scale_change(empty, empty), 0.0f);
}

} // namespace
} // namespace vesk::test
