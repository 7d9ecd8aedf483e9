#include "kiln/hle/FullSync.h"
#include "tests/kiln/hle/FamilyFixture.h"

#include <algorithm>
#include <cstring>

namespace KilnTest
{
namespace
{
using Kiln::ProjectionType;

constexpr uint32_t TwoCycle = 1u << 20;
constexpr uint32_t ForceBlend = 1u << 14;

TEST(FullSyncTable, BlenderAnalysis)
{
  struct Case
  {
    uint32_t L, H;
    bool simple;
    uint32_t approximation;
  } cases[] = {
      {0x00500000 | ForceBlend, TwoCycle, false, 1}, // both cycles multiply by the framebuffer colour
      {0x00500000, TwoCycle, true, 0},               // one computed cycle: a plain blend
      {0, 3u << 20, true, 0},                        // fill: no cycle
      {0xC8000000 | ForceBlend, 0, true, 0},         // one cycle, a well-formed blend with the framebuffer
      {0x40040000 | ForceBlend, 0, false, 0},        // framebuffer times a non-zero B: can overflow
      {0x01500000 | ForceBlend, TwoCycle, false, 2}, // as the first, with A1 = 1
  };
  for (const Case& c : cases)
  {
    const Kiln::BlenderAnalysis a = Kiln::analyseBlender(c.L, c.H);
    EXPECT_EQ(a.simple, c.simple) << std::hex << c.L;
    EXPECT_EQ(a.approximation, c.approximation) << std::hex << c.L;
  }
}

TEST(FullSyncTable, RenderFlagsOfRectanglesAndTriangles)
{
  Kiln::DrawData data;
  Kiln::GameCall rect;
  rect.callDesc.rectDsdx = 1024;
  rect.callDesc.rectDtdy = uint16_t(-1024);
  Kiln::RenderFlagSettings settings;
  struct Case
  {
    uint32_t upscale2D;
    uint32_t extendedFlags;
    uint16_t dsdx;
    bool upscaled;
  } cases[] = {{2, 0, 1024, true}, {1, 0, 1024, false}, {1, 0, 512, true}, {0, 0, 512, false}, {0, 1, 1024, true}};
  for (const Case& c : cases)
  {
    settings.upscale2D = c.upscale2D;
    rect.callDesc.extendedFlags = c.extendedFlags;
    rect.callDesc.rectDsdx = c.dsdx;
    const uint32_t flags = Kiln::renderFlags(rect, ProjectionType::Rectangle, settings, data);
    EXPECT_EQ((flags >> 27) & 1, c.upscaled ? 1u : 0u) << c.upscale2D << " " << c.dsdx;
    EXPECT_EQ(flags & 0xF, 0xBu); // rectangle, no near clipping, second mask; never culled
  }

  Kiln::GameCall triangles;
  Kiln::DrawCall& t = triangles.callDesc;
  t.geometryMode = 0x400 | 0x200000;
  t.cullBothMask = 0x600;
  t.shadingSmoothMask = 0x200000;
  t.otherModeH = 2u << 12; // bilinear
  settings = {};
  EXPECT_EQ(Kiln::renderFlags(triangles, ProjectionType::Perspective, settings, data),
            (1u << 2) | (1u << 3) | (1u << 27));
  t.extendedFlags = 1u << 1; // filter mode 1 with a bilinear filter
  EXPECT_NE(Kiln::renderFlags(triangles, ProjectionType::Perspective, settings, data) & (1u << 4), 0u);
  t.otherModeH = 0;
  EXPECT_EQ(Kiln::renderFlags(triangles, ProjectionType::Perspective, settings, data) & (1u << 4), 0u);
  settings.linearFiltering = true;
  EXPECT_NE(Kiln::renderFlags(triangles, ProjectionType::Perspective, settings, data) & (1u << 4), 0u);
  t.otherModeH = 1u << 16; // texture LOD with the extended scaling bit
  t.extendedFlags = 8;
  EXPECT_NE(Kiln::renderFlags(triangles, ProjectionType::Perspective, settings, data) & (1u << 28), 0u);
}

// Microcode triangles are smooth, culled and depth-clipped as the game's RSP state says; a raw RDP triangle never
// follows that state (the RDP has no flat mode, no culling, no clipping), nor does it with no microcode run (no masks).
TEST(FullSyncTable, RSPStateReachesMicrocodeTrianglesOnly)
{
  constexpr uint32_t Smooth = 0x200000;
  constexpr uint32_t CullBoth = 0x600;
  constexpr uint32_t DepthClipOff = 1u << 1, CullFront = 1u << 2, SmoothColour = 1u << 3;
  struct Case
  {
    ProjectionType type;
    uint32_t geometryMode, shadingSmoothMask, cullBothMask, noN;
    uint32_t flags;
  } cases[] = {
      {ProjectionType::Perspective, Smooth, Smooth, CullBoth, 0, SmoothColour},
      {ProjectionType::Perspective, CullBoth, Smooth, CullBoth, 1, CullFront | DepthClipOff},
      {ProjectionType::Orthographic, 0, Smooth, CullBoth, 0, 0},
      {ProjectionType::Triangle, CullBoth, Smooth, CullBoth, 0, SmoothColour | DepthClipOff},
      {ProjectionType::Triangle, 0, 0, 0, 0, SmoothColour | DepthClipOff},
  };
  const Kiln::DrawData data;
  for (const Case& c : cases)
  {
    Kiln::GameCall call;
    call.callDesc.geometryMode = c.geometryMode;
    call.callDesc.shadingSmoothMask = c.shadingSmoothMask;
    call.callDesc.cullBothMask = c.cullBothMask;
    call.callDesc.noN = c.noN;
    const uint32_t flags = Kiln::renderFlags(call, c.type, {}, data);
    EXPECT_EQ(flags & (DepthClipOff | CullFront | SmoothColour), c.flags)
        << "projection type " << uint32_t(c.type) << ", geometry mode " << std::hex << c.geometryMode;
  }
}

TEST(FullSyncTable, MaterialDefaultsFollowTheDepthMode)
{
  struct Case
  {
    uint32_t otherModeL;
    float depthBias;
    float selfLight;
    uint32_t lightGroups;
  } cases[] = {{0x30, 0.0f, 0.0f, 0xFFFFFFFF},   // depth compare and update
               {0xC30, 0.02f, 0.0f, 0xFFFFFFFF}, // decal
               {0xC00, 0.02f, 0.0f, 0xFFFFFFFF}, // decal is tested before depth
               {0x0, 0.0f, 1.0f, 0}};            // no depth
  for (const Case& c : cases)
  {
    const Kiln::ExtraParams block = Kiln::materialDefaults(c.otherModeL);
    float words[27];
    std::memcpy(words, block.data(), sizeof(words));
    uint32_t mask = 0;
    std::memcpy(&mask, &words[21], 4);
    EXPECT_EQ(words[3], 1.0f);
    EXPECT_EQ(words[12], 5.0f);
    EXPECT_EQ(words[15], c.depthBias) << std::hex << c.otherModeL;
    EXPECT_EQ(words[16], c.depthBias);
    EXPECT_EQ(words[18], c.selfLight);
    EXPECT_EQ(words[20], c.selfLight);
    EXPECT_EQ(mask, c.lightGroups);
    EXPECT_EQ(words[26], 0.0f);
  }
}

TEST(FullSyncTable, RenderToRAMBatchesOfPairs)
{
  std::vector<Kiln::FramebufferPair> pairs(4);
  std::vector<std::pair<uint32_t, uint32_t>> batches;
  using Batches = std::vector<std::pair<uint32_t, uint32_t>>;
  // Without copies on the GPU every pair after the first starts a batch.
  Kiln::renderToRAMBatches(pairs, 3, false, batches);
  EXPECT_EQ(batches, (Batches{{0, 1}, {1, 2}, {2, 3}}));
  // With them only pairs that sample an earlier pair's output do.
  for (auto& pair : pairs)
  {
    pair.needsSync = 0;
  }
  pairs[2].needsSync = 1;
  Kiln::renderToRAMBatches(pairs, 4, true, batches);
  EXPECT_EQ(batches, (Batches{{0, 2}, {2, 4}}));
  pairs[0].needsSync = 1; // the first pair has nothing before it
  pairs[2].needsSync = 0;
  Kiln::renderToRAMBatches(pairs, 4, true, batches);
  EXPECT_EQ(batches, (Batches{{0, 4}}));
  Kiln::renderToRAMBatches(pairs, 0, true, batches);
  EXPECT_TRUE(batches.empty());
}

class FullSyncTest : public FamilyFixture
{
};

TEST_F(FullSyncTest, EveryRecordedCallGetsItsParametersAndTheInterruptFollows)
{
  useFamily(Kiln::GBIFamily::F3DEX2);
  Kiln::EmulatorConfiguration emulator;
  emulator.framebuffer.copyWithGPU = false;
  Kiln::UserConfiguration user;
  Kiln::EnhancementConfiguration enhancement;
  state->setConfigurations(&user, &emulator, &enhancement);
  DisplayListBuilder list(rdram, ListAddress);
  list.cmd(Cmd::SetOtherMode | Cmd::CycleFill, 0)
      .cmd(Cmd::FillRect | Cmd::xy(40, 40), 0)
      .cmd(Cmd::SetColorImage | (2 << 19) | 319, ColorImageAddress + 0x40000)
      .cmd(Cmd::FillRect | Cmd::xy(40, 40), 0)
      .cmd(Cmd::FullSync, 0)
      .cmd(0xDF000000, 0);
  run(list);
  EXPECT_EQ(miIntr, 0x20u);
  EXPECT_EQ(data().renderParams.size(), workload.gameCallCount);
  EXPECT_EQ(data().rdpParams.size(), workload.gameCallCount);
  EXPECT_EQ(data().extraParams.size(), workload.gameCallCount);
  EXPECT_EQ(data().renderParams[0].flags & 1, 1u);
  EXPECT_EQ(state->renderToRAMPass.pairBatches(), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}, {1, 2}}));
}
TEST_F(FullSyncTest, ClampedTileWithCrossedCoordinatesWarnsInDeveloperModeOnly)
{
  useFamily(Kiln::GBIFamily::F3DEX2);
  for (bool developer : {false, true})
  {
    Kiln::UserConfiguration user;
    user.developerMode = developer;
    const Kiln::EmulatorConfiguration emulator;
    const Kiln::EnhancementConfiguration enhancement;
    state->setConfigurations(&user, &emulator, &enhancement);
    workload.begin(0);
    state->rdp->setColorImage(0, 2, 320, ColorImageAddress + (developer ? 0x40000 : 0));
    state->rdp->setOtherMode(Cmd::CycleCopy, 0);
    state->rdp->setTile(0, 0, 2, 8, 0, 0, 0, 2, 0, 0, 0, 0); // clamp S
    state->rdp->setTileSize(0, 100, 0, 40, 60);
    state->rdp->texRect(0, 0, 60, 60, 0, 0, 0, 4096, 1024, false);
    state->fullSync();
    const bool warned =
        std::any_of(workload.warnings.begin(), workload.warnings.end(),
                    [](const Kiln::WorkloadMessage& m)
                    { return m.kind == 1 && m.text.rfind("Texture tile #0: The tile uses horizontal clamp", 0) == 0; });
    EXPECT_EQ(warned, developer);
  }
}

