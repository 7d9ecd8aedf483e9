#include "tests/kiln/hle/FamilyFixture.h"

namespace KilnTest
{
namespace
{
using Kiln::GBIFamily;

constexpr uint32_t RecordAddress = 0x2000;
constexpr uint32_t ImageAddress = 0x40000;

class S2DEXTest : public FamilyFixture
{
protected:
  void SetUp() override
  {
    FamilyFixture::SetUp();
    state->rdp->setScissor(0, 0, 0, 1280, 960);
  }

  void storeObjectTexture(uint32_t type, uint16_t statusId, uint32_t flag, uint32_t mask)
  {
    storeWord(rdram, RecordAddress, type);
    storeWord(rdram, RecordAddress + 4, ImageAddress);
    storeHalf(RecordAddress + 8, 0);      // TMEM address
    storeHalf(RecordAddress + 10, 255);   // block size
    storeHalf(RecordAddress + 12, 0x100); // block line
    storeHalf(RecordAddress + 14, statusId);
    storeWord(rdram, RecordAddress + 16, flag);
    storeWord(rdram, RecordAddress + 20, mask);
  }

  // A 16-bit RGBA background of 32x16 pixels drawn at the origin, unscaled.
  void storeBackground(uint16_t frameX, uint16_t imageHeight, uint16_t rowsOrScale)
  {
    const uint16_t halves[16] = {0, 32 << 2, frameX, 32 << 2, 0, imageHeight, 0,    uint16_t(imageHeight),
                                 0, 0,       0,      0,       0, 0,           1024, rowsOrScale};
    for (uint32_t i = 0; i < 16; i++)
    {
      storeHalf(RecordAddress + i * 2, halves[i]);
    }
    storeWord(rdram, RecordAddress + 16, ImageAddress);
    storeHalf(RecordAddress + 20, 0);
    storeByte(rdram, RecordAddress + 22, 0); // RGBA
    storeByte(rdram, RecordAddress + 23, 2); // 16-bit
    storeWord(rdram, RecordAddress + 32, 0);
  }
};

TEST_F(S2DEXTest, ObjectTextureLoadsOnceForTheSameStatus)
{
  useFamily(GBIFamily::S2DEX2);
  storeObjectTexture(0x33 | (0x10 << 8), 0, 1, 1);
  DisplayListBuilder list(rdram, ListAddress);
  list.cmd(0x05000017, RecordAddress).cmd(0x05000017, RecordAddress).cmd(0xDF000000, 0);
  run(list);
  ASSERT_EQ(data().loadOperations.size(), 1u);
  EXPECT_EQ(data().loadOperations[0].type, Kiln::LoadType::Block);
  EXPECT_EQ(data().loadOperations[0].lrs, 255u << 2);
  EXPECT_EQ(data().loadOperations[0].lrt, 0x100u);
  EXPECT_EQ(rsp().objectStatus[0], 1u);
  EXPECT_EQ(rsp().objectLoadState, 0x81);

  // A status id past the four status words loads every time and writes no status.
  storeObjectTexture(0x33, 0x40, 1, 1);
  run(list);
  EXPECT_EQ(data().loadOperations.size(), 3u);
  EXPECT_EQ(rsp().objectStatus, (std::array<uint32_t, 4>{1, 0, 0, 0}));
}

TEST_F(S2DEXTest, CopiedBackgroundDrawsWholeStripsOnly)
{
  useFamily(GBIFamily::S2DEX);
  // 18 rows at 4 rows per load: four strips, the last two rows undrawn.
  storeBackground(0, 18 << 2, 4 << 2);
  DisplayListBuilder list(rdram, ListAddress);
  list.cmd(0x02000000, RecordAddress).cmd(0xB8000000, 0);
  run(list);
  const auto& loads = data().loadOperations;
  ASSERT_EQ(loads.size(), 4u);
  EXPECT_EQ(loads[3].ult, 48u);
  EXPECT_EQ(loads[3].lrt, 60u);
  EXPECT_EQ(data().rawPos.size(), 4u * 6 * 4);
}

TEST_F(S2DEXTest, ScaledBackgroundLoadsStripsInsideTheScissorOnly)
{
  useFamily(GBIFamily::S2DEX2);
  storeBackground(0, 16 << 2, 1024);
  DisplayListBuilder list(rdram, ListAddress);
  list.cmd(0x09000000, RecordAddress).cmd(0xDF000000, 0);
  run(list);
  // 32 pixels at 9 TMEM words a line fit 56 rows: one load of the 16 image rows, one 31x15 rectangle.
  const auto& loads = data().loadOperations;
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0].lrs, 128u);
  EXPECT_EQ(loads[0].lrt, 63u);
  EXPECT_EQ(loads[0].texture.address, ImageAddress);
  ASSERT_EQ(data().rawPos.size(), 6u * 4);
  state->recorder.flush();
  EXPECT_EQ(pair().projections[0].gameCalls[0].callDesc.rect, Kiln::FixedRect(0, 0, 124, 60));

  // The same background right of the scissor draws and loads nothing.
  state->rdp->setScissor(0, 0, 0, 400, 400);
  storeBackground(2000, 16 << 2, 1024);
  run(list);
  EXPECT_EQ(loads.size(), 1u);
}

