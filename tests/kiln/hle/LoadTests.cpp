#include "tests/kiln/hle/HleFixture.h"

#include <array>
#include <gmock/gmock.h>
#include <utility>
#include <vector>

namespace KilnTest
{
namespace
{
constexpr uint32_t ImageAddress = 0x50000;

uint32_t setTile(uint32_t fmt, uint32_t siz, uint32_t line, uint32_t tmem)
{
  return Cmd::SetTile | (fmt << 21) | (siz << 19) | (line << 9) | tmem;
}

class LoadTest : public HleFixture
{
protected:
  void replayAll()
  {
    for (const Kiln::LoadOperation& operation : workload.drawData.loadOperations)
    {
      rdp().replayLoad(operation);
    }
  }

  // A fresh State with default configurations but for GPU copies.
  void startWith(bool copyWithGPU)
  {
    SetUp();
    user = {};
    emulator = {};
    emulator.framebuffer.copyWithGPU = copyWithGPU;
    enhancement = {};
    state->setConfigurations(&user, &emulator, &enhancement);
  }

  Kiln::UserConfiguration user;
  Kiln::EmulatorConfiguration emulator;
  Kiln::EnhancementConfiguration enhancement;
};

TEST_F(LoadTest, TileLoadSwapsTheHalvesOfOddRows)
{
  for (uint32_t i = 0; i < 16; i++)
  {
    storeByte(rdram, ImageAddress + i, uint8_t(i));
  }
  DisplayListBuilder builder(rdram, ListAddress);
  builder.cmd(Cmd::image(Cmd::SetTextureImage, 0, 2, 4), ImageAddress)
      .cmd(setTile(0, 2, 1, 0), 7u << 24)
      .cmd(Cmd::LoadTile | Cmd::xy(0, 0), (7u << 24) | Cmd::xy(3 << 2, 1 << 2))
      .cmd(Cmd::EndDisplayList, 0);
  run(builder);
  ASSERT_EQ(workload.drawData.loadOperations.size(), 1u);
  replayAll();
  EXPECT_THAT(std::vector<uint8_t>(rdp().TMEM.begin(), rdp().TMEM.begin() + 16),
              testing::ElementsAre(0, 1, 2, 3, 4, 5, 6, 7, 12, 13, 14, 15, 8, 9, 10, 11));
  EXPECT_EQ(rdp().loadHistory[0].type, Kiln::LoadType::Tile);
}

TEST_F(LoadTest, RGBA32LoadSplitsRedGreenFromBlueAlpha)
{
  const uint8_t texels[8] = {0x10, 0x11, 0x12, 0x13, 0x20, 0x21, 0x22, 0x23};
  for (uint32_t i = 0; i < 8; i++)
  {
    storeByte(rdram, ImageAddress + i, texels[i]);
  }
  rdp().setTextureImage(0, 3, 2, ImageAddress);
  rdp().setTile(0, 0, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0);
  rdp().loadTile(0, 0, 0, 1 << 2, 0);
  replayAll();
  EXPECT_THAT(std::vector<uint8_t>(rdp().TMEM.begin(), rdp().TMEM.begin() + 4),
              testing::ElementsAre(0x10, 0x11, 0x20, 0x21));
  EXPECT_THAT(std::vector<uint8_t>(rdp().TMEM.begin() + 0x800, rdp().TMEM.begin() + 0x804),
              testing::ElementsAre(0x12, 0x13, 0x22, 0x23));
}

TEST_F(LoadTest, TLUTEntryFillsAWholeTMEMWord)
{
  storeByte(rdram, ImageAddress, 0x12);
  storeByte(rdram, ImageAddress + 1, 0x34);
  DisplayListBuilder builder(rdram, ListAddress);
  builder.cmd(Cmd::image(Cmd::SetTextureImage, 0, 2, 1), ImageAddress)
      .cmd(setTile(0, 0, 0, 256), 7u << 24)
      .cmd(Cmd::LoadTLUT, 7u << 24)
      .cmd(Cmd::EndDisplayList, 0);
  run(builder);
  replayAll();
  EXPECT_THAT(std::vector<uint8_t>(rdp().TMEM.begin() + 2048, rdp().TMEM.begin() + 2056),
              testing::ElementsAre(0x12, 0x34, 0x12, 0x34, 0x12, 0x34, 0x12, 0x34));
}

TEST_F(LoadTest, BlockLoadDxtMovesToTheNextRowWithSwappedHalves)
{
  for (uint32_t i = 0; i < 16; i++)
  {
    storeByte(rdram, ImageAddress + i, uint8_t(i + 1));
  }
  rdp().setTextureImage(0, 2, 8, ImageAddress);
  rdp().setTile(0, 0, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0);
  rdp().loadBlock(0, 0, 0, 7, 0);
  rdp().loadBlock(0, 0, 0, 7, 0x800);
  ASSERT_EQ(workload.drawData.loadOperations.size(), 2u);
  rdp().replayLoad(workload.drawData.loadOperations[0]);
  EXPECT_THAT(std::vector<uint8_t>(rdp().TMEM.begin(), rdp().TMEM.begin() + 16),
              testing::ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16));
  rdp().TMEM.fill(0);
  rdp().replayLoad(workload.drawData.loadOperations[1]);
  EXPECT_THAT(std::vector<uint8_t>(rdp().TMEM.begin() + 16, rdp().TMEM.begin() + 24),
              testing::ElementsAre(13, 14, 15, 16, 9, 10, 11, 12));
}

TEST_F(LoadTest, WrappingTileLoadKeepsOnlyTheLastRows)
{
  for (uint32_t row = 0; row < 64; row++)
  {
    for (uint32_t i = 0; i < 256; i++)
    {
      storeByte(rdram, ImageAddress + row * 256 + i, uint8_t(row));
    }
  }
  rdp().setTextureImage(0, 2, 128, ImageAddress);
  rdp().setTile(0, 0, 2, 32, 0, 0, 0, 0, 0, 0, 0, 0);
  rdp().loadTile(0, 0, 0, 127 << 2, 63 << 2);
  replayAll();
  EXPECT_EQ(rdp().TMEM[0], 48);
  EXPECT_EQ(rdp().TMEM[256], 49);
  EXPECT_EQ(rdp().TMEM[4095], 63);
}

TEST_F(LoadTest, EmptyLoadsRecordNothing)
{
  state->recorder.changeMask = 0;
  rdp().loadTile(0, 8, 0, 4, 0);
  rdp().loadBlock(0, 0, 0, 2048, 0);
  EXPECT_EQ(workload.drawData.loadOperations.size(), 0u);
  EXPECT_EQ(state->recorder.changeMask, 0u);
  EXPECT_EQ(rdp().tiles[0].uls, 0u);
  EXPECT_EQ(rdp().tiles[0].lrs, 2048u);
  rdp().loadBlock(0, 0, 0, 2047, 0);
  EXPECT_EQ(workload.drawData.loadOperations.size(), 1u);
}

TEST_F(LoadTest, DeveloperModeWarnsAboutPixelSizeMismatches)
{
  Kiln::UserConfiguration developer;
  developer.developerMode = true;
  Kiln::EmulatorConfiguration emulator;
  Kiln::EnhancementConfiguration enhancement;
  state->setConfigurations(&developer, &emulator, &enhancement);
  rdp().setTextureImage(0, 2, 8, ImageAddress);
  rdp().setTile(0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  rdp().loadBlock(0, 0, 0, 7, 0);
  rdp().setTextureImage(0, 1, 8, ImageAddress);
  rdp().setTile(1, 0, 2, 0, 256, 0, 0, 0, 0, 0, 0, 0);
  rdp().loadTLUT(1, 0, 0, 0, 0);
  const std::vector<Kiln::WorkloadMessage>& warnings = workload.warnings;
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].text, "Load Operation #1: RDP::loadTLUT called with incorrect texture image siz 1. Loading "
                              "TLUTs that don't use 16-bit formats might not work correctly.");
  EXPECT_EQ(warnings[1].text, "Load Operation #1: RDP::loadTLUT called with incorrect tile descriptor #1 with siz "
                              "2. Loading TLUTs that don't use 4-bit formats as their tile size might not work "
                              "correctly.");
  EXPECT_EQ(warnings[0].index, 1u);
  EXPECT_EQ(warnings[1].kind, 0);
  rdp().loadTile(1, 0, 0, 4, 4);
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[2].text, "Load Operation #2: RDP::loadTile called with texture image siz 1 and tile descriptor #1 "
                              "with siz 2. Pixel size mismatch might not work correctly.");
}

