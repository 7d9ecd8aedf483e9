/*
 * Tests TextureMap on the CPU alone, using Texture objects that carry only width, height and
 * mipmap count. use() updates the last-use frame, and evict() drops textures idle longer than an
 * age-based threshold. Evicted textures move to evictedTextures until destroyEvicted, and their
 * indexes are handed out again, last freed first. use() also fills a TextureUse with scale and
 * dimensions taken from the replacement or from the cached texture, depending on
 * replacementMapEnabled. The version counters that replace and clearReplacements bump are checked
 * here as well.
 */
#include "kiln/textures/TextureMap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace KilnTest
{
namespace
{
// A texture with no GPU resources; mipmaps defaults to 0.
std::unique_ptr<Kiln::Texture> texture(uint32_t width, uint32_t height, uint32_t mipmaps = 0)
{
  auto result = std::make_unique<Kiln::Texture>();
  result->width = width;
  result->height = height;
  result->mipmaps = mipmaps;
  return result;
}

// Uses the hash in every frame of [from, to].
void useEveryFrame(Kiln::TextureMap& map, uint64_t hash, uint64_t from, uint64_t to)
{
  Kiln::TextureUse use;
  for (uint64_t frame = from; frame <= to; frame++)
  {
    ASSERT_TRUE(map.use(hash, frame, use));
  }
}

TEST(TextureMap, IdleThresholdFollowsTheAgeAtLastUse)
{
  struct Case
  {
    const char* name;
    uint64_t created;
    uint64_t lastUse;
    uint64_t lastCachedFrame;
  };
  // Threshold = clamp(lastUse - created, 8, 128), and eviction happens once frame >= lastUse +
  // threshold. For example, age 50 with last use 50 survives frame 99 and goes at 100; age 1000 is
  // capped at 128, so 1127 is the last frame it survives.
  const Case cases[] = {
      {"young texture stays the minimum of 8 idle frames", 100, 103, 110},
      {"a texture alive for 50 frames stays 50 idle frames", 0, 50, 99},
      {"an old texture stays at most 128 idle frames", 0, 1000, 1127},
      {"age 8 exactly", 10, 18, 25},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    Kiln::TextureMap map;
    map.add(0xABC, c.created, texture(8, 8));
    useEveryFrame(map, 0xABC, c.created, c.lastUse);
    std::vector<uint64_t> evicted;
    // evict returns false when it removes nothing.
    EXPECT_FALSE(map.evict(c.lastCachedFrame, evicted));
    EXPECT_TRUE(map.evict(c.lastCachedFrame + 1, evicted));
    EXPECT_THAT(evicted, testing::ElementsAre(0xABC));
    Kiln::TextureUse use;
    EXPECT_FALSE(map.use(0xABC, c.lastCachedFrame + 1, use));
  }
}

TEST(TextureMap, EvictionReusesTheLastFreedIndexFirst)
{
  Kiln::TextureMap map;
  map.add(1, 0, texture(4, 4));
  map.add(2, 0, texture(4, 4));
  map.add(3, 0, texture(4, 4));
  Kiln::TextureUse use;
  // Hash 1 is used again late, so only 2 and 3 are evicted, least recently used first (3 was added last, so
  // it is nearer the front: 2 goes first).
  ASSERT_TRUE(map.use(1, 20, use));
  std::vector<uint64_t> evicted;
  // Hashes 2 and 3 were last used at frame 0 with age 0, so their threshold is 8 and frame 20
  // passes it. Hash 1 was used at 20 and stays.
  ASSERT_TRUE(map.evict(20, evicted));
  EXPECT_THAT(evicted, testing::ElementsAre(2, 3));
  // Hashes 2 and 3 held indexes 1 and 2, so both read null, while hash 1 keeps index 0.
  EXPECT_EQ(map.get(1), nullptr);
  EXPECT_EQ(map.get(2), nullptr);
  EXPECT_NE(map.get(0), nullptr);
  EXPECT_EQ(map.evictedTextures.size(), 2u);

  map.add(4, 21, texture(4, 4));
  map.add(5, 21, texture(4, 4));
  map.add(6, 21, texture(4, 4));
  ASSERT_TRUE(map.use(4, 21, use));
  // The indexes come back last-freed first: 2, freed with hash 3, then 1, freed with hash 2, then
  // a new index 3. That makes getMaxIndex 4.
  EXPECT_EQ(use.index, 2u);
  ASSERT_TRUE(map.use(5, 21, use));
  EXPECT_EQ(use.index, 1u);
  ASSERT_TRUE(map.use(6, 21, use));
  EXPECT_EQ(use.index, 3u);
  EXPECT_EQ(map.getMaxIndex(), 4u);

  // Evicted textures stay alive until they are destroyed.
  EXPECT_EQ(map.evictedTextures.size(), 2u);
  map.destroyEvicted();
  EXPECT_TRUE(map.evictedTextures.empty());
}

TEST(TextureMap, WalkStopsAtTheFirstTextureUsedThisFrame)
{
  Kiln::TextureMap map;
  map.add(1, 0, texture(4, 4));
  map.add(2, 0, texture(4, 4));
  Kiln::TextureUse use;
  // 1 is at the back, used in frame 50; 2 is idle but sits in front of it.
  ASSERT_TRUE(map.use(1, 50, use));
  ASSERT_TRUE(map.use(2, 0, use));
  std::vector<uint64_t> evicted;
  // Eviction at frame 50 removes nothing, so hash 2 stays even though its last use was frame 0.
  EXPECT_FALSE(map.evict(50, evicted));
  EXPECT_TRUE(evicted.empty());
}

TEST(TextureMap, LookupsReportCachedOrReplacementDimensions)
{
  Kiln::TextureMap map;
  Kiln::TextureUse use;
  use.dimensions = {7.0f, 7.0f, 7.0f};
  use.hasReplacement = true;
  // A miss returns false and resets index and scale, but leaves dimensions and hasReplacement as
  // they were.
  EXPECT_FALSE(map.use(99, 0, use));
  EXPECT_EQ(use.index, 0u);
  EXPECT_EQ(use.scale, (std::array<float, 2>{1.0f, 1.0f}));
  EXPECT_EQ(use.dimensions, (std::array<float, 3>{7.0f, 7.0f, 7.0f}));
  EXPECT_TRUE(use.hasReplacement);

  map.add(5, 0, texture(32, 16));
  const uint32_t versionBefore = map.versions[0];
  auto replacement = texture(128, 32, 6);
  map.replace(5, replacement.get(), true, false);
  EXPECT_EQ(map.versions[0], versionBefore + 1);
  ASSERT_TRUE(map.use(5, 1, use));
  EXPECT_TRUE(use.hasReplacement);
  EXPECT_TRUE(use.hasMipmaps);
  EXPECT_TRUE(use.shiftedByHalf);
  // Scale is replacement size over cached size: 128 / 32 = 4 and 32 / 16 = 2. The third dimension
  // is the replacement's mipmap count.
  EXPECT_EQ(use.scale, (std::array<float, 2>{4.0f, 2.0f}));
  EXPECT_EQ(use.dimensions, (std::array<float, 3>{128.0f, 32.0f, 6.0f}));

  map.replacementMapEnabled = false;
  ASSERT_TRUE(map.use(5, 2, use));
  EXPECT_FALSE(use.hasReplacement);
  EXPECT_FALSE(use.shiftedByHalf);
  EXPECT_EQ(use.scale, (std::array<float, 2>{1.0f, 1.0f}));
  // With replacements off, the cached texture is reported with a third dimension of 1, although it
  // was made with mipmaps 0.
  EXPECT_EQ(use.dimensions, (std::array<float, 3>{32.0f, 16.0f, 1.0f}));

  map.replacementMapEnabled = true;
  const uint32_t globalBefore = map.globalVersion;
  // Clearing bumps globalVersion and drops the replacement for later uses.
  map.clearReplacements();
  EXPECT_EQ(map.globalVersion, globalBefore + 1);
  ASSERT_TRUE(map.use(5, 3, use));
  EXPECT_FALSE(use.hasReplacement);
}
} // namespace
} // namespace KilnTest
