#include "kiln/hle/ExtendedGBI.h"
#include "tests/kiln/hle/FamilyFixture.h"

namespace KilnTest
{
namespace
{
using Kiln::GBIFamily;

constexpr uint32_t Tag = 0xE0525464; // F3DEX2 no-op with the renderer's tag
constexpr uint32_t Ext = 0xE4000000; // the opcode the tests enable the set on
constexpr uint32_t EnableOnE4 = 0x100000E4;

class ExtendedTest : public FamilyFixture
{
protected:
  void SetUp() override
  {
    FamilyFixture::SetUp();
    useFamily(GBIFamily::F3DEX2);
  }
};

TEST_F(ExtendedTest, TaggedNoOpEnablesTheSetOnItsOpcodeUntilTheFullSync)
{
  DisplayListBuilder list(rdram, ListAddress);
  list.cmd(Tag, EnableOnE4)
      .cmd(Ext | 9, 60)                        // refresh rate
      .cmd(Ext | 43, 0x0400)                   // dither noise 1.0
      .cmd(Ext | 50, (0xFFFCu << 16) | 0x0004) // wrap period (-1, 1)
      .cmd(Ext | 52, 0xFFFFFFFF)               // no such id: skipped
      .cmd(Ext | 0xFFFFFF, 0)
      .cmd(Ext | 18, 1)            // render to RAM
      .cmd(Ext | 44, 1)            // extended RDRAM
      .cmd(0xE0000000, 0x10000000) // an untagged no-op is only a no-op
      .cmd(0xDF000000, 0);
  run(list);
  EXPECT_EQ(interpreter->extendedOpcode, 0xE4);
  EXPECT_EQ(state->refreshRate, 60);
  EXPECT_EQ(state->ditherNoiseStrength, 1.0f);
  EXPECT_EQ(state->texcoordWrapPeriod[0], -1.0f);
  EXPECT_EQ(state->texcoordWrapPeriod[1], 1.0f);
  EXPECT_EQ(state->renderToRAM, 1);
  EXPECT_EQ(state->extendedRDRAM, 1);

  DisplayListBuilder more(rdram, ListAddress + 0x200);
  more.cmd(Ext | 43, 0xFFFF).cmd(Ext | 50, (0x1000u << 16) | 0x2000).cmd(0xE9000000, 0).cmd(0xDF000000, 0);
  run(more);
  EXPECT_EQ(miIntr & 0x20, 0x20u); // the full sync raised the DP interrupt
  EXPECT_EQ(interpreter->extendedOpcode, 0);
  EXPECT_EQ(state->refreshRate, 0xFFFF);
  EXPECT_EQ(state->renderToRAM, -1);
  EXPECT_EQ(state->ditherNoiseStrength, 1.0f);
  EXPECT_EQ(state->texcoordWrapPeriod[0], 8092.0f);
  EXPECT_EQ(state->extendedRDRAM, 0);
}

TEST_F(ExtendedTest, NoOpRequestsWriteCallBranchAndTurnTheSetOff)
{
  storeWord(rdram, 0x3000, 0);
  DisplayListBuilder called(rdram, 0x4000);
  called.cmd(0xD9FFFFFF, 0x10).cmd(0xDF000000, 0);
  DisplayListBuilder list(rdram, ListAddress);
  list.cmd(Tag, 0x00003000)  // request 0: write 1
      .cmd(Tag, 0x30004000)  // request 3: call
      .cmd(0xD9FFFFFF, 0x20) // runs after the return
      .cmd(Tag, EnableOnE4)
      .cmd(Tag, 0x10000000)          // request 1 with 0: off
      .cmd(Ext | 41, 0)              // an ordinary command again (G_TEXRECT with zero size)
      .cmd(Tag, 0x40000000 | 0x4000) // request 4: branch
      .cmd(0xD9FFFFFF, 0x40);        // skipped
  run(list);
  EXPECT_EQ(rdram[0x3000 ^ 3] | rdram[0x3003 ^ 3], 1);
  EXPECT_EQ(rsp().geometryMode(), 0x00800030u);
  EXPECT_EQ(interpreter->extendedOpcode, 0);
}

TEST_F(ExtendedTest, MatrixGroupsAreRecordedWithTheNextVertexLoad)
{
  storeMatrix(0x1000, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  storeVertex(0x1200, 1, 2, 3, 0, 0, 0xFFFFFFFF);
  const uint32_t settings = 1 | (1 << 3) | (3 << 5) | (2 << 22) | (1 << 24) | (1 << 19); // push, pos 1, rot 3, ...
  DisplayListBuilder list(rdram, ListAddress);
  list.cmd(Tag, EnableOnE4)
      .cmd(Ext | 12, 0xCAFE0001)
      .cmd(settings, 0)
      .cmd(0xDA380003, 0x1000)
      .cmd(0x01001002, 0x1200)
      .cmd(Ext | 13, 1) // pop one modelview group
      .cmd(0xDF000000, 0);
  run(list);
  const auto& groups = data().matrixGroups;
  ASSERT_EQ(groups.size(), 2u); // after the workload's default group
  const Kiln::MatrixGroup& group = groups[1];
  EXPECT_EQ(group.id, 0xCAFE0001u);
  EXPECT_EQ(group.decompose, 0);
  EXPECT_EQ(group.pos, 1);
  EXPECT_EQ(group.rot, 3);
  EXPECT_EQ(group.tc, 2);
  EXPECT_EQ(group.lookAt, 1);
  EXPECT_EQ(group.edit, 1);
  EXPECT_EQ(data().worldGroupIndices.back(), 1u);
  EXPECT_EQ(rsp().modelViewGroupStackSize, 1);
  EXPECT_TRUE(rsp().modelViewGroupChanged);

  // Editing the recorded group by its matrix address rewrites its settings, not its id.
  DisplayListBuilder edit(rdram, ListAddress + 0x200);
  edit.cmd(Ext | 19, 0x1000).cmd(5u << 3, 0).cmd(0xDF000000, 0);
  run(edit);
  EXPECT_EQ(group.id, 0xCAFE0001u);
  EXPECT_EQ(group.pos, 1);
  EXPECT_EQ(group.rot, 1);
  EXPECT_EQ(group.edit, 0);
}

TEST_F(ExtendedTest, AlignedRectanglesAndStateStacks)
{
  DisplayListBuilder list(rdram, ListAddress);
  list.cmd(Tag, EnableOnE4)
      .cmd(Ext | 3, 0x800 | (0x800 << 12)) // fill rectangle, no origins
      .cmd((0u << 16) | 0, (40u << 16) | 40)
      .cmd(Ext | 2, (0x810u << 3) | 1) // texture rectangle: the left origin's bit 4 is the flip bit
      .cmd(0, (40u << 16) | 40)
      .cmd(0, (1024u << 16) | 1024)
      .cmd(Ext | 41, 0) // push geometry mode
      .cmd(0xD9FFFFFF, 0x4)
      .cmd(Ext | 42, 0) // pop it
      .cmd(Ext | 25, 0)
      .cmd(Ext | 26, 0)
      .cmd(Ext | 21, 0)
      .cmd(Ext | 22, 0)
      .cmd(Ext | 47, 0) // near clipping off
      .cmd(0xDF000000, 0);
  run(list);
  EXPECT_EQ(interpreter->lastStop(), Kiln::DisplayListStop::None);
  EXPECT_EQ(rsp().geometryMode(), 0x00800000u);
  EXPECT_TRUE(rsp().noN);
  EXPECT_EQ(data().rawPos.size(), 2u * 6 * 4);

  // A three-record command cut off by the end of RDRAM stops the list instead of reading past it.
  const uint32_t last = FamilyRDRAMSize - 8;
  storeWord(rdram, last, Ext | 2);
  interpreter->processDisplayList(last, reinterpret_cast<Kiln::DisplayList*>(rdram.data() + last));
  EXPECT_EQ(interpreter->lastStop(), Kiln::DisplayListStop::LeftRDRAM);
}
} // namespace
} // namespace KilnTest