TEST_F(LoadTest, LoadFromTheDrawnColourImageFinishesThePair)
{
  DisplayListBuilder builder(rdram, ListAddress);
  builder.cmd(Cmd::image(Cmd::SetColorImage, 0, 2, 320), 0x100000)
      .cmd(Cmd::FillRect | Cmd::xy(40, 40), 0)
      .cmd(Cmd::image(Cmd::SetTextureImage, 0, 2, 320), 0x100000)
      .cmd(setTile(0, 2, 4, 0), 0)
      .cmd(Cmd::LoadTile, Cmd::xy(8 << 2, 4 << 2))
      .cmd(Cmd::EndDisplayList, 0);
  run(builder);
  EXPECT_EQ(workload.fbPairs[0].flushReason, Kiln::FlushReason::SamplesColor);
  EXPECT_TRUE(rdp().colorImage.changed);
}
} // namespace
} // namespace KilnTest

namespace KilnTest
{
namespace
{
// Tile indices, TMEM addresses and row counts from commands stay inside the RDP's state.
TEST_F(LoadTest, TileIndexAndTMEMAddressWrap)
{
  rdp().setTile(9, 0, 2, 1, 0x3FF, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(rdp().tiles[1].tmem, 0x1FFu);
  for (uint32_t i = 0; i < 16; i++)
  {
    storeByte(rdram, ImageAddress + i, uint8_t(i + 1));
  }
  rdp().setTextureImage(0, 2, 8, ImageAddress);
  rdp().loadBlock(9, 0, 0, 7, 0);
  replayAll();
  // The second word wraps from the last TMEM word to the first.
  EXPECT_EQ(rdp().TMEM[4088], 1);
  EXPECT_EQ(rdp().TMEM[0], 9);

  // A tile load whose lower edge is above its upper edge copies nothing (no wrapped row count).
  rdp().TMEM.fill(0);
  workload.drawData.loadOperations.clear();
  rdp().setTile(2, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  rdp().loadTile(2, 0, 8, 4, 0);
  rdp().loadTLUT(2, 0, 8, 4, 0);
  replayAll();
  EXPECT_EQ(rdp().TMEM[0], 0);
}
} // namespace
} // namespace KilnTest

namespace KilnTest
{
namespace
{
TEST_F(LoadTest, LoadsThatOverwriteThemselvesKeepTheLastBytes)
{
  // Three rows without stride: the last row (even, unswapped) stays.
  for (uint32_t i = 0; i < 24; i++)
  {
    storeByte(rdram, ImageAddress + i, uint8_t(i));
  }
  rdp().setTextureImage(0, 2, 4, ImageAddress);
  rdp().setTile(0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  rdp().loadTile(0, 0, 0, 3 << 2, 2 << 2);
  replayAll();
  EXPECT_THAT(std::vector<uint8_t>(rdp().TMEM.begin(), rdp().TMEM.begin() + 8),
              testing::ElementsAre(16, 17, 18, 19, 20, 21, 22, 23));

  // One row of 600 words wraps TMEM: word 599 ends at byte 696, word 88 follows it at 704.
  workload.drawData.loadOperations.clear();
  for (uint32_t word = 0; word < 600; word++)
  {
    storeWord(rdram, ImageAddress + word * 8, word);
  }
  rdp().setTextureImage(0, 2, 2400, ImageAddress);
  rdp().loadTile(0, 0, 0, 2399 << 2, 0);
  replayAll();
  EXPECT_EQ(rdp().TMEM[696 + 3], 599 & 0xFF);
  EXPECT_EQ(rdp().TMEM[696 + 2], 599 >> 8);
  EXPECT_EQ(rdp().TMEM[704 + 3], 88);
}
} // namespace
} // namespace KilnTest

namespace KilnTest
{
namespace
{
constexpr uint32_t Framebuffer = 0x100000;

// A 320-wide 16-bit framebuffer filled over its first 16 rows.
void fillFramebuffer(Kiln::RDP& rdp)
{
  rdp.setColorImage(0, 2, 320, Framebuffer);
  rdp.setOtherMode(3u << 20, 0);
  rdp.fillRect(0, 0, 319 << 2, 15 << 2);
}

// The framebuffer filled, then a copy-mode rectangle that samples tile 0 after the given load of 8x8 texels of it
// into TMEM 0.
void drawFromFramebuffer(Kiln::RDP& rdp, Kiln::LoadType load)
{
  fillFramebuffer(rdp);
  rdp.setColorImage(0, 2, 320, 0x200000);
  rdp.setOtherMode(2u << 20, 0);
  rdp.setTextureImage(0, 2, 320, Framebuffer);
  rdp.setTile(7, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0);
  if (load == Kiln::LoadType::Tile)
  {
    rdp.loadTile(7, 0, 0, 7 << 2, 7 << 2);
  }
  else
  {
    rdp.loadBlock(7, 0, 0, 63, 1024);
  }
  rdp.setTile(0, 0, 2, 2, 0, 0, 0, 0, 3, 3, 0, 0);
  rdp.setTileSize(0, 0, 0, 7 << 2, 7 << 2);
  rdp.texRect(0, 0, 31 << 2, 31 << 2, 0, 0, 0, 4096, 1024, false);
}

// A tile load from a framebuffer drawn before becomes a tile copy that the draw samples, with one copy operation for
// the region however often it is loaded in a frame. A block load copies whole rows, which a tile with another line
// width cannot sample: the draw keeps sampling TMEM and its pair must wait for the framebuffer. With GPU copies off
// nothing is copied.
TEST_F(LoadTest, LoadsFromADrawnFramebufferBecomeTileCopies)
{
  struct Case
  {
    const char* name;
    Kiln::LoadType load;
    bool copyWithGPU;
  };
  const Case cases[] = {
      {"tile load", Kiln::LoadType::Tile, true},
      {"tile load, no GPU copies", Kiln::LoadType::Tile, false},
      {"block load", Kiln::LoadType::Block, true},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    startWith(c.copyWithGPU);
    drawFromFramebuffer(rdp(), c.load);
    drawFromFramebuffer(rdp(), c.load);
    state->recorder.flush();

    const bool copied = c.load == Kiln::LoadType::Tile && c.copyWithGPU;
    const Kiln::FramebufferOperations& operations = state->recorder.pendingFramebufferOperations();
    ASSERT_EQ(operations.size(), c.copyWithGPU ? 1u : 0u);
    const auto& tiles = workload.drawData.textureTiles;
    ASSERT_FALSE(tiles.empty());
    const Kiln::DrawCallTile& tile = tiles.back();
    EXPECT_EQ(tile.fromTileCopy, copied ? 1 : 0);
    if (c.copyWithGPU)
    {
      EXPECT_EQ(operations[0].type, Kiln::FramebufferOperationType::TileCopy);
      EXPECT_EQ(operations[0].address, Framebuffer);
    }
    if (copied)
    {
      const Kiln::FramebufferOperation& op = operations[0];
      EXPECT_EQ((std::array<uint32_t, 5>{op.description.left, op.description.top, op.description.right,
                                         op.description.bottom, op.description.lineWidth}),
                (std::array<uint32_t, 5>{0, 0, 8, 8, 8}));
      EXPECT_EQ(tile.textureReference, op.tileCopyId);
      EXPECT_EQ(tile.tileCopyWidth, 8u);
      EXPECT_EQ(tile.tileCopyHeight, 8u);
      EXPECT_EQ(tile.reinterpret, 0);
    }
    else
    {
      EXPECT_EQ(tile.overlapsFramebuffer, c.copyWithGPU ? 1 : 0);
    }
    // The load from the drawn framebuffer finished its pair; the pair the rectangles draw waits for it unless a
    // tile copy serves them.
    EXPECT_EQ(workload.fbPairs[0].flushReason, Kiln::FlushReason::SamplesColor);
    EXPECT_EQ(pair().needsSync, c.load == Kiln::LoadType::Block ? 1 : 0);
  }
}

// A tile load reads the framebuffer's bytes at its own pixel size: 16 8-bit texels of a row are 8 pixels of the
// 16-bit framebuffer. The copy covers those 8 pixels, and a tile that reads them as 8-bit texels samples the copy
// reinterpreted, at twice its texel width.
TEST_F(LoadTest, ATileLoadAtAnotherPixelSizeCopiesTheFramebufferPixelsItReads)
{
  struct Case
  {
    const char* name;
    uint8_t siz;
    uint8_t fmt;
    uint32_t imageWidth;
    uint16_t texels; // per row, at the load's pixel size
    uint32_t copyWidth;
    uint8_t reinterpret;
  };
  const Case cases[] = {
      {"16-bit RGBA load", 2, 0, 320, 8, 8, 0},
      {"8-bit I load", 1, 4, 640, 16, 16, 1},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    startWith(true);
    fillFramebuffer(rdp());
    rdp().setColorImage(0, 2, 320, 0x200000);
    rdp().setOtherMode(2u << 20, 0);
    rdp().setTextureImage(c.fmt, c.siz, uint16_t(c.imageWidth), Framebuffer);
    // Two TMEM words a row: 16 bytes, whatever the pixel size.
    rdp().setTile(7, c.fmt, c.siz, 2, 0, 0, 0, 0, 0, 0, 0, 0);
    rdp().loadTile(7, 0, 0, uint16_t((c.texels - 1) << 2), 7 << 2);
    rdp().setTile(0, c.fmt, c.siz, 2, 0, 0, 0, 0, 3, uint8_t(c.siz == 2 ? 3 : 4), 0, 0);
    rdp().setTileSize(0, 0, 0, uint16_t((c.texels - 1) << 2), 7 << 2);
    rdp().texRect(0, 0, 31 << 2, 31 << 2, 0, 0, 0, 4096, 1024, false);
    state->recorder.flush();

    const Kiln::FramebufferOperations& operations = state->recorder.pendingFramebufferOperations();
    ASSERT_EQ(operations.size(), 1u);
    const Kiln::TileCopyDescription& d = operations[0].description;
    EXPECT_EQ((std::array<uint32_t, 5>{d.left, d.top, d.right, d.bottom, d.lineWidth}),
              (std::array<uint32_t, 5>{0, 0, 8, 8, 8}))
        << "the copy is in the framebuffer's pixels";
    const Kiln::DrawCallTile& tile = workload.drawData.textureTiles.back();
    EXPECT_EQ(tile.fromTileCopy, 1);
    EXPECT_EQ(tile.textureReference, operations[0].tileCopyId);
    EXPECT_EQ(tile.tileCopyWidth, c.copyWidth);
    EXPECT_EQ(tile.tileCopyHeight, 8u);
    EXPECT_EQ(tile.reinterpret, c.reinterpret);
    EXPECT_EQ(tile.tileCopyFormats[0], 2);
    EXPECT_EQ(pair().needsSync, 0);
  }
}

// A tile served by a tile copy at recording may sample past the copy (here its clamp reaches texel 9 of an 8-texel
// copy); the frame's tile check then sends it back to TMEM, and since TMEM holds framebuffer bytes its pair must wait
// for the pairs before it: render to RAM starts a new batch there.
TEST_F(LoadTest, ATileThatFallsBackFromItsCopyToTMEMMakesItsPairWait)
{
  for (const bool pastTheCopy : {false, true})
  {
    SCOPED_TRACE(pastTheCopy ? "clamped past the copy" : "inside the copy");
    startWith(true);
    // A first frame makes both framebuffers known, so that the second frame's pairs change none of them.
    drawFromFramebuffer(rdp(), Kiln::LoadType::Tile);
    state->fullSync();
    workload.begin(0);
    drawFromFramebuffer(rdp(), Kiln::LoadType::Tile);
    // Tile 1 clamps without masks; its last column is texel 7 or 9 of the loaded rows.
    rdp().setTile(1, 0, 2, 2, 0, 0, 2, 2, 0, 0, 0, 0);
    rdp().setTileSize(1, 0, 0, uint16_t((pastTheCopy ? 9 : 7) << 2), 7 << 2);
    rdp().texRect(0, 0, 31 << 2, 31 << 2, 1, 0, 0, 4096, 1024, false);
    state->recorder.flush();
    ASSERT_EQ(workload.drawData.textureTiles.back().fromTileCopy, 1) << "a copy serves the tile when it is recorded";
    EXPECT_EQ(pair().needsSync, 0);

    state->fullSync();
    EXPECT_EQ(workload.drawData.textureTiles.back().fromTileCopy, pastTheCopy ? 0 : 1);
    EXPECT_EQ(workload.fbPairs[1].needsSync, pastTheCopy ? 1 : 0);
    using Batches = std::vector<std::pair<uint32_t, uint32_t>>;
    EXPECT_EQ(state->renderToRAMPass.pairBatches(), pastTheCopy ? (Batches{{0, 1}, {1, 2}}) : (Batches{{0, 2}}));
  }
}
} // namespace
} // namespace KilnTest
