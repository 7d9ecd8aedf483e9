// The replacement map's pool: references, the idle order and eviction; and the low-mip cache reader's checks.
#include "kiln/textures/LowMipCache.h"
#include "kiln/textures/ReplacementMap.h"
#include "kiln/textures/TextureMap.h"
#include "tests/kiln/textures/PackWriter.h"

#include <gtest/gtest.h>

namespace KilnTest
{
namespace
{
using namespace Kiln;

// A bare texture whose memorySize is the figure that the pool totals below add up.
std::unique_ptr<Texture> textureOfSize(uint64_t bytes, uint32_t width = 8, uint32_t height = 8)
{
  auto texture = std::make_unique<Texture>();
  texture->memorySize = bytes;
  texture->width = width;
  texture->height = height;
  texture->mipmaps = 1;
  return texture;
}

TEST(ReplacementMap, ReferencesIdleOrderAndEviction)
{
  TextureMap textureMap;
  ReplacementMap& map = textureMap.replacementMap;
  // One directory, index 0, whose streamed-path set lists the three files; eviction takes paths
  // out of this set.
  map.streamedPaths.resize(1);
  map.streamedPaths[0] = {"a.png", "b.png", "pre.png"};
  std::vector<std::unique_ptr<Texture>> released;
  // The bool decides whether the texture may be evicted: pre, loaded with false, counts as used
  // from the start, which is why poolUsed is 1000.
  Texture* a = map.addLoadedTexture(textureOfSize(100), 0, "a.png", true, released);
  Texture* b = map.addLoadedTexture(textureOfSize(10), 0, "b.png", true, released);
  Texture* pre = map.addLoadedTexture(textureOfSize(1000), 0, "pre.png", false, released);
  EXPECT_EQ(map.poolCached, 1110u);
  EXPECT_EQ(map.poolUsed, 1000u);
  // A second load of a path keeps the first texture.
  EXPECT_EQ(map.addLoadedTexture(textureOfSize(5), 0, "a.png", true, released), a);
  // The duplicate texture is handed back in released for the caller to free.
  ASSERT_EQ(released.size(), 1u);
  released.clear();

  // Two cached textures use a; one drops it, then the other.
  textureMap.add(1, 0, textureOfSize(0, 4, 4));
  textureMap.add(2, 0, textureOfSize(0, 4, 4));
  textureMap.replace(1, a, false, true);
  textureMap.replace(2, a, true, true);
  // While cache entries refer to a, it counts as used: 1000 for pre plus 100; unreferenced b waits
  // in the idle list.
  EXPECT_EQ(map.poolUsed, 1100u);
  EXPECT_EQ(map.idleTextures, std::list<Texture*>{b});
  std::vector<uint64_t> evicted;
  // Evicting both cache entries drops a's last reference; a goes to the front of the idle list,
  // leaving b at the back as the next to evict.
  textureMap.evict(100, evicted);
  EXPECT_EQ(evicted.size(), 2u);
  EXPECT_EQ(map.poolUsed, 1000u);
  EXPECT_EQ(map.idleTextures, (std::list<Texture*>{a, b}));

  // The pool evicts from the back; referenced textures, preloads and the limit itself stay.
  map.poolLimit = 1100;
  // 1110 cached against a limit of 1100: dropping b (10 bytes) from the back is enough, and b's
  // path leaves the streamed set.
  map.evict(released);
  EXPECT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].get(), b);
  EXPECT_EQ(map.poolCached, 1100u);
  EXPECT_EQ(map.streamedPaths[0], (std::set<std::string>{"a.png", "pre.png"}));
  // Referenced again through entry 3, a survives even a limit of 0, as pre does; released still
  // holds only b from before.
  textureMap.add(3, 0, textureOfSize(0, 4, 4));
  textureMap.replace(3, a, false, true);
  map.poolLimit = 0;
  map.evict(released);
  EXPECT_EQ(released.size(), 1u);
  EXPECT_EQ(map.getFromRelativePath(0, "a.png"), a);
  EXPECT_EQ(map.getFromRelativePath(0, "pre.png"), pre);
  EXPECT_EQ(map.poolCached, 1100u);
  TextureUse use;
  ASSERT_TRUE(textureMap.use(3, 1, use));
  EXPECT_TRUE(use.hasReplacement);
  // An 8x8 replacement drawn over a 4x4 cached texture gives a scale of 8 / 4 = 2.
  EXPECT_FLOAT_EQ(use.scale[0], 2.0f);

  map.clear(released);
  // clear adds a and pre to the b already in released, making three, and also empties the file
  // systems and resolved path maps.
  EXPECT_EQ(released.size(), 3u);
  EXPECT_EQ(map.poolCached, 0u);
  EXPECT_TRUE(map.fileSystems.empty());
  EXPECT_TRUE(map.resolvedPathMaps.empty());
}

