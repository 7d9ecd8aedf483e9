/*
 * Checks TextureUploadTracker's texture dumps against a fixture of one textured draw. The fixture
 * fills TMEM with a byte pattern, keeps a load history indexed by TMEM word, and uses an RDRAM
 * whose every byte equals its low address byte. dumpTexture takes a hash, TMEM, the draw's tile,
 * its width and height, and a value that is 0 when no palette files are wanted. It writes files
 * named by the hash into dumpSource.dumpFolder, copying the RDRAM ranges the history records for
 * the tile and its palette. The tests read the files back, and check that lengths taken from game
 * values are clipped to RDRAM and that TMEM palette hashes wrap.
 */
#include "kiln/frame/TextureUploadTracker.h"
#include "tests/support/test_files.h"

#include <array>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>
#include <xxhash.h>

namespace Kiln::test
{
namespace
{
// TMEM, the load records and RDRAM of one textured draw: an 8-bit CI tile at TMEM word 0 with its palette at 256.
class TextureDumps : public ::testing::Test
{
protected:
  static constexpr uint32_t RDRAMSize = 0x10000;

  void SetUp() override
  {
    for (uint32_t i = 0; i < tmem.size(); i++)
    {
      // Multiplying by 7 makes neighbouring bytes differ, so comparing the .tmem file is a real
      // byte-for-byte copy check.
      tmem[i] = uint8_t(i * 7);
    }
    rdram.resize(RDRAMSize);
    for (uint32_t a = 0; a < RDRAMSize; a++)
    {
      rdram[a ^ 3] = uint8_t(a); // host-order words: the N64 byte at address a
    }
    // The load sits at the history entry of TMEM word 0, where the tile starts.
    LoadOperation& load = history[0];
    load.type = LoadType::Tile;
    load.tile.fmt = 2;
    load.tile.siz = 1;
    load.tile.line = 2;
    // lrs and lrt are shifted left by 2: texels 0 to 15 across and rows 0 to 3, the 16 by 4 that
    // dumpTexture is told.
    load.tile.lrs = 15 << 2;
    load.tile.lrt = 3 << 2;
    load.texture = {0x1000, 2, 1, 16};
    // The palette load sits at entry 256, matching its tile.tmem, and its lrs covers 256 entries.
    LoadOperation& palette = history[256];
    palette.type = LoadType::TLUT;
    palette.tile.tmem = 256;
    palette.tile.lrs = 255 << 2;
    palette.texture = {0x2000, 0, 2, 256};
    tile.fmt = 2;
    tile.siz = 1;
    tile.line = 2;
    tile.lrs = 15 << 2;
    tile.lrt = 3 << 2;
    // The tracker holds raw pointers to the fixture's storage, which therefore must outlive every
    // dump.
    tracker.dumpSource.loadHistory = history.data();
    tracker.dumpSource.rdram = rdram.data();
    tracker.dumpSource.rdramSize = RDRAMSize;
    tracker.dumpSource.dumpFolder = folder.path();
  }

