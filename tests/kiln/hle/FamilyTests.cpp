/*
 * Tests that each command family decodes its microcode's commands into the right triangles and RSP
 * state. SetUp loads an identity projection and sixteen vertices whose x is ten times their source
 * index, so triangleSlots can map every recorded triangle index back to the vertex it came from.
 * Each test picks a family with useFamily, writes a list with DisplayListBuilder at ListAddress,
 * runs it and checks the triangles, the stacks or the RSP fields the commands touch.
 */
#include "tests/kiln/hle/FamilyFixture.h"

namespace KilnTest
{
namespace
{
using Kiln::GBIFamily;

constexpr uint32_t ProjectionAddress = 0x1000;
constexpr uint32_t ViewportAddress = 0x1100;
constexpr uint32_t VertexAddress = 0x1200;

class FamilyTest : public FamilyFixture
{
protected:
  // Sixteen vertices in a row and an identity projection, so every slot has a recorded vertex.
  void SetUp() override
  {
    FamilyFixture::SetUp();
    storeMatrix(ProjectionAddress, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    storeViewport(ViewportAddress, 640, 480, 512, 640, 480, 512);
    for (int16_t i = 0; i < 16; i++)
    {
      // Vertices are 16 bytes apart and vertex i has x = i * 10, so vertex 7 sits at VertexAddress
      // + 112 with x 70.
      storeVertex(VertexAddress + uint32_t(i) * 16, int16_t(i * 10), int16_t(i * 3), 0, 0, 0, 0xFFFFFFFF);
    }
  }

  // The vertex slots each triangle index of the frame came from.
  std::vector<uint32_t> triangleSlots() const
  {
    std::vector<uint32_t> slots;
    for (uint32_t index : workload.drawData.faceIndices)
    {
      // srcPos holds three floats per index and the first is x, so x / 10 gives the source vertex:
      // x 70 gives 7. This equals the slot only when the load starts at slot 0.
      slots.push_back(uint32_t(workload.drawData.srcPos[index * 3] / 10.0f));
    }
    return slots;
  }
};

TEST_F(FamilyTest, F3DTrianglesDivideTheirIndicesByTen)
{
  useFamily(GBIFamily::F3D);
  DisplayListBuilder list(rdram, ListAddress);
  list.cmd(0x01030040, ProjectionAddress) // G_MTX projection load
      .cmd(0x03800010, ViewportAddress)   // G_MOVEMEM viewport
      .cmd(0x04F00100, VertexAddress)     // G_VTX 16 vertices into slots 0-15
      .cmd(0xBF000000, (10 << 16) | (20 << 8) | 30)
      .cmd(0xB5000000, (40u << 24) | (50 << 16) | (60 << 8) | 70)
      .cmd(0xBD000000, 1) // G_POPMTX of the projection: nothing
      .cmd(0xB8000000, 0);
  run(list);
  // The 0xB5 quad with indices 40, 50, 60, 70 splits into triangles 4, 5, 6 and 4, 6, 7. Popping
  // the projection stack leaves its size at 1.
  EXPECT_EQ(triangleSlots(), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 4, 6, 7}));
  EXPECT_EQ(rsp().projectionStackSize, 1);
  EXPECT_EQ(rsp().lookAt[0], glm::vec3(0, 1, 0)); // the family's reset hook
  EXPECT_EQ(rsp().fog.mul, 256.0f);
}

TEST_F(FamilyTest, F3DMoveMemoryMatrixSkipsTheRestOfItsSequence)
{
  useFamily(GBIFamily::F3D);
  DisplayListBuilder list(rdram, ListAddress);
  list.cmd(0x039E0040, ProjectionAddress)
      .cmd(0xB7000000, 0x1)               // skipped
      .cmd(0xB7000000, 0x2)               // skipped
      .cmd(0xB7000000, 0x4)               // skipped
      .cmd(0xB7000000, 0x10)              // runs
      .cmd(0x03960010, ProjectionAddress) // index 0x96: nothing
      .cmd(0xB8000000, 0);
  run(list);
  // Only the 0x10 set reaches the geometry mode. Bits 0x1, 0x2 and 0x4 are missing because the
  // matrix move skipped the three commands that would set them.
  EXPECT_EQ(rsp().geometryMode(), 0x00800010u);
  EXPECT_TRUE(rsp().modelViewProjForced);
  EXPECT_EQ(rsp().modelViewProjMatrix[0][0], 1.0f);
}

TEST_F(FamilyTest, FourTriangleCommandDrawsOnePerNonZeroByte)
{
  useFamily(GBIFamily::F3DGE007);
  DisplayListBuilder list(rdram, ListAddress);
  list.cmd(0x01030040, ProjectionAddress)
      .cmd(0x03800010, ViewportAddress)
      .cmd(0x04F00100, VertexAddress)
      .cmd(0xB1000003, 0x21)
      .cmd(0xB1004321, 0x87654321)
      .cmd(0xB1000000, 0) // nothing
      .cmd(0xB8000000, 0);
  run(list);
  // The second command gives four triangles: nibble pairs of the second word (1 2, 3 4, 5 6, 7 8)
  // each take one low nibble of the first word (1, 2, 3, 4). The first command gives only 1, 2, 3.
  EXPECT_EQ(triangleSlots(), (std::vector<uint32_t>{1, 2, 3, 1, 2, 1, 3, 4, 2, 5, 6, 3, 7, 8, 4}));
}

TEST_F(FamilyTest, F3DEXAndF3DEX2DecodeTheirVertexAndTriangleFields)
{
  useFamily(GBIFamily::F3DEX);
  DisplayListBuilder ex(rdram, ListAddress);
  ex.cmd(0x01030040, ProjectionAddress)
      .cmd(0x03800010, ViewportAddress)
      .cmd(0x04000000 | (4 << 17) | (3 << 10), VertexAddress) // three vertices into slots 4-6
      .cmd(0xB1000000 | (4 * 2 << 16) | (5 * 2 << 8) | (6 * 2), (6 * 2 << 16) | (5 * 2 << 8) | (4 * 2))
      .cmd(0xB8000000, 0);
  run(ex);
  // Slots 4-6 hold source vertices 0-2, so triangles 4, 5, 6 and 6, 5, 4 read back as 0, 1, 2 and
  // 2, 1, 0.
  EXPECT_EQ(triangleSlots(), (std::vector<uint32_t>{0, 1, 2, 2, 1, 0}));

  // The sync and a fresh frame make triangleSlots report only the F3DEX2 list's triangle.
  state->fullSync();
  workload.begin(0);
  useFamily(GBIFamily::F3DEX2);
  DisplayListBuilder ex2(rdram, ListAddress);
  ex2.cmd(0xDA380007, ProjectionAddress)
      .cmd(0xDC000008, ViewportAddress)
      .cmd(0x01000000 | (4 << 12) | (10 << 1), VertexAddress) // n = 4, end slot 10: slots 6-9
      .cmd(0x05000000 | (6 * 2 << 16) | (7 * 2 << 8) | (9 * 2), 0)
      .cmd(0xE3001E01, 0x3)               // G_SETOTHERMODE_H l = 1, s = 30: two bits at shift 0
      .cmd(0xDA380000, ProjectionAddress) // params 0: push (0 XOR 1), multiply
      .cmd(0xDF000000, 0);
  run(ex2);
  // Slots 6-9 hold source vertices 0-3, so triangle 6, 7, 9 reads back as 0, 1, 3.
  EXPECT_EQ(triangleSlots(), (std::vector<uint32_t>{0, 1, 3}));
  // The two bits set at shift 0 are ORed into the word's starting value.
  EXPECT_EQ(rsp().otherModeStack[0][1], 0x00080CFFu | 0x3);
  // Params 0 push here, which grows the model-view stack from one entry to two.
  EXPECT_EQ(rsp().modelViewStackSize, 2);
}

TEST_F(FamilyTest, F3DEX2MoveMemorySplitsLookAtsAndLights)
{
  useFamily(GBIFamily::F3DEX2);
  storeWord(rdram, 0x2000 + 8, 0x00004000); // look-at direction (0, 0, 64)
  storeWord(rdram, 0x2010, 0x11223300);
  DisplayListBuilder list(rdram, ListAddress);
  list.cmd(0xDC00000A | (0 << 8), 0x2000) // look-at 0
      .cmd(0xDC00000A | (3 << 8), 0x2000) // look-at 1
      .cmd(0xDC00000A | (6 << 8), 0x2010) // light 0
      .cmd(0xDC00000A | (9 << 8), 0x2010) // light 1
      .cmd(0xDF000000, 0);
  run(list);
  // The stored direction (0, 0, 64) comes back normalised to a unit vector.
  EXPECT_EQ(rsp().lookAt[0], glm::vec3(0, 0, 1));
  EXPECT_EQ(rsp().lookAt[1], glm::vec3(0, 0, 1));
  // Light bytes are indexed with ^ 3 because each 32-bit word keeps N64 byte order: 0x11, the
  // first byte of 0x11223300, lands at index 0 ^ 3.
  EXPECT_EQ(rsp().lights[0][0 ^ 3], 0x11);
  EXPECT_EQ(rsp().lights[1][2 ^ 3], 0x33);
  EXPECT_EQ(rsp().clipRatios, (std::array<int16_t, 4>{2, 2, -2, -2}));
}

TEST_F(FamilyTest, MicrocodeSwitchInsideAListChangesTheTable)
{
  useFamily(GBIFamily::F3DEX2);
  const uint32_t f3dexText = 0x300000 + uint32_t(GBIFamily::F3DEX) * 2 * 0x2000;
  DisplayListBuilder list(rdram, ListAddress);
  list.cmd(0xE1000000, f3dexText + 0x1000).cmd(0xDD000000, f3dexText).cmd(0xB7000000, 0x40).cmd(0xB8000000, 0);
  run(list);
  // After the switch, the 0xB7 command is decoded by F3DEX's table and sets bit 0x40 of the
  // geometry mode.
  EXPECT_EQ(interpreter->currentGBI->family, GBIFamily::F3DEX);
  EXPECT_EQ(rsp().geometryMode(), 0x00800040u);
  EXPECT_EQ(rsp().pushMask, 4u);

  // A switch to an unknown microcode stops the list instead of running without a table.
  DisplayListBuilder unknown(rdram, ListAddress + 0x100);
  // In the now-current F3DEX numbering, this switch pair points at 0x5000 and 0x6000, where no
  // microcode is installed.
  unknown.cmd(0xB4000000, 0x5000).cmd(0xAF000000, 0x6000).cmd(0xB7000000, 0x80).cmd(0xB8000000, 0);
  run(unknown);
  EXPECT_EQ(interpreter->lastStop(), Kiln::DisplayListStop::NoMicrocode);
}

TEST_F(FamilyTest, SpecialMatrixCommandNeedsTheMicrocodeFlag)
{
  useFamily(GBIFamily::F3DEX2);
  rsp().modelViewProjChanged = true;
  DisplayListBuilder list(rdram, ListAddress);
  // The same list runs twice. Only the registration made with SpecialMVP lets 0xD5 clear
  // modelViewProjChanged.
  list.cmd(0xD5000001, 0).cmd(0xDF000000, 0);
  run(list);
  EXPECT_TRUE(rsp().modelViewProjChanged);
  // Registering the family again with the flag replaces the first registration. The flag is set
  // again before each run, so the two results can be compared.
  useFamily(GBIFamily::F3DEX2, Kiln::GBIFlags::SpecialMVP);
  rsp().modelViewProjChanged = true;
  run(list);
  EXPECT_FALSE(rsp().modelViewProjChanged);
}
} // namespace
} // namespace KilnTest
