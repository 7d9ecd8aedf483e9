/*
 * Intercepts the game's course set-up and heap allocator so the two display lists, the matrix
 * pools and the vertex pools can take larger sizes when the heap has room. vesk_gfx_setup_course
 * marks a set-up in thread-local state and then calls the game's routine. Each Mem_Alloc call then
 * passes through vesk_mem_alloc, which recognises a request by its size, its third argument and
 * the capacity words. It asks plan_enlargements to replay first-fit placement on a copy of the
 * heap's free list, and on a grant it rewrites the size argument and the capacity word. Granted
 * pool addresses stay in PoolState so sync_mtx_cap can later match the capacities to the
 * draw-distance mode, and free-list statistics taken around each pool-heap allocation feed the
 * low-memory record and heap_stats_line.
 */
#include "host/gfx/hooks/pools.h"

#include "common/console.h"
#include "host/gfx/hooks/dd_diagnostics.h"
#include "host/gfx/hooks/dl_measure.h"
#include "host/gfx/hooks/draw_distance.h"
#include "host/gfx/hooks/game_hooks.h"
#include "host/gfx/hooks/game_profile.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace vesk::dd
{
namespace
{

// Sizes and capacities as the game asks for them and as enlarged. vesk_mem_alloc matches the game_
// values exactly, so a request that differs by even one byte passes through unchanged.
constexpr std::uint32_t game_mtx_bytes = 0xD200;
constexpr std::uint32_t big_mtx_bytes = 0x40000;
constexpr std::uint32_t game_vtx_bytes = 16000;
constexpr std::uint32_t big_vtx_bytes = 0x20000;
constexpr std::uint32_t game_mtx_cap = 420;
constexpr std::uint32_t big_mtx_cap = 2048;
constexpr std::uint32_t game_vtx_cap = 500;
constexpr std::uint32_t big_vtx_cap = 4096;
// Bound on free-list blocks walked, so a damaged or cyclic list still ends.
constexpr std::uint32_t max_walk = 100000;
// Ceiling on the largest free block the planner protects. An enlargement is kept only while the
// simulated largest block stays at least min(largest with no enlargement, this value).
constexpr std::int64_t planner_cap = 0xC0000;

// Heap record and free block offsets.
constexpr std::uint32_t heap_first_free = 0;
// Signed word reported as FreeListStats::failed.
constexpr std::uint32_t heap_failed_word = 16;
// Offsets within a free block: the address of the next free block, and the block's size.
constexpr std::uint32_t block_next = 4;
constexpr std::uint32_t block_size = 20;

// Process-wide state shared by the hooks and the diagnostic readers. Values read from other
// threads are atomics, env_mutex guards the once-read environment settings, and low_memory_lock
// guards the low-memory record.
struct PoolState
{
  // Heap of the last recognised matrix-pool request. It stays 0 until one is seen, which makes
  // heap_stats_line answer none.
  std::atomic<std::uint32_t> pool_heap{0};
  // Address returned for granted, successful enlarged pools. It is 0 otherwise, which makes
  // mtx_pools_are_ours and vtx_pools_are_ours false.
  std::atomic<std::uint32_t> mtx_pool{0};
  std::atomic<std::uint32_t> vtx_pool{0};
  // Display-list size the game itself first asked for, stored only after a set-up that made a
  // display-list request.
  std::atomic<std::uint32_t> dl_game{0};
  // Display-list requests that fell back to the game's size.
  std::atomic<std::uint32_t> dl_fallbacks{0};
  // Failed pool-heap allocations so far; only the first 20 are printed.
  std::atomic<std::uint32_t> failure_reports{0};
  std::mutex env_mutex;
  bool env_read = false;
  std::uint32_t dl_bytes = 0x24000;
  // Display-list request number that is forced to find no room. Requests count from 1, so the
  // default 0 never matches.
  std::int32_t dl_fail_request = 0;
  std::mutex low_memory_lock;
  LowMemory low;
};

PoolState s_pools;

// Per-thread progress of a set-up and of the allocation hook, so each game thread tracks its own
// calls.
struct ThreadValues
{
  // Set while the hook itself calls into the game. A nested call of the same hook then returns
  // false and the game runs unmodified.
  bool inside_setup = false;
  bool inside_alloc = false;
  // True only while Gfx_SetupCourse runs; display-list and vertex-pool requests are recognised
  // only then.
  bool in_setup = false;
  // Display-list requests seen in this set-up. Only the first two are treated as display lists.
  std::uint32_t dl_requests = 0;
  // Size of the first display-list request, the game's own size.
  std::uint32_t game_dl_bytes = 0;
  // Once set, later display lists in the same set-up ask only for the game's size.
  bool dl_no_room = false;
  // Set when an enlarged pool was granted and returned. The thread's next vesk_mem_alloc call runs
  // sync_mtx_cap before anything else.
  bool mtx_sync_pending = false;
  bool vtx_sync_pending = false;
};

thread_local ThreadValues t_values;

// Reads the two switches once per process, or once more after reset_pools. The mutex makes
// concurrent first callers read them only once.
void read_environment()
{
  std::lock_guard lock(s_pools.env_mutex);
  if (s_pools.env_read)
    return;
  s_pools.env_read = true;
  if (const char* value = std::getenv("VESK_DD_DL_BYTES"))
  {
    const unsigned long bytes = std::strtoul(value, nullptr, 0);
    // Rounds up to a multiple of 8, so 0x24001 becomes 0x24008. Base 0 accepts decimal, 0x-hex or
    // leading-0 octal.
    s_pools.dl_bytes = static_cast<std::uint32_t>((bytes + 7) & ~7ul);
  }
  if (const char* value = std::getenv("VESK_DD_DL_FAIL"))
    s_pools.dl_fail_request = static_cast<std::int32_t>(std::strtol(value, nullptr, 10));
}

} // namespace

std::uint32_t dl_bytes_setting()
{
  read_environment();
  return s_pools.dl_bytes;
}

// True only when gMtxPools still holds the granted pool and the address 0x20000 bytes after it,
// the two halves of big_mtx_bytes. False before any grant.
bool mtx_pools_are_ours(std::uint8_t* rdram)
{
  const std::uint32_t pool = s_pools.mtx_pool.load();
  const std::uint32_t pools = hooks::symbol(GameSymbol::gMtxPools);
  return pool != 0 && xrt::load_u32(rdram, pools) == pool && xrt::load_u32(rdram, pools + 4) == pool + 0x20000;
}

// Same test for the vertex pools, whose halves are 0x10000 bytes, half of big_vtx_bytes.
bool vtx_pools_are_ours(std::uint8_t* rdram)
{
  const std::uint32_t pool = s_pools.vtx_pool.load();
  const std::uint32_t pools = hooks::symbol(GameSymbol::gVtxPools);
  return pool != 0 && xrt::load_u32(rdram, pools) == pool && xrt::load_u32(rdram, pools + 4) == pool + 0x10000;
}

// Called at the start of every set-up on games with pool support, so a grant from an earlier
// course is no longer taken as current.
void forget_vtx_pools()
{
  s_pools.vtx_pool.store(0);
}

// Writes the capacity for is_extended() only while the enlarged pools are in place; with the
// game's own pools the words are left untouched. Each word is written only when it differs.
void sync_mtx_cap(std::uint8_t* rdram)
{
  const bool extended = is_extended();
  if (mtx_pools_are_ours(rdram))
  {
    const std::uint32_t cap = extended ? big_mtx_cap : game_mtx_cap;
    const std::uint32_t address = hooks::symbol(GameSymbol::gMtxCap);
    if (xrt::load_u32(rdram, address) != cap)
      xrt::store_u32(rdram, address, cap);
  }
  if (game_profile().pools_supported && vtx_pools_are_ours(rdram))
  {
    const std::uint32_t cap = extended ? big_vtx_cap : game_vtx_cap;
    const std::uint32_t address = hooks::symbol(GameSymbol::gVtxCap);
    if (xrt::load_u32(rdram, address) != cap)
      xrt::store_u32(rdram, address, cap);
  }
}

// free_blocks is taken by value and shrunk in place. Each size goes into the first block at least
// as large, in list order. Example: blocks {100, 300} and sizes {150, 120}: 150 takes 300 leaving
// 150, then 120 skips 100 and takes that 150, leaving {100, 30}, so the result is 100. Any size at
// or above limit, or one that fits nowhere, gives -1. No blocks and no sizes gives 0.
std::int64_t simulate_first_fit(std::vector<std::uint32_t> free_blocks, const std::vector<std::uint32_t>& sizes,
                                std::uint32_t limit)
{
  for (const std::uint32_t size : sizes)
  {
    if (size >= limit)
      return -1;
    const auto block =
        std::find_if(free_blocks.begin(), free_blocks.end(), [&](std::uint32_t free) { return free >= size; });
    if (block == free_blocks.end())
      return -1;
    *block -= size;
  }
  const auto largest = std::max_element(free_blocks.begin(), free_blocks.end());
  return largest == free_blocks.end() ? 0 : *largest;
}

// Starts with every entry at the game's size and measures the largest free block left. If even
// that placement fails, nothing is enlarged. It then tries each group in plan order: a group goes
// big only when every member wants it and its big size differs, and it is undone if the simulated
// largest block falls below cap. Accepted groups stay big for later trials, so earlier entries
// take priority.
std::vector<bool> plan_enlargements(std::uint8_t* rdram, std::uint32_t heap, const std::vector<PlanEntry>& plan,
                                    unsigned group)
{
  const std::vector<std::uint32_t> free_blocks = read_free_list(rdram, heap);
  const std::uint32_t limit = heap_limit(rdram, heap);
  std::vector<bool> big(plan.size(), false);
  const auto simulate = [&]
  {
    std::vector<std::uint32_t> sizes;
    for (std::size_t i = 0; i < plan.size(); ++i)
      sizes.push_back(big[i] ? plan[i].big_block : plan[i].game_block);
    return simulate_first_fit(free_blocks, sizes, limit);
  };
  const std::int64_t without = simulate();
  if (without < 0)
    return big;
  // Example: without = 1 MiB gives cap 768 KiB. Without = 200 KiB gives cap 200 KiB, so any
  // enlargement that lowers the largest remaining block is undone.
  const std::int64_t cap = std::min(without, planner_cap);
  std::size_t first = 0;
  while (first < plan.size())
  {
    // With group 2 and four entries the groups are [0,2), [2,3), [3,4). With group 0 every entry
    // stands alone.
    const std::size_t end = std::min(plan.size(), first == 0 && group > 0 ? std::size_t{group} : first + 1);
    const bool wanted =
        std::all_of(plan.begin() + static_cast<std::ptrdiff_t>(first), plan.begin() + static_cast<std::ptrdiff_t>(end),
                    [](const PlanEntry& e) { return e.wants_big && e.big_block != e.game_block; });
    if (wanted)
    {
      for (std::size_t i = first; i < end; ++i)
        big[i] = true;
      if (simulate() < cap)
      {
        for (std::size_t i = first; i < end; ++i)
          big[i] = false;
      }
    }
    first = end;
  }
  return big;
}

// Follows next pointers from the heap's first-free word. It stops at 0, at an address outside game
// memory, or after max_walk blocks.
std::vector<std::uint32_t> walk_free_list(std::uint8_t* rdram, std::uint32_t heap)
{
  std::vector<std::uint32_t> sizes;
  std::uint32_t block = xrt::load_u32(rdram, heap + heap_first_free);
  while (block != 0 && hooks::is_game_address(block) && sizes.size() < max_walk)
  {
    sizes.push_back(xrt::load_u32(rdram, block + block_size));
    block = xrt::load_u32(rdram, block + block_next);
  }
  return sizes;
}

FreeListStats free_list_stats(std::uint8_t* rdram, std::uint32_t heap)
{
  FreeListStats stats;
  stats.failed = xrt::load_s32(rdram, heap + heap_failed_word);
  for (const std::uint32_t size : walk_free_list(rdram, heap))
  {
    stats.free_total += size;
    stats.largest = std::max(stats.largest, size);
    ++stats.blocks;
  }
  return stats;
}

// margin is the largest free block before the call minus the bytes asked, so a negative value
// means the request could not fit in one block. Example: largest 0x30000 and asked 0x40000 give
// -0x10000. The smallest margin is kept together with the size that produced it.
void note_low_memory(const FreeListStats& before, const FreeListStats& after, std::uint32_t asked, bool ok)
{
  std::lock_guard lock(s_pools.low_memory_lock);
  LowMemory& low = s_pools.low;
  ++low.calls;
  if (!ok)
    ++low.failed_calls;
  low.biggest = std::max(low.biggest, asked);
  low.free_min = std::min(low.free_min, after.free_total);
  low.largest_min = std::min(low.largest_min, after.largest);
  const std::int64_t margin = static_cast<std::int64_t>(before.largest) - static_cast<std::int64_t>(asked);
  if (margin < low.margin_min)
  {
    low.margin_min = margin;
    low.size_at_margin_min = asked;
  }
}

// The low-memory record is copied and optionally reset under one lock, so the text and the reset
// see the same values. While no call has been counted, the minimums print as 0 rather than their
// 0xFFFFFFFF start.
std::string heap_stats_line(std::uint8_t* rdram, bool reset)
{
  const std::uint32_t heap = s_pools.pool_heap.load();
  if (heap == 0)
    return "none";
  const FreeListStats walk = free_list_stats(rdram, heap);
  LowMemory low;
  {
    std::lock_guard lock(s_pools.low_memory_lock);
    low = s_pools.low;
    if (reset)
      s_pools.low = LowMemory{};
  }
  const bool counted = low.calls != 0;
  const std::uint32_t mtx_cap = xrt::load_u32(rdram, hooks::symbol(GameSymbol::gMtxCap));
  const std::uint32_t vtx_cap = xrt::load_u32(rdram, hooks::symbol(GameSymbol::gVtxCap));
  char text[560];
  const int n = std::snprintf(
      text, sizeof(text),
      "at 0x%08X failed %d free %u blocks %u largest %u mtx_pool %u mtx_cap %u dl %u dl_game %u dl_fallbacks %u low: "
      "calls %u free_min %u largest_min %u margin_min %lld (size %u) failed_calls %u biggest %u",
      heap, walk.failed, walk.free_total, walk.blocks, walk.largest, mtx_pools_are_ours(rdram) ? big_mtx_cap : mtx_cap,
      mtx_cap, xrt::load_u32(rdram, hooks::symbol(GameSymbol::gDlBufSize)), s_pools.dl_game.load(),
      s_pools.dl_fallbacks.load(), low.calls, counted ? low.free_min : 0, counted ? low.largest_min : 0,
      static_cast<long long>(counted ? low.margin_min : 0), low.size_at_margin_min, low.failed_calls, low.biggest);
  // snprintf returns the length it would have needed, so the string is cut to what fit. n = 600
  // gives 559 characters.
  std::string line(text, static_cast<std::size_t>(std::max(n, 0)) < sizeof(text) ? static_cast<std::size_t>(n)
                                                                                 : sizeof(text) - 1);
  if (game_profile().pools_supported)
  {
    std::snprintf(text, sizeof(text), " vtx_pool %u vtx_cap %u", vtx_pools_are_ours(rdram) ? big_vtx_cap : vtx_cap,
                  vtx_cap);
    line += text;
  }
  line += " view_fail " + std::to_string(heap_view_misses());
  return line;
}

LowMemory low_memory()
{
  std::lock_guard lock(s_pools.low_memory_lock);
  return s_pools.low;
}

PoolCounters pool_counters()
{
  return {s_pools.pool_heap.load(), s_pools.mtx_pool.load(), s_pools.vtx_pool.load(), s_pools.dl_game.load(),
          s_pools.dl_fallbacks.load()};
}

// t_values is thread_local, so only the calling thread's set-up and allocation progress is
// cleared.
void reset_pools()
{
  s_pools.pool_heap.store(0);
  s_pools.mtx_pool.store(0);
  s_pools.vtx_pool.store(0);
  s_pools.dl_game.store(0);
  s_pools.dl_fallbacks.store(0);
  s_pools.failure_reports.store(0);
  {
    std::lock_guard lock(s_pools.low_memory_lock);
    s_pools.low = LowMemory{};
  }
  {
    std::lock_guard lock(s_pools.env_mutex);
    s_pools.env_read = false;
    s_pools.dl_bytes = 0x24000;
    s_pools.dl_fail_request = 0;
  }
  t_values = ThreadValues{};
}

} // namespace vesk::dd

