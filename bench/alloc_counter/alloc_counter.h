// The table the counting allocator shares with its reader: one slot a thread, each holding the thread's id and the
// number of allocations it made (malloc, calloc, realloc, the aligned forms, and so operator new), in a file both map.
#pragma once

#include <atomic>
#include <cstdint>

namespace alloc_counter
{
constexpr std::uint32_t Magic = 0x564B4143; // "VKAC"
constexpr std::uint32_t SlotCount = 4096;

struct Slot
{
  std::atomic<std::int32_t> tid;
  std::atomic<std::uint64_t> count;
};

struct Table
{
  std::uint32_t magic;
  // Slots handed out; threads past SlotCount are not counted.
  std::atomic<std::uint32_t> used;
  Slot slots[SlotCount];
};
} // namespace alloc_counter
