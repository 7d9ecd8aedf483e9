/*
 * Checks the frame planner, which turns a game rate and a display target rate into a number of
 * display frames per game workload and a pair of blend weights for each frame. Each workload calls
 * plan(), then nextWeights() once per frame it shows, and skipFrames() for frames it leaves out,
 * so the planner's running ticks stay in step. Lag, a non-interpolated plan and a change of rate
 * alter or reset that state. The static budget() splits a game frame's time across its display
 * frames and decides which of them to drop.
 */
#include "kiln/frame/FramePlan.h"

#include <gtest/gtest.h>
#include <vector>

namespace Kiln
{
namespace
{
// Plans the given number of workloads in a row with interpolation on and returns each plan's frame
// count.
std::vector<uint32_t> frameCounts(FramePlanner& planner, uint32_t rate, uint32_t target, uint32_t workloads)
{
  std::vector<uint32_t> counts;
  for (uint32_t i = 0; i < workloads; i++)
  {
    const FramePlanner::Plan plan = planner.plan(rate, target, true);
    counts.push_back(plan.frameCount);
    // Draws the weights of every planned frame, so the planner advances as if each frame had been
    // shown before the next workload is planned.
    for (uint32_t f = 0; f < plan.frameCount; f++)
    {
      planner.nextWeights();
    }
  }
  return counts;
}

TEST(FramePlan, ThirtyToSixtyRendersTwoFramesWithHalfWeights)
{
  FramePlanner planner;
  for (int workload = 0; workload < 3; workload++)
  {
    const FramePlanner::Plan plan = planner.plan(30, 60, true);
    ASSERT_EQ(plan.frameCount, 2u);
    EXPECT_FLOAT_EQ(plan.deltaTime, 1.0f / 60.0f);
    const FramePlanner::Weights first = planner.nextWeights();
    const FramePlanner::Weights second = planner.nextWeights();
    // At 30 to 60 the game frame is split into two steps of 0.5. The first frame blends from the
    // previous game frame to halfway, and the second ends on the current one.
    EXPECT_FLOAT_EQ(first.previous, 0.0f);
    EXPECT_FLOAT_EQ(first.current, 0.5f);
    EXPECT_FLOAT_EQ(second.previous, 0.5f);
    EXPECT_FLOAT_EQ(second.current, 1.0f);
  }
}

TEST(FramePlan, RatesThatDoNotDivideSpreadTheFrames)
{
  struct Case
  {
    uint32_t rate;
    uint32_t target;
    std::vector<uint32_t> counts;
  };
  // When the target is not a multiple of the rate, the frame counts differ so that they add up
  // over time. For 30 to 144 the ratio is 4.8, and 4 + 5 + 5 + 5 + 5 gives 24 frames over five
  // workloads. For 60 to 144 the ratio is 2.4, and 2 + 2 + 3 + 2 + 3 gives 12.
  const Case cases[] = {
      {30, 144, {4, 5, 5, 5, 5, 4, 5, 5, 5, 5}},
      {20, 60, {3, 3, 3}},
      {30, 30, {1, 1, 1}},
      {60, 144, {2, 2, 3, 2, 3}},
  };
  for (const Case& c : cases)
  {
    FramePlanner planner;
    EXPECT_EQ(frameCounts(planner, c.rate, c.target, uint32_t(c.counts.size())), c.counts)
        << c.rate << " -> " << c.target;
  }
}

TEST(FramePlan, WithoutInterpolationOneFrameAtTheGameRate)
{
  FramePlanner planner;
  frameCounts(planner, 30, 144, 3);
  FramePlanner::Plan plan = planner.plan(30, 144, false);
  EXPECT_EQ(plan.frameCount, 1u);
  EXPECT_FLOAT_EQ(plan.deltaTime, 1.0f / 30.0f);
  EXPECT_EQ(planner.accTarget(), 0u) << "a frame that is not interpolated resets the ticks";
  // A rate of 0 still yields a delta of 1/30 s.
  plan = planner.plan(0, 60, false);
  EXPECT_FLOAT_EQ(plan.deltaTime, 1.0f / 30.0f) << "an unknown game rate counts as 30";
  // The sequence starts over after a reset.
  EXPECT_EQ(frameCounts(planner, 30, 144, 2), (std::vector<uint32_t>{4, 5}));
  // A changed rate resets too.
  EXPECT_EQ(frameCounts(planner, 20, 60, 1), (std::vector<uint32_t>{3}));
}

TEST(FramePlan, LagRendersOneFrameFewerOnce)
{
  FramePlanner planner;
  frameCounts(planner, 30, 60, 2);
  // After the lag flag is set, the next two-frame plan drops one frame and clears the flag.
  planner.setLagged();
  FramePlanner::Plan plan = planner.plan(30, 60, true);
  EXPECT_EQ(plan.frameCount, 1u);
  EXPECT_FALSE(planner.lagged());
  // The skipped frame is consumed: the one frame left shows the end of the game frame.
  const FramePlanner::Weights weights = planner.nextWeights();
  EXPECT_FLOAT_EQ(weights.previous, 0.5f);
  EXPECT_FLOAT_EQ(weights.current, 1.0f);
  plan = planner.plan(30, 60, true);
  EXPECT_EQ(plan.frameCount, 2u);

  // A plan of one frame keeps the lag for later.
  FramePlanner single;
  single.setLagged();
  EXPECT_EQ(single.plan(30, 30, true).frameCount, 1u);
  EXPECT_TRUE(single.lagged());
}

TEST(FramePlan, CutShortAndDroppedFramesConsumeTheirTicks)
{
  FramePlanner planner;
  FramePlanner::Plan plan = planner.plan(30, 144, true);
  ASSERT_EQ(plan.frameCount, 4u);
  planner.nextWeights();
  planner.nextWeights();
  // After two frames are drawn and two are skipped, accBase reads 120, which is the four planned
  // frames times the rate of 30. The next plan is then the 5 that follows 4 in the 30 to 144
  // sequence.
  planner.skipFrames(2); // cut short after two frames
  EXPECT_EQ(planner.accBase(), 120u);
  plan = planner.plan(30, 144, true);
  EXPECT_EQ(plan.frameCount, 5u) << "the next workload is planned as if all four had been shown";
}

TEST(FramePlan, BudgetDropsFramesThatWouldOverrun)
{
  // 30 Hz: 33,333 us; 3,333 us went before the display frames, four frames of 7,500 us each.
  const FramePlanner::Budget budget = FramePlanner::budget(30, 3333, 4);
  EXPECT_EQ(budget.budget, 33333);
  EXPECT_EQ(budget.remaining, 30000);
  EXPECT_EQ(budget.perFrame, 7500);

  struct Case
  {
    uint32_t frame;
    int64_t elapsed;
    int64_t renderedTime;
    uint32_t renderedCount;
    bool drop;
  };
  // For later frames, the cases drop a frame when the elapsed time has passed its slot, for
  // example 7,600 against frame 1's 7,500. They also drop it when the average rendered frame added
  // to the elapsed time would go past the remaining 30,000.
  const Case cases[] = {
      {0, 90000, 90000, 0, false}, // the first frame is never dropped
      {1, 7000, 7000, 1, false},   // on time
      {1, 7600, 7600, 1, true},    // behind the frame's slot
      {2, 14000, 14000, 2, false}, // on time, and the average frame still fits
      {3, 22000, 22000, 2, true},  // 11,000 average + 22,000 elapsed > 30,000
      {3, 22400, 4000, 3, false},  // fast frames: 1,333 + 22,400 fits
  };
  for (const Case& c : cases)
  {
    EXPECT_EQ(budget.shouldDrop(c.frame, c.elapsed, c.renderedTime, c.renderedCount), c.drop)
        << "frame " << c.frame << " at " << c.elapsed;
  }

  // A rate of 0 gives no budget to go past, so even 1,000,000 us elapsed is kept.
  const FramePlanner::Budget unknown = FramePlanner::budget(0, 100, 2);
  EXPECT_FALSE(unknown.shouldDrop(1, 1000000, 1000000, 1)) << "no budget without a game rate";
}
} // namespace
} // namespace Kiln
