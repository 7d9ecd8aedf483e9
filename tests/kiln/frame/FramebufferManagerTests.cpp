/*
 * Checks the framebuffer manager. It finds the newest framebuffer covering an address range by
 * write timestamp and flags or discards the framebuffers that overlap it. It counts dither
 * patterns, spots CPU writes to RDRAM by hashing each framebuffer's drawn extent, and captures
 * those bytes into a region store keyed by id. It also turns loads from framebuffer memory into
 * texel rectangles with reusable copy ids, and tracks the TMEM ranges those loads fill so that
 * draws can find the copy behind their read. Each test builds its own manager, and the order of
 * calls within a test carries the state being checked.
 */
#include "kiln/base/records/RAMRegionStore.h"
#include "kiln/frame/FramebufferManager.h"

#include <gtest/gtest.h>
#include <vector>

namespace Kiln::test
{
namespace
{
// Base address for the framebuffers. It lies inside the 0x200000-byte RDRAM vectors used below.
constexpr uint32_t S = 0x100000;

TEST(FramebufferManager, FindsTheNewestFramebufferOverARange)
{
  FramebufferManager manager;
  Framebuffer& a = manager.get(S, 2, 320, 240);
  Framebuffer& b = manager.get(S + 0x10000, 2, 320, 240);
  a.modifiedTimestamp = manager.nextWriteTimestamp();
  b.modifiedTimestamp = manager.nextWriteTimestamp();
  // At 320 by 240 with 2 bytes per pixel, a spans 0x25800 bytes, so it also covers S + 0x10000.
  // The later timestamp makes b the answer.
  EXPECT_EQ(manager.findMostRecentContaining(S + 0x10000, S + 0x10004), &b) << "both overlap, b is newer";
  EXPECT_EQ(manager.findMostRecentContaining(S, S + 4), &a);
  // This start lies past b's end too, since b ends at S + 0x35800, which is a.addressEnd +
  // 0x10000.
  EXPECT_EQ(manager.findMostRecentContaining(a.addressEnd + 0x20000, a.addressEnd + 0x20004), nullptr);
  Framebuffer& c = manager.get(0x300000, 2, 4, 4);
  EXPECT_EQ(manager.findMostRecentContaining(c.addressEnd, c.addressEnd + 8), nullptr)
      << "a range that starts at the end touches nothing";

  // a is the framebuffer being written, so only the others in the range are flagged; a keeps its
  // overwritten flag clear.
  manager.markOverlapping(a, S, S + 0x20000);
  EXPECT_FALSE(a.overwritten);
  EXPECT_TRUE(b.overwritten);
  b.clearChangeFlags();
  EXPECT_FALSE(b.overwritten);
  // The address matching no framebuffer is ignored. Only a is removed, and b and c remain.
  manager.discard(std::vector<uint32_t>{S, 0x12345678});
  EXPECT_EQ(manager.find(S), nullptr);
  EXPECT_EQ(manager.framebuffers.size(), 2u);
}

TEST(FramebufferManager, DominantDitherPatternPrefersTheLowestOfEqualCounts)
{
  FramebufferManager manager;
  Framebuffer& fb = manager.get(S, 2, 4, 4);
  // Patterns 1 and 2 tie at 7, and the lower index wins.
  const uint32_t counts[4] = {3, 7, 7, 1};
  fb.addDitherCounters(counts);
  EXPECT_EQ(fb.dominantDitherPattern(), 1u);
  fb.addDitherCounters(counts);
  // Counters add up across calls: 7 + 7 gives 14.
  EXPECT_EQ(fb.ditherPatternCounters[2], 14u);
  manager.resetFrameTracking();
  // With the counters reset, every pattern is at 0 and pattern 0 is the lowest.
  EXPECT_EQ(fb.dominantDitherPattern(), 0u);
}

TEST(FramebufferManager, RAMChangesAreFoundByHash)
{
  std::vector<uint8_t> rdram(0x200000, 0);
  FramebufferManager manager;
  Framebuffer& fb = manager.get(S, 2, 16, 4);
  // The drawn extent is 16 pixels by 2 bytes by 4 rows, 128 bytes in all.
  fb.ramSize = 16 * 2 * 4;
  manager.storeRAMHashes(rdram.data());
  std::vector<Framebuffer*> changed;
  manager.checkRAMChanges(rdram.data(), changed, false);
  EXPECT_TRUE(changed.empty());

  rdram[S + 5] = 0x42;
  manager.checkRAMChanges(rdram.data(), changed, false);
  // The list is refilled on each call rather than appended to, which is why its size stays 1
  // across the repeated checks.
  EXPECT_EQ(changed.size(), 1u);
  manager.checkRAMChanges(rdram.data(), changed, false);
  EXPECT_EQ(changed.size(), 1u) << "without update the same change is reported again";
  // With update set, the new hash is stored, so the same bytes are not reported on the following
  // call.
  manager.checkRAMChanges(rdram.data(), changed, true);
  EXPECT_EQ(changed.size(), 1u);
  manager.checkRAMChanges(rdram.data(), changed, true);
  EXPECT_TRUE(changed.empty());

  rdram[S + fb.ramSize] = 1;
  manager.checkRAMChanges(rdram.data(), changed, true);
  EXPECT_TRUE(changed.empty()) << "bytes past the drawn extent are not the framebuffer's";

  // A framebuffer whose drawn extent runs past RDRAM hashes only what RDRAM holds.
  manager.rdramSize = uint32_t(rdram.size());
  Framebuffer& edge = manager.get(uint32_t(rdram.size()) - 8, 2, 16, 4);
  // This framebuffer starts 8 bytes before the end of RDRAM, so only those 8 of its 128 bytes are
  // hashed and captured.
  edge.ramSize = 128;
  manager.checkRAMChanges(rdram.data(), changed, true);
  RAMRegionStore store;
  // The regions are stored under id 3, and the lookup below must use the same id.
  manager.captureRAMRegions(store, rdram.data(), 3);
  const RAMRegionStore::Region* region = store.find(3, edge.addressStart);
  ASSERT_NE(region, nullptr);
  EXPECT_EQ(region->size, 8u);
}

// A framebuffer of one 16-bit pixel is the first two N64 bytes of a word, which RDRAM holds in host order at the
// word's last two bytes: the hash and the captured RAM cover the whole word, unless RDRAM ends before it.
TEST(FramebufferManager, AFramebufferShorterThanAWordIsTrackedByItsWord)
{
  std::vector<uint8_t> rdram(0x200000, 0);
  FramebufferManager manager;
  manager.rdramSize = uint32_t(rdram.size());
  Framebuffer& fb = manager.get(S, 2, 1, 1);
  fb.ramSize = 2;
  manager.storeRAMHashes(rdram.data());
  std::vector<Framebuffer*> changed;
  rdram[S ^ 3] = 0xF8; // the pixel's first byte
  manager.checkRAMChanges(rdram.data(), changed, true);
  EXPECT_EQ(changed.size(), 1u) << "a CPU write into the pixel";

  RAMRegionStore store;
  manager.captureRAMRegions(store, rdram.data(), 0);
  const RAMRegionStore::Region* region = store.find(0, S);
  ASSERT_NE(region, nullptr);
  // S is word aligned, so S ^ 3 is S + 3, and the pixel's byte sits at index 3 of the captured
  // word.
  EXPECT_EQ(region->size, 4u);
  EXPECT_EQ(store.dataOf(*region)[3], 0xF8);

  // Two bytes before the end of RDRAM there is no whole word: only the bytes inside are captured.
  Framebuffer& edge = manager.get(uint32_t(rdram.size()) - 2, 2, 1, 1);
  edge.ramSize = 2;
  manager.captureRAMRegions(store, rdram.data(), 1);
  region = store.find(1, edge.addressStart);
  ASSERT_NE(region, nullptr);
  // The framebuffer starts 2 bytes before the end of RDRAM, so the region holds just those 2
  // bytes.
  EXPECT_EQ(region->size, 2u);
}

TEST(RAMRegionStore, FindsTheNewestRegionUpToAnId)
{
  RAMRegionStore store;
  const uint8_t bytes[4] = {1, 2, 3, 4};
  store.add(3, S, bytes, 4);
  store.add(6, S, bytes, 4);
  store.add(4, S, bytes, 2);
  // find returns the newest region whose id is at most the given one. Of ids 3, 6 and 4, only 3
  // and 4 are at most 5, so 4 is picked, along with its own bytes.
  const RAMRegionStore::Region* found = store.find(5, S);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->id, 4u);
  EXPECT_EQ(store.dataOf(*found)[1], 2);
  // No id is at or below 2, and no region was added at S + 4.
  EXPECT_EQ(store.find(2, S), nullptr);
  EXPECT_EQ(store.find(9, S + 4), nullptr);

