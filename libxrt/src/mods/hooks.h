// Hooks and events at run time: the process-wide hook-slot and event tables the load fills, and the two
// entry points recompiled code calls.
#pragma once

#include "libxrt/include/xrt/recomp.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace xrt::mods
{

// Load-order position of an opened mod.
using OrderPosition = std::function<std::size_t(std::size_t mod_index)>;

struct ModCallback
{
  std::size_t mod_index = 0;
  xrt_func* function = nullptr;
};

// Table maintenance: only while no game code runs.
void reset_hook_slots(std::size_t count);
void set_hook_slot_is_return(std::size_t slot, bool is_return);
void add_hook_callback(std::size_t slot, std::size_t mod_index, xrt_func* function);
// Entry hooks in load order, return hooks in reverse load order.
void sort_hook_callbacks(const OrderPosition& order_position);
void clear_hook_slots();
void reset_events(std::size_t count);
void add_event_callback(std::size_t event_index, std::size_t mod_index, xrt_func* function);
void sort_event_callbacks(const OrderPosition& order_position);
void clear_events();

// Runs the slot's callbacks, each from the context the hook was reached with; the context is restored after
// each. An unknown slot ends the process.
void run_hook(std::uint8_t* rdram, xrt_context* ctx, std::size_t slot);

// The context saved by this thread's newest running hook (a zeroed context when none runs).
const xrt_context& current_hook_context();

// Runs the event's callbacks, each from the caller's context, which is restored after each; an unknown
// event ends the process. Mod code reaches it as xrt_trigger_event.
void trigger_event(std::uint8_t* rdram, xrt_context* ctx, std::uint32_t event_index);

} // namespace xrt::mods
