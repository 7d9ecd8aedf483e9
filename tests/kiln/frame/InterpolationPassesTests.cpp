/*
 * Tests for the interpolation passes, each run once against a small ring where slot 1 holds the
 * current workload and slot 0 the previous one. PassFixture resets both slots, points slot 1's
 * match at slot 0 and packs the blend weights and aspect scale into a WorkloadPassInput. Each test
 * fills draw data and match records, runs a pass's process() and checks the interp and prev arrays
 * it writes into slot 1's draw data. The aspect tests call automaticAspectScale directly on one
 * workload built by AspectFixture.
 */
#include "kiln/base/MatrixHelpers.h"
#include "kiln/base/WideScreen.h"
#include "kiln/frame/WorkloadInterpolationPasses.h"
#include "tests/kiln/frame/MatcherFixture.h"

#include <cmath>
#include <gtest/gtest.h>

namespace Kiln
{
namespace
{
using test::translated;
using test::WorkloadBuilder;

// A ring with the current workload in slot 1 and the previous one in slot 0, and the two matcher records.
struct PassFixture
{
  std::array<Workload, 4> ring;
  std::array<WorkloadBuffers, 4> buffers;
  InterpolationMatcher current;
  InterpolationMatcher previous;

  PassFixture()
  {
    // Only the builder's constructor matters here: it resets the slot to a fresh workload with one
    // framebuffer pair and a colour image.
    for (uint32_t slot : {0, 1})
    {
      WorkloadBuilder builder(ring[slot]);
    }
    current.workloadIndices = {1};
    // Sized to the ring so that workloadMatches can be indexed by slot number.
    current.workloadMatches.resize(4);
    previous.workloadIndices = {0};
    previous.workloadMatches.resize(4);
  }

  WorkloadMatch& match(bool hasPrevious = true)
  {
    // The match for slot 1 always names slot 0 as its previous workload; hasPrevious chooses
    // whether the pass uses it.
    WorkloadMatch& m = current.workloadMatches[1];
    m.hasPrevious = hasPrevious;
    m.previousWorkloadIndex = 0;
    return m;
  }

  WorkloadPassInput input(float weight, float previousWeight = 0.0f, float aspectScale = 1.0f)
  {
    return {nullptr, ring, buffers, &current, &previous, weight, previousWeight, aspectScale};
  }
};

TEST(InterpolationPasses, TilesScrollFromTheirBase)
{
  PassFixture f;
  RDPTile tile;
  tile.uls = 120;
  tile.lrt = 8;
  f.ring[1].drawData.rdpTiles = {tile, tile};
  WorkloadMatch& m = f.match();
  m.tileMatches.resize(2);
  m.tileMatches[0].matched = true;
  // The base holds the previous uls in x and the previous lrt in w, so at w = 0.5 uls goes 116 to
  // 118 and lrt goes 4 to 6.
  m.tileMatches[0].base = glm::vec4(116, 0, 0, 4);
  TileInterpolationPass pass;
  for (float w : {0.0f, 0.5f, 1.0f})
  {
    pass.process(f.input(w));
    const std::vector<RDPTile>& out = f.ring[1].drawData.interpRdpTiles;
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].uls, 116 + 4 * w);
    EXPECT_EQ(out[0].lrt, 4 + 4 * w);
    // Tile 1 has no match and keeps its current value at every weight.
    EXPECT_EQ(out[1].uls, 120.0f);
  }

  // No previous frame: nothing is computed.
  f.ring[1].drawData.interpRdpTiles.clear();
  // Clearing previousFrame makes the pass leave the output vector empty rather than copying the
  // current tiles.
  WorkloadPassInput none = f.input(0.0f);
  none.previousFrame = nullptr;
  pass.process(none);
  EXPECT_TRUE(f.ring[1].drawData.interpRdpTiles.empty());
}

