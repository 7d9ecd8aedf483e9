/*
 * Unit tests of InterpolationMatcher, which pairs the cameras, world transforms, tiles and look-at
 * records of one workload with those of the previous workload, so in-between frames can be
 * blended. Most tests fill ring slots through WorkloadBuilder, run MatcherSequence::frame for each
 * slot in turn, and inspect the WorkloadMatch for a slot, which is paired against the slot matched
 * just before it. Cases cover grouping of projections, and pairing by id, by camera distance and
 * by draw order. Others cover vertex and texture-coordinate deltas with wrapping, tile scrolling,
 * out-of-range indices, random records checked against the pairing invariant, allocation-free
 * steady frames and the pairing counters.
 */
#include "kiln/frame/InterpolationMatcher.h"
#include "kiln/frame/PairingStatistics.h"
#include "kiln/frame/WorkloadQueue.h"
#include "tests/kiln/frame/MatcherFixture.h"
#include "tests/support/allocation_counter.h"

#include <gtest/gtest.h>
#include <random>

namespace Kiln
{
namespace
{
using test::MatcherSequence;
using test::translated;
using test::Ungrouped;
using test::WorkloadBuilder;

TEST(InterpolationMatcher, ProjectionsGroupByCameraAndFramebuffer)
{
  std::array<Workload, 4> ring;
  WorkloadBuilder b(ring[1]);
  // Two cameras whose view matrices differ only by 2e-6 in x translation; they still land in
  // different groups.
  const uint32_t cam = b.camera(translated(0, 0, -5), glm::mat4(2.0f));
  glm::mat4 moved = translated(0, 0, -5);
  moved[3][0] = 2e-6f;
  const uint32_t other = b.camera(moved, glm::mat4(2.0f));
  // Projections 0 and 1 use cam, 2 uses other, 3 is a rectangle and 4 is orthographic.
  b.projection(cam);
  b.projection(cam);
  b.projection(other);
  b.projection(cam, ProjectionType::Rectangle);
  b.projection(cam, ProjectionType::Orthographic);
  InterpolationMatcher matcher;
  const uint32_t slot = 1;
  matcher.matchWorkload(ring, &slot, 1);
  // One perspective group holds projections 0 and 1 of cam, and the other starts with projection 2
  // of other.
  ASSERT_EQ(matcher.perspectiveGroups.size(), 2u);
  EXPECT_EQ(matcher.perspectiveGroups[0].size(), 2u);
  EXPECT_EQ(matcher.perspectiveGroups[1][0].projectionIndex, 2u);
  ASSERT_EQ(matcher.orthographicGroups.size(), 1u);
  EXPECT_EQ(matcher.orthographicGroups[0][0].projectionIndex, 4u);
  // One match per ring slot; matchWorkload alone leaves paired false.
  EXPECT_EQ(matcher.workloadMatches.size(), 4u);
  EXPECT_FALSE(matcher.paired);

  // Same colour image, different depth images: one group only while one of the pairs uses no depth.
  struct Case
  {
    bool firstDepth, secondDepth;
    size_t groups;
  };
  // Only the first case has the first pair write depth and the second pair read it. Each case
  // rebuilds ring slot 2 and rematches with the same matcher, whose groups are rebuilt rather than
  // added to.
  for (const Case& c : {Case{true, true, 2}, Case{true, false, 1}, Case{false, false, 1}})
  {
    WorkloadBuilder two(ring[2]);
    const uint32_t t = two.camera(glm::mat4(1.0f), glm::mat4(1.0f));
    ring[2].fbPairs.resize(2);
    // Both framebuffer pairs share one colour image but have different depth addresses.
    ring[2].fbPairs[1].colorImage = ring[2].fbPairs[0].colorImage;
    ring[2].fbPairCount = 2;
    ring[2].fbPairs[0].depthAddress = 0x200000;
    ring[2].fbPairs[1].depthAddress = 0x300000;
    ring[2].fbPairs[0].depthWrite = c.firstDepth;
    ring[2].fbPairs[1].depthRead = c.secondDepth;
    two.projection(t, ProjectionType::Perspective, 0);
    two.projection(t, ProjectionType::Perspective, 1);
    const uint32_t s = 2;
    matcher.matchWorkload(ring, &s, 1);
    EXPECT_EQ(matcher.perspectiveGroups.size(), c.groups) << c.firstDepth << c.secondDepth;
  }
}

// Every perspective projection gets its workload's scene lights in order, others none; a paused frame matched again
// holds each light once; the scene settings start afresh.
TEST(InterpolationMatcher, PerspectiveProjectionsTakeTheSceneLights)
{
  std::array<Workload, 4> ring;
  WorkloadBuilder b(ring[0]);
  const uint32_t cam = b.camera(translated(0, 0, -5), glm::mat4(2.0f));
  const uint32_t other = b.camera(translated(3, 0, -5), glm::mat4(2.0f));
  // Projections 0 and 1 are perspective with different cameras, 2 is orthographic and 3 is a
  // rectangle.
  b.projection(cam);
  b.projection(other);
  b.projection(cam, ProjectionType::Orthographic);
  b.projection(cam, ProjectionType::Rectangle);
  for (float x : {7.0f, 8.0f})
  {
    Light light;
    light.position[0] = x;
    ring[0].sceneLights.push_back(light);
  }
  InterpolationMatcher matcher;
  // Set before matching, so the test can see matching restore the default.
  matcher.scene.tonemapWhite = 9.0f;
  const uint32_t slot = 0;
  // Matching the same workload twice must not append its lights a second time.
  for (int repeat = 0; repeat < 2; repeat++)
  {
    matcher.matchWorkload(ring, &slot, 1);
    const FramebufferPair& pair = ring[0].fbPairs[0];
    for (uint32_t j : {0u, 1u})
    {
      const LightList& lights = pair.projections[j].lights;
      ASSERT_EQ(lights.count, 2u) << "projection " << j << ", match " << repeat;
      EXPECT_EQ(lights.records[0].position[0], 7.0f);
      EXPECT_EQ(lights.records[1].position[0], 8.0f);
    }
    EXPECT_EQ(pair.projections[2].lights.count, 0u);
    EXPECT_EQ(pair.projections[3].lights.count, 0u);
  }
  EXPECT_EQ(matcher.scene.tonemapWhite, SceneSettings().tonemapWhite);
}

TEST(InterpolationMatcher, FirstFramePairsNothing)
{
  MatcherSequence seq;
  WorkloadBuilder b(seq.ring[0]);
  b.projection(b.camera(glm::mat4(1.0f), glm::mat4(1.0f)));
  b.world(translated(1), WorkloadBuilder::withId(5), 3);
  // The first frame has nothing before it, so it is marked paired while its workload has no
  // previous match.
  const InterpolationMatcher& m = seq.frame(0);
  EXPECT_TRUE(m.paired);
  EXPECT_FALSE(m.workloadMatches[0].hasPrevious);
  EXPECT_TRUE(m.deltaRequests().empty());
  // With no delta requests there is nothing to submit, and the call returns false.
  EXPECT_FALSE(m.submitDeltaUploads(nullptr, nullptr));
  EXPECT_FALSE(seq.result.tilesChanged);
  EXPECT_FALSE(m.hasCameraOverride(seq.ring));
  // A default-constructed matcher reports no camera override either.
  EXPECT_FALSE(InterpolationMatcher().hasCameraOverride(seq.ring));
}

TEST(InterpolationMatcher, PairsWorldTransformsById)
{
  MatcherSequence seq;
  WorkloadBuilder p(seq.ring[0]);
  // Previous ids: 5 at index 0, 7 at index 1, and 9 with second withId argument 1 at index 2.
  p.world(translated(0), WorkloadBuilder::withId(5));
  p.world(translated(0), WorkloadBuilder::withId(7));
  p.world(translated(0), WorkloadBuilder::withId(9, 1));
  seq.frame(0);

  WorkloadBuilder w(seq.ring[1]);
  w.world(translated(1), WorkloadBuilder::withId(5));
  // This second id 5 finds the previous id 5 already taken, so only the first id 5 pairs.
  w.world(translated(1), WorkloadBuilder::withId(5));
  w.world(translated(1), WorkloadBuilder::withId(7));
  w.world(translated(1), WorkloadBuilder::withId(0));
  w.world(translated(1), WorkloadBuilder::withId(9, 1));
  seq.frame(1);
  const WorkloadMatch& m = seq.match(1);
  ASSERT_TRUE(m.hasPrevious);
  EXPECT_EQ(m.previousWorkloadIndex, 0u);
  ASSERT_EQ(m.worldPairs.size(), 5u);
  EXPECT_TRUE(m.worldPairs[0].matched);
  EXPECT_EQ(m.worldPairs[0].previousIndex, 0u);
  EXPECT_FALSE(m.worldPairs[1].matched);
  EXPECT_TRUE(m.worldPairs[2].matched);
  EXPECT_EQ(m.worldPairs[2].previousIndex, 1u);
  // Id 0 is never paired and is listed as skipped; a real id with draw order is not paired by id.
  EXPECT_FALSE(m.worldPairs[3].matched);
  EXPECT_FALSE(m.worldPairs[4].matched);
  EXPECT_EQ(seq.ring[1].skippedTransforms, std::vector<uint32_t>{3});
  // Three id map entries for five transforms.
  EXPECT_EQ(seq.ring[1].transformIdMap.size(), 3u);

  // The pair decided on the matrices: a first step of 1 unit from rest is not blended (automatic mode).
  EXPECT_FALSE(m.worldPairs[0].interpolateTranslation);
  EXPECT_EQ(m.worldPairs[0].translationStep.x, 1.0f);
}

TEST(InterpolationMatcher, HistoryCarriesTheStepAcrossFrames)
{
  MatcherSequence seq;
  for (uint32_t frame = 0; frame < 4; frame++)
  {
    WorkloadBuilder b(seq.ring[frame]);
    // Each frame moves the object 3 units in x (0, 3, 6 and 9), one frame per ring slot.
    b.world(translated(3.0f * float(frame)), WorkloadBuilder::withId(5));
    seq.frame(frame);
  }
  const TransformPair& pair = seq.match(3).worldPairs[0];
  EXPECT_TRUE(pair.interpolateTranslation);
  EXPECT_TRUE(pair.decompositions[0].valid && pair.decompositions[1].valid);
  // currentSlot indexes the newest decomposition and currentSlot ^ 1 the one before it, so the
  // history alternates between two slots.
  EXPECT_EQ(pair.decompositions[pair.currentSlot].translation.x, 9.0f);
  EXPECT_EQ(pair.decompositions[pair.currentSlot ^ 1].translation.x, 6.0f);
}

TEST(InterpolationMatcher, VertexDeltas)
{
  struct Case
  {
    const char* name;
    uint8_t vert, tc;
    float move;         // of the current frame's vertices
    float previousS, s; // texture coordinate s of every vertex in the two frames
    uint32_t previousVertices;
    float positionDelta, texcoordDelta;
    size_t requests;
  };
  // Worked cases with a wrap of 64: s from 63 to 1 gives -62, folded to +2; s from 10 to 30 is
  // under half a wrap and stays 20; 4 previous vertices against 3 current give no deltas. With tc
  // 2 the s delta of 5 is kept only when the positions did not move, and either way one request is
  // made.
  const Case cases[] = {
      {"unchanged positions", 1, 0, 0.0f, 0, 0, 3, 0.0f, 0.0f, 0},
      {"moved positions", 1, 0, 2.5f, 0, 0, 3, 2.5f, 0.0f, 1},
      {"vertex counts differ", 1, 1, 2.5f, 0, 5, 4, 0.0f, 0.0f, 0},
      {"coordinate wraps forwards", 0, 1, 0.0f, 63, 1, 3, 0.0f, 2.0f, 1},
      {"coordinate moves within half a wrap", 0, 1, 0.0f, 10, 30, 3, 0.0f, 20.0f, 1},
      {"moving vertices with tc 2", 0, 2, 1.0f, 0, 5, 3, 0.0f, 0.0f, 1},
      {"still vertices with tc 2", 0, 2, 0.0f, 0, 5, 3, 0.0f, 5.0f, 1},
      {"both", 1, 1, 1.0f, 0, 5, 3, 1.0f, 5.0f, 2},
  };
  for (const Case& c : cases)
  {
    MatcherSequence seq;
    MatrixGroup g = WorkloadBuilder::withId(5);
    g.vert = c.vert;
    g.tc = c.tc;
    WorkloadBuilder p(seq.ring[0]);
    // The previous frame gets previousVertices vertices, all with s = previousS.
    p.world(translated(0), g, c.previousVertices);
    for (size_t v = 0; v < seq.ring[0].drawData.srcTc.size(); v += 2)
    {
      seq.ring[0].drawData.srcTc[v] = c.previousS;
    }
    seq.frame(0);
    WorkloadBuilder w(seq.ring[1]);
    w.world(translated(c.move), g, 3);
    // Both texture coordinates wrap at 64 in the current frame.
    seq.ring[1].tcWrap[0] = 64.0f;
    seq.ring[1].tcWrap[1] = 64.0f;
    for (size_t v = 0; v < seq.ring[1].drawData.srcTc.size(); v += 2)
    {
      seq.ring[1].drawData.srcTc[v] = c.s;
    }
    const InterpolationMatcher& m = seq.frame(1);
    EXPECT_TRUE(seq.match(1).worldPairs[0].matched) << c.name;
    const DrawData& d = seq.ring[1].drawData;
    for (uint32_t v = 0; v < 3; v++)
    {
      EXPECT_EQ(d.srcVel[v * 3], c.positionDelta) << c.name;
      EXPECT_EQ(d.srcTcVel[v * 2], c.texcoordDelta) << c.name;
      EXPECT_EQ(d.srcTcVel[v * 2 + 1], 0.0f) << c.name;
    }
    ASSERT_EQ(m.deltaRequests().size(), c.requests) << c.name;
    // Each request uploads one float vector, from element 0 to its size, with stride 4 and one
    // R32_FLOAT view, into the SrcVel or SrcTcVel buffer of slot 1.
    for (const BufferUploadRequest& r : m.deltaRequests())
    {
      EXPECT_EQ(r.first, 0u);
      EXPECT_EQ(r.stride, 4u);
      EXPECT_EQ(r.gpuBufferFlags, 16u);
      ASSERT_EQ(r.viewFormats.size(), 1u);
      EXPECT_EQ(r.viewFormats[0], easel::RenderFormat::R32_FLOAT);
      const bool positions = r.target == &seq.buffers[1].drawBuffers[WorkloadBuffers::SrcVel];
      EXPECT_TRUE(positions || r.target == &seq.buffers[1].drawBuffers[WorkloadBuffers::SrcTcVel]) << c.name;
      EXPECT_EQ(r.data, positions ? d.srcVel.data() : d.srcTcVel.data());
      EXPECT_EQ(r.end, positions ? d.srcVel.size() : d.srcTcVel.size());
    }
  }
}

TEST(InterpolationMatcher, ZeroTextureWrapLeavesTheDifference)
{
  MatcherSequence seq;
  MatrixGroup g = WorkloadBuilder::withId(5);
  g.tc = 1;
  WorkloadBuilder p(seq.ring[0]);
  p.world(translated(0), g, 1);
  seq.frame(0);
  WorkloadBuilder w(seq.ring[1]);
  w.world(translated(0), g, 1);
  // One vertex with s 40 and t -3; tcWrap is never set in this test.
  seq.ring[1].drawData.srcTc = {40.0f, -3.0f};
  seq.frame(1);
  // The deltas equal the current coordinates, and neither is folded into a range.
  EXPECT_EQ(seq.ring[1].drawData.srcTcVel, (std::vector<float>{40.0f, -3.0f}));
}

// Frames of one camera with its group id; the view moves by x each frame.
void cameraFrame(MatcherSequence& seq, uint32_t slot, float x, uint32_t id, uint32_t members)
{
  WorkloadBuilder b(seq.ring[slot]);
  // The third camera argument is the group id, and all members projections use this camera.
  const uint32_t t = b.camera(translated(x), glm::mat4(1.0f), id);
  for (uint32_t e = 0; e < members; e++)
  {
    b.projection(t);
  }
  seq.frame(slot);
}

TEST(InterpolationMatcher, ViewProjectionPairs)
{
  struct Case
  {
    uint32_t previousId, id;
    bool matched;
  };
  // Ungrouped on both sides pairs, equal ids pair, different ids do not pair, and id 0 never
  // pairs.
  for (const Case& c : {Case{Ungrouped, Ungrouped, true}, Case{4, 4, true}, Case{4, 6, false}, Case{0, 0, false}})
  {
    MatcherSequence seq;
    cameraFrame(seq, 0, 0.0f, c.previousId, 1);
    cameraFrame(seq, 1, 1.0f, c.id, 1);
    const TransformPair& pair = seq.match(1).viewProjPairs[0];
    EXPECT_EQ(pair.matched, c.matched) << c.previousId << " " << c.id;
    if (c.id == Ungrouped)
    {
      // Transforms without an id blend every component directly.
      EXPECT_FALSE(pair.decompose);
      EXPECT_TRUE(pair.interpolateTranslation && pair.interpolateRotation && pair.interpolateScale &&
                  pair.interpolateSkew);
    }
  }

  // Later members of a group that share the first member's transform share its pair.
  MatcherSequence seq;
  WorkloadBuilder p(seq.ring[0]);
  p.projection(p.camera(translated(0), glm::mat4(1.0f)));
  seq.frame(0);
  WorkloadBuilder w(seq.ring[1]);
  // Two cameras with identical matrices form one perspective group; the second camera's projection
  // takes the first's pair, with previous camera 0.
  const uint32_t first = w.camera(translated(1), glm::mat4(1.0f));
  const uint32_t second = w.camera(translated(1), glm::mat4(1.0f));
  w.projection(first);
  w.projection(second);
  seq.frame(1);
  ASSERT_EQ(seq.cur().perspectiveGroups.size(), 1u);
  EXPECT_TRUE(seq.match(1).viewProjPairs[second].matched);
  EXPECT_EQ(seq.match(1).viewProjPairs[second].previousIndex, 0u);
}

TEST(InterpolationMatcher, NearestCameraGroupIsPaired)
{
  MatcherSequence seq;
  WorkloadBuilder p(seq.ring[0]);
  // The previous camera sits at x 10, so the current camera at 11 is nearer than the one at 50 and
  // takes the pair.
  p.projection(p.camera(translated(10), glm::mat4(1.0f)));
  seq.frame(0);
  WorkloadBuilder w(seq.ring[1]);
  const uint32_t far = w.camera(translated(50), glm::mat4(1.0f));
  const uint32_t near = w.camera(translated(11), glm::mat4(1.0f));
  w.projection(far);
  w.projection(near);
  seq.frame(1);
  ASSERT_EQ(seq.cur().perspectiveGroups.size(), 2u);
  EXPECT_FALSE(seq.match(1).viewProjPairs[far].matched);
  EXPECT_TRUE(seq.match(1).viewProjPairs[near].matched);

  // Two cameras in both frames, one with three objects: each camera continues the nearer one, and the objects
  // of the first pair of cameras do not disturb the pairing of the second.
  MatcherSequence two;
  WorkloadBuilder q(two.ring[0]);
  q.projection(q.camera(translated(49), glm::mat4(1.0f)));
  // Previous cameras: index 0 at 49, and index 1 at 10, which draws the three objects.
  const uint32_t previousObjects = q.projection(q.camera(translated(10), glm::mat4(1.0f)));
  WorkloadBuilder v(two.ring[1]);
  // Current cameras come in the other order, index 0 at 11 with the objects and index 1 at 50, so
  // camera t pairs with 1 - t.
  const uint32_t objects = v.projection(v.camera(translated(11), glm::mat4(1.0f)));
  v.projection(v.camera(translated(50), glm::mat4(1.0f)));
  for (uint16_t i = 0; i < 3; i++)
  {
    q.world(translated(float(i)), WorkloadBuilder::withId(Ungrouped, 1));
    q.call(previousObjects, i, i);
    v.world(translated(float(i)), WorkloadBuilder::withId(Ungrouped, 1));
    v.call(objects, i, i);
  }
  two.frame(0);
  two.frame(1);
  for (uint32_t t = 0; t < 2; t++)
  {
    EXPECT_TRUE(two.match(1).viewProjPairs[t].matched) << t;
    EXPECT_EQ(two.match(1).viewProjPairs[t].previousIndex, 1 - t) << t;
  }
  for (uint32_t i = 0; i < 3; i++)
  {
    // The objects sit at x 0, 1 and 2 in both frames under paired cameras, so each object pairs
    // with the same index.
    EXPECT_EQ(two.match(1).worldPairs[i].previousIndex, i) << i;
  }
}

// Three identical objects drawn with one render state in both frames, each paired with the previous object
// nearest to its predicted place.
TEST(InterpolationMatcher, DrawOrderPairsNearestTransforms)
{
  MatcherSequence seq;
  // Previous objects sit at x 21, 1 and 11, all drawn with the same call key.
  const float previousX[3] = {21, 1, 11};
  WorkloadBuilder p(seq.ring[0]);
  const uint32_t pj = p.projection(p.camera(glm::mat4(1.0f), glm::mat4(1.0f)));
  for (uint16_t i = 0; i < 3; i++)
  {
    p.world(translated(previousX[i]), WorkloadBuilder::withId(Ungrouped, 1));
    p.call(pj, i, i);
  }
  glm::mat4 mirrored = translated(40);
  mirrored[0][0] = -1.0f;
  // A mirrored basis, with its x axis flipped, at x 40, drawn with call key 0x999.
  p.world(mirrored, WorkloadBuilder::withId(Ungrouped, 1));
  p.call(pj, 3, 3, 0x999);
  seq.frame(0);

  WorkloadBuilder w(seq.ring[1]);
  const uint32_t wj = w.projection(w.camera(glm::mat4(1.0f), glm::mat4(1.0f)));
  for (uint16_t i = 0; i < 3; i++)
  {
    // Current objects sit at 0, 10 and 20; the nearest previous ones are at 1, 11 and 21, which
    // are indices 1, 2 and 0.
    w.world(translated(float(i) * 10.0f), WorkloadBuilder::withId(Ungrouped, 1));
    w.call(wj, i, i);
  }
  // Same place and key as the mirrored previous object, but not mirrored.
  w.world(translated(40), WorkloadBuilder::withId(Ungrouped, 1));
  w.call(wj, 3, 3, 0x999);
  // A call with different render state never pairs with the others.
  w.world(translated(1), WorkloadBuilder::withId(Ungrouped, 1));
  w.call(wj, 4, 4, 0x777);
  seq.frame(1);

  const WorkloadMatch& m = seq.match(1);
  const uint32_t expected[3] = {1, 2, 0};
  for (uint32_t i = 0; i < 3; i++)
  {
    EXPECT_TRUE(m.worldPairs[i].matched) << i;
    EXPECT_EQ(m.worldPairs[i].previousIndex, expected[i]) << i;
  }
  // A basis that turned from right- to left-handed gives no distance and no pair.
  EXPECT_FALSE(m.worldPairs[3].matched);
  EXPECT_FALSE(m.worldPairs[4].matched);
}

TEST(InterpolationMatcher, EqualScoresGoToTheFirstCandidate)
{
  MatcherSequence seq;
  WorkloadBuilder p(seq.ring[0]);
  const uint32_t pj = p.projection(p.camera(glm::mat4(1.0f), glm::mat4(1.0f)));
  for (uint16_t i = 0; i < 2; i++)
  {
    p.world(translated(float(i) * 10.0f), WorkloadBuilder::withId(Ungrouped, 1));
    p.call(pj, i, i);
  }
  seq.frame(0);
  WorkloadBuilder w(seq.ring[1]);
  const uint32_t wj = w.projection(w.camera(glm::mat4(1.0f), glm::mat4(1.0f)));
  // At x 5, equally far from the previous objects at 0 and 10, so the tie goes to index 0.
  w.world(translated(5), WorkloadBuilder::withId(Ungrouped, 1));
  w.call(wj, 0, 0);
  seq.frame(1);
  EXPECT_TRUE(seq.match(1).worldPairs[0].matched);
  EXPECT_EQ(seq.match(1).worldPairs[0].previousIndex, 0u);
}

// Frame with one textured call whose tile 0 has the given uls.
void tileFrame(MatcherSequence& seq, uint32_t slot, float uls, uint32_t masks, uint32_t cms, uint8_t tileMode,
               uint64_t texture)
{
  WorkloadBuilder b(seq.ring[slot]);
  const uint32_t j = b.projection(b.camera(glm::mat4(1.0f), glm::mat4(1.0f)));
  MatrixGroup g = WorkloadBuilder::withId(Ungrouped, 1);
  g.tile = tileMode;
  b.world(glm::mat4(1.0f), g);
  GameCall& call = b.call(j, 0, 0);
  call.callDesc.tileIndex = 0;
  call.callDesc.tileCount = 1;
  RDPTile tile;
  tile.masks = masks;
  tile.cms = cms;
  tile.uls = uls;
  // The tile ends 124 units after uls.
  tile.lrs = uls + 124.0f;
  seq.ring[slot].drawData.rdpTiles.push_back(tile);
  DrawCallTile texTile;
  texTile.textureReference = texture;
  seq.ring[slot].drawData.textureTiles.push_back(texTile);
  seq.frame(slot);
}

TEST(InterpolationMatcher, TileScrollSurvivesWrapping)
{
  MatcherSequence seq;
  // uls steps by 4 and drops from 124 back to 0 between the third and fourth frames; the fifth
  // frame reuses ring slot 0.
  const float uls[5] = {116, 120, 124, 0, 4};
  for (uint32_t f = 0; f < 5; f++)
  {
    tileFrame(seq, f % 4, uls[f], 32, 0, 1, 1);
    if (f == 0)
    {
      continue;
    }
    const TileMatch& t = seq.match(f % 4).tileMatches[0];
    EXPECT_TRUE(t.matched) << f;
    EXPECT_EQ(t.offset.x, 4.0f) << f;
    // The first pair's base is the current uls, 120; later bases are uls less the 4-unit step, so
    // -4 when uls is 0.
    EXPECT_EQ(t.base.x, f == 1 ? uls[f] : uls[f] - 4.0f) << f;
    EXPECT_TRUE(seq.result.tilesChanged) << f;
  }

  // A clamped tile without a mask keeps the offset it carried (0 for a new pair).
  MatcherSequence clamped;
  // masks 0 and cms 2, with uls 0 and then 8: the tiles pair, but the offset stays 0.
  tileFrame(clamped, 0, 0, 0, 2, 1, 1);
  tileFrame(clamped, 1, 8, 0, 2, 1, 1);
  EXPECT_TRUE(clamped.match(1).tileMatches[0].matched);
  EXPECT_EQ(clamped.match(1).tileMatches[0].offset.x, 0.0f);

  // Tile setting 2 pairs only tiles that show the same texture; 0 pairs none.
  struct Case
  {
    uint8_t tile;
    uint64_t textures[2];
    bool matched;
  };
  for (const Case& c : {Case{2, {1, 1}, true}, Case{2, {1, 2}, false}, Case{1, {1, 2}, true}, Case{0, {1, 1}, false}})
  {
    MatcherSequence s;
    tileFrame(s, 0, 0, 32, 0, c.tile, c.textures[0]);
    tileFrame(s, 1, 4, 32, 0, c.tile, c.textures[1]);
    EXPECT_EQ(s.match(1).tileMatches[0].matched, c.matched) << int(c.tile);
  }
}

TEST(InterpolationMatcher, LookAtPairsNeedLightingAndTextureGeneration)
{
  // Only the first of the two geometry mode values lets look-at 1 pair.
  for (uint32_t modes : {0x60000u, 0x20000u})
  {
    MatcherSequence seq;
    for (uint32_t slot = 0; slot < 2; slot++)
    {
      WorkloadBuilder b(seq.ring[slot]);
      const uint32_t j = b.projection(b.camera(glm::mat4(1.0f), glm::mat4(1.0f)));
      b.world(glm::mat4(1.0f), WorkloadBuilder::withId(Ungrouped, 1), 1);
      GameCall& call = b.call(j, 0, 0);
      call.callDesc.geometryMode = modes;
      call.firstIndex = 0;
      DrawData& d = seq.ring[slot].drawData;
      d.faceIndices = {0};
      d.srcLookAtIndices = {uint16_t((1 << 2) | 1)};
      d.rspLookAts.resize(2);
      // Look-at 1's first vector moves from y 0 to y 1 between the frames, which is the deltaX
      // expected when paired.
      d.rspLookAts[1] = {{0, float(slot), 0}, {1, 0, 0}};
      seq.frame(slot);
    }
    const LookAtMatch& m = seq.match(1).lookAtMatches[1];
    EXPECT_EQ(m.matched, modes == 0x60000u);
    EXPECT_EQ(seq.result.lookAtChanged, modes == 0x60000u);
    EXPECT_EQ(m.deltaX, modes == 0x60000u ? glm::vec4(0, 1, 0, 0) : glm::vec4(0.0f));
    EXPECT_EQ(m.deltaY, glm::vec4(0.0f));
  }
}

TEST(InterpolationMatcher, IndicesOutsideTheRecordsAreIgnored)
{
  MatcherSequence seq;
  for (uint32_t slot = 0; slot < 2; slot++)
  {
    WorkloadBuilder b(seq.ring[slot]);
    const uint32_t j = b.projection(b.camera(glm::mat4(1.0f), glm::mat4(1.0f)));
    b.world(glm::mat4(1.0f), WorkloadBuilder::withId(Ungrouped, 1), 2);
    GameCall& call = b.call(j, 0, 40);
    // The tile, face, group, vertex-start and transform indices all point past their records;
    // matching must skip them, and the world transform stays unpaired.
    call.callDesc.tileIndex = 7;
    call.callDesc.tileCount = 3;
    call.callDesc.geometryMode = 0x60000;
    call.firstIndex = 99;
    seq.ring[slot].drawData.worldGroupIndices[0] = 1000;
    seq.ring[slot].drawData.worldVertexStarts[0] = 70000;
    seq.ring[slot].fbPairs[0].projections[j].transformIndex = 12;
    seq.frame(slot);
  }
  EXPECT_FALSE(seq.match(1).worldPairs[0].matched);
}

// What every pairing keeps: one record per current transform, tile and look-at; a matched world transform names a
// transform of the previous workload that no other one took, and is marked used there; a matched projection names
// one of the previous workload's.
void expectPairingInvariant(const MatcherSequence& seq, uint32_t slot, uint32_t previousSlot)
{
  const WorkloadMatch& m = seq.matchers[seq.current].workloadMatches[slot];
  const DrawData& current = seq.ring[slot].drawData;
  const DrawData& previous = seq.ring[previousSlot].drawData;
  ASSERT_TRUE(m.hasPrevious);
  EXPECT_EQ(m.previousWorkloadIndex, previousSlot);
  ASSERT_EQ(m.worldPairs.size(), current.worldTransforms.size());
  ASSERT_EQ(m.viewProjPairs.size(), current.viewProjTransforms.size());
  EXPECT_EQ(m.tileMatches.size(), current.rdpTiles.size());
  EXPECT_EQ(m.lookAtMatches.size(), current.rspLookAts.size());
  ASSERT_EQ(m.previousWorldUsed.size(), previous.worldTransforms.size());
  // Marks previous transforms as they are claimed, to catch two current transforms sharing one.
  std::vector<bool> taken(previous.worldTransforms.size(), false);
  for (size_t i = 0; i < m.worldPairs.size(); i++)
  {
    const TransformPair& pair = m.worldPairs[i];
    if (!pair.matched)
    {
      continue;
    }
    ASSERT_LT(pair.previousIndex, previous.worldTransforms.size()) << "world " << i;
    EXPECT_FALSE(taken[pair.previousIndex]) << "world " << i << " pairs with a taken transform";
    EXPECT_TRUE(m.previousWorldUsed[pair.previousIndex]) << "world " << i;
    taken[pair.previousIndex] = true;
  }
  for (size_t i = 0; i < m.viewProjPairs.size(); i++)
  {
    if (m.viewProjPairs[i].matched)
    {
      EXPECT_LT(m.viewProjPairs[i].previousIndex, previous.viewProjTransforms.size()) << "projection " << i;
    }
  }
}

// Display lists decide every index the matcher follows; frames of random indices and sizes pair without reading
// outside the records (run under the sanitizer build to see a stray read) and keep the pairing's invariant.
TEST(InterpolationMatcher, RandomRecordsPairSafely)
{
  // A fixed seed, so every run builds the same 200 frames.
  std::mt19937 random(23);
  // limit must be nonzero; every call passes a constant of 2 or more.
  const auto pick = [&](uint32_t limit) { return uint32_t(random() % limit); };
  MatcherSequence seq;
  for (uint32_t frame = 0; frame < 200; frame++)
  {
    const uint32_t slot = frame % 4;
    WorkloadBuilder b(seq.ring[slot]);
    const uint32_t cameras = pick(3);
    for (uint32_t c = 0; c < cameras; c++)
    {
      b.camera(translated(float(pick(3))), glm::mat4(1.0f), pick(2) == 0 ? Ungrouped : pick(3));
    }
    for (uint32_t j = 0, n = pick(4); j < n; j++)
    {
      // Camera indices up to 4 can exceed the at most 2 cameras made above, and types run from 1
      // to 3.
      b.projection(pick(5), ProjectionType(1 + pick(3)));
    }
    for (uint32_t t = 0, n = pick(6); t < n; t++)
    {
      MatrixGroup g = WorkloadBuilder::withId(pick(3) == 0 ? Ungrouped : pick(4), uint8_t(pick(3)));
      g.vert = uint8_t(pick(2));
      g.tc = uint8_t(pick(3));
      g.tile = uint8_t(pick(3));
      b.world(translated(float(pick(4))), g, pick(4));
    }
    DrawData& d = seq.ring[slot].drawData;
    d.rdpTiles.resize(pick(3));
    d.textureTiles.resize(pick(3));
    d.rspLookAts.resize(pick(3));
    d.faceIndices = {pick(6), pick(6)};
    // Look-at indices up to 15 against at most 2 look-at records, and face indices up to 5.
    d.srcLookAtIndices.assign(pick(4), uint16_t(pick(16)));
    d.worldVertexStarts.resize(d.worldTransforms.size(), 0);
    for (uint32_t& start : d.worldVertexStarts)
    {
      start = pick(12);
    }
    FramebufferPair& pair = seq.ring[slot].fbPairs[0];
    for (uint32_t j = 0; j < pair.projectionCount; j++)
    {
      for (uint32_t n = 0, calls = pick(4); n < calls; n++)
      {
        GameCall& call = b.call(j, uint16_t(pick(8)), uint16_t(pick(8)), pick(2));
        call.callDesc.tileIndex = pick(4);
        call.callDesc.tileCount = pick(3);
        call.callDesc.geometryMode = pick(2) == 0 ? 0x60000u : 0u;
        call.firstIndex = pick(4);
      }
    }
    if (pick(5) == 0)
    {
      // One frame in five points every group index at 99, past the records.
      d.worldGroupIndices.assign(d.worldGroupIndices.size(), 99);
    }
    seq.frame(slot);
    if (frame > 0)
    {
      SCOPED_TRACE("frame " + std::to_string(frame));
      // Each frame is checked against the slot of the frame before it, (frame - 1) % 4.
      expectPairingInvariant(seq, slot, (frame - 1) % 4);
    }
  }
}

// Once the records have grown, game frames of the same shape pair without a heap allocation: two cameras to pair
// and calls of equal keys whose transforms are paired by distance.
TEST(InterpolationMatcher, SteadyFramesAllocateNothing)
{
  MatcherSequence seq;
  for (uint32_t slot = 0; slot < 2; slot++)
  {
    // Both slots get two cameras and four objects of the same shape, shifted by 1 unit in slot 1.
    WorkloadBuilder b(seq.ring[slot]);
    b.projection(b.camera(translated(50.0f + float(slot)), glm::mat4(1.0f)));
    const uint32_t j = b.projection(b.camera(translated(10.0f + float(slot)), glm::mat4(1.0f)));
    for (uint16_t i = 0; i < 4; i++)
    {
      b.world(translated(float(i) * 10.0f + float(slot)), WorkloadBuilder::withId(Ungrouped, 1), 3);
      b.call(j, i, i);
    }
  }
  // Warm-up frames let the matcher's records grow to this shape before counting starts.
  for (uint32_t frame = 0; frame < 4; frame++)
  {
    seq.frame(frame % 2);
  }
  vesk::test::start_counting_allocations();
  for (uint32_t frame = 0; frame < 4; frame++)
  {
    seq.frame(frame % 2);
  }
  EXPECT_EQ(vesk::test::stop_counting_allocations(), 0u);
  for (uint32_t i = 0; i < 4; i++)
  {
    EXPECT_EQ(seq.match(1).worldPairs[i].previousIndex, i) << i;
  }
}

TEST(InterpolationMatcher, CountersAndPairingReport)
{
  MatcherSequence seq;
  WorkloadBuilder p(seq.ring[0]);
  p.projection(p.camera(translated(0), glm::mat4(1.0f)));
  p.world(translated(0), WorkloadBuilder::withId(5));
  seq.frame(0);
  WorkloadBuilder w(seq.ring[1]);
  w.projection(w.camera(translated(1), glm::mat4(1.0f)));
  // The fourth world argument is the address listed in the report: 0x1000, 0x1040 and 0x2000 for
  // ids 5, 0 and 7.
  w.world(translated(1), WorkloadBuilder::withId(5), 0, 0x1000);
  w.world(translated(1), WorkloadBuilder::withId(0), 0, 0x1040);
  w.world(translated(1), WorkloadBuilder::withId(7), 0, 0x2000);
  seq.frame(1);

  InterpolationStatistics s;
  PairingReport report;
  const uint64_t before[7] = {s.matchedWorkloads,  s.interpolatedWorkloads, s.transformPairs,        s.pairedTransforms,
                              s.skippedTransforms, s.cameraTransformPairs,  s.pairedCameraTransforms};
  report.requested = true;
  countPairing(seq.cur(), seq.ring, true, s, report);
  const uint64_t after[7] = {s.matchedWorkloads,  s.interpolatedWorkloads, s.transformPairs,        s.pairedTransforms,
                             s.skippedTransforms, s.cameraTransformPairs,  s.pairedCameraTransforms};
  // One matched and interpolated workload, three transforms of which one is paired (id 5) and one
  // skipped (id 0), and one camera pair, which is paired.
  const uint64_t added[7] = {1, 1, 3, 1, 1, 1, 1};
  for (int i = 0; i < 7; i++)
  {
    EXPECT_EQ(after[i] - before[i], added[i]) << "counter " << i;
  }
  EXPECT_FALSE(report.requested);
  // Each entry is address * 4 plus a status: 1 for the paired id 5, 2 for the skipped id 0 and 0
  // for the unpaired id 7. The request flag is cleared once the report is filled.
  EXPECT_EQ(report.entries, (std::vector<uint64_t>{0x1000 * 4 + 1, 0x1040 * 4 + 2, 0x2000 * 4}));

  // Without a request the report stays as it is; a frame that is not interpolated counts as matched only.
  report.entries.clear();
  const uint64_t interpolated = s.interpolatedWorkloads;
  // The argument false marks the frame as not interpolated, so interpolatedWorkloads keeps its
  // value.
  countPairing(seq.cur(), seq.ring, false, s, report);
  EXPECT_TRUE(report.entries.empty());
  EXPECT_EQ(s.interpolatedWorkloads, interpolated);
}
} // namespace
} // namespace Kiln