  std::set<std::string> files() const
  {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
    {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  vesk::test::TempFolder folder;
  std::array<uint8_t, 4096> tmem = {};
  std::array<LoadOperation, 512> history = {};
  std::vector<uint8_t> rdram;
  LoadTile tile;
  TextureUploadTracker tracker;
};

TEST_F(TextureDumps, AFixtureTextureWritesItsFiveFilesAndJSON)
{
  tracker.dumpTexture(0x1234, tmem.data(), tile, 16, 4, 0x8000);
  // The hash as sixteen hex digits, then the format tag.
  const std::string base = "0000000000001234.v5";
  EXPECT_EQ(files(),
            (std::set<std::string>{base + ".tmem", base + ".rice.rdram", base + ".rice.json",
                                   base + ".rice.palette.rdram", base + ".rice.palette.json", base + ".tile.json"}));
  EXPECT_EQ(vesk::test::read_file(folder / (base + ".tmem")), std::string(tmem.begin(), tmem.end()));
  const std::string texels = vesk::test::read_file(folder / (base + ".rice.rdram"));
  ASSERT_EQ(texels.size(), 64u) << "four rows of sixteen 8-bit texels";
  for (uint32_t i = 0; i < texels.size(); i++)
  {
    // Byte i equals the low byte of 0x1000 + i, showing the copy starts at the load's address and
    // comes out in N64 byte order despite the swapped host words.
    EXPECT_EQ(uint8_t(texels[i]), uint8_t(0x1000 + i)) << i;
  }
  EXPECT_EQ(vesk::test::read_file(folder / (base + ".rice.palette.rdram")).size(), 2048u);
  // lrs 60 and lrt 12 are 15 and 3 shifted left by 2, written as given.
  EXPECT_EQ(vesk::test::read_file(folder / (base + ".tile.json")), "{\n"
                                                                   "    \"height\": 4,\n"
                                                                   "    \"tile\": {\n"
                                                                   "        \"cms\": 0,\n"
                                                                   "        \"cmt\": 0,\n"
                                                                   "        \"fmt\": 2,\n"
                                                                   "        \"line\": 2,\n"
                                                                   "        \"lrs\": 60,\n"
                                                                   "        \"lrt\": 12,\n"
                                                                   "        \"masks\": 0,\n"
                                                                   "        \"maskt\": 0,\n"
                                                                   "        \"palette\": 0,\n"
                                                                   "        \"shifts\": 0,\n"
                                                                   "        \"shiftt\": 0,\n"
                                                                   "        \"siz\": 1,\n"
                                                                   "        \"tmem\": 0,\n"
                                                                   "        \"uls\": 0,\n"
                                                                   "        \"ult\": 0\n"
                                                                   "    },\n"
                                                                   "    \"tlut\": \"RGBA16\",\n"
                                                                   "    \"width\": 16\n"
                                                                   "}\n");
  const std::string load = vesk::test::read_file(folder / (base + ".rice.json"));
  EXPECT_NE(load.find("\"address\": 4096"), std::string::npos) << load;
  EXPECT_NE(load.find("\"type\": \"Tile\""), std::string::npos) << load;
  EXPECT_NE(vesk::test::read_file(folder / (base + ".rice.palette.json")).find("\"type\": \"TLUT\""),
            std::string::npos);

  // Emptying the folder shows that the later skip comes from the tracker's memory of dumped
  // hashes, not from finding files on disk.
  std::filesystem::remove_all(folder.path());
  std::filesystem::create_directories(folder.path());
  tracker.dumpTexture(0x1234, tmem.data(), tile, 16, 4, 0x8000);
  EXPECT_TRUE(files().empty()) << "a hash is dumped once";
  tracker.dumpTexture(0x99, tmem.data(), tile, 16, 4, 0);
  // The four are .tmem, .rice.rdram, .rice.json and .tile.json.
  EXPECT_EQ(files().size(), 4u) << "no palette files without a TLUT";
}

TEST_F(TextureDumps, LengthsFromGameCoordinatesStayInsideRDRAM)
{
  const std::string base = "0000000000000001.v5";
  // Rows that run past the end of RDRAM, and a palette load whose right edge is left of its left edge.
  history[0].texture.address = RDRAMSize - 16;
  history[256].tile.uls = 8 << 2;
  history[256].tile.lrs = 0;
  tracker.dumpTexture(1, tmem.data(), tile, 16, 4, 0x8000);
  // Only sixteen bytes remain after RDRAMSize - 16, so the 64-byte read is cut there.
  EXPECT_EQ(vesk::test::read_file(folder / (base + ".rice.rdram")).size(), 16u);
  EXPECT_EQ(vesk::test::read_file(folder / (base + ".rice.palette.rdram")).size(), RDRAMSize - 0x2000 - 16)
      << "a wrapped count reads at most what RDRAM holds";

  // A load starting past RDRAM writes no texel file, but the tile description is still dumped.
  history[0].texture.address = RDRAMSize + 0x100;
  tracker.dumpTexture(2, tmem.data(), tile, 16, 4, 0);
  EXPECT_FALSE(std::filesystem::exists(folder / "0000000000000002.v5.rice.rdram"));
  EXPECT_TRUE(std::filesystem::exists(folder / "0000000000000002.v5.tile.json"));
}

TEST_F(TextureDumps, PaletteHashesWrapAtTheEndOfTMEM)
{
  // The palette of a 4-bit texture with palette 15 covers the last 128 bytes of TMEM and then its first 128.
  const uint32_t start = 2048 + 128 * 15;
  // 3968 plus 256 runs 128 bytes past the end of the 4096-byte TMEM.
  std::vector<uint8_t> wrapped(tmem.begin() + start, tmem.end());
  wrapped.insert(wrapped.end(), tmem.begin(), tmem.begin() + 128);
  // After the bytes, the hash takes the start and the length as 16-bit little-endian values,
  // 0x0F80 and 0x0100.
  wrapped.insert(wrapped.end(), {uint8_t(start), uint8_t(start >> 8), 0, 1});
  const uint64_t hash = TextureUploadTracker::hashTMEMRange(tmem.data(), start, 256);
  EXPECT_EQ(hash, XXH3_64bits(wrapped.data(), wrapped.size()));
  // Byte 127 is the last of the wrapped part, so changing it changes the hash; byte 128 lies
  // outside the range and leaves the hash unchanged.
  tmem[127] ^= 0xFF;
  EXPECT_NE(TextureUploadTracker::hashTMEMRange(tmem.data(), start, 256), hash);
  tmem[127] ^= 0xFF;
  tmem[128] ^= 0xFF;
  EXPECT_EQ(TextureUploadTracker::hashTMEMRange(tmem.data(), start, 256), hash);
}
} // namespace
} // namespace Kiln::test