  RAMRegionStore grow;
  grow.data.resize(100);
  std::vector<uint8_t> bytes120(120, 7);
  // Adding 120 bytes to a store that holds 100 grows it to 180.
  grow.add(0, 0, bytes120.data(), 120);
  EXPECT_EQ(grow.data.size(), 180u);
  grow.reset();
  grow.add(1, 0, bytes120.data(), 120);
  EXPECT_EQ(grow.data.size(), 180u) << "reset keeps the allocation";
  EXPECT_EQ(grow.usedBytes, 120u);
}

TEST(TileCopies, LoadsBecomeTexelRectangles)
{
  FramebufferManager manager;
  Framebuffer& fb = manager.get(S, 2, 320, 240);
  fb.fmt = 0;
  struct Case
  {
    const char* name;
    uint32_t start;
    uint32_t end;
    uint32_t width;
    uint32_t rows;
    bool made;
    uint32_t left, top, right, bottom, lineWidth;
  };
  // A row is 640 bytes, or 320 16-bit texels. S + 642 is texel 1 of row 1, which leaves 319 texels
  // up to the row end. With an explicit width and row count, S + 6,408 is texel 4 of row 10, so 32
  // texels reach 36 and 8 rows reach 18.
  const Case cases[] = {
      {"second row", S + 640, S + 1280, 0, 0, true, 0, 1, 320, 2, 320},
      {"two bytes into a row", S + 642, S + 1280, 0, 0, true, 1, 1, 320, 2, 319},
      {"not on a row start and spanning two rows", S + 642, S + 642 + 1280, 0, 0, false, 0, 0, 0, 0, 0},
      {"not on a texel", S + 641, S + 1280, 0, 0, false, 0, 0, 0, 0, 0},
      {"starts before the framebuffer", S - 100, S + 640, 50, 1, true, 270, 0, 320, 1, 50},
      {"past the drawn rows", S + 640 * 240, S + 640 * 241, 0, 0, false, 0, 0, 0, 0, 0},
      {"width and rows given", S + 640 * 10 + 8, S + 640 * 20, 32, 8, true, 4, 10, 36, 18, 32},
  };
  for (const Case& c : cases)
  {
    TileCopyDescription d;
    EXPECT_EQ(manager.makeTileCopy(fb, c.start, c.end, c.width, c.rows, d), c.made) << c.name;
    if (c.made)
    {
      EXPECT_EQ(d.address, S) << c.name;
      EXPECT_EQ(d.left, c.left) << c.name;
      EXPECT_EQ(d.top, c.top) << c.name;
      EXPECT_EQ(d.right, c.right) << c.name;
      EXPECT_EQ(d.bottom, c.bottom) << c.name;
      EXPECT_EQ(d.lineWidth, c.lineWidth) << c.name;
    }
  }
  Framebuffer& fourBit = manager.get(0x200000, 0, 64, 64);
  TileCopyDescription d;
  // A framebuffer of size 0 does not give a tile copy.
  EXPECT_FALSE(manager.makeTileCopy(fourBit, 0x200000, 0x200100, 0, 0, d));

  TileCopyDescription a, b;
  ASSERT_TRUE(manager.makeTileCopy(fb, S + 640, S + 1280, 0, 0, a));
  b = a;
  EXPECT_EQ(hashTileCopyDescription(a), hashTileCopyDescription(b));
  // The dither pattern is part of the hash, so two descriptions that differ only there hash
  // differently.
  b.ditherPattern = 1;
  EXPECT_NE(hashTileCopyDescription(a), hashTileCopyDescription(b));
}

TEST(TileCopies, IdsAreReusedAcrossFramesBySizeClass)
{
  FramebufferManager manager;
  EXPECT_EQ(manager.getTileCopyId(33, 10), 1u);
  EXPECT_EQ(manager.tileCopies[1].width, 33u);
  EXPECT_EQ(manager.tileCopies[1].height, 10u);
  // A second request in the same frame cannot reuse id 1 and gets a new id.
  EXPECT_EQ(manager.getTileCopyId(33, 10), 2u) << "an id is handed out once per frame";
  manager.resetFrameState();
  // Preparation at a resolution scale rewrites the record's sizes; reuse must still find it.
  manager.tileCopies[1].width = 66;
  manager.tileCopies[1].height = 20;
  // Record 1 is found by the size it was made with, not by the sizes written into it. So a 40 by
  // 12 request still reuses id 1 after the record reads 66 by 20.
  EXPECT_EQ(manager.getTileCopyId(40, 12), 1u);
  EXPECT_EQ(manager.getTileCopyId(100, 40), 3u) << "another size class";
  EXPECT_EQ(manager.getTileCopyId(40, 12), 2u);

  // Only one copy is asked for in each of these frames, so every other copy goes idle for longer
  // than TileCopyMaxIdleFrames.
  for (uint64_t frame = 0; frame <= FramebufferManager::TileCopyMaxIdleFrames; frame++)
  {
    manager.resetFrameState();
    manager.getTileCopyId(40, 12);
  }
  EXPECT_EQ(manager.tileCopies.size(), 1u) << "copies unused for a long time are dropped";
}

TEST(TMEMRegions, LoadsAddAndOverwriteRegions)
{
  FramebufferManager manager;
  std::vector<TMEMRegion*> added;
  manager.addTMEMRegions(S, 0x1F0, 32, 0x1FF, false, true, &added);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0]->start, 0x1F0u);
  // The region's end is kept past the mask rather than wrapped: 0x1F0 + 32 gives 0x210.
  EXPECT_EQ(added[0]->end, 0x210u);
  manager.addTMEMRegions(S, 0x10, 8, 0xFF, true, false, &added);
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(manager.tmemRegions.front().start, 0x110u) << "upper half inserted last, so first";

  // A load over the end of TMEM discards both ends.
  FramebufferManager wrap;
  wrap.addTMEMRegions(S, 0x1F0, 16, 0x1FF, false, false, nullptr);
  wrap.addTMEMRegions(S, 0, 16, 0x1FF, false, false, nullptr);
  // The discarded range 0x1F8 to 0x208 wraps past 0x1FF. It trims the top region to 0x1F0..0x1F8
  // and the bottom one to 8..16.
  wrap.discardTMEMRange(0x1F8, 16, 0x1FF);
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  for (const TMEMRegion& r : wrap.tmemRegions)
  {
    ranges.emplace_back(r.start, r.end);
  }
  EXPECT_EQ(ranges, (std::vector<std::pair<uint32_t, uint32_t>>{{0x1F0, 0x1F8}, {8, 16}}));

  FramebufferManager split;
  split.addTMEMRegions(S, 0, 64, 0x1FF, false, true, &added);
  added[0]->tileCopyId = 7;
  added[0]->description.right = 1;
  added[0]->description.bottom = 1;
  // Discarding 16..32 out of 0..64 splits the region in two. The lower piece loses its
  // description, while the upper piece keeps its copy id and its framebuffer mark.
  split.discardTMEMRange(16, 16, 0x1FF);
  ASSERT_EQ(split.tmemRegions.size(), 2u);
  EXPECT_EQ(split.tmemRegions.front().start, 0u);
  EXPECT_EQ(split.tmemRegions.front().end, 16u);
  EXPECT_FALSE(split.tmemRegions.front().description.isValid());
  EXPECT_EQ(split.tmemRegions.back().start, 32u);
  EXPECT_EQ(split.tmemRegions.back().end, 64u);
  EXPECT_EQ(split.tmemRegions.back().tileCopyId, 7u);
  EXPECT_TRUE(split.tmemRegions.back().fromFramebuffer);
  split.clearFramebufferLoadMarks();
  EXPECT_FALSE(split.tmemRegions.back().fromFramebuffer);
}

