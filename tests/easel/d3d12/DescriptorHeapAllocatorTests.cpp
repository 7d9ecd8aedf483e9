/*
 * Tests a descriptor heap allocator that hands out index ranges from a fixed capacity and returns
 * -1 when it cannot. The cases cover in-order allocation from an empty heap, merging of freed
 * neighbours, and best-fit choice among free ranges. They also cover refusals that leave state
 * untouched, concurrent allocate and free pairs, and assertions on freeing descriptors that are
 * already free.
 */
#include "easel/DescriptorHeapAllocator.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace
{

using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;

// Fills a heap completely, then frees the given ranges in order.
void FillThenFree(easel::DescriptorHeapAllocator& heap, const Ranges& toFree)
{
  // Taking the whole capacity must start at 0, so afterwards the only free ranges are the ones
  // freed here, in the listed order.
  ASSERT_EQ(heap.allocate(heap.capacity()), 0);
  for (const auto& [first, count] : toFree)
  {
    heap.free(first, count);
  }
}

TEST(DescriptorHeapAllocator, AllocatesInOrderAndMergesFreedNeighbours)
{
  easel::DescriptorHeapAllocator heap(100);
  EXPECT_EQ(heap.allocate(10), 0);
  EXPECT_EQ(heap.allocate(20), 10);
  EXPECT_EQ(heap.allocate(10), 30);
  heap.free(10, 20);
  heap.free(0, 10);
  // freeRanges lists ranges by start, not by the order they were freed: 10..29 and 0..9 merged
  // into 0..29.
  EXPECT_EQ(heap.freeRanges(), (Ranges{{0, 30}, {40, 60}}));
  EXPECT_EQ(heap.freeCount(), 90u);

  // Freeing the range between two free ones joins all three.
  heap.free(30, 10);
  EXPECT_EQ(heap.freeRanges(), (Ranges{{0, 100}}));
  EXPECT_EQ(heap.freeCount(), 100u);
}

TEST(DescriptorHeapAllocator, TakesTheShortestFittingRangeEarliestFreedFirst)
{
  struct Case
  {
    const char* name;
    Ranges freed; // in the order they are freed
    uint32_t request;
    int32_t expected;
    Ranges after;
  };
  // The remainder stays at the end of the range taken: 5 from {100, 8} leaves {105, 3}.
  const Case cases[] = {
      {"equal lengths: the one freed first", {{200, 8}, {100, 8}}, 8, 200, {{100, 8}}},
      {"equal lengths, other order", {{100, 8}, {200, 8}}, 8, 100, {{200, 8}}},
      {"shorter range wins over an earlier longer one", {{0, 20}, {100, 8}}, 5, 100, {{0, 20}, {105, 3}}},
      {"exact fit beats a longer one", {{0, 6}, {50, 5}}, 5, 50, {{0, 6}}},
      {"too short ranges are skipped", {{0, 4}, {50, 12}}, 5, 50, {{0, 4}, {55, 7}}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    easel::DescriptorHeapAllocator heap(300);
    FillThenFree(heap, c.freed);
    EXPECT_EQ(heap.allocate(c.request), c.expected);
    EXPECT_EQ(heap.freeRanges(), c.after);
  }
}

TEST(DescriptorHeapAllocator, RefusesWithoutTouchingTheRanges)
{
  easel::DescriptorHeapAllocator heap(64);
  FillThenFree(heap, {{0, 8}, {16, 8}, {32, 8}});
  const Ranges before = heap.freeRanges();

  EXPECT_EQ(heap.allocate(25), -1); // more than the free count
  EXPECT_EQ(heap.allocate(9), -1);  // enough in total, but no range is long enough
  EXPECT_EQ(heap.allocate(0), -1);
  EXPECT_EQ(heap.freeRanges(), before);
  EXPECT_EQ(heap.freeCount(), 24u);

  easel::DescriptorHeapAllocator empty(0);
  EXPECT_EQ(empty.allocate(1), -1);
}

TEST(DescriptorHeapAllocator, ConcurrentUseKeepsTheBooksStraight)
{
  easel::DescriptorHeapAllocator heap(64);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
  {
    threads.emplace_back(
        [&heap]
        {
          for (int i = 0; i < 2000; i++)
          {
            // At most 4 × 3 = 12 of the 64 descriptors are held at once, so there is always room
            // in total; the check guards the free.
            const int32_t first = heap.allocate(3);
            if (first >= 0)
            {
              heap.free(uint32_t(first), 3);
            }
          }
        });
  }
  for (std::thread& thread : threads)
  {
    thread.join();
  }
  EXPECT_EQ(heap.freeCount(), 64u);
  EXPECT_EQ(heap.freeRanges(), (Ranges{{0, 64}}));
}

} // namespace

namespace
{

TEST(DescriptorHeapAllocatorDeathTest, FreeingFreeDescriptorsBreaksAnInvariant)
{
  easel::DescriptorHeapAllocator heap(16);
  const int32_t first = heap.allocate(4);
  ASSERT_EQ(first, 0);
  heap.free(0, 4);
  // EXPECT_DEATH runs the call in a child process and matches the regex against its stderr. The
  // second call also reaches past the capacity of 16, as 14 + 4 = 18.
  EXPECT_DEATH(heap.free(0, 4), "assertion failed");
  EXPECT_DEATH(heap.free(14, 4), "assertion failed");
}

} // namespace
