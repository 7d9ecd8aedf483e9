#include "kiln/base/MatrixHelpers.h"
#include "tests/kiln/hle/FamilyFixture.h"

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace KilnTest
{
namespace
{
using Kiln::FixedRect;
using Kiln::GBIFamily;

// F3DEX2 command words.
namespace Ex2
{
constexpr uint32_t Matrix = 0xDA380000;
constexpr uint32_t MatrixLoad = 2 ^ 1; // load, no push (the push bit is inverted)
constexpr uint32_t MatrixMulNoPush = 0 ^ 1;
constexpr uint32_t MatrixPushLoad = 2;
constexpr uint32_t ProjectionLoad = (4 | 2) ^ 1;
constexpr uint32_t PopMatrix = 0xD8380002;
constexpr uint32_t GeometryMode = 0xD9000000;
constexpr uint32_t MoveWord = 0xDB000000;
constexpr uint32_t MoveMem = 0xDC000000;
constexpr uint32_t End = 0xDF000000;

inline uint32_t vertex(uint32_t count, uint32_t first)
{
  return 0x01000000 | (count << 12) | ((first + count) << 1);
}
inline uint32_t tri1(uint32_t a, uint32_t b, uint32_t c)
{
  return 0x05000000 | (a * 2 << 16) | (b * 2 << 8) | (c * 2);
}
} // namespace Ex2

constexpr uint32_t ProjectionAddress = 0x1000;
constexpr uint32_t ModelViewAddress = 0x1040;
constexpr uint32_t ScaleAddress = 0x1080;
constexpr uint32_t ViewportAddress = 0x1100;
constexpr uint32_t VertexAddress = 0x1200;
constexpr uint32_t LightAddress = 0x1400;

constexpr float Identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

class RSPTest : public FamilyFixture
{
protected:
  void SetUp() override
  {
    FamilyFixture::SetUp();
    useFamily(GBIFamily::F3DEX2);
    // An orthographic projection of 1/64 by 1/32, a translation by (10, 20) and a 320x240 viewport.
    storeMatrix(ProjectionAddress, {1.0f / 64, 0, 0, 0, 0, 1.0f / 32, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1});
    storeMatrix(ModelViewAddress, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 0, 1});
    storeMatrix(ScaleAddress, {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1});
    storeViewport(ViewportAddress, 640, 480, 512, 640, 480, 512);
    storeVertex(VertexAddress, 10, 5, 0, 32, 64, 0xFF0000FF);
    storeVertex(VertexAddress + 16, 40, 5, 0, 0, 0, 0x00FF00FF);
    storeVertex(VertexAddress + 32, 10, 30, 0, 0, 0, 0x0000FFFF);
  }

  // Projection, modelview and viewport, then three vertices into slots 0-2.
  DisplayListBuilder& scene(DisplayListBuilder& list)
  {
    return list.cmd(Ex2::Matrix | Ex2::ProjectionLoad, ProjectionAddress)
        .cmd(Ex2::Matrix | Ex2::MatrixLoad, ModelViewAddress)
        .cmd(Ex2::MoveMem | 8, ViewportAddress)
        .cmd(Ex2::vertex(3, 0), VertexAddress);
  }
};

TEST(RSPMatrixTest, FixedPointMatricesConvertFromTheirTwoHalves)
{
  // Integer halves then fraction halves, in host word order: element (r, c) at halfword r * 4 + (c ^ 1).
  std::vector<uint8_t> bytes(64, 0);
  auto put = [&](uint32_t half, uint16_t value) { std::memcpy(bytes.data() + half * 2, &value, 2); };
  put(0 * 4 + (0 ^ 1), 1);
  put(16 + 0 * 4 + (0 ^ 1), 0x8000); // (0, 0) = 1.5
  put(1 * 4 + (2 ^ 1), 0xFFFD);
  put(16 + 1 * 4 + (2 ^ 1), 0xC000); // (1, 2) = -3 + 0.75 = -2.25
  put(3 * 4 + (0 ^ 1), 100);         // (3, 0) = 100
  put(16 + 3 * 4 + (3 ^ 1), 1);      // (3, 3) = 1/65536
  glm::mat4 m;
  Kiln::convertN64Matrix(bytes.data(), m);
  EXPECT_FLOAT_EQ(m[0][0], 1.5f);
  EXPECT_FLOAT_EQ(m[1][2], -2.25f);
  EXPECT_FLOAT_EQ(m[3][0], 100.0f);
  EXPECT_FLOAT_EQ(m[3][3], 1.0f / 65536.0f);
  EXPECT_FLOAT_EQ(m[2][2], 0.0f);
  EXPECT_FLOAT_EQ(Kiln::fixedMatrixElement(-1, 0xFFFF), -1.0f / 65536.0f);

  Kiln::setN64MatrixInteger(m, 0, 0, 0xFFFF); // -1 + 0.5
  EXPECT_FLOAT_EQ(m[0][0], -0.5f);
  Kiln::setN64MatrixFraction(m, 1, 2, 0x4000); // -3 + 0.25
  EXPECT_FLOAT_EQ(m[1][2], -2.75f);
}

TEST_F(RSPTest, SegmentedAddressesTranslateThroughTheirSegmentAndMask)
{
  rsp().setSegment(6, 0x100000);
  EXPECT_EQ(rsp().fromSegmented(0x06000123), 0x100123u);
  EXPECT_EQ(rsp().fromSegmentedMasked(0x06000123), 0x100120u);
  EXPECT_EQ(rsp().fromSegmentedMasked(0x80123457), 0x123450u);
  EXPECT_EQ(rsp().fromSegmentedMasked(0x96000123), 0x100120u); // bits 28-30 play no part
  state->setExtendedRDRAM(1);
  EXPECT_EQ(rsp().fromSegmented(0x80123457), 0x80123457u);
  EXPECT_EQ(rsp().fromSegmentedMasked(0x80123457), 0x00123457u);
}

TEST_F(RSPTest, VerticesRecordTransformsPositionsAndScreenCoordinates)
{
  DisplayListBuilder list(rdram, ListAddress);
  scene(list).cmd(0xD7000002, 0x80008000).cmd(Ex2::vertex(3, 0), VertexAddress).cmd(Ex2::tri1(0, 1, 2), 0);
  list.cmd(Ex2::End, 0);
  run(list);

  // Vertex (10, 5, 0) moves to (20, 25, 0); clip = (20 / 64, 25 / 32, 0, 1); screen = clip * (160, -120) + (160, 120).
  const auto& d = data();
  ASSERT_EQ(d.srcPos.size(), 18u); // the second load re-records the three slots
  EXPECT_EQ(d.cpuClipPos[0][0], 0.3125f);
  EXPECT_EQ(d.cpuClipPos[0][1], 0.78125f);
  EXPECT_EQ(d.cpuClipPos[0][3], 1.0f);
  EXPECT_EQ(d.cpuScreenPos[0][0], 210.0f);
  EXPECT_EQ(d.cpuScreenPos[0][1], 26.25f);
  EXPECT_EQ(std::nearbyint(d.cpuScreenPos[0][2] * 262143.0f), 0x20000) << "viewport z 512 is z18 0x20000";
  // One world transform and one projection serve both loads; index 0 of each array is the workload's identity.
  ASSERT_EQ(d.worldTransforms.size(), 2u);
  EXPECT_EQ(d.worldTransforms[1][3][0], 10.0f);
  EXPECT_EQ(d.worldTransforms[1][3][1], 20.0f);
  EXPECT_EQ(d.srcWorldIndices, std::vector<uint16_t>(6, 1));
  ASSERT_EQ(d.viewProjTransforms.size(), 2u);
  EXPECT_EQ(d.viewProjTransforms[1][0][0], 1.0f / 64);
  EXPECT_EQ(d.srcViewProjIndices, std::vector<uint16_t>(6, 1));
  EXPECT_EQ(d.rspViewports[1].scale[0], 160.0f);
  EXPECT_EQ(d.rspViewports[1].translate[1], 120.0f);
  EXPECT_EQ(d.clipRatios[1], (std::array<int16_t, 4>{2, 2, -2, -2}));
  // Texture coordinates: s 32 (S10.5) times scale 0.5 in 0.16 is 0.5 texels.
  EXPECT_EQ(d.srcTc[6], 0.5f);
  EXPECT_EQ(d.srcTc[7], 1.0f);
  // The triangle uses the second load's records, in order.
  EXPECT_EQ(d.faceIndices, (std::vector<uint32_t>{3, 4, 5}));
  EXPECT_EQ(d.srcColNorm[0], 0xFF);
  EXPECT_EQ(d.srcColNorm[3], 0xFF);
  ASSERT_EQ(pair().projectionCount, 1u);
  EXPECT_EQ(pair().projections[0].type, Kiln::ProjectionType::Orthographic);
  state->recorder.flush();
  EXPECT_EQ(pair().projections[0].gameCalls[0].callDesc.triangleCount, 1u);
}

TEST_F(RSPTest, MatrixMultiplyPushAndPopFollowTheRowVectorOrder)
{
  DisplayListBuilder list(rdram, ListAddress);
  // top = scale * translate: a point is scaled first, then moved.
  scene(list).cmd(Ex2::Matrix | Ex2::MatrixMulNoPush, ScaleAddress).cmd(Ex2::vertex(1, 0), VertexAddress);
  // A pushed identity, then a pop back to scale * translate.
  list.cmd(Ex2::Matrix | Ex2::MatrixPushLoad, ProjectionAddress + 0x400).cmd(Ex2::PopMatrix, 64);
  list.cmd(Ex2::vertex(1, 0), VertexAddress).cmd(Ex2::End, 0);
  storeMatrix(ProjectionAddress + 0x400, Identity);
  run(list);

  const auto& d = data();
  ASSERT_EQ(d.worldTransforms.size(), 4u);
  const glm::vec4 p = Kiln::transformRow(glm::vec4(1, 1, 0, 1), d.worldTransforms[2]);
  EXPECT_EQ(p, glm::vec4(12, 22, 0, 1));
  EXPECT_EQ(d.worldTransforms[3], d.worldTransforms[2]);
  EXPECT_EQ(rsp().modelViewStackSize, 1);
  EXPECT_EQ(d.worldSegmentedAddresses[2], ScaleAddress);
  EXPECT_EQ(d.worldPhysicalAddresses[1], ModelViewAddress);
  EXPECT_EQ(d.worldVertexStarts[3], 4u);
}

TEST_F(RSPTest, StacksStopAtTheirDepthsAndPopsStopAtOne)
{
  for (int i = 0; i < 33; i++)
  {
    glm::mat4 m(1.0f);
    m[3][0] = float(i);
    rsp().applyMatrix(m, 0x1000 + i * 64, uint8_t(rsp().pushMask | rsp().loadMask));
  }
  EXPECT_EQ(rsp().modelViewStackSize, 32);
  EXPECT_EQ(rsp().modelViewStack[31][3][0], 32.0f); // the 33rd load replaced the 32nd entry
  EXPECT_EQ(rsp().modelViewStack[30][3][0], 29.0f);
  rsp().popMatrix(40);
  EXPECT_EQ(rsp().modelViewStackSize, 1);

  // A projection load flagged push does not grow the projection stack.
  rsp().applyMatrix(glm::mat4(1.0f), 0x2000, uint8_t(rsp().projectionMask | rsp().loadMask | rsp().pushMask));
  EXPECT_EQ(rsp().projectionStackSize, 1);
  for (int i = 0; i < 20; i++)
  {
    rsp().pushProjectionMatrix();
    rsp().pushGeometryMode();
    rsp().pushOtherMode();
    rsp().pushViewport();
  }
  EXPECT_EQ(rsp().projectionStackSize, 16);
  EXPECT_EQ(rsp().geometryModeStackSize, 16);
  EXPECT_EQ(rsp().otherModeStackSize, 16);
  EXPECT_EQ(rsp().viewportStackSize, 16);
}

TEST_F(RSPTest, PartialMatrixWritesReplaceIntegerOrFractionHalves)
{
  rsp().insertMatrix(0x10, 0x00010002);
  EXPECT_EQ(rsp().modelViewProjMatrix[2][0], 1.0f);
  EXPECT_EQ(rsp().modelViewProjMatrix[2][1], 2.0f);
  EXPECT_TRUE(rsp().modelViewProjForced);
  rsp().insertMatrix(0x30, 0x80004000);
  EXPECT_EQ(rsp().modelViewProjMatrix[2][0], 1.5f);
  EXPECT_EQ(rsp().modelViewProjMatrix[2][1], 2.25f);

  // Offsets -128 to -65 write the modelview top without asking for a new combined matrix.
  rsp().modelViewProjChanged = false;
  rsp().insertMatrix(uint16_t(-128), 0x00030000);
  EXPECT_EQ(rsp().modelViewStack[0][0][0], 3.0f);
  EXPECT_FALSE(rsp().modelViewProjChanged);
  rsp().insertMatrix(0x40, 0xFFFFFFFF); // past the combined matrix: ignored
  EXPECT_EQ(rsp().modelViewProjMatrix[0][0], 0.0f);
}

// The microcode stores the word byte by byte at any offset: halves that straddle elements, or integer and
// fraction sections, land where the RSP puts them, and bytes past the matrix go nowhere.
TEST_F(RSPTest, PartialMatrixWritesAtOffsetsNotAMultipleOfFour)
{
  constexpr float Unit = 1.0f / 65536.0f;
  const struct
  {
    uint16_t offset;
    uint32_t value;
    std::vector<std::array<float, 3>> elements; // row, column, value of the written matrix
  } cases[] = {
      {0x06, 0x00010002, {{0, 3, 1.0f}, {1, 0, 2.0f}}},
      {0x1E, 0x00050007, {{3, 3, 5.0f}, {0, 0, 7 * Unit}}},
      {0x3E, 0x00090001, {{3, 3, 9 * Unit}}},
      {0x01, 0x11223344, {{0, 0, 0x11}, {0, 1, 0x2233}, {0, 2, 0x4400}}},
      {0x3F, 0xAB000000, {{3, 3, 0xAB * Unit}}},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(testing::Message() << "offset 0x" << std::hex << c.offset);
    // The combined matrix (offsets 0 to 63), the projection top (-64 to -1) and the modelview top (-128 to -65);
    // the stack entry after a top must not change.
    const struct
    {
      uint16_t base;
      glm::mat4* target;
      const glm::mat4* next;
    } targets[] = {{0, &rsp().modelViewProjMatrix, nullptr},
                   {0xFFC0, &rsp().projectionStack[0], &rsp().projectionStack[1]},
                   {0xFF80, &rsp().modelViewStack[0], &rsp().modelViewStack[1]}};
    for (const auto& t : targets)
    {
      *t.target = glm::mat4(0.0f);
      const glm::mat4 next = t.next != nullptr ? *t.next : glm::mat4();
      rsp().insertMatrix(uint16_t(t.base + c.offset), c.value);
      glm::mat4 expected(0.0f);
      for (const auto& [row, col, value] : c.elements)
      {
        expected[int(row)][int(col)] = value;
      }
      EXPECT_EQ(*t.target, expected) << "base 0x" << t.base;
      if (t.next != nullptr)
      {
        EXPECT_EQ(*t.next, next);
      }
    }
  }
}

TEST_F(RSPTest, DirectionalLightsBecomeLightRecordsWithTheAmbientLast)
{
  storeWord(rdram, LightAddress, 0xFF000000);
  storeWord(rdram, LightAddress + 4, 0xFF000000);
  storeWord(rdram, LightAddress + 8, 0x7F000000);
  storeWord(rdram, LightAddress + 16, 0x00FF0000);
  storeWord(rdram, LightAddress + 20, 0x00FF0000);
  storeWord(rdram, LightAddress + 24, 0x00810000);
  storeWord(rdram, LightAddress + 32, 0x33333300);
  storeWord(rdram, LightAddress + 36, 0x33333300);
  DisplayListBuilder list(rdram, ListAddress);
  list.cmd(Ex2::GeometryMode | 0xFFFFFF, Kiln::RSP::GeometryLighting)
      .cmd(Ex2::MoveWord | (2 << 16), 2 * 24)
      .cmd(Ex2::MoveMem | (6 << 8) | 10, LightAddress)
      .cmd(Ex2::MoveMem | (9 << 8) | 10, LightAddress + 16)
      .cmd(Ex2::MoveMem | (12 << 8) | 10, LightAddress + 32);
  scene(list).cmd(Ex2::vertex(3, 0), VertexAddress).cmd(Ex2::End, 0);
  run(list);

  const auto& d = data();
  ASSERT_EQ(d.rspLights.size(), 3u); // recorded once for both loads
  EXPECT_EQ(d.rspLights[0].col[0], 1.0f);
  EXPECT_EQ(d.rspLights[0].col[1], 0.0f);
  EXPECT_EQ(d.rspLights[0].posDir[0], 127.0f);
  EXPECT_EQ(d.rspLights[1].colc[1], 1.0f);
  EXPECT_EQ(d.rspLights[1].posDir[1], -127.0f);
  EXPECT_FLOAT_EQ(d.rspLights[2].col[2], 0.2f);
  EXPECT_EQ(d.srcLightCounts, std::vector<uint8_t>(6, 3));
  EXPECT_EQ(d.srcLightIndices, std::vector<uint16_t>(6, 0));

  // A lit draw call adds its lights to the projection's accumulator when it is closed.
  DisplayListBuilder draw(rdram, ListAddress + 0x400);
  draw.cmd(Ex2::tri1(0, 1, 2), 0).cmd(Ex2::End, 0);
  run(draw);
  state->recorder.flush();
  const Kiln::LightAccumulator& lights = pair().projections[pair().projectionCount - 1].lightAccumulator;
  ASSERT_EQ(lights.entries.size(), 2u);
  EXPECT_EQ(lights.entries[0].direction[0], 1.0f);
  EXPECT_EQ(lights.entries[1].direction[1], -1.0f);
  EXPECT_EQ(lights.entries[0].weight, 1.0f);
  EXPECT_FLOAT_EQ(lights.colorSum[0], 0.2f);
  EXPECT_EQ(lights.lightCount, 1u);
}

TEST(LightAccumulatorTest, LightsOfOneDirectionMergeByWeight)
{
  auto light = [](uint32_t color, uint8_t kc, uint32_t direction)
  {
    std::array<uint8_t, 16> bytes{};
    const uint32_t words[4] = {color | kc, color, direction, 0};
    std::memcpy(bytes.data(), words, 16); // host-order words, as RDRAM holds them
    return bytes;
  };
  Kiln::LightAccumulator accumulator;
  const auto red = light(0xFF000000, 0, 0x007F0000);
  const auto dimGreen = light(0x00330000, 0, 0x007F0000);
  const auto point = light(0x0000FF00, 1, 0x7F000000);
  accumulator.addLight(red.data(), true);
  accumulator.addLight(dimGreen.data(), true);
  accumulator.addLight(point.data(), true); // a point light is skipped when point lighting is active
  ASSERT_EQ(accumulator.entries.size(), 1u);
  const Kiln::LightEntry& entry = accumulator.entries[0];
  const float g = 0.2f;
  EXPECT_FLOAT_EQ(entry.weight, 1.0f + g * g);
  EXPECT_FLOAT_EQ(entry.weightedColor[0] / entry.weight, 1.0f / (1.0f + g * g));
  EXPECT_FLOAT_EQ(entry.weightedColor[1] / entry.weight, g * g * g / (1.0f + g * g));
  accumulator.addLight(point.data(), false);
  EXPECT_EQ(accumulator.entries.size(), 2u);
  accumulator.reset();
  EXPECT_TRUE(accumulator.entries.empty());
}

// A viewport's z is on the depth scale of the RDP's z18, 256 units to one of the viewport's: with the usual scale and
// translation of 511, the near plane is z18 0, the middle 0x1FF00 and the far plane 0x3FE00, each coming back from
// the write-back's float arithmetic as it went in. Before, the far plane came back as 0x3FDFF.
TEST_F(RSPTest, ViewportDepthIsOnTheZ18Scale)
{
  storeViewport(ViewportAddress, 640, 480, 511, 640, 480, 511);
  // The projection halves z: model z -2, 0 and 2 are clip z -1, 0 and 1.
  storeVertex(VertexAddress, 10, 5, -2, 0, 0, 0xFFFFFFFF);
  storeVertex(VertexAddress + 16, 10, 5, 0, 0, 0, 0xFFFFFFFF);
  storeVertex(VertexAddress + 32, 10, 5, 2, 0, 0, 0xFFFFFFFF);
  DisplayListBuilder list(rdram, ListAddress);
  scene(list).cmd(Ex2::End, 0);
  run(list);
  const auto& d = data();
  ASSERT_EQ(d.cpuScreenPos.size(), 3u);
  const uint32_t expected[] = {0, 0x1FF00, 0x3FE00};
  for (uint32_t i = 0; i < 3; i++)
  {
    EXPECT_EQ(uint32_t(std::nearbyint(d.cpuScreenPos[i][2] * 262143.0f)), expected[i]) << i;
  }
}

TEST_F(RSPTest, CullModesReverseOrDropTriangles)
{
  struct Case
  {
    uint32_t geometry;
    std::vector<uint32_t> indices;
  } cases[] = {{0, {0, 1, 2}}, {0x400, {0, 1, 2}}, {0x200, {2, 1, 0}}, {0x600, {}}};
  for (const Case& c : cases)
  {
    state->fullSync();
    workload.begin(0);
    state->rdp->setColorImage(0, 2, 320, ColorImageAddress + 0x100000);
    useFamily(GBIFamily::F3DEX2);
    DisplayListBuilder list(rdram, ListAddress);
    scene(list).cmd(Ex2::GeometryMode | 0, c.geometry).cmd(Ex2::tri1(0, 1, 2), 0).cmd(Ex2::End, 0);
    run(list);
    EXPECT_EQ(data().faceIndices, c.indices) << c.geometry;
  }
}

TEST_F(RSPTest, TrianglesAreClippedToTheViewportAndClipRatiosTheyWereDrawnUnder)
{
  // A triangle far larger than the screen: its drawn area is the clip rectangle (quarter pixels).
  storeVertex(VertexAddress + 48, -4000, -4000, 0, 0, 0, 0xFFFFFFFF);
  storeVertex(VertexAddress + 64, 4000, -4000, 0, 0, 0, 0xFFFFFFFF);
  storeVertex(VertexAddress + 80, -4000, 4000, 0, 0, 0, 0xFFFFFFFF);
  // The top-left quarter of the screen: 80x60 pixels each way around (80, 60).
  storeViewport(ViewportAddress + 16, 320, 240, 512, 320, 240, 512);
  state->rdp->setColorImage(0, 2, 320, ColorImageAddress);
  state->rdp->setScissor(0, 0, 0, 320 << 2, 240 << 2);
  const auto drawnUnder = [&](uint32_t viewportAddress, int16_t clipRatio)
  {
    for (uint32_t i = 0; i < 4; i++)
    {
      rsp().setClipRatio(i, i < 2 ? clipRatio : int16_t(-clipRatio));
    }
    DisplayListBuilder list(rdram, ListAddress);
    list.cmd(Ex2::Matrix | Ex2::ProjectionLoad, ProjectionAddress)
        .cmd(Ex2::Matrix | Ex2::MatrixLoad, ModelViewAddress)
        .cmd(Ex2::MoveMem | 8, viewportAddress)
        .cmd(Ex2::GeometryMode | 0, 0)
        .cmd(Ex2::vertex(3, 0), VertexAddress + 48)
        .cmd(Ex2::tri1(0, 1, 2), 0)
        .cmd(Ex2::End, 0);
    run(list);
    return pair().drawColorRect;
  };
  EXPECT_EQ(drawnUnder(ViewportAddress + 16, 1), FixedRect(0, 0, 640, 480));
  // Each change of the viewport or the ratios moves the clip rectangle; the pair's area takes in both.
  EXPECT_EQ(drawnUnder(ViewportAddress, 1), FixedRect(0, 0, 1280, 960));
  pair().drawColorRect.reset();
  EXPECT_EQ(drawnUnder(ViewportAddress + 16, 1), FixedRect(0, 0, 640, 480));
  pair().drawColorRect.reset();
  // Ratio 2 doubles the quarter viewport's reach; the scissor still holds.
  EXPECT_EQ(drawnUnder(ViewportAddress + 16, 2), FixedRect(0, 0, 960, 720));
}

TEST_F(RSPTest, OutOfRangeIndicesAndAddressesChangeNothing)
{
  DisplayListBuilder list(rdram, ListAddress);
  scene(list)
      .cmd(Ex2::MoveMem | (30 << 8) | 10, LightAddress) // light 8: past the eight slots
      .cmd(Ex2::MoveWord | (2 << 16), 24 * 12)          // twelve lights: seven fit before the ambient
      .cmd(Ex2::MoveWord | (4 << 16) | 0x44, 7)         // clip ratio 8
      .cmd(0x02000000 | (0x10 << 16) | (300 << 1), 0)   // modify slot 300
      .cmd(Ex2::Matrix | Ex2::MatrixLoad, 0x00FFFFF8)   // a matrix past RDRAM
      .cmd(Ex2::vertex(3, 0), 0x00FFFFF0)               // vertices past RDRAM
      .cmd(0xE1000000, ListAddress + 0x800)
      .cmd(0x04000000 | (2047 << 1), 0) // depth branch on slot 1023
      .cmd(Ex2::End, 0);
  run(list);
  EXPECT_EQ(interpreter->lastStop(), Kiln::DisplayListStop::None);
  for (const auto& light : rsp().lights)
  {
    EXPECT_EQ(light, (std::array<uint8_t, 16>{}));
  }
  EXPECT_EQ(rsp().lightCount, 7u);
  EXPECT_EQ(rsp().clipRatios, (std::array<int16_t, 4>{2, 2, -2, -2}));
  EXPECT_EQ(data().srcPos.size(), 9u);
  EXPECT_EQ(data().worldTransforms.size(), 2u);
  EXPECT_EQ(data().worldTransforms[1][3][0], 10.0f);

  rsp().setVertexOverride(5, true, 0x2000, 0x3000);
  EXPECT_FALSE(rsp().vertexOverrideEnabled[0] || rsp().vertexOverrideEnabled[1]);
  // Vertex data before the override's base takes no override.
  rsp().setVertexOverride(0, true, 0x2000, VertexAddress + 0x100);
  rsp().setVertex(VertexAddress, 1, 0);
  EXPECT_EQ(data().srcPos[9], 10.0f);
}

TEST_F(RSPTest, ModifiedVerticesCopyOnceATriangleUsedThem)
{
  DisplayListBuilder list(rdram, ListAddress);
  scene(list)
      .cmd(0x02000000 | (0x10 << 16) | (0 << 1), 0x11223344) // slot 0 colour, not used yet: in place
      .cmd(Ex2::tri1(0, 1, 2), 0)
      .cmd(0x02000000 | (0x18 << 16) | (1 << 1), (8u << 16) | 12) // slot 1 screen x, y after use: a copy
      .cmd(Ex2::End, 0);
  run(list);
  const auto& d = data();
  EXPECT_EQ(d.srcColNorm[0], 0x11);
  EXPECT_EQ(d.srcColNorm[3], 0x44);
  ASSERT_EQ(d.cpuScreenPos.size(), 4u);
  EXPECT_EQ(d.cpuScreenPos[3][0], 2.0f);
  EXPECT_EQ(d.cpuScreenPos[3][1], 3.0f);
  EXPECT_EQ(rsp().vertexIndices[1], 3u);
  EXPECT_EQ(d.modifyPos, (std::vector<uint32_t>{6, (8u << 16) | 12}));
}
} // namespace
} // namespace KilnTest
