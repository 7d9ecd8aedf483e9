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

// Back to the start state; the switch is read again (tests).
void reset_measure();

} // namespace vesk::dd

extern "C" void vesk_mesh_queue_emit(std::uint8_t* rdram, xrt_context* ctx);