TEST(ReplacementMap, UnusedDatabaseEntriesAreThoseWithoutPathOrFile)
{
  ReplacementMap map;
  map.database.textures = {{"named/missing", {"00000000000000a1", ""}},
                           {"", {"00000000000000a2", ""}},
                           {"", {"00000000000000a3", ""}},
                           {"", {"00000000000000a4", ""}}};
  map.resolvedPathMaps.resize(1);
  map.resolvedPathMaps[0][0xa2] = {0, 0xa2, "auto/a2.png"};
  map.resolvedPathMaps[0][0xa4] = {0, 0xa4, ""};
  // Kept: entries with a path, even a missing one, and entries resolved to a non-empty path; a3
  // has no resolution and a4 resolved to an empty path, so both go.
  map.removeUnusedEntriesFromDatabase();
  ASSERT_EQ(map.database.textures.size(), 2u);
  EXPECT_EQ(map.database.textures[0].path, "named/missing");
  EXPECT_EQ(map.database.textures[1].hashes.kiln, "00000000000000a2");
  EXPECT_EQ(map.database.getReplacement(0xa2).hashes.kiln, "00000000000000a2");
  EXPECT_EQ(map.database.getReplacement(0xa3).hashes.kiln, "");
}

TEST(LowMipCache, EntriesAreCheckedAgainstTheFile)
{
  // The first header is 28 bytes plus two sizes, two pitches and 9 path bytes, 53 in all, so level
  // 0 (8x4x4 = 128 bytes) starts at 512 and ends at 640, and level 1 starts at 1024.
  std::string good;
  appendLowMip(good, solidLowMip("tex/a.png", 8, 4, 2, 0xFF0000FF));
  appendLowMip(good, solidLowMip("tex\\b.png", 2, 2, 1, 0xFF00FF00));
  std::vector<LowMipCache::Entry> entries;
  ASSERT_TRUE(LowMipCache::parse(reinterpret_cast<const uint8_t*>(good.data()), good.size(), entries));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].levelOffsets, (std::vector<uint64_t>{512, 1024}));
  // The backslash written in the path reads back as a forward slash.
  EXPECT_EQ(entries[1].path, "tex/b.png");

  // Builds a one-entry file from a 4x4 single-level entry after applying change.
  auto entryWith = [](auto change)
  {
    LowMipEntry entry = solidLowMip("x.png", 4, 4, 1, 0);
    change(entry);
    std::string file;
    appendLowMip(file, entry);
    return file;
  };
  std::string hugeCount = entryWith([](LowMipEntry&) {});
  // Bytes 20 to 23 hold the level count, after four magic bytes and four words; setting two of
  // them turns 1 into 0x7F0000FF.
  hugeCount[20] = char(0xFF);
  hugeCount[23] = char(0x7F);
  std::string hugePath = entryWith([](LowMipEntry&) {});
  // Bytes 24 to 27 hold the path length; 5 becomes 0x7F000005, far past the end.
  hugePath[27] = char(0x7F);
  // Each case must make parse fail: cuts in the header, tables and level data, bytes after the
  // last entry, sizes past the file, 60 bytes where 4 rows of 16 need 64, a pitch of 8 below 4 x
  // 4, an unlisted format, no levels, zero width, and a fourth level on a 4x4 image.
  const struct
  {
    const char* name;
    std::string bytes;
  } damaged[] = {
      {"bad magic", entryWith([](LowMipEntry& e) { e.magic = "LOMD"; })},
      {"version 4", entryWith([](LowMipEntry& e) { e.version = 4; })},
      {"short header", good.substr(0, 20)},
      {"cut in the tables", good.substr(0, 30)},
      {"cut in a level", good.substr(0, good.size() - 1)},
      {"trailing bytes", good + "LOMC"},
      {"level count past the file", hugeCount},
      {"path length past the file", hugePath},
      {"level smaller than its rows", entryWith([](LowMipEntry& e) { e.levels[0].resize(60); })},
      {"pitch shorter than a row", entryWith([](LowMipEntry& e) { e.rowPitches[0] = 8; })},
      {"unknown format", entryWith([](LowMipEntry& e) { e.dxgiFormat = 29; })},
      {"no levels", entryWith([](LowMipEntry& e) { e.levels.clear(), e.rowPitches.clear(); })},
      {"zero width", entryWith([](LowMipEntry& e) { e.width = 0; })},
      {"more levels than a 4x4 image has", entryWith(
                                               [](LowMipEntry& e)
                                               {
                                                 // Three levels (4x4, 2x2, 1x1) are all a 4x4 image
                                                 // has; the pushed 4-byte level is one too many.
                                                 e = solidLowMip("x.png", 4, 4, 3, 0);
                                                 e.levels.push_back(std::string(4, '\0'));
                                                 e.rowPitches.push_back(4);
                                               })},
  };
  for (const auto& file : damaged)
  {
    SCOPED_TRACE(file.name);
    EXPECT_FALSE(LowMipCache::parse(reinterpret_cast<const uint8_t*>(file.bytes.data()), file.bytes.size(), entries));
  }
  // A BC1 level 0 with a 256-byte pitch is 128 pixels wide.
  LowMipEntry bc1;
  bc1.path = "bc1.dds";
  bc1.width = 128;
  bc1.height = 4;
  // BC1 stores 8 bytes per 4x4 block, so a 256-byte row of blocks is 32 blocks, or 128 pixels, and
  // height 4 is one block row.
  bc1.dxgiFormat = 71;
  bc1.levels = {std::string(256, '\0')};
  bc1.rowPitches = {256};
  std::string bc1File;
  appendLowMip(bc1File, bc1);
  EXPECT_TRUE(LowMipCache::parse(reinterpret_cast<const uint8_t*>(bc1File.data()), bc1File.size(), entries));
}
} // namespace
} // namespace KilnTest
