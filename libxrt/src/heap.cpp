/*
 * Runs a heap inside a block the caller supplies; here that block is the xrt heap in RDRAM. An
 * Arena header sits at the start of the block. After it come fragments, linked in address order,
 * and free fragments are also threaded into 32 size-class bins with a bit mask of which bins are
 * in use. This lets allocate find a fitting bin with one mask operation. All links are 32-bit
 * offsets from the arena, so the structure holds wherever the block is mapped; init must run
 * before allocate or release.
 */
#include "xrt/heap.h"

#include "common/console.h"
#include "libxrt/src/reset_private.h"
#include "xrt/rdram.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

namespace xrt::heap
{

// Offsets are from the arena's start; 0 means none.
struct Arena
{
  // Head offset of each bin's free list; bin b holds free fragments whose size lies in [32·2^b,
  // 32·2^(b+1)).
  std::uint32_t bins[32];
  // Bit b is set exactly when bins[b] is non-zero; push_free and unlink_free keep the two in step,
  // and check verifies it.
  std::uint32_t nonempty_mask;
  // Bytes after the header, fragment headers included; a multiple of 32 no greater than 2^31.
  std::uint32_t capacity;
  // Sum of the sizes of used fragments; each is a power of two of at least 32.
  std::uint32_t allocated;
  std::uint32_t peak_allocated;
  // Largest amount ever passed to allocate, counting zero and failed requests.
  std::uint32_t peak_request_size;
  std::uint64_t out_of_memory_count;
};
static_assert(sizeof(Arena) == header_size);

namespace
{

struct Fragment
{
  std::uint32_t next; // physically following fragment
  std::uint32_t prev; // physically preceding fragment
  // Whole fragment size, header included; set to 0 once the fragment is merged into a neighbour.
  std::uint32_t size;
  std::uint8_t used;
  std::uint8_t padding[3];
  // Payload; while free it starts with the bin list links.
  std::uint32_t next_free;
  std::uint32_t prev_free;
};

constexpr std::uint32_t fragment_header = 16;
// Smallest fragment and the granularity of every size: the 16-byte header plus room for the two
// free-list links.
constexpr std::uint32_t min_fragment = 32;

Fragment* at(Arena* arena, std::uint32_t offset)
{
  return reinterpret_cast<Fragment*>(reinterpret_cast<std::uint8_t*>(arena) + offset);
}

std::uint32_t offset_of(Arena* arena, const Fragment* fragment)
{
  return static_cast<std::uint32_t>(reinterpret_cast<const std::uint8_t*>(fragment) -
                                    reinterpret_cast<std::uint8_t*>(arena));
}

// Gives floor(log2(size/32)), e.g. 96 → 3 → bit_width 2 → bin 1. Requires size ≥ 32: below that
// bit_width is 0 and the result wraps.
unsigned bin_of(std::uint32_t size)
{
  return static_cast<unsigned>(std::bit_width(size / min_fragment)) - 1;
}

// Pushes onto the head of the bin list. The bin comes from the current size, so the size must be
// final before the call.
void push_free(Arena* arena, Fragment* fragment)
{
  const unsigned bin = bin_of(fragment->size);
  const std::uint32_t offset = offset_of(arena, fragment);
  fragment->next_free = arena->bins[bin];
  fragment->prev_free = 0;
  if (arena->bins[bin] != 0)
  {
    at(arena, arena->bins[bin])->prev_free = offset;
  }
  arena->bins[bin] = offset;
  arena->nonempty_mask |= 1u << bin;
}

// Must run before the size changes, or bin_of would pick the wrong list; clears the mask bit when
// the bin empties.
void unlink_free(Arena* arena, Fragment* fragment)
{
  const unsigned bin = bin_of(fragment->size);
  if (fragment->prev_free != 0)
  {
    at(arena, fragment->prev_free)->next_free = fragment->next_free;
  }
  else
  {
    arena->bins[bin] = fragment->next_free;
  }
  if (fragment->next_free != 0)
  {
    at(arena, fragment->next_free)->prev_free = fragment->prev_free;
  }
  if (arena->bins[bin] == 0)
  {
    arena->nonempty_mask &= ~(1u << bin);
  }
}

// Makes `next` the physical successor of `fragment`. Offset 0 means none: there is no back link to
// fix then (writing it would land in the arena header).
void link_after(Arena* arena, Fragment* fragment, std::uint32_t next)
{
  fragment->next = next;
  if (next != 0)
  {
    at(arena, next)->prev = offset_of(arena, fragment);
  }
}

} // namespace

Arena* init(void* start, std::uint32_t size)
{
  // Rejects a null or unaligned start, and any block too small for the header plus one minimal
  // fragment.
  if (start == nullptr || reinterpret_cast<std::uintptr_t>(start) % 16 != 0 || size < header_size + 32)
  {
    return nullptr;
  }
  auto* arena = static_cast<Arena*>(start);
  std::memset(arena, 0, sizeof(Arena));
  // The 2^31 cap keeps offsets within 32 bits. Rounding down to 32 keeps every split a multiple of
  // 32, e.g. 1000 spare bytes give capacity 992.
  arena->capacity = std::min<std::uint32_t>(size - header_size, 0x80000000u) & ~(min_fragment - 1);
  Fragment* first = at(arena, header_size);
  first->next = 0;
  first->prev = 0;
  first->size = arena->capacity;
  first->used = 0;
  push_free(arena, first);
  return arena;
}

void* allocate(Arena* arena, std::uint32_t amount)
{
  void* result = nullptr;
  // capacity ≥ 32, so the subtraction cannot wrap; larger requests could never fit beside a
  // header.
  if (amount > 0 && amount <= arena->capacity - fragment_header)
  {
    // Header plus payload rounded up to a power of two, e.g. 100 → 116 → 128, bin 2.
    const std::uint32_t size = std::bit_ceil(std::max(amount + fragment_header, min_fragment));
    const unsigned optimal = bin_of(size);
    // size is exactly the lower bound of bin optimal, so any fragment in that bin or above fits;
    // the lowest such bin is used, and its head is taken.
    const std::uint32_t candidates = arena->nonempty_mask & ~((1u << optimal) - 1);
    if (candidates != 0)
    {
      Fragment* fragment = at(arena, arena->bins[std::countr_zero(candidates)]);
      unlink_free(arena, fragment);
      // Both sizes are multiples of 32, so a remainder under 32 is 0 and the fragment is taken
      // whole.
      if (fragment->size >= size + min_fragment)
      {
        Fragment* rest = at(arena, offset_of(arena, fragment) + size);
        rest->size = fragment->size - size;
        rest->used = 0;
        rest->prev = offset_of(arena, fragment);
        // Reads fragment->next before the next line overwrites it.
        link_after(arena, rest, fragment->next);
        fragment->next = offset_of(arena, rest);
        fragment->size = size;
        push_free(arena, rest);
      }
      arena->allocated += size;
      arena->peak_allocated = std::max(arena->peak_allocated, arena->allocated);
      fragment->used = 1;
      result = reinterpret_cast<std::uint8_t*>(fragment) + fragment_header;
    }
  }
  // Statistics are updated on every call; only non-zero failed requests count as out of memory.
  arena->peak_request_size = std::max(arena->peak_request_size, amount);
  if (amount > 0 && result == nullptr)
  {
    ++arena->out_of_memory_count;
  }
  return result;
}

void release(Arena* arena, void* payload)
{
  if (payload == nullptr)
  {
    return;
  }
  auto* fragment = reinterpret_cast<Fragment*>(static_cast<std::uint8_t*>(payload) - fragment_header);
  fragment->used = 0;
  arena->allocated -= fragment->size;

  Fragment* prev = fragment->prev != 0 ? at(arena, fragment->prev) : nullptr;
  Fragment* next = fragment->next != 0 ? at(arena, fragment->next) : nullptr;
  // Free physical neighbours are merged, so adjacent free space is rebuilt into one fragment.
  const bool merge_prev = prev != nullptr && !prev->used;
  const bool merge_next = next != nullptr && !next->used;

  if (merge_prev && merge_next)
  {
    // Both neighbours leave their bins before any size grows; prev absorbs the other two and takes
    // over next's successor.
    unlink_free(arena, prev);
    unlink_free(arena, next);
    prev->size += fragment->size + next->size;
    fragment->size = 0;
    next->size = 0;
    link_after(arena, prev, next->next);
    push_free(arena, prev);
  }
  else if (merge_prev)
  {
    unlink_free(arena, prev);
    prev->size += fragment->size;
    fragment->size = 0;
    link_after(arena, prev, fragment->next);
    push_free(arena, prev);
  }
  else if (merge_next)
  {
    unlink_free(arena, next);
    fragment->size += next->size;
    next->size = 0;
    link_after(arena, fragment, next->next);
    push_free(arena, fragment);
  }
  else
  {
    push_free(arena, fragment);
  }
}

bool check(const Arena* arena)
{
  for (unsigned bin = 0; bin < 32; ++bin)
  {
    if (((arena->nonempty_mask >> bin) & 1) != (arena->bins[bin] != 0 ? 1u : 0u))
    {
      return false;
    }
  }
  if (arena->capacity < min_fragment || arena->capacity > 0x80000000u || arena->capacity % min_fragment != 0)
  {
    return false;
  }
  if (arena->allocated % min_fragment != 0 || arena->peak_allocated % min_fragment != 0 ||
      arena->allocated > arena->peak_allocated || arena->peak_allocated > arena->capacity)
  {
    return false;
  }
  // After any failure the request-size checks below no longer hold, so checking stops here.
  if (arena->out_of_memory_count != 0)
  {
    return true;
  }
  // With no failure, every non-zero request succeeded. The largest was therefore below capacity,
  // and its fragment (request plus 16-byte header) entered peak_allocated; the 64-bit sum cannot
  // wrap.
  if (arena->peak_request_size >= arena->capacity)
  {
    return false;
  }
  if (arena->peak_request_size == 0)
  {
    return arena->allocated == 0 && arena->peak_allocated == 0;
  }
  return std::uint64_t{arena->peak_allocated} >= std::uint64_t{arena->peak_request_size} + fragment_header;
}

void copy_stats(const Arena* arena, Stats& out)
{
  out = {arena->capacity, arena->allocated, arena->peak_allocated, arena->peak_request_size,
         arena->out_of_memory_count};
}

} // namespace xrt::heap

