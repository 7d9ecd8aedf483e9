/*
 * Measures how full the game's per-frame display-list buffers and its vertex and matrix pools get.
 * When VESK_DD_CANARY is set, it also watches for writes past a list's end. check_dl_overrun
 * matches a task's list to one of the two buffers named by gDlBufs and reads their capacities from
 * game symbols. It drains the high-water marks that vesk_mesh_queue_emit and other hooks raise in
 * s_measure. It then scans the list for the highest pool entries used. write_canary_words places
 * guard words after a buffer, and set_canary_buffer records where, for a later check.
 */
#include "host/gfx/dl_measure.h"

#include "common/console.h"
#include "host/gfx/draw_distance.h"
#include "host/gfx/game_hooks.h"
#include "host/gfx/game_profile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vesk::dd
{
namespace
{

MeasureState s_measure;
std::mutex s_switch_mutex;
// Read lazily under s_switch_mutex. reset_measure sets it back to -1 so the environment is read
// again.
int s_canary = -1; // -1 until read
std::mutex s_probe_mutex;
std::uint32_t s_canary_bad = 0;

constexpr std::uint32_t address_mask = 0x3FFFFFFu;
constexpr std::uint32_t opcode_vertex = 0x01;
constexpr std::uint32_t opcode_matrix = 0xDA;

// The game's buffer or pool word at symbol + 4 * index, as a physical address.
std::uint32_t masked_word(std::uint8_t* rdram, GameSymbol symbol, std::uint32_t index)
{
  return xrt::load_u32(rdram, hooks::symbol(symbol) + 4 * index) & address_mask;
}

} // namespace

MeasureState& measure_state()
{
  return s_measure;
}

bool canary_enabled()
{
  std::lock_guard lock(s_switch_mutex);
  if (s_canary < 0)
    s_canary = std::getenv("VESK_DD_CANARY") != nullptr ? 1 : 0;
  return s_canary == 1;
}

void write_canary_words(std::uint8_t* rdram, std::uint32_t address, std::uint32_t size)
{
  for (std::uint32_t offset = 0; offset < canary_bytes; offset += 4)
    xrt::store_u32(rdram, address + size + offset, canary_word);
}

void set_canary_buffer(unsigned buffer, std::uint32_t address, std::uint32_t size)
{
  // Only buffers 0 and 1 exist. Other indexes are ignored.
  if (buffer > 1)
    return;
  s_measure.canary_address[buffer].store(address);
  s_measure.canary_size[buffer].store(size);
}

void sample_deferred(PoolSample& sample)
{
  // exchange reads and zeroes the mark, so each sample covers the time since the previous one.
  sample.defer_used = deferred_hw().exchange(0);
  sample.defer_cap = 64;
}

bool check_dl_overrun(std::uint8_t* rdram, std::uint32_t dl_address, std::uint32_t task_bytes, PoolSample& sample)
{
  const std::uint32_t a = dl_address & address_mask;
  unsigned b = 0;
  // b is the buffer the list lives in. A list in neither buffer returns false with sample
  // untouched.
  if (a == masked_word(rdram, GameSymbol::gDlBufs, 1))
    b = 1;
  else if (a != masked_word(rdram, GameSymbol::gDlBufs, 0))
    return false;
  const std::uint32_t buffer_size = xrt::load_u32(rdram, hooks::symbol(GameSymbol::gDlBufSize));
  sample.dl_used = task_bytes;
  sample.dl_cap = buffer_size;
  sample.mtx_cap = xrt::load_u32(rdram, hooks::symbol(GameSymbol::gMtxCap));
  sample.vtx_cap = xrt::load_u32(rdram, hooks::symbol(GameSymbol::gVtxCap));
  // Capacities above these bounds are treated as unreadable. The function returns before the
  // high-water marks are drained, so they carry into a later sample.
  if (sample.mtx_cap > 4096 || sample.vtx_cap > 65536)
    return false;
  const GameProfile& profile = game_profile();
  sample.queue_used = s_measure.queue_hw.exchange(0);
  sample.queue_cap = profile.queue_cap;
  sample.blend_used = s_measure.blend_hw.exchange(0);
  sample.blend_cap = profile.blend_cap;
  sample.runs = s_measure.runs_hw.exchange(0);
  sample_deferred(sample);

  // The list's own commands: the highest vertex and matrix entries it loads from this frame's pools.
  const std::uint32_t vtx_pool = masked_word(rdram, GameSymbol::gVtxPools, b);
  const std::uint32_t mtx_pool = masked_word(rdram, GameSymbol::gMtxPools, b);
  const std::uint32_t vtx_bytes = sample.vtx_cap * 16;
  const std::uint32_t mtx_bytes = sample.mtx_cap * 64;
  // Commands are 8 bytes. The scan stops at the smaller of the buffer size and the task's byte
  // count.
  const std::uint32_t scan = std::min(buffer_size, task_bytes);
  const std::uint32_t base = 0x80000000u | a;
  for (std::uint32_t offset = 0; offset + 8 <= scan; offset += 8)
  {
    const std::uint32_t w0 = xrt::load_u32(rdram, base + offset);
    const std::uint32_t w1 = xrt::load_u32(rdram, base + offset + 4) & address_mask;
    const std::uint32_t opcode = w0 >> 24;
    if (opcode == opcode_vertex && w1 >= vtx_pool && w1 - vtx_pool < vtx_bytes)
      sample.vtx_used = std::max(sample.vtx_used, ((w1 - vtx_pool) >> 4) + ((w0 >> 12) & 0xFF));
    else if (opcode == opcode_matrix && w1 >= mtx_pool && w1 - mtx_pool < mtx_bytes)
      sample.mtx_used = std::max(sample.mtx_used, ((w1 - mtx_pool) >> 6) + 1);
  }
  // Full when use reaches the capacity. A zero capacity never counts as full.
  sample.capped = (sample.mtx_cap != 0 && sample.mtx_used >= sample.mtx_cap) ||
                  (sample.vtx_cap != 0 && sample.vtx_used >= sample.vtx_cap);

  if (canary_enabled())
  {
    const std::uint32_t buffer = xrt::load_u32(rdram, hooks::symbol(GameSymbol::gDlBufs) + 4 * b);
    // The guards are checked only while the recorded address and size still match this buffer. A
    // buffer that has moved or been resized is not checked against stale guards.
    if (buffer == s_measure.canary_address[b].load() && s_measure.canary_size[b].load() == buffer_size)
    {
      bool damaged = false;
      for (std::uint32_t offset = 0; offset < canary_bytes && !damaged; offset += 4)
        damaged = xrt::load_u32(rdram, buffer + buffer_size + offset) != canary_word;
      if (damaged)
      {
        std::uint32_t before;
        {
          std::lock_guard lock(s_probe_mutex);
          before = s_canary_bad++;
        }
        // Only the first 10 overruns are printed, but s_canary_bad keeps counting.
        if (before < 10)
        {
          print_flush("[vesk] draw distance: WARNING display list %d (0x%08X, %u bytes) written past its end: task %u "
                      "bytes\n",
                      static_cast<int>(b), buffer, buffer_size, task_bytes);
        }
        // Forgetting the address reports this overrun once, until set_canary_buffer records the
        // buffer again.
        s_measure.canary_address[b].store(0);
      }
    }
  }
  return true;
}

std::uint32_t canary_bad()
{
  std::lock_guard lock(s_probe_mutex);
  return s_canary_bad;
}

void reset_measure()
{
  s_measure.queue_hw.store(0);
  s_measure.blend_hw.store(0);
  s_measure.runs_hw.store(0);
  for (int b = 0; b < 2; ++b)
  {
    s_measure.canary_address[b].store(0);
    s_measure.canary_size[b].store(0);
  }
  {
    std::lock_guard lock(s_probe_mutex);
    s_canary_bad = 0;
  }
  std::lock_guard lock(s_switch_mutex);
  s_canary = -1;
}

} // namespace vesk::dd

extern "C" void vesk_mesh_queue_emit(std::uint8_t* rdram, xrt_context* ctx)
{
  using namespace vesk;
  const std::uint32_t renderer = xrt::load_u32(rdram, hooks::symbol(GameSymbol::gRenderer));
  // The hook acts only when its first argument is the game's renderer object.
  if (xrt::first_argument_u32(rdram, ctx) != renderer)
    return;
  const dd::GameProfile& profile = dd::game_profile();
  // Raises the queue and blend high-water marks from the renderer's counts. Each is clamped to its
  // capacity.
  dd::raise_max(dd::measure_state().queue_hw,
                std::min(xrt::load_u32(rdram, renderer + profile.queue_count_offset), profile.queue_cap));
  dd::raise_max(dd::measure_state().blend_hw,
                std::min(xrt::load_u32(rdram, renderer + profile.blend_count_offset), profile.blend_cap));
}