// The render parameters give the combiner as the shaders read it: the command's second word low, its first word
// high (the description the shader cache builds from says the same). Before, the ubershader got them swapped.
TEST_F(FullSyncTest, RenderParametersHoldTheCombinerLowWordFirst)
{
  useFamily(Kiln::GBIFamily::F3DEX2);
  workload.begin(0);
  state->rdp->setColorImage(0, 2, 320, ColorImageAddress);
  constexpr uint32_t First = 0xFC121824, Second = 0xFF33FFFF; // the set-combine command's words
  state->rdp->setCombine(uint64_t(First) | (uint64_t(Second) << 32));
  state->rdp->setOtherMode(0, 0);
  state->rdp->texRect(0, 0, 32, 32, 0, 0, 0, 1024, 1024, false);
  state->fullSync();
  ASSERT_EQ(data().renderParams.size(), 1u);
  EXPECT_EQ(data().renderParams[0].ccL, Second);
  EXPECT_EQ(data().renderParams[0].ccH, First);
}

// Each frame's calls count their loads from the frame's own load list: before, the second frame's first call took
// the first frame's load count away from its own (an unsigned wrap) and replayed loads that were not its own.
TEST_F(FullSyncTest, EveryFrameCountsItsLoadsFromItsOwnList)
{
  useFamily(Kiln::GBIFamily::F3DEX2);
  for (uint32_t frame = 0; frame < 2; frame++)
  {
    workload.begin(frame);
    state->rdp->setColorImage(0, 2, 320, ColorImageAddress);
    state->rdp->setOtherMode(Cmd::CycleCopy, 0);
    state->rdp->setTextureImage(0, 2, 1, 0x1000);
    state->rdp->setTile(7, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    state->rdp->loadBlock(7, 0, 0, 63, 2048);
    state->rdp->setTile(0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0);
    state->rdp->setTileSize(0, 0, 0, 7 << 2, 7 << 2);
    state->rdp->texRect(0, 0, 32, 32, 0, 0, 0, 4096, 1024, false);
    state->fullSync();
    ASSERT_EQ(data().loadOperations.size(), 1u);
    const Kiln::FramebufferPair& drawn = workload.fbPairs[workload.fbPairCount - 1];
    const Kiln::DrawCall& call = drawn.projections[drawn.projectionCount - 1].gameCalls[0].callDesc;
    EXPECT_EQ(call.loadIndex, 0u) << "frame " << frame;
    EXPECT_EQ(call.loadCount, 1u) << "frame " << frame;
  }
}

TEST_F(FullSyncTest, RefreshRateRequestReachesTheWorkload)
{
  useFamily(Kiln::GBIFamily::F3DEX2);
  DisplayListBuilder list(rdram, ListAddress);
  list.cmd(0xE0525464, 0x100000E4).cmd(0xE4000009, 20).cmd(Cmd::FullSync, 0).cmd(0xDF000000, 0);
  run(list);
  EXPECT_EQ(workload.gameFrameRate, 20u);
  EXPECT_EQ(state->refreshRate, 0xFFFF);
}
} // namespace
} // namespace KilnTest