TEST(TMEMRegions, DrawsFindTheCopyThatCoversTheirRead)
{
  // Adds a framebuffer-loaded region of the given number of words and gives it a 4-row description
  // and copy id 9.
  auto region =
      [](FramebufferManager& manager, uint8_t siz, uint8_t fmt, uint32_t lineWidth, uint32_t start, uint32_t words)
  {
    std::vector<TMEMRegion*> added;
    manager.addTMEMRegions(S, start, words, 0x1FF, false, true, &added);
    TileCopyDescription& d = added[0]->description;
    d.address = S;
    d.siz = siz;
    d.fmt = fmt;
    d.left = 0;
    d.top = 0;
    d.right = lineWidth;
    d.bottom = 4;
    d.lineWidth = lineWidth;
    added[0]->tileCopyId = 9;
  };
  struct Case
  {
    const char* name;
    uint8_t regionSiz, regionFmt;
    uint32_t regionLine;
    uint8_t readSiz, readFmt;
    uint32_t readLine;
    uint64_t id;
    uint32_t texelWidth;
    bool reinterpret;
  };
  // The case numbers show how the widths compare. For the 8-bit read of a 16-bit line, 320 texels
  // are 640 bytes, so the copy is read as 640 texels wide. The case with a different line width
  // finds no copy, yet still reports the overlap.
  const Case cases[] = {
      {"same format", 2, 0, 32, 2, 0, 32, 9, 32, false},
      {"depth read as colour", 2, 5, 32, 2, 0, 32, 9, 32, false},
      {"IA read of colour", 2, 0, 32, 2, 3, 32, 9, 32, true},
      {"8-bit read of 16-bit", 2, 0, 320, 1, 2, 640, 9, 640, true},
      {"16-bit read of 8-bit", 1, 2, 64, 2, 0, 32, 9, 32, true},
      {"other line width", 2, 0, 32, 2, 0, 48, 0, 0, false},
  };
  for (const Case& c : cases)
  {
    FramebufferManager manager;
    region(manager, c.regionSiz, c.regionFmt, c.regionLine, 0, 64);
    const TMEMLookup found = manager.findTMEMRegionFor(0, 32, c.readLine, c.readSiz, c.readFmt, false, 0);
    EXPECT_EQ(found.tileCopyId, c.id) << c.name;
    EXPECT_EQ(found.texelWidth, c.texelWidth) << c.name;
    EXPECT_EQ(found.needsReinterpretation, c.reinterpret) << c.name;
    EXPECT_TRUE(found.framebufferOverlap) << c.name;
  }

  FramebufferManager rgba32;
  region(rgba32, 3, 0, 16, 0, 32);
  // A 32-bit read also needs the matching words in the upper half, 256 words above. It finds copy
  // 9 only once that region is added.
  EXPECT_EQ(rgba32.findTMEMRegionFor(0, 32, 16, 3, 0, false, 0).tileCopyId, 0u) << "no upper half";
  region(rgba32, 3, 0, 16, 256, 32);
  EXPECT_EQ(rgba32.findTMEMRegionFor(0, 32, 16, 3, 0, false, 0).tileCopyId, 9u);

  FramebufferManager palette;
  // This region covers words 304 to 320, which is palette slot 3 of 16 words in the upper half. It
  // overlaps a palette read of slot 3, but not one of slot 2, and not a read that is not a palette
  // read.
  palette.addTMEMRegions(S, 256 + 16 * 3, 16, 0x1FF, false, true, nullptr);
  EXPECT_TRUE(palette.findTMEMRegionFor(0, 32, 16, 0, 2, true, 3).framebufferOverlap);
  EXPECT_FALSE(palette.findTMEMRegionFor(0, 32, 16, 0, 2, true, 2).framebufferOverlap);
  EXPECT_FALSE(palette.findTMEMRegionFor(0, 32, 16, 0, 2, false, 3).framebufferOverlap);
}
} // namespace
} // namespace Kiln::test
