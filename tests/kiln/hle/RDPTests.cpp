#include "tests/kiln/hle/HleFixture.h"

#include <cmath>
#include <gmock/gmock.h>
#include <iterator>

namespace KilnTest
{
namespace
{
using Kiln::FixedRect;
using Kiln::RDP;

class RDPTest : public HleFixture
{
protected:
  void startFrame(uint32_t otherModeH = 0)
  {
    DisplayListBuilder builder(rdram, ListAddress);
    builder.cmd(Cmd::image(Cmd::SetColorImage, 0, 2, 320), 0x100000)
        .cmd(Cmd::SetDepthImage, 0x200000)
        .cmd(Cmd::SetOtherMode | (otherModeH & 0xFFFFFF), 0)
        .cmd(Cmd::EndDisplayList, 0);
    run(builder);
  }
};

TEST_F(RDPTest, StacksIgnoreOverflowAndUnderflow)
{
  state->recorder.changeMask = 0;
  rdp().popEnvColor();
  EXPECT_EQ(state->recorder.changeMask, 0u);
  rdp().setEnvColor(0x11223344);
  for (int i = 0; i < 16; i++)
  {
    rdp().pushEnvColor();
  }
  EXPECT_EQ(rdp().stackSize[RDP::EnvStack], 16);
  rdp().setEnvColor(0xFF000000);
  rdp().popEnvColor();
  EXPECT_FLOAT_EQ(rdp().envColorStack[rdp().top(RDP::EnvStack)].x, 0x11 / 255.0f);
}

TEST_F(RDPTest, UnchangedValuesMarkNothing)
{
  rdp().setCombine(0x1234);
  rdp().setOtherMode(1, 2);
  rdp().setColorImage(0, 2, 320, 0x100000);
  rdp().colorImage.changed = false;
  state->recorder.changeMask = 0;
  rdp().setCombine(0x1234);
  rdp().setOtherMode(1, 2);
  rdp().setColorImage(0, 2, 320, 0x100000);
  EXPECT_EQ(state->recorder.changeMask, 0u);
  EXPECT_FALSE(rdp().colorImage.changed);
  rdp().setTextureImage(0, 2, 32, 0);
  EXPECT_EQ(state->recorder.changeMask, 1u << 8);
  state->recorder.markChanged(33);
  EXPECT_EQ(state->recorder.changeMask & 2, 2u);
}

TEST_F(RDPTest, AddressMaskingFollowsExtendedAddressing)
{
  const uint32_t bits31And29 = 0xA0000000, bits31And22 = 0x80400000;
  EXPECT_EQ(rdp().maskAddress(bits31And29), 0u);
  EXPECT_EQ(rdp().maskAddress(bits31And22), 0x400000u);
  state->setExtendedRDRAM(1);
  EXPECT_EQ(rdp().maskAddress(bits31And29), 0x20000000u);
  EXPECT_EQ(rdp().maskAddress(bits31And22), 0x400000u);
}

TEST_F(RDPTest, ScissorAlignmentAndPrimitiveLOD)
{
  rdp().setColorImage(0, 2, 320, 0x100000);
  Kiln::ExtendedAlignment align;
  align.leftOrigin = 512;
  rdp().setScissorAligned(0, 0, 0, 1280, 960, align);
  EXPECT_EQ(rdp().scissor(), FixedRect(640, 0, 1280, 960));
  rdp().setScissor(0, 4, 4, 1280, 960);
  EXPECT_EQ(rdp().scissor(), FixedRect(4, 4, 1280, 960));

  rdp().setPrimColor(255, 31, 0);
  EXPECT_FLOAT_EQ(rdp().primLODStack[0].x, 255.0f / 256.0f);
  EXPECT_FLOAT_EQ(rdp().primLODStack[0].y, 31.0f / 32.0f);
}

TEST_F(RDPTest, ImageChangesStartFramebufferPairsWithTheirReason)
{
  startFrame();
  DisplayListBuilder draw(rdram, ListAddress);
  draw.cmd(Cmd::FillRect | Cmd::xy(40, 40), 0).cmd(Cmd::EndDisplayList, 0);
  run(draw);
  ASSERT_EQ(workload.fbPairCount, 1u);

  rdp().setDepthImage(0x300000);
  run(draw);
  ASSERT_EQ(workload.fbPairCount, 2u);
  EXPECT_EQ(workload.fbPairs[0].flushReason, Kiln::FlushReason::DepthImageChanged);

  rdp().setColorImage(0, 2, 320, 0x400000);
  run(draw);
  EXPECT_EQ(workload.fbPairs[1].flushReason, Kiln::FlushReason::ColorImageChanged);
  EXPECT_EQ(workload.fbPairs[2].colorImage.address, 0x400000u);
  EXPECT_EQ(workload.fbPairs[2].depthAddress, 0x300000u);

  // Finishing twice without a new pair changes nothing the second time.
  state->recorder.submitFramebufferPair(Kiln::FlushReason::ProcessDisplayListsEnd);
  state->recorder.submitFramebufferPair(Kiln::FlushReason::SamplesColor);
  EXPECT_EQ(workload.fbPairs[2].flushReason, Kiln::FlushReason::ProcessDisplayListsEnd);
  EXPECT_EQ(workload.fbPairsFinished, 3u);
}

TEST_F(RDPTest, FillRectangleInFillCycleCoversTheLastPixel)
{
  startFrame(Cmd::CycleFill);
  DisplayListBuilder draw(rdram, ListAddress);
  draw.cmd(Cmd::SetFillColor, 0xFFFF0001)
      .cmd(Cmd::FillRect | Cmd::xy(1276, 956), Cmd::xy(0, 0))
      .cmd(Cmd::FullSync, 0)
      .cmd(Cmd::EndDisplayList, 0);
  run(draw);
  const Kiln::FramebufferPair& first = workload.fbPairs[0];
  ASSERT_EQ(first.projectionCount, 1u);
  ASSERT_EQ(first.projections[0].type, Kiln::ProjectionType::Rectangle);
  ASSERT_EQ(first.projections[0].gameCallCount, 1u);
  const Kiln::DrawCall& call = first.projections[0].gameCalls[0].callDesc;
  EXPECT_EQ(call.rect, FixedRect(0, 0, 1279, 959));
  EXPECT_EQ(call.triangleCount, 2u);
  EXPECT_EQ(call.fillColor, 0xFFFF0001u);
  EXPECT_EQ(first.drawColorRect, FixedRect(0, 0, 1279, 959));
  EXPECT_TRUE(first.fillOnly);
  EXPECT_EQ(first.flushReason, Kiln::FlushReason::ProcessDisplayListsEnd);
  EXPECT_EQ(workload.drawData.rawPos.size(), 24u);
  EXPECT_EQ(miIntr & 0x20, 0x20u);
  EXPECT_EQ(s_interrupts, 1);
}

TEST_F(RDPTest, TextureRectanglesTakeTheirStepsFromTheNextTwoCommands)
{
  startFrame(Cmd::CycleCopy);
  DisplayListBuilder draw(rdram, ListAddress);
  // Copy cycle: dsdx 4.0 (4096) draws with 1.0 (1024). The two commands after it are skipped whatever they are.
  draw.cmd(Cmd::TexRect | Cmd::xy(124, 60), (2u << 24) | Cmd::xy(0, 0))
      .cmd(Cmd::SetFillColor, (0 << 16) | 0)
      .cmd(Cmd::SetFillColor, (4096u << 16) | 1024)
      .cmd(Cmd::EndDisplayList, 0);
  run(draw);
  state->recorder.flush();
  const Kiln::DrawCall& call = pair().projections[0].gameCalls[0].callDesc;
  EXPECT_EQ(call.rectDsdx, 1024u);
  EXPECT_EQ(call.rectDtdy, 1024u);
  EXPECT_EQ(call.rect, FixedRect(0, 0, 127, 63));
  EXPECT_EQ(call.textureTile, 2u);
  EXPECT_EQ(rdp().fillColorStack[0], 0u);
  // The last texture coordinate is (32, 16) texels.
  const std::vector<float>& tc = workload.drawData.rawTc;
  ASSERT_EQ(tc.size(), 12u);
  EXPECT_FLOAT_EQ(tc[6], 32.0f);
  EXPECT_FLOAT_EQ(tc[7], 16.0f);
}

TEST_F(RDPTest, RectangleEdgesSnapToTheScissorAndHalfPixelTopsBias)
{
  startFrame();
  rdp().setScissor(0, 0, 0, 1280, 960);
  rdp().texRect(0, 2, 1276, 40, 0, 0, 0, 1024, 1024, false);
  state->recorder.flush();
  EXPECT_EQ(pair().projections[0].gameCalls[0].callDesc.rect.lrx, 1280);
  // Top 2 (half a pixel) with dt/dy 1.0: t starts one texel lower.
  EXPECT_FLOAT_EQ(workload.drawData.rawTc[1], 1.0f);

  rdp().texRect(0, 0, 1270, 40, 0, 0, 0, 1024, 1024, false);
  state->recorder.flush();
  EXPECT_EQ(pair().projections[0].gameCalls[1].callDesc.rect.lrx, 1270);
}

TEST_F(RDPTest, FlippedRectangleSwapsWhichEdgeScalesTheSteps)
{
  startFrame();
  rdp().texRect(0, 0, 64, 32, 0, 0, 0, 1024, 2048, true);
  const std::vector<float>& tc = workload.drawData.rawTc;
  // Width 16 and height 8 pixels: s grows with the height, t with the width.
  EXPECT_FLOAT_EQ(tc[6], 8.0f);
  EXPECT_FLOAT_EQ(tc[7], 32.0f);
  // The second corner holds (s0, t1) when flipped.
  EXPECT_FLOAT_EQ(tc[2], 0.0f);
  EXPECT_FLOAT_EQ(tc[3], 32.0f);
}

TEST_F(RDPTest, RectangleOutsideTheScissorIsStillRecorded)
{
  startFrame();
  rdp().setScissor(0, 0, 0, 400, 400);
  rdp().fillRect(800, 800, 900, 900);
  state->recorder.flush();
  EXPECT_EQ(pair().gameCallCount, 1u);
  EXPECT_TRUE(pair().drawColorRect.isEmpty());
  EXPECT_EQ(pair().drawnRect, FixedRect(800, 800, 900, 900));
}

TEST_F(RDPTest, RawTriangleWithoutBlocksHasZeroColourUnitWAndZeroDepth)
{
  startFrame();
  DisplayListBuilder raw(rdram, ListAddress + 0x1000);
  // YL 10, YM 5, YH 1 pixels (x 4 on the wire); XL 30.0, XH 10.0, DxHDy 1.0.
  raw.cmd(0x08000000 | 40, (20u << 16) | 4).cmd(30u << 16, 0).cmd(10u << 16, 1u << 16).cmd(0, 0);
  runRDP(raw);
  state->recorder.flush();
  const std::vector<float>& pos = workload.drawData.rawPos;
  ASSERT_EQ(pos.size(), 12u);
  EXPECT_FLOAT_EQ(pos[0], 10.0f); // P0 = (DxHDy * YH + x0, YH) = (1 + 9, 1)
  EXPECT_FLOAT_EQ(pos[1], 1.0f);
  EXPECT_FLOAT_EQ(pos[4], 19.0f); // P1 at YL = 10
  EXPECT_FLOAT_EQ(pos[5], 10.0f);
  EXPECT_FLOAT_EQ(pos[8], 30.0f); // P2 = (XL, YM)
  EXPECT_FLOAT_EQ(pos[9], 5.0f);
  for (int k = 0; k < 3; k++)
  {
    EXPECT_FLOAT_EQ(pos[4 * k + 2], 0.0f);
    EXPECT_FLOAT_EQ(pos[4 * k + 3], 1.0f);
  }
  EXPECT_THAT(workload.drawData.rawCol, testing::Each(0.0f));
  EXPECT_EQ(pair().projections[0].type, Kiln::ProjectionType::Triangle);
  EXPECT_EQ(pair().drawColorRect, FixedRect(40, 4, 120, 40));
}

TEST_F(RDPTest, RawShadedTriangleInterpolatesItsColourAlongTheEdge)
{
  startFrame();
  DisplayListBuilder raw(rdram, ListAddress + 0x1000);
  raw.cmd(0x0C000000 | 40, (20u << 16) | 4).cmd(30u << 16, 0).cmd(10u << 16, 1u << 16).cmd(0, 0);
  // Shade block: R = 100 at the top, DrDe = 10 per line.
  raw.cmd(100u << 16, 0).cmd(0, 0).cmd(0, 0).cmd(0, 0).cmd(10u << 16, 0).cmd(0, 0).cmd(0, 0).cmd(0, 0);
  runRDP(raw);
  const std::vector<float>& col = workload.drawData.rawCol;
  ASSERT_EQ(col.size(), 12u);
  EXPECT_FLOAT_EQ(col[0], 100.0f / 255.0f);
  EXPECT_FLOAT_EQ(col[4], 190.0f / 255.0f); // 9 lines below
}

// Depth on the RDP's scale: a raw triangle's z18 is its Z (s15.16) shifted right by 13 and primitive depth's is its
// 15-bit z shifted left by 3; both must come back as that z18 from the write-back's float arithmetic (round to
// nearest of d x 262143). Before, triangles in the far half came back one unit low and primitive depth near the far
// end up to seven units high.
TEST_F(RDPTest, TrianglesAndPrimitiveDepthAreOnTheZ18Scale)
{
  const auto z18 = [](float depth) { return uint32_t(std::nearbyint(depth * 262143.0f)); };
  struct TriangleCase
  {
    uint32_t z, dzde;
    uint32_t top, bottom; // z18 at YH and at YL, nine lines below
  };
  const TriangleCase cases[] = {
      {0x12340000, 0, 0x091A0, 0x091A0},
      {0x71230000, 0, 0x38918, 0x38918},
      {0x7FFFC000, 0, 0x3FFFE, 0x3FFFE},
      {0x70000000, 0x2000, 0x38000, 0x38009}, // one z18 unit a line
  };
  startFrame();
  DisplayListBuilder raw(rdram, ListAddress + 0x1000);
  for (const TriangleCase& c : cases)
  {
    // YL 10, YM 5, YH 1; a depth block of Z, DzDx, DzDe and DzDy.
    raw.cmd(0x09000000 | 40, (20u << 16) | 4).cmd(30u << 16, 0).cmd(10u << 16, 1u << 16).cmd(0, 0);
    raw.cmd(c.z, 0).cmd(c.dzde, 0);
  }
  runRDP(raw);
  const std::vector<float>& pos = workload.drawData.rawPos;
  ASSERT_EQ(pos.size(), std::size(cases) * 12);
  for (size_t i = 0; i < std::size(cases); i++)
  {
    SCOPED_TRACE(testing::Message() << std::hex << "Z " << cases[i].z);
    EXPECT_EQ(z18(pos[12 * i + 2]), cases[i].top);
    EXPECT_EQ(z18(pos[12 * i + 6]), cases[i].bottom);
  }

  uint32_t wrong = 0;
  for (uint32_t z = 0; z <= 0x7FFF; z++)
  {
    // Bit 15 is not part of the depth.
    rdp().setPrimDepth(uint16_t(z | 0x8000), 0);
    const uint32_t got = z18(rdp().primDepthStack[rdp().top(RDP::PrimDepthStack)].x);
    if (got != z << 3 && wrong++ < 8)
    {
      ADD_FAILURE() << std::hex << "primitive z " << z << " is z18 " << got;
    }
  }
  EXPECT_EQ(wrong, 0u);
}

TEST_F(RDPTest, RawNumberingDecodesTwoWordTextureRectanglesAndSkipsUnknownIds)
{
  startFrame();
  DisplayListBuilder raw(rdram, ListAddress + 0x1000);
  raw.cmd(0x31000000, 0).cmd(0x01000000, 0);
  raw.cmd(0x24000000 | Cmd::xy(64, 64), Cmd::xy(0, 0)).cmd((32u << 16) | 0, (1024u << 16) | 1024);
  raw.cmd(0x36000000 | Cmd::xy(8, 8), Cmd::xy(0, 0));
  runRDP(raw);
  state->recorder.flush();
  ASSERT_EQ(pair().projections[0].gameCallCount, 2u);
  EXPECT_EQ(pair().projections[0].gameCalls[0].callDesc.rect, FixedRect(0, 0, 64, 64));
  EXPECT_FLOAT_EQ(workload.drawData.rawTc[0], 1.0f);
  EXPECT_EQ(pair().projections[0].gameCalls[1].callDesc.rect, FixedRect(0, 0, 8, 8));
}
} // namespace
} // namespace KilnTest