TEST(InterpolationPasses, LookAtsBlendByTheirChange)
{
  PassFixture f;
  f.ring[1].drawData.rspLookAts = {{{0, 1, 0}, {1, 0, 0}}, {{0, 0, 1}, {0, 1, 0}}};
  WorkloadMatch& m = f.match();
  m.lookAtMatches.resize(2);
  // The two vectors are the change in x and y since the previous frame; the output is current
  // minus (1 - w) times the change, so x[1] = 1 - 0.75 * 1 = 0.25 and y[0] = 1 - 0.75 * 0.5 =
  // 0.625.
  m.lookAtMatches[0] = {glm::vec4(0, 1, 0, 0), glm::vec4(0.5f, 0, 0, 0), true};
  LookAtInterpolationPass pass;
  pass.process(f.input(0.25f));
  const std::vector<RSPLookAt>& out = f.ring[1].drawData.interpRspLookAts;
  EXPECT_EQ(out[0].x[1], 0.25f);
  EXPECT_EQ(out[0].y[0], 0.625f);
  // The unmatched look-at keeps its current vector.
  EXPECT_EQ(out[1].x[2], 1.0f);
}

TEST(InterpolationPasses, WorldTransformsBlendAndInvert)
{
  PassFixture f;
  glm::mat4 scaled = translated(10);
  scaled[0][0] = 2.0f;
  f.ring[0].drawData.worldTransforms = {translated(0)};
  // The zero matrix has no match and no inverse; it still gets an output slot.
  f.ring[1].drawData.worldTransforms = {scaled, glm::mat4(0.0f)};
  WorkloadMatch& m = f.match();
  m.worldPairs.resize(2);
  m.worldPairs[0].matched = true;
  m.worldPairs[0].interpolateTranslation = true;
  WorldTransformPass pass;
  pass.process(f.input(0.75f, 0.25f));
  const DrawData& d = f.ring[1].drawData;
  ASSERT_EQ(d.interpWorldTransforms.size(), 2u);
  // The interpolated matrix uses weight 0.75 and the previous-frame matrix uses previousWeight
  // 0.25, from a translation of 0 to 10.
  EXPECT_EQ(d.interpWorldTransforms[0][3].x, 7.5f);
  EXPECT_EQ(d.prevWorldTransforms[0][3].x, 2.5f);
  // The row matrix times the transpose of its inverse transpose is the identity.
  const glm::mat4 check = multiply(d.interpWorldTransforms[0], glm::transpose(d.invTWorldTransforms[0]));
  for (int r = 0; r < 4; r++)
  {
    for (int c = 0; c < 4; c++)
    {
      // The tolerance allows for rounding in the inverse of a matrix with a scale of 2.
      EXPECT_NEAR(check[r][c], r == c ? 1.0f : 0.0f, 1e-6f);
    }
  }
  // A singular matrix gives non-finite values without stopping the pass.
  EXPECT_FALSE(std::isfinite(d.invTWorldTransforms[1][0][0]));

  // Without a previous workload the current matrices serve as both.
  f.match(false);
  pass.process(f.input(0.75f, 0.25f));
  EXPECT_EQ(d.interpWorldTransforms[0], scaled);
  EXPECT_EQ(d.prevWorldTransforms[0], scaled);
}

struct AspectFixture
{
  Workload w;
  WorkloadBuilder b{w};

  // Rects are in units of a quarter pixel, so this is a 320 by 240 screen.
  AspectFixture() { w.fbPairs[0].scissorRect = FixedRect(0, 0, 320 * 4, 240 * 4); }

  // A perspective projection over [left, left + width) of the screen, full height.
  uint32_t view(float left, float width, uint16_t origin = NoOrigin)
  {
    const uint32_t t = b.camera(glm::mat4(1.0f), glm::mat4(1.0f));
    DrawData& d = w.drawData;
    // Viewport scale is half the width and its translation is the span's centre, so the viewport
    // covers exactly [left, left + width).
    d.rspViewports.push_back({{width / 2, 120, 1}, {left + width / 2, 120, 0}});
    d.clipRatios.push_back({1, 1, -1, -1});
    d.viewportOrigins.push_back(origin);
    const uint32_t j = b.projection(t);
    // The projection's scissor covers the same horizontal span, in quarter pixels.
    w.fbPairs[0].projections[j].scissor = FixedRect(int32_t(left * 4), 0, int32_t((left + width) * 4), 240 * 4);
    return j;
  }

  bool scaled(uint32_t j, bool widening)
  {
    return automaticAspectScale(w, w.fbPairs[0], w.fbPairs[0].projections[j], widening);
  }
};

