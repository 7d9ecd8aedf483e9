/*
 * Unit tests for three record types. The first is a rectangle kept in quarter-pixel integers
 * (pixels() in the fixture multiplies by 4). The second is a framebuffer pair that gathers
 * projections and game calls and derives depth, fill and dither facts from each call's other
 * modes. The third is a per-frame workload whose begin() reseeds its arrays and whose count and
 * commit calls track a start/end range for each draw array.
 */
#include "kiln/base/records/FixedRect.h"
#include "kiln/base/records/FramebufferPair.h"
#include "kiln/base/records/Workload.h"

#include <gtest/gtest.h>

namespace
{
using Kiln::FixedRect;

TEST(FixedRect, EmptyNullAndEdges)
{
  const FixedRect empty;
  EXPECT_TRUE(empty.isNull());
  EXPECT_TRUE(empty.isEmpty());
  // A rectangle of zero width (left edge equals right edge) is empty but not null; only the
  // default rectangle is both.
  EXPECT_TRUE(FixedRect(4, 4, 4, 8).isEmpty());
  EXPECT_FALSE(FixedRect(4, 4, 4, 8).isNull());

  FixedRect merged;
  merged.merge(FixedRect(8, 8, 16, 16));
  // The merge starts from a null rectangle, and the result equals the first rectangle exactly, so
  // a null rectangle adds nothing on either side of a merge.
  merged.merge(empty);
  EXPECT_EQ(merged, FixedRect(8, 8, 16, 16));

  const FixedRect r(5, -3, 13, 10);
  // 5 / 4 = 1.25 floors to 1 and ceils to 2; -3 / 4 floors to -1; 13 / 4 ceils to 4, so
  // width(false, true) = 4 - 1 = 3 and height(true, true) = ceil(2.5) - ceil(-0.75) = 3 - 0 = 3.
  EXPECT_EQ(r.left(false), 1);
  EXPECT_EQ(r.left(true), 2);
  EXPECT_EQ(r.top(false), -1);
  EXPECT_EQ(r.right(true), 4);
  EXPECT_EQ(r.width(false, true), 3);
  EXPECT_EQ(r.height(true, true), 3);
}

TEST(FixedRect, IntersectionContainsAndScale)
{
  const FixedRect a(0, 0, 40, 40);
  EXPECT_EQ(a.intersection(FixedRect(20, 20, 80, 80)), FixedRect(20, 20, 40, 40));
  EXPECT_TRUE(a.intersection(FixedRect(60, 60, 80, 80)).isNull());
  EXPECT_EQ(a.intersection(FixedRect()), FixedRect());
  // contains is inclusive of the lower-right edge, so (40, 40) is inside and 41 is not.
  EXPECT_TRUE(a.contains(40, 40));
  EXPECT_FALSE(a.contains(41, 0));
  // A null rectangle contains no point, not even its own origin.
  EXPECT_FALSE(FixedRect().contains(0, 0));
  EXPECT_TRUE(a.fullyContains(FixedRect(4, 4, 40, 40)));
  EXPECT_FALSE(a.fullyContains(FixedRect(4, 4, 44, 40)));
  // Pixel edges (1, 1)-(10, 10) scaled by 1.5: floor(1.5) = 1, ceil(15) = 15.
  EXPECT_EQ(FixedRect(4, 4, 38, 40).scaled(1.5f, 1.5f), FixedRect(4, 4, 60, 60));
}

// A game call with only the other-mode words and the scissor filled in, which is all these pair
// tests read.
Kiln::GameCall call(uint32_t otherModeL, uint32_t otherModeH, FixedRect scissor)
{
  Kiln::GameCall c;
  c.callDesc.otherModeL = otherModeL;
  c.callDesc.otherModeH = otherModeH;
  c.callDesc.scissorRect = scissor;
  return c;
}

TEST(FramebufferPair, GameCallsUpdateDepthFillAndDither)
{
  Kiln::FramebufferPair pair;
  pair.reset();
  EXPECT_FALSE(pair.isLastProjection(0, Kiln::ProjectionType::Rectangle));
  EXPECT_EQ(pair.addProjection(0, Kiln::ProjectionType::Rectangle), 0u);
  EXPECT_TRUE(pair.isLastProjection(0, Kiln::ProjectionType::Rectangle));
  // 0x300000 sets the cycle field to fill (FillCycle in the fixture header), so a pair whose only
  // call is this one counts as fill-only.
  pair.addGameCall(call(0, 0x300000, FixedRect(0, 0, 8, 8)));
  EXPECT_TRUE(pair.fillOnly);
  // otherModeL 0x30 is ZCompare | ZUpdate. Bits 6–7 of otherModeH are 0xC0 here and clear in the
  // first call, which matches the counts expected at dither patterns 3 and 0.
  pair.addGameCall(call(0x30, 0x3000C0, FixedRect()));
  EXPECT_TRUE(pair.depthRead);
  EXPECT_TRUE(pair.depthWrite);
  EXPECT_EQ(pair.ditherPatterns[0], 1u);
  EXPECT_EQ(pair.ditherPatterns[3], 1u);
  // The null scissor of the second call leaves the projection's scissor at the first call's
  // rectangle.
  EXPECT_EQ(pair.projections[0].scissor, FixedRect(0, 0, 8, 8));
  pair.addProjection(1, Kiln::ProjectionType::Perspective);
  pair.addGameCall(call(0, 0x300000, FixedRect()));
  // One non-fill call anywhere in the pair clears fillOnly for good, and gameCallCount counts
  // calls across both projections.
  EXPECT_FALSE(pair.fillOnly);
  EXPECT_EQ(pair.gameCallCount, 3u);
  EXPECT_TRUE(pair.projections[1].usesTransforms());
  EXPECT_STREQ(Kiln::flushReasonText(Kiln::FlushReason::DepthImageChanged), "The depth image was changed.");
  // A reason value outside the enum falls back to a fixed text instead of failing.
  EXPECT_STREQ(Kiln::flushReasonText(Kiln::FlushReason(9)), "No valid reason provided.");
}

TEST(Workload, ResetMakesIndexZeroValidEverywhere)
{
  Kiln::Workload workload;
  workload.drawData.rawPos.assign(12, 1.0f);
  // begin() clears the data already in the arrays (the 12 raw positions) and seeds entry 0 of the
  // indexed arrays, so index 0 is valid before any call adds its own.
  workload.begin(42);
  EXPECT_EQ(workload.frameNumber, 42u);
  EXPECT_TRUE(workload.drawData.rawPos.empty());
  ASSERT_EQ(workload.drawData.worldTransforms.size(), 1u);
  EXPECT_EQ(workload.drawData.worldTransforms[0], glm::mat4(1.0f));
  EXPECT_EQ(workload.drawData.clipRatios[0], (std::array<int16_t, 4>{1, 1, -1, -1}));
  EXPECT_EQ(workload.drawData.matrixGroups[0].id, 0xFFFFFFFFu);
  EXPECT_EQ(workload.drawData.viewportOrigins.size(), 1u);
  EXPECT_EQ(workload.fbPairs.size(), 1u);

  // The counts set each range's end to the array's current size, so the seeded entries give an end
  // of 1.
  workload.updateDrawDataCounts();
  EXPECT_EQ(workload.range(Kiln::DrawArray::WorldTransforms).end, 1u);
  EXPECT_EQ(workload.range(Kiln::DrawArray::RSPViewports).end, 1u);
  // The commit moves each start up to its end, so the next ranges cover only data added
  // afterwards: RawPos runs 0..8 because it was empty at the commit, and WorldTransforms now
  // starts at 1.
  workload.commitDrawDataRanges();
  workload.drawData.rawPos.assign(8, 0.0f);
  workload.updateDrawDataCounts();
  EXPECT_EQ(workload.range(Kiln::DrawArray::RawPos).start, 0u);
  EXPECT_EQ(workload.range(Kiln::DrawArray::RawPos).end, 8u);
  EXPECT_EQ(workload.range(Kiln::DrawArray::WorldTransforms).start, 1u);
}

TEST(Workload, EmptyLastPairIsReused)
{
  Kiln::Workload workload;
  workload.begin(0);
  EXPECT_TRUE(workload.addFramebufferPair(0x100000, 0, 2, 320, 0x200000));
  // A last pair that has no calls yet is reused: false is returned, the count stays 1, and the new
  // colour address replaces the old one.
  EXPECT_FALSE(workload.addFramebufferPair(0x300000, 0, 2, 320, 0x200000));
  EXPECT_EQ(workload.fbPairCount, 1u);
  EXPECT_EQ(workload.fbPairs[0].colorImage.address, 0x300000u);
  workload.fbPairs[0].addProjection(0, Kiln::ProjectionType::Rectangle);
  workload.fbPairs[0].addGameCall(Kiln::GameCall());
  // After the pair holds a call, a new pair is appended and becomes the current one.
  EXPECT_TRUE(workload.addFramebufferPair(0x400000, 0, 2, 320, 0x200000));
  EXPECT_EQ(workload.currentFramebufferPairIndex(), 1u);
  EXPECT_GE(workload.fbPairs.capacity(), 4u);
}
} // namespace

