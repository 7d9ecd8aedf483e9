/*
 * Checks how RDP state and draws become recorded draw calls. Each test drives the fixture's RDP or
 * a built display list, flushes the recorder, then reads the last framebuffer pair's projections
 * and the workload's draw data. The tests cover merging of triangles, tile choice by combiner and
 * cycle type, tile sizing, draw-call groups, attribute capture and full-sync resets.
 */
#include "tests/kiln/hle/HleFixture.h"

#include <gmock/gmock.h>

namespace KilnTest
{
namespace
{
using Kiln::DrawCallTile;
using Kiln::OtherMode;

class DrawCallTest : public HleFixture
{
protected:
  void SetUp() override
  {
    HleFixture::SetUp();
    // Every test draws into this 320-wide colour image at 0x100000, which gives pair() a
    // framebuffer pair to return.
    rdp().setColorImage(0, 2, 320, 0x100000);
  }

  // A copy-cycle texture rectangle that samples tile 0 only.
  const DrawCallTile& drawWithTile0()
  {
    rdp().setOtherMode(Cmd::CycleCopy, 0);
    rdp().texRect(0, 0, 252, 252, 0, 0, 0, 4096, 1024, false);
    // Flushing before reading makes the rectangle the last game call of the first projection.
    state->recorder.flush();
    const Kiln::DrawCall& call = pair().projections[0].gameCalls[pair().projections[0].gameCallCount - 1].callDesc;
    EXPECT_EQ(call.tileCount, 1u);
    return workload.drawData.textureTiles[call.tileIndex];
  }
};

TEST_F(DrawCallTest, ConsecutiveRawTrianglesShareOneDrawCall)
{
  DisplayListBuilder raw(rdram, ListAddress);
  for (int i = 0; i < 2; i++)
  {
    // Two identical four-command raw triangle records with no state change between them merge into
    // one call whose triangleCount is 2.
    raw.cmd(0x08000000 | 40, (20u << 16) | 4).cmd(30u << 16, 0).cmd(10u << 16, 1u << 16).cmd(0, 0);
  }
  runRDP(raw);
  state->recorder.flush();
  ASSERT_EQ(pair().projections[0].gameCallCount, 1u);
  EXPECT_EQ(pair().projections[0].gameCalls[0].callDesc.triangleCount, 2u);
  EXPECT_EQ(workload.gameCallCount, 1u);
}

TEST_F(DrawCallTest, CombinerDecidesHowManyTilesADrawSamples)
{
  // Cycle types 1, 2 and 3 shifted by 20 use the same encoding as Cmd::CycleCopy and
  // Cmd::CycleFill. Two-cycle samples a tile only if the combiner names it, copy samples tile 0
  // regardless, and fill samples none even with an all-ones combiner.
  const uint64_t texel0InCycle0 = uint64_t(1) << 20;
  const OtherMode twoCycle{0, 1u << 20};
  EXPECT_TRUE(Kiln::combinerUsesTexel(texel0InCycle0, twoCycle, 0, false));
  EXPECT_FALSE(Kiln::combinerUsesTexel(texel0InCycle0, twoCycle, 1, false));
  const OtherMode copy{0, 2u << 20};
  EXPECT_TRUE(Kiln::combinerUsesTexel(0, copy, 0, false));
  EXPECT_FALSE(Kiln::combinerUsesTexel(0, copy, 1, false));
  EXPECT_FALSE(Kiln::combinerUsesTexel(~uint64_t(0), OtherMode{0, 3u << 20}, 0, false));
  // One cycle: texel 1 in the second cycle's colour A counts as texel 0.
  EXPECT_TRUE(Kiln::combinerUsesTexel(uint64_t(2) << 5, OtherMode{0, 0}, 0, false));
}

TEST_F(DrawCallTest, ClampedTileWithAMatchingMaskFitsTheNativeSampler)
{
  // Tile size is in quarter texels, so (124 >> 2) + 1 = 32 texels wide, which fits the native
  // sampler. Widening to 128 gives 33 texels, and nativeSampler falls back to 0.
  rdp().setTile(0, 0, 2, 8, 0, 0, 0, 2, 0, 5, 0, 0);
  rdp().setTileSize(0, 0, 0, 124, 124);
  const DrawCallTile& fits = drawWithTile0();
  EXPECT_EQ(fits.sampleWidth, 32u);
  EXPECT_EQ(workload.drawData.rdpTiles.back().nativeSampler, 1u + 3 * 2 + 2);

  rdp().setTileSize(0, 0, 0, 128, 124);
  drawWithTile0();
  EXPECT_EQ(workload.drawData.rdpTiles.back().nativeSampler, 0u);
}

TEST_F(DrawCallTest, LargeTileIsFlaggedAsSamplingBeyondTMEM)
{
  // 63 << 2 gives 64 texels across, with texcoords spanning 0 to 64.
  rdp().setTile(0, 0, 2, 16, 0, 0, 0, 0, 0, 0, 0, 0);
  rdp().setTileSize(0, 0, 0, 63 << 2, 63 << 2);
  const DrawCallTile& tile = drawWithTile0();
  EXPECT_EQ(tile.sampleWidth, 64u);
  EXPECT_EQ(tile.samplesBeyondTMEM, 1u);
  EXPECT_EQ(tile.lineWidth, 64u);
  EXPECT_EQ(tile.minTexcoord[0], 0);
  EXPECT_EQ(tile.maxTexcoord[0], 64);
}

TEST_F(DrawCallTest, TileWithoutLineIsInvalid)
{
  // The fourth argument, 8 and 16 in the tests above, is zero here, so the tile is marked invalid.
  rdp().setTile(0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(drawWithTile0().valid, 0u);
}

TEST_F(DrawCallTest, DrawCallGroupsRecordOnlyWhenTheyDrew)
{
  // An empty group records nothing, while a group that drew keeps its first game call index and
  // the key pointer it was opened with.
  int key = 0;
  state->recorder.beginDrawCallGroup(&key);
  state->recorder.endDrawCallGroup();
  EXPECT_TRUE(workload.drawCallGroups.empty());

  state->recorder.beginDrawCallGroup(&key);
  rdp().fillRect(0, 0, 40, 40);
  rdp().fillRect(0, 0, 80, 80);
  state->recorder.endDrawCallGroup();
  ASSERT_EQ(workload.drawCallGroups.size(), 1u);
  EXPECT_EQ(workload.drawCallGroups[0].callCount, 2u);
  EXPECT_EQ(workload.drawCallGroups[0].gameCallIndex, 0u);
  EXPECT_EQ(workload.drawCallGroups[0].key, &key);
}

TEST_F(DrawCallTest, AttributesReachTheCallOnlyWhenMarked)
{
  DisplayListBuilder builder(rdram, ListAddress);
  // Env colour 0xFF8000FF gives 1 and 128/255 in its first two channels. In the prim command, 31
  // in bits 8 and up gives LOD 31/32, and the low byte 128 gives 0.5.
  builder.cmd(Cmd::SetEnvColor, 0xFF8000FF)
      .cmd(Cmd::SetPrimColor | (31 << 8) | 128, 0x00FF00FF)
      .cmd(Cmd::SetCombine | 0x123456, 0x789ABCDE)
      .cmd(Cmd::SetScissor | Cmd::xy(8, 8), Cmd::xy(400, 300))
      .cmd(Cmd::FillRect | Cmd::xy(40, 40), 0)
      .cmd(Cmd::EndDisplayList, 0);
  run(builder);
  state->recorder.flush();
  const Kiln::DrawCall& call = pair().projections[0].gameCalls[0].callDesc;
  EXPECT_FLOAT_EQ(call.rdpParams.envColor[0], 1.0f);
  EXPECT_FLOAT_EQ(call.rdpParams.envColor[1], 128.0f / 255.0f);
  EXPECT_FLOAT_EQ(call.rdpParams.primColor[1], 1.0f);
  EXPECT_FLOAT_EQ(call.rdpParams.primLOD[0], 31.0f / 32.0f);
  EXPECT_FLOAT_EQ(call.rdpParams.primLOD[1], 0.5f);
  EXPECT_EQ(call.colorCombiner[0], Cmd::SetCombine | 0x123456);
  EXPECT_EQ(call.colorCombiner[1], 0x789ABCDEu);
  EXPECT_EQ(call.scissorRect, Kiln::FixedRect(8, 8, 400, 300));
  EXPECT_EQ(state->recorder.changeMask, 0u);
}

TEST_F(DrawCallTest, StateBasics)
{
  Kiln::State fresh(rdram.data(), RDRAMSize, &miIntr, &countInterrupt);
  // A fresh state starts with the low 28 change bits set and an empty return-address stack.
  EXPECT_EQ(fresh.recorder.changeMask, 0x0FFFFFFFu);
  EXPECT_EQ(fresh.displayList.popReturnAddress(), nullptr);

  // dpInterrupt ORs 0x20 into the existing 0x4 and fires the callback once; spInterrupt then adds
  // 0x1.
  miIntr = 0x4;
  fresh.dpInterrupt();
  EXPECT_EQ(miIntr, 0x24u);
  EXPECT_EQ(s_interrupts, 1);
  fresh.spInterrupt();
  EXPECT_EQ(miIntr, 0x25u);

  // fullSync reverts each extended setting: opcode 0, refresh rate 0xFFFF, render to RAM -1 and
  // dither noise 1.0.
  state->setExtendedOpcode(0x99);
  state->setRefreshRate(30);
  state->setRenderToRAM(1);
  state->setDitherNoiseStrength(0.5f);
  state->fullSync();
  EXPECT_EQ(interpreter->extendedOpcode, 0);
  EXPECT_EQ(state->refreshRate, 0xFFFF);
  EXPECT_EQ(state->renderToRAM, -1);
  EXPECT_FLOAT_EQ(state->ditherNoiseStrength, 1.0f);
}
} // namespace
} // namespace KilnTest
