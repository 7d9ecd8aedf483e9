// The table the counting allocator shares with its reader: one slot a thread, each holding the thread's id, the number
// of allocations it made (malloc, calloc, realloc, the aligned forms, and so operator new) and how many of them the
// program's own code made (the nearest caller outside the C and C++ runtimes lies in the program's executable, not in
// a library such as the Vulkan driver or SDL), in a file both map.
#pragma once

#include <atomic>
#include <cstdint>

namespace alloc_counter
{
constexpr std::uint32_t Magic = 0x564B4143; // "VKAC"
constexpr std::uint32_t SlotCount = 4096;
constexpr std::uint32_t SiteCount = 1 << 16;
constexpr int SiteDepth = 4;

struct Slot
{
  std::atomic<std::int32_t> tid;
  std::atomic<std::uint64_t> count;
  std::atomic<std::uint64_t> program;
};

// With VESK_ALLOC_SITES set: the program's allocations of one thread from one place, the place being the first
// SiteDepth callers in the program (offsets into its executable, innermost first).
struct Site
{
  std::atomic<std::uint64_t> key;
  std::atomic<std::int32_t> tid;
  std::atomic<std::uint64_t> count;
  std::atomic<std::uint64_t> callers[SiteDepth];
};

struct Table
{
  std::uint32_t magic;
  // Slots handed out; threads past SlotCount are not counted.
  std::atomic<std::uint32_t> used;
  Slot slots[SlotCount];
  Site sites[SiteCount];
};
} // namespace alloc_counter
