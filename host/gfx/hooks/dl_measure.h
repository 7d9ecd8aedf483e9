// Display-list measurement: the renderer queue high-water marks that the mesh-emit observer raises, the
// item pass's batch-run mark, the task-end check of each game display list against its buffer and pools,
// the canary words after each display list, and the probe of the item pass's display-list bytes.
#pragma once

#include "host/gfx/hooks/draw_distance.h"
#include "xrt/recomp.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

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

// The task-end check of a graphics task's display list: fills the sample and reports canary damage.
// False when the list is not in one of the game's buffers or the capacities are implausible.
bool check_dl_overrun(std::uint8_t* rdram, std::uint32_t dl_address, std::uint32_t task_bytes, PoolSample& sample);
std::uint32_t canary_bad();

// The display-list probe (VESK_DD_DLPROBE exists; read once): the bytes the item pass takes, as
// distributions read by the "dlprobe" request.
enum class ProbeList : std::uint8_t
{
  entry,
  pass,
  per_item,
  own,
  rest_1p,
  rest_2p_v0,
  rest_2p_v1,
  total_1p,
  total_2p,
  extras_1p,
  Count
};
bool dlprobe_enabled();
// The item pass's record of one view: bytes used at its entry and after its extra items.
void probe_note_view(std::uint8_t* rdram, std::uint32_t view, std::uint32_t entry, std::uint32_t after);
void probe_add_sample(ProbeList list, std::uint32_t value);
// Item passes drawn without batching.
void probe_count_direct();
std::string dlprobe_stats_line(bool reset);
// " NAME=median/p99/max(nCOUNT)", or " NAME=-" for an empty list.
std::string sample_summary(const std::vector<std::uint32_t>& list, const char* name);

// Back to the start state; the switch is read again (tests).
void reset_measure();

} // namespace vesk::dd

extern "C" void vesk_mesh_queue_emit(std::uint8_t* rdram, xrt_context* ctx);