TEST_F(S2DEXTest, BackgroundWithAnInvalidPixelSizeDrawsNothing)
{
  useFamily(GBIFamily::S2DEX2);
  storeBackground(0, 16 << 2, 16);
  storeByte(rdram, RecordAddress + 23, 245);
  DisplayListBuilder list(rdram, ListAddress);
  list.cmd(0x09000000, RecordAddress).cmd(0x0A000000, RecordAddress).cmd(0xDF000000, 0);
  run(list);
  EXPECT_TRUE(data().loadOperations.empty());
  EXPECT_TRUE(data().rawPos.empty());
}

TEST_F(S2DEXTest, TextureRectangleNeedsItsHalfWordBehindIt)
{
  useFamily(GBIFamily::S2DEX);
  DisplayListBuilder list(rdram, ListAddress);
  list.cmd(0xE4000000 | Cmd::xy(40, 40), 0)
      .cmd(0xB3000000, 0) // not a first half word: nothing drawn
      .cmd(0xE4000000 | Cmd::xy(40, 40), 0)
      .cmd(0xB4000000, 0)
      .cmd(0xB3000000, 0x04000400)
      .cmd(0xBC000008, 0x01000200) // fog move-word: ignored
      .cmd(0xB8000000, 0);
  run(list);
  EXPECT_EQ(data().rawPos.size(), 6u * 4);
  EXPECT_EQ(rsp().fog.mul, 0.0f);
}
} // namespace
} // namespace KilnTest

namespace KilnTest
{
namespace
{
// With the fast path a background that a drawn framebuffer holds is drawn as one load and one rectangle, in a draw-call
// group of its own. Without a framebuffer the fast path still groups the strips; without the fast path the strips are
// drawn ungrouped.
TEST_F(S2DEXTest, FastPathDrawsABackgroundFromAFramebufferAsOneRectangle)
{
  struct Case
  {
    const char* name;
    uint32_t command;
    bool fastPath;
    bool framebuffer;
    size_t loads;
    size_t rectangles;
  };
  // The copied background: 18 rows at 4 a load. The scaled one: a single strip of its 16 rows.
  const Case cases[] = {
      {"copied, fast path, framebuffer", 0x0A000000, true, true, 1, 1},
      {"copied, fast path, RDRAM", 0x0A000000, true, false, 4, 4},
      {"copied, strips", 0x0A000000, false, true, 4, 4},
      {"scaled, fast path, framebuffer", 0x09000000, true, true, 1, 1},
      {"scaled, strips", 0x09000000, false, true, 1, 1},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    SetUp();
    Kiln::UserConfiguration user;
    Kiln::EmulatorConfiguration emulator;
    Kiln::EnhancementConfiguration enhancement;
    enhancement.s2dex.framebufferFastPath = c.fastPath;
    state->setConfigurations(&user, &emulator, &enhancement);
    useFamily(GBIFamily::S2DEX2);
    if (c.framebuffer)
    {
      // The background's memory drawn as a 32-wide image.
      Kiln::RDP& rdp = *state->rdp;
      rdp.setColorImage(0, 2, 32, ImageAddress);
      rdp.setOtherMode(3u << 20, 0);
      rdp.fillRect(0, 0, 31 << 2, 17 << 2);
      rdp.setColorImage(0, 2, 320, ColorImageAddress);
    }
    state->rdp->setOtherMode(2u << 20, 0);
    const bool copied = c.command == 0x0A000000;
    storeBackground(0, (copied ? 18 : 16) << 2, copied ? 4 << 2 : 1024);
    DisplayListBuilder list(rdram, ListAddress);
    list.cmd(c.command, RecordAddress).cmd(0xDF000000, 0);
    run(list);
    state->recorder.flush();

    EXPECT_EQ(data().loadOperations.size(), c.loads);
    EXPECT_EQ(data().rawPos.size(), (c.rectangles + (c.framebuffer ? 1 : 0)) * 6 * 4);
    const bool grouped = c.fastPath;
    ASSERT_EQ(workload.drawCallGroups.size(), grouped ? 1u : 0u);
    ASSERT_GT(pair().projectionCount, 0u);
    const Kiln::Projection& projection = pair().projections[pair().projectionCount - 1];
    ASSERT_GT(projection.gameCallCount, 0u);
    const Kiln::GameCall& last = projection.gameCalls[projection.gameCallCount - 1];
    ASSERT_LT(last.callDesc.tileIndex, data().textureTiles.size());
    const Kiln::DrawCallTile& tile = data().textureTiles[last.callDesc.tileIndex];
    // The copied background's tile samples the rows a load copied; the scaled one wraps with a mask larger than any
    // copy and samples TMEM, waiting for the framebuffer.
    EXPECT_EQ(tile.fromTileCopy, copied && c.framebuffer ? 1 : 0);
    EXPECT_EQ(tile.overlapsFramebuffer, c.framebuffer ? 1 : 0);
    if (grouped)
    {
      EXPECT_EQ(workload.drawCallGroups[0].callCount, uint32_t(c.rectangles));
      EXPECT_NE(workload.drawCallGroups[0].key, nullptr);
    }
    EXPECT_EQ(state->recorder.drawCallGroup().key, nullptr) << "the group was left open";
  }
}
} // namespace
} // namespace KilnTest