using namespace vesk;
using namespace vesk::dd;

// Returns false when re-entered, letting the game run its own routine. Otherwise it clears this
// set-up's display-list counters, reloads the heap view, forgets earlier vertex pools, resets the
// governor and calls Gfx_SetupCourse.
extern "C" bool vesk_gfx_setup_course(std::uint8_t* rdram, xrt_context* ctx)
{
  ThreadValues& t = t_values;
  if (t.inside_setup)
    return false;
  // Must be set before the game's call, because vesk_mem_alloc recognises display-list and vertex
  // requests only while it is true.
  t.in_setup = true;
  t.dl_requests = 0;
  t.game_dl_bytes = 0;
  t.dl_no_room = false;
  reload_heap_view();
  if (game_profile().pools_supported)
    forget_vtx_pools();
  reset_governor();
  {
    hooks::InsideScope inside(t.inside_setup);
    hooks::call_game(rdram, ctx, GameSymbol::Gfx_SetupCourse);
  }
  t.in_setup = false;
  // With no display-list request in this set-up, dl_game keeps its earlier value.
  if (t.dl_requests != 0)
    s_pools.dl_game.store(t.game_dl_bytes);
  const std::uint32_t dl_size = xrt::load_u32(rdram, hooks::symbol(GameSymbol::gDlBufSize));
  print_flush("[vesk] draw distance: display lists: 2 x %u bytes (the game's %u)%s\n", dl_size, t.game_dl_bytes,
              t.dl_no_room ? ", no room for the bigger ones" : "");
  if (digest_enabled())
  {
    const std::uint32_t mtx_cap = xrt::load_u32(rdram, hooks::symbol(GameSymbol::gMtxCap));
    DigestHash hash;
    hash.add(dl_size).add(t.game_dl_bytes).add(t.dl_no_room ? 1 : 0).add(mtx_cap);
    std::string text = "dl=" + std::to_string(dl_size) + " mtx_cap=" + std::to_string(mtx_cap);
    if (game_profile().pools_supported)
    {
      const std::uint32_t vtx_cap = xrt::load_u32(rdram, hooks::symbol(GameSymbol::gVtxCap));
      const bool big = vtx_pools_are_ours(rdram);
      hash.add(big ? 1 : 0).add(vtx_cap);
      text += " vtx_cap=" + std::to_string(vtx_cap) + " vtx_big=" + std::to_string(big ? 1 : 0);
    }
    digest_record('S', 0, hash.value(), text);
  }
  return true;
}

