// Enlarged display-list, matrix and vertex pools: the hooks of the game's course set-up and heap
// allocator, the first-fit planner that decides whether the heap has room, and the capacity words.
#pragma once

#include "xrt/recomp.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::dd
{

// Heap block a request of n bytes takes.
constexpr std::uint32_t heap_block_size(std::uint32_t n)
{
  return ((n + 35) & ~3u) + 8;
}

// VESK_DD_DL_BYTES (base-detected, rounded up to 8), 0x24000 when unset; read once.
std::uint32_t dl_bytes_setting();

// Brings gMtxCap and gVtxCap in step with the draw-distance mode while the pools are ours.
void sync_mtx_cap(std::uint8_t* rdram);
bool mtx_pools_are_ours(std::uint8_t* rdram);
bool vtx_pools_are_ours(std::uint8_t* rdram);
void forget_vtx_pools();

struct PlanEntry
{
  std::uint32_t game_block;
  std::uint32_t big_block;
  bool wants_big;
};

// Largest free block left after placing the sizes first-fit (each below limit), or -1.
std::int64_t simulate_first_fit(std::vector<std::uint32_t> free_blocks, const std::vector<std::uint32_t>& sizes,
                                std::uint32_t limit);
// Which entries may take their big size: the first `group` entries form one group, later ones stand
// alone; an enlargement stands when the largest free block stays at least min(without it, 768 KiB).
std::vector<bool> plan_enlargements(std::uint8_t* rdram, std::uint32_t heap, const std::vector<PlanEntry>& plan,
                                    unsigned group);

// Block sizes of the game's own free list, in list order (at most 100000).
std::vector<std::uint32_t> walk_free_list(std::uint8_t* rdram, std::uint32_t heap);

struct FreeListStats
{
  std::int32_t failed = 0;
  std::uint32_t free_total = 0;
  std::uint32_t largest = 0;
  std::uint32_t blocks = 0;
};
FreeListStats free_list_stats(std::uint8_t* rdram, std::uint32_t heap);
void note_low_memory(const FreeListStats& before, const FreeListStats& after, std::uint32_t asked, bool ok);

struct LowMemory
{
  std::uint32_t calls = 0;
  std::uint32_t failed_calls = 0;
  std::uint32_t biggest = 0;
  std::uint32_t free_min = 0xFFFFFFFFu;
  std::uint32_t largest_min = 0xFFFFFFFFu;
  std::int64_t margin_min = INT64_MAX;
  std::uint32_t size_at_margin_min = 0;
};
LowMemory low_memory();
// The "heap" request's text, or "none" before any matrix-pool request; reset starts the statistics again.
std::string heap_stats_line(std::uint8_t* rdram, bool reset);

struct PoolCounters
{
  std::uint32_t pool_heap, mtx_pool, vtx_pool, dl_game, dl_fallbacks;
};
PoolCounters pool_counters();

// Back to the start state; the environment switches are read again (tests).
void reset_pools();

} // namespace vesk::dd

extern "C"
{
  bool vesk_gfx_setup_course(std::uint8_t* rdram, xrt_context* ctx);
  bool vesk_mem_alloc(std::uint8_t* rdram, xrt_context* ctx);
}
