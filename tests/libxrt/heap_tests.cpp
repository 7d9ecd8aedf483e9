// The RDRAM heap: size classes, failures, merging, and the arena's bookkeeping.
#include "tests/support/runtime/harness.h"
#include "xrt/heap.h"

#include <gtest/gtest.h>

namespace runtime_test
{
namespace
{

using xrt::heap::Arena;

// A small arena in RDRAM with `capacity` bytes for fragments.
Arena* small_arena(std::uint32_t capacity)
{
  return xrt::heap::init(test_rdram() + 0x00800000, xrt::heap::header_size + capacity);
}

xrt::heap::Stats stats_of(const Arena* arena)
{
  xrt::heap::Stats stats{};
  xrt::heap::copy_stats(arena, stats);
  return stats;
}

TEST(Heap, InitialisedAboveTheGame)
{
  std::uint8_t* rdram = test_rdram();
  testing::internal::CaptureStdout();
  xrt::init_heap(rdram, 0x81000000);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Initializing xrt heap at offset 0x01000000 with size 0x1F000000\n");
  const auto* arena = reinterpret_cast<const Arena*>(rdram + 0x01000000);
  EXPECT_EQ(stats_of(arena).capacity, (0x1F000000u - 160) & ~31u);

  void* block = xrt::heap_alloc(rdram, 100);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(static_cast<std::uint8_t*>(block) - rdram, 0x01000000 + 160 + 16);
  xrt::heap_free(rdram, block);
  xrt::heap_free(rdram, nullptr);
  EXPECT_EQ(stats_of(arena).allocated, 0u);
  EXPECT_TRUE(xrt::heap::check(arena));
}

TEST(Heap, RequestSizesTakePowerOfTwoFragments)
{
  struct Case
  {
    std::uint32_t request, fragment;
  };
  for (const Case c : {Case{1, 32}, Case{16, 32}, Case{17, 64}, Case{48, 64}, Case{49, 128}, Case{1000, 1024}})
  {
    Arena* arena = small_arena(4096);
    ASSERT_NE(xrt::heap::allocate(arena, c.request), nullptr) << c.request;
    EXPECT_EQ(stats_of(arena).allocated, c.fragment) << c.request;
    EXPECT_TRUE(xrt::heap::check(arena));
  }
}

TEST(Heap, FailedAndEmptyRequests)
{
  Arena* arena = small_arena(4096);
  EXPECT_EQ(xrt::heap::allocate(arena, 0), nullptr);
  EXPECT_EQ(stats_of(arena).out_of_memory_count, 0u);
  EXPECT_EQ(xrt::heap::allocate(arena, 4096 - 15), nullptr);
  EXPECT_EQ(stats_of(arena).out_of_memory_count, 1u);
  EXPECT_EQ(stats_of(arena).peak_request_size, 4096u - 15);
  EXPECT_TRUE(xrt::heap::check(arena));

  std::uint8_t* rdram = test_rdram();
  EXPECT_EQ(xrt::heap::init(rdram + 0x00800000, 191), nullptr);
  EXPECT_EQ(xrt::heap::init(rdram + 0x00800008, 4096), nullptr);
  EXPECT_EQ(xrt::heap::init(nullptr, 4096), nullptr);
}

// Frees the middle, the first and the last of three blocks; everything merges into one fragment.
void free_three_blocks(std::uint32_t capacity, std::uint32_t block_request)
{
  Arena* arena = small_arena(capacity);
  void* blocks[3];
  for (void*& block : blocks)
  {
    block = xrt::heap::allocate(arena, block_request);
    ASSERT_NE(block, nullptr);
  }
  xrt::heap::release(arena, blocks[1]);
  xrt::heap::release(arena, blocks[0]);
  xrt::heap::release(arena, blocks[2]);
  EXPECT_TRUE(xrt::heap::check(arena));
  EXPECT_EQ(stats_of(arena).allocated, 0u);

  // One fragment of the whole capacity: its first bytes go to the next allocation.
  void* whole = xrt::heap::allocate(arena, capacity / 2);
  EXPECT_EQ(whole, blocks[0]);
}

TEST(Heap, ThreeBlocksMergeBackIntoOne)
{
  // With room left after the third block.
  free_three_blocks(1024 + 256, 200);
}

TEST(Heap, MergingTheLastFragmentLeavesTheHeaderAlone)
{
  // The third block ends the arena (no physical successor): merging it must not touch the header.
  free_three_blocks(768, 200);
}

TEST(Heap, ReleaseIntoEmptyNeighbours)
{
  Arena* arena = small_arena(2048);
  void* a = xrt::heap::allocate(arena, 100);
  void* b = xrt::heap::allocate(arena, 100);
  void* c = xrt::heap::allocate(arena, 100);
  xrt::heap::release(arena, a);
  xrt::heap::release(arena, c);
  EXPECT_TRUE(xrt::heap::check(arena));
  xrt::heap::release(arena, b);
  EXPECT_TRUE(xrt::heap::check(arena));
  EXPECT_EQ(stats_of(arena).peak_allocated, 3u * 128);
  EXPECT_EQ(xrt::heap::allocate(arena, 2048 - 16), a);
}

} // namespace
} // namespace runtime_test
