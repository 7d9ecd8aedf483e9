// Display-list measurement on the game side: the renderer queue high-water marks that the mesh-emit
// observer raises, the item pass's batch-run mark, and the canary words after each display list.
#pragma once

#include "xrt/recomp.h"

#include <atomic>
#include <cstdint>

namespace vesk::dd
{

struct MeasureState
{
  std::atomic<std::uint32_t> queue_hw{0};
  std::atomic<std::uint32_t> blend_hw{0};
  std::atomic<std::uint32_t> runs_hw{0};
  // Per display-list buffer: address to check (0: nothing) and its usable size.
  std::atomic<std::uint32_t> canary_address[2]{};
  std::atomic<std::uint32_t> canary_size[2]{};
};

MeasureState& measure_state();

constexpr std::uint32_t canary_word = 0xDDC0FFEEu;
constexpr std::uint32_t canary_bytes = 64;

// VESK_DD_CANARY exists (read once).
bool canary_enabled();
// 16 canary words right after a display list of size bytes at address.
void write_canary_words(std::uint8_t* rdram, std::uint32_t address, std::uint32_t size);
void set_canary_buffer(unsigned buffer, std::uint32_t address, std::uint32_t size);

// One game display list's use of the game's pools (the reset pair is left as the caller set it).
struct PoolSample
{
  std::uint32_t dl_used, dl_cap;
  std::uint32_t mtx_used, mtx_cap;
  std::uint32_t vtx_used, vtx_cap;
  std::uint32_t queue_used, queue_cap;
  std::uint32_t blend_used, blend_cap;
  std::uint32_t defer_used, defer_cap;
  std::uint32_t reset_used, reset_cap;
  std::uint32_t runs;
  bool capped;
};

// The task-end check of a graphics task's display list: fills the sample and reports canary damage.
// False when the list is not in one of the game's buffers or the capacities are implausible.
bool check_dl_overrun(std::uint8_t* rdram, std::uint32_t dl_address, std::uint32_t task_bytes, PoolSample& sample);
// Fills the defer pair: the deferred-item high-water since the last sample, of 64.
void sample_deferred(PoolSample& sample);
std::uint32_t canary_bad();

// Back to the start state; the switch is read again (tests).
void reset_measure();

} // namespace vesk::dd

extern "C" void vesk_mesh_queue_emit(std::uint8_t* rdram, xrt_context* ctx);