namespace xrt
{

namespace
{
// The module's state: the RDRAM offset of the xrt heap's arena.
std::uint32_t s_heap_offset = 0;
} // namespace

void reset_heap()
{
  s_heap_offset = 0;
}

void init_heap(std::uint8_t* rdram, std::uint32_t start)
{
  // Rounds the KSEG0 start up to the 16 bytes heap::init demands and turns it into an RDRAM
  // offset, e.g. 0x80123459 → 0x80123460 → 0x123460.
  s_heap_offset = ((start + 15) & ~15u) - 0x80000000u;
  const std::uint32_t size = static_cast<std::uint32_t>(rdram_writable_size) - s_heap_offset;
  vesk::print_flush("Initializing xrt heap at offset 0x%08X with size 0x%08X\n", s_heap_offset, size);
  // The returned pointer is not kept; every later call finds the arena again from s_heap_offset.
  heap::init(rdram + s_heap_offset, size);
}

void* heap_alloc(std::uint8_t* rdram, std::uint32_t amount)
{
  return heap::allocate(reinterpret_cast<heap::Arena*>(rdram + s_heap_offset), amount);
}

void heap_free(std::uint8_t* rdram, void* payload)
{
  heap::release(reinterpret_cast<heap::Arena*>(rdram + s_heap_offset), payload);
}

} // namespace xrt
