// The draw-distance item pass: the hook of the game's World_DrawItems, which unhides for one draw what
// the zone culling hid and has the game draw the items within the longer reach in batches, farthest
// first, within the display-list budget.
#pragma once

#include "xrt/recomp.h"

#include <cstdint>

namespace vesk::dd
{

constexpr std::uint32_t batch_items = 48;

// Bytes written so far into this frame's display-list buffer.
std::uint32_t dl_bytes_used(std::uint8_t* rdram);
// How many of the wanted extra items the display list can still take.
std::uint32_t items_within_budget(std::uint8_t* rdram, std::uint32_t used, std::uint32_t wanted, bool batched,
                                  bool reserve_second_view);

// Back to the start state (tests).
void reset_item_pass();

} // namespace vesk::dd

extern "C" bool vesk_world_draw_items(std::uint8_t* rdram, xrt_context* ctx);