namespace
{
TEST(FramebufferPair, ImageReuseRefusesASingleBlendedRectangle)
{
  struct Case
  {
    uint32_t otherModeL;
    uint32_t otherModeH;
    bool allowed;
  };
  const Case cases[] = {
      {0x0C840000 | 0x4000, 0, false}, // one cycle, forced blend, A = 3, M = 2, B = 1 in the first cycle
      {0x0C840000, 0, true},           // one cycle without forced blend blends in no cycle
      {0x03210000, 1u << 20, true},    // two cycles: one blending cycle, second-cycle pattern needs two
      {0x03210000 | 0x4000, 1u << 20, false},
      {0x0C840000 | 0x4000, 3u << 20, true}, // fill cycle blends nothing
  };
  for (const Case& c : cases)
  {
    Kiln::FramebufferPair pair;
    pair.reset();
    pair.addProjection(0, Kiln::ProjectionType::Rectangle);
    pair.addGameCall(call(c.otherModeL, c.otherModeH, FixedRect()));
    // A lone call whose blender would blend refuses image reuse. The cases differ only in whether
    // any cycle blends with the listed pattern.
    EXPECT_EQ(pair.allowsImageReuse(), c.allowed) << std::hex << c.otherModeL << " " << c.otherModeH;
    pair.addGameCall(call(c.otherModeL, c.otherModeH, FixedRect()));
    // A second identical call lifts the refusal, so it applies only to a pair of exactly one such
    // rectangle.
    EXPECT_TRUE(pair.allowsImageReuse());
  }
}
} // namespace