TEST(InterpolationPasses, AutomaticAspectDecision)
{
  {
    AspectFixture f;
    const uint32_t full = f.view(0, 320);
    const uint32_t aligned = f.view(0, 320, 0x100);
    EXPECT_TRUE(f.scaled(full, false));
    EXPECT_FALSE(f.scaled(aligned, true));
  }
  {
    AspectFixture f;
    const uint32_t left = f.view(0, 160);
    // A half-width view alone is not scaled; once a view fills the right half, the left view
    // counts as part of the full screen when widening.
    EXPECT_FALSE(f.scaled(left, true));
    f.view(160, 160);
    EXPECT_TRUE(f.scaled(left, true));
    EXPECT_FALSE(f.scaled(left, false));
  }
}

TEST(InterpolationPasses, ViewProjectionAspectOverrideAndBlend)
{
  PassFixture f;
  WorkloadBuilder p(f.ring[0]);
  p.camera(translated(0), glm::mat4(1.0f));
  WorkloadBuilder b(f.ring[1]);
  MatrixGroup wide;
  wide.aspect = 2;
  const uint32_t t = b.camera(translated(8), glm::mat4(3.0f));
  // Replaces the group of the camera just added, so its view-projection reads aspect 2.
  f.ring[1].drawData.matrixGroups[f.ring[1].drawData.viewProjGroupIndices[t]] = wide;
  const uint32_t j = b.projection(t);
  f.ring[1].fbPairs[0].projections[j].scissor = FixedRect(0, 0, 4, 4);
  f.current.perspectiveGroups = {{{1, 0, j}}};

  WorkloadMatch& m = f.match();
  m.viewProjPairs.resize(1);
  m.viewProjPairs[0].matched = true;
  m.viewProjPairs[0].interpolateTranslation = true;
  m.viewProjPairs[0].decompose = false;

  ViewProjectionPass pass;
  pass.process(f.input(0.5f, 0.0f, 1.5f));
  const DrawData& d = f.ring[1].drawData;
  glm::mat4 expectedProj(3.0f);
  for (int r = 0; r < 4; r++)
  {
    // With an aspect scale of 1.5, the first row of the projection is multiplied by 2/3.
    expectedProj[r][0] *= 2.0f / 3.0f;
  }
  // The previous projection (identity, scaled the same way) blends towards the current one.
  glm::mat4 previousProj(1.0f);
  previousProj[0][0] = 2.0f / 3.0f;
  // The view translation blends from 0 to 8 at weight 0.5; the previous-frame view uses
  // previousWeight 0 and stays at the previous translation.
  EXPECT_EQ(d.interpViewTransforms[0][3].x, 4.0f);
  EXPECT_EQ(d.prevViewTransforms[0][3].x, 0.0f);
  EXPECT_EQ(d.interpProjTransforms[0], lerpMatrix(previousProj, expectedProj, 0.5f));
  EXPECT_EQ(d.prevProjTransforms[0], previousProj);
  // The combined matrix is view times projection, in the row-matrix order used by multiply.
  EXPECT_EQ(d.interpViewProjTransforms[0], multiply(d.interpViewTransforms[0], d.interpProjTransforms[0]));

  // The inspector's camera replaces the first perspective group's view and turns blending off.
  f.ring[1].cameraOverride.active = 1;
  f.ring[1].cameraOverride.groupIndex = 0;
  f.ring[1].cameraOverride.view = translated(100);
  f.ring[1].cameraOverride.projection = glm::mat4(1.0f);
  pass.process(f.input(0.5f, 0.0f, 1.0f));
  EXPECT_EQ(d.interpViewTransforms[0], translated(100));
  EXPECT_EQ(d.prevViewTransforms[0], translated(100));
  // An override whose group index names no perspective group leaves the blended view as computed.
  f.ring[1].cameraOverride.groupIndex = 1;
  pass.process(f.input(0.5f, 0.0f, 1.0f));
  EXPECT_EQ(d.interpViewTransforms[0], translated(8));

  // A projection without a scissor keeps the copies.
  f.ring[1].fbPairs[0].projections[j].scissor = FixedRect();
  pass.process(f.input(0.5f, 0.0f, 1.5f));
  EXPECT_EQ(d.interpProjTransforms[0], glm::mat4(3.0f));
}

} // namespace
} // namespace Kiln
