/*
 * Checks MemoryBlockAllocator's offset allocation under both its General and its Linear algorithm.
 * A seeded random run keeps a shadow list of live ranges and checks alignment, bounds, overlap and
 * the allocation count after every step, then frees everything and expects an empty block. The
 * other tests trace small fixed layouts: freed neighbours merging back, padding reuse and
 * refusals, and the Linear algorithm as a ring when freed oldest first and as a stack when freed
 * newest first.
 */
#include "easel/MemoryBlockAllocator.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace easel
{
namespace
{

struct Placed
{
  uint64_t offset;
  uint64_t size;
};

// Takes the list by value, so sorting by offset leaves the caller's order untouched, which the
// Linear case relies on; each range must end at or before the start of the next.
void expectNoOverlap(std::vector<Placed> placed)
{
  std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.offset < b.offset; });
  for (size_t i = 1; i < placed.size(); i++)
  {
    ASSERT_LE(placed[i - 1].offset + placed[i - 1].size, placed[i].offset) << "allocations " << i - 1 << " and " << i;
  }
}

TEST(MemoryBlockAllocatorTest, RandomUseKeepsAlignmentAndNeverOverlaps)
{
  for (auto algorithm : {MemoryBlockAllocator::Algorithm::General, MemoryBlockAllocator::Algorithm::Linear})
  {
    MemoryBlockAllocator allocator(1 << 20, algorithm);
    // The fixed seed makes every run take the same 4000 steps.
    std::mt19937 random(7);
    std::vector<Placed> live;
    for (int step = 0; step < 4000; step++)
    {
      const bool allocate = live.empty() || random() % 3 != 0;
      if (allocate)
      {
        // Sizes from 1 to 9000 and alignments from 1 to 256 in powers of two; an allocation that
        // does not fit is skipped, not counted.
        const uint64_t size = 1 + random() % 9000;
        const uint64_t alignment = uint64_t(1) << (random() % 9);
        if (auto offset = allocator.allocate(size, alignment))
        {
          ASSERT_EQ(*offset % alignment, 0u);
          ASSERT_LE(*offset + size, allocator.blockSize());
          live.push_back({*offset, size});
        }
      }
      else
      {
        // The linear algorithm is used as a queue: oldest first.
        const size_t index = algorithm == MemoryBlockAllocator::Algorithm::Linear ? 0 : random() % live.size();
        allocator.free(live[index].offset);
        live.erase(live.begin() + index);
      }
      expectNoOverlap(live);
      ASSERT_EQ(allocator.allocationCount(), live.size());
    }
    for (const Placed& placed : live)
    {
      allocator.free(placed.offset);
    }
    EXPECT_TRUE(allocator.empty());
    EXPECT_EQ(allocator.usedBytes(), 0u);
  }
}

TEST(MemoryBlockAllocatorTest, GeneralMergesFreedNeighboursBackIntoOneRegion)
{
  MemoryBlockAllocator allocator(1024, MemoryBlockAllocator::Algorithm::General);
  // a, b and c fill 0-256, 256-512 and 512-1024, and freeing the middle one first and then each
  // side checks merging in both directions.
  const auto a = allocator.allocate(256, 1);
  const auto b = allocator.allocate(256, 1);
  const auto c = allocator.allocate(512, 1);
  ASSERT_TRUE(a && b && c);
  EXPECT_FALSE(allocator.allocate(1, 1)) << "the block is full";
  allocator.free(*b);
  allocator.free(*a);
  allocator.free(*c);
  EXPECT_EQ(allocator.allocate(1024, 1), 0u) << "all three regions merged";
}

TEST(MemoryBlockAllocatorTest, GeneralRespectsAlignmentPadding)
{
  MemoryBlockAllocator allocator(1024, MemoryBlockAllocator::Algorithm::General);
  EXPECT_EQ(allocator.allocate(10, 1), 0u);
  // Placed at 256, which leaves 10 to 256 free, so the 200-byte request after it fits at 10.
  EXPECT_EQ(allocator.allocate(10, 256), 256u);
  EXPECT_EQ(allocator.allocate(200, 1), 10u) << "the padding before the aligned allocation is still usable";
  EXPECT_FALSE(allocator.allocate(1000, 1));
  // A zero-size request is refused just like one that cannot fit.
  EXPECT_FALSE(allocator.allocate(0, 1));
  allocator.free(12345); // unknown offsets are ignored
  EXPECT_EQ(allocator.allocationCount(), 3u);
}

TEST(MemoryBlockAllocatorTest, LinearWrapsAsARingAndShrinksAsAStack)
{
  MemoryBlockAllocator ring(1000, MemoryBlockAllocator::Algorithm::Linear);
  const auto first = ring.allocate(400, 1);
  const auto second = ring.allocate(400, 1);
  ASSERT_TRUE(first && second);
  // first and second fill 0 to 800, and 300 bytes do not fit in the 200 left at the end.
  EXPECT_FALSE(ring.allocate(300, 1)) << "no room at the end and the start is taken";
  ring.free(*first);
  EXPECT_EQ(ring.allocate(300, 1), 0u) << "wraps below the oldest live allocation";
  // After the wrap the next allocation would start at 300 and reach 500, past second's start at
  // 400.
  EXPECT_FALSE(ring.allocate(200, 1)) << "would run into the oldest live allocation";

  MemoryBlockAllocator stack(1000, MemoryBlockAllocator::Algorithm::Linear);
  ASSERT_EQ(stack.allocate(100, 1), 0u);
  const auto top = stack.allocate(100, 1);
  stack.free(*top);
  EXPECT_EQ(stack.allocate(100, 1), 100u) << "freeing the newest gives its space back at once";
}

} // namespace
} // namespace easel