// Recognises the game's matrix-pool, vertex-pool and display-list allocations, decides with
// plan_enlargements whether each may grow, and rewrites r5 and the capacity or size word before
// calling Mem_Alloc. Afterwards it writes canaries, records statistics and pool addresses, and
// logs. It returns false only when re-entered.
extern "C" bool vesk_mem_alloc(std::uint8_t* rdram, xrt_context* ctx)
{
  ThreadValues& t = t_values;
  if (t.inside_alloc)
    return false;
  // Deferred from the allocation that granted a pool. One call to sync_mtx_cap updates both
  // capacity words.
  if (t.mtx_sync_pending || t.vtx_sync_pending)
  {
    // One sync brings both capacities in step.
    t.mtx_sync_pending = false;
    t.vtx_sync_pending = false;
    sync_mtx_cap(rdram);
  }
  read_environment();
  const std::uint32_t heap = xrt::first_argument_u32(rdram, ctx);
  const std::uint32_t size = xrt::second_argument_u32(rdram, ctx);
  const std::uint32_t third = xrt::third_argument_u32(rdram, ctx);
  // r2 on entry is compared with the game's capacity as an extra signature of the matrix and
  // vertex requests.
  const std::uint32_t v0 = static_cast<std::uint32_t>(ctx->r2);
  const std::uint32_t dl_size_word = hooks::symbol(GameSymbol::gDlBufSize);
  const std::uint32_t mtx_cap_word = hooks::symbol(GameSymbol::gMtxCap);
  const std::uint32_t vtx_cap_word = hooks::symbol(GameSymbol::gVtxCap);
  const bool pools_supported = game_profile().pools_supported != 0;

  // Matched only while gMtxCap still holds 420. Once a grant has written 2048, a later request no
  // longer matches.
  const bool is_mtx =
      third == 8 && size == game_mtx_bytes && v0 == game_mtx_cap && xrt::load_u32(rdram, mtx_cap_word) == game_mtx_cap;
  // On games without pool support, only the third argument, the set-up flag and the size are
  // checked.
  const bool is_vtx = third == 8 && t.in_setup && size == game_vtx_bytes &&
                      (!pools_supported || (v0 == game_vtx_cap && xrt::load_u32(rdram, vtx_cap_word) == game_vtx_cap));
  // The size must equal the current gDlBufSize word, and only two requests per set-up count. Since
  // the first request rewrites that word to chosen_dl, the second must match the rewritten value.
  const bool is_dl =
      third == 8 && t.in_setup && size != 0 && size == xrt::load_u32(rdram, dl_size_word) && t.dl_requests < 2;
  // pool_heap follows each matrix request's heap; mtx_pool stays 0 until this request is granted
  // and succeeds.
  if (is_mtx)
  {
    s_pools.pool_heap.store(heap);
    s_pools.mtx_pool.store(0);
  }
  if (is_vtx && pools_supported)
    s_pools.vtx_pool.store(0);

  // VESK_DD_NOPOOL set to any value blocks enlargement of recognised requests.
  const bool pools_allowed = bigger_buffers() && !((is_mtx || is_vtx || is_dl) && std::getenv("VESK_DD_NOPOOL"));
  // The matrix plan also places the vertex entry, so a matrix enlargement is judged with the
  // vertex pools still to come. Without pool support the vertex entry's big and game sizes are
  // equal, so it is never enlarged but its space is still counted.
  const PlanEntry mtx_entry{heap_block_size(game_mtx_bytes), heap_block_size(big_mtx_bytes), pools_allowed};
  const PlanEntry vtx_entry{heap_block_size(game_vtx_bytes),
                            pools_supported ? heap_block_size(big_vtx_bytes) : heap_block_size(game_vtx_bytes),
                            pools_allowed && pools_supported};
  const bool canary = canary_enabled();
  // Canary bytes are added to the display-list block both in the plan and in the size passed to
  // the game. gDlBufSize keeps the size without them.
  const std::uint32_t canary_extra = canary ? canary_bytes : 0;
  std::uint32_t chosen_dl = 0;
  if (is_dl)
  {
    ++t.dl_requests;
    if (t.dl_requests == 1)
      t.game_dl_bytes = size;
    // Takes the larger of the setting and the game's size. With bigger buffers off, or after a
    // failure in this set-up, it takes the request's own size.
    const std::uint32_t wanted =
        (!bigger_buffers() || t.dl_no_room) ? size : std::max(dl_bytes_setting(), t.game_dl_bytes);
    bool room = true;
    // When the wanted size equals the game's, nothing is planned and room stays true.
    if (wanted != t.game_dl_bytes)
    {
      if (static_cast<std::int32_t>(t.dl_requests) == s_pools.dl_fail_request)
      {
        room = false;
      }
      else
      {
        const PlanEntry dl_entry{heap_block_size(t.game_dl_bytes + canary_extra),
                                 heap_block_size(wanted + canary_extra), true};
        // The first request plans both display lists as one group of two, followed by the pools
        // still to come. The second request plans only itself. front() is the first entry's
        // decision, which is the whole group's decision for a group.
        const std::vector<PlanEntry> plan = t.dl_requests == 1
                                                ? std::vector<PlanEntry>{dl_entry, dl_entry, mtx_entry, vtx_entry}
                                                : std::vector<PlanEntry>{dl_entry, mtx_entry, vtx_entry};
        room = plan_enlargements(rdram, heap, plan, t.dl_requests == 1 ? 2 : 0).front();
      }
    }
    chosen_dl = wanted;
    if (!room)
    {
      t.dl_no_room = true;
      s_pools.dl_fallbacks.fetch_add(1);
      print_flush("[vesk] draw distance: WARNING no room for a %u-byte display list (request %u of the set-up): the "
                  "game's %u\n",
                  wanted, t.dl_requests, t.game_dl_bytes);
      chosen_dl = t.game_dl_bytes;
    }
  }
  bool mtx_granted = false;
  bool vtx_granted = false;
  if (is_mtx && pools_allowed)
    mtx_granted = plan_enlargements(rdram, heap, {mtx_entry, vtx_entry}, 0).front();
  if (is_vtx && pools_allowed && pools_supported)
    vtx_granted = plan_enlargements(rdram, heap, {vtx_entry}, 0).front();

  if (mtx_granted)
  {
    // r5 carries the size argument, so rewriting it before call_game makes the game allocate the
    // enlarged block.
    ctx->r5 = xrt::sign_extend32(big_mtx_bytes);
    xrt::store_u32(rdram, mtx_cap_word, big_mtx_cap);
  }
  if (vtx_granted)
  {
    ctx->r5 = xrt::sign_extend32(big_vtx_bytes);
    xrt::store_u32(rdram, vtx_cap_word, big_vtx_cap);
  }
  if (is_dl)
  {
    xrt::store_u32(rdram, dl_size_word, chosen_dl);
    ctx->r5 = xrt::sign_extend32(chosen_dl + canary_extra);
  }
  // Statistics are taken only on the heap of the last matrix request.
  const bool on_pool_heap = heap == s_pools.pool_heap.load() && heap != 0;
  const FreeListStats before = on_pool_heap ? free_list_stats(rdram, heap) : FreeListStats{};
  // Size actually passed to the game after any rewrite; it sizes the heap-view reservation and the
  // digest.
  const std::uint32_t asked_of_game = static_cast<std::uint32_t>(ctx->r5);
  if (t.in_setup && (is_dl || is_mtx || is_vtx))
  {
    reserve_in_heap_view(heap_block_size(asked_of_game), is_dl    ? "a display list"
                                                         : is_mtx ? "the matrix pools"
                                                                  : "the vertex pools");
  }

  {
    hooks::InsideScope inside(t.inside_alloc);
    hooks::call_game(rdram, ctx, GameSymbol::Mem_Alloc);
  }
  const std::uint32_t result = static_cast<std::uint32_t>(ctx->r2);
  const std::uint32_t dl_size = xrt::load_u32(rdram, dl_size_word);

  if (is_dl)
  {
    if (result != 0 && canary)
      write_canary_words(rdram, result, dl_size);
    // dl_requests is 1 or 2 here, giving canary slot 0 or 1; the slot gets a null buffer when
    // canaries are off.
    set_canary_buffer(t.dl_requests - 1, canary ? result : 0, dl_size);
  }
  // A grant counts only when the game's allocation returned non-zero.
  const bool mtx_ok = mtx_granted && result != 0;
  const bool vtx_ok = vtx_granted && result != 0;
  if (on_pool_heap)
  {
    // The bytes recorded for the margin: the enlarged size for a successful pool, gDlBufSize for a
    // display list, otherwise the original request.
    const std::uint32_t asked = mtx_ok ? big_mtx_bytes : vtx_ok ? big_vtx_bytes : is_dl ? dl_size : size;
    note_low_memory(before, free_list_stats(rdram, heap), asked, result != 0);
  }
  if (mtx_ok)
  {
    // Remembered so mtx_pools_are_ours can compare it with gMtxPools and its second half.
    s_pools.mtx_pool.store(result);
    t.mtx_sync_pending = true;
  }
  if (vtx_ok)
  {
    s_pools.vtx_pool.store(result);
    t.vtx_sync_pending = true;
  }
  if (pools_supported && (vtx_granted || (is_vtx && bigger_buffers())))
  {
    print_flush("[vesk] draw distance: vertex pools: %s at 0x%08X\n",
                vtx_ok ? "4096 per frame (131072 bytes)" : "WARNING no room: the game's 500", result);
  }
  if (mtx_granted)
  {
    print_flush("[vesk] draw distance: matrix pools: %s (%u bytes) at 0x%08X, heap largest free block before %u\n",
                mtx_ok ? "2048 per frame" : "the game's 420", mtx_ok ? big_mtx_bytes : game_mtx_bytes, result,
                before.largest);
  }
  else if (is_mtx && bigger_buffers())
  {
    print_flush(
        "[vesk] draw distance: WARNING no room for the 2048-matrix pools: the game's 420 (%u bytes) at 0x%08X\n",
        game_mtx_bytes, result);
  }
  if (digest_enabled() && (is_dl || is_mtx || is_vtx || mtx_granted || vtx_granted))
  {
    DigestHash hash;
    hash.add(size).add(third).add(is_dl ? 1 : 0).add(is_mtx ? 1 : 0).add(is_vtx ? 1 : 0).add(mtx_granted ? 1 : 0);
    if (pools_supported)
      hash.add(vtx_granted ? 1 : 0).add(mtx_ok ? 1 : 0).add(vtx_ok ? 1 : 0);
    else
      hash.add(mtx_ok ? 1 : 0);
    const std::uint32_t mtx_cap = xrt::load_u32(rdram, mtx_cap_word);
    const std::uint32_t vtx_cap = xrt::load_u32(rdram, vtx_cap_word);
    hash.add(asked_of_game).add(result != 0 ? 1 : 0).add(mtx_cap);
    if (pools_supported)
      hash.add(vtx_cap);
    const char* kind = is_dl ? "dl" : is_mtx ? "mtx" : is_vtx ? "vtx" : "other";
    char text[96];
    if (pools_supported)
      std::snprintf(text, sizeof(text), "%s size=%u asked=%u ok=%d vtx_cap=%u", kind, size, asked_of_game,
                    result != 0 ? 1 : 0, vtx_cap);
    else
      std::snprintf(text, sizeof(text), "%s size=%u asked=%u ok=%d", kind, size, asked_of_game, result != 0 ? 1 : 0);
    digest_record('A', 0, hash.value(), text);
  }
  // fetch_add returns the earlier count, so only the first 20 failures since start or reset_pools
  // are printed.
  if (on_pool_heap && result == 0 && s_pools.failure_reports.fetch_add(1) < 20)
  {
    const FreeListStats now = free_list_stats(rdram, heap);
    print_flush(
        "[vesk] draw distance: WARNING Mem_Alloc(0x%08X, %u, %u) failed: free %u bytes in %u blocks, largest %u "
        "(pools %s)\n",
        heap, size, third, now.free_total, now.blocks, now.largest, mtx_pools_are_ours(rdram) ? "2048" : "the game's");
  }
  return true;
}
