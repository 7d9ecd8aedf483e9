// Constant-time allocator inside RDRAM: power-of-two fragments in 32 free lists by size class.
// All links are 32-bit offsets from the arena's start.
#pragma once

#include <cstdint>

namespace xrt
{

void init_heap(std::uint8_t* rdram, std::uint32_t start);
void* heap_alloc(std::uint8_t* rdram, std::uint32_t amount);
void heap_free(std::uint8_t* rdram, void* payload);
// "xrt_alloc" and "xrt_free" for mod code.
void register_heap_exports();

} // namespace xrt

namespace xrt::heap
{

struct Arena;

struct Stats
{
  std::uint32_t capacity;
  std::uint32_t allocated;
  std::uint32_t peak_allocated;
  std::uint32_t peak_request_size;
  std::uint64_t out_of_memory_count;
};

constexpr std::uint32_t header_size = 160;

// Null when start is null or not 16-aligned, or size is below 192.
Arena* init(void* start, std::uint32_t size);
void* allocate(Arena* arena, std::uint32_t amount);
// Null does nothing; otherwise a live payload of this arena.
void release(Arena* arena, void* payload);
bool check(const Arena* arena);
void copy_stats(const Arena* arena, Stats& out);

} // namespace xrt::heap
