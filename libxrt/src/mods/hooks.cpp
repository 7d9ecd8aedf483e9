/*
 * Keeps the process-wide callback tables for hook slots and events, and dispatches calls from
 * recompiled code into them. The load sizes the tables with reset_hook_slots and reset_events,
 * adds callbacks per slot or event, then sorts them by load position; the clear functions empty
 * them. run_hook pushes a copy of the caller's context on a per-thread stack, so nested hooks each
 * see their own saved context through current_hook_context, while trigger_event keeps its copy in
 * a local instead.
 */
#include "libxrt/src/mods/hooks.h"

#include "ultraos/status.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace xrt::mods
{

namespace
{

struct HookSlot
{
  // After sort_hook_callbacks: ascending load position, or descending when is_return is set.
  std::vector<ModCallback> callbacks;
  bool is_return = false;
};

struct HookState
{
  std::vector<HookSlot> hook_slots;
  std::vector<std::vector<ModCallback>> event_callbacks;
};

HookState& state()
{
  // Function-local static, built on first use and shared by every thread.
  static HookState s_state;
  return s_state;
}

// Saved contexts of this thread's running hooks, newest last; never empty.
std::vector<xrt_context>& hook_context_stack()
{
  // Starts with one zeroed context, so back() has an element even when no hook runs.
  thread_local std::vector<xrt_context> s_stack(1, xrt_context{});
  return s_stack;
}

void sort_by_position(std::vector<ModCallback>& callbacks, const OrderPosition& order_position, bool descending)
{
  std::sort(callbacks.begin(), callbacks.end(),
            [&](const ModCallback& a, const ModCallback& b)
            {
              const std::size_t left = order_position(a.mod_index);
              const std::size_t right = order_position(b.mod_index);
              // Return hooks sort descending: with mods at positions 0 and 1, the mod at 1 runs
              // first.
              return descending ? left > right : left < right;
            });
}

} // namespace

void reset_hook_slots(std::size_t count)
{
  state().hook_slots.resize(count);
}

void set_hook_slot_is_return(std::size_t slot, bool is_return)
{
  // slot must be below the size set by reset_hook_slots; vector indexing here is unchecked.
  state().hook_slots[slot].is_return = is_return;
}

void add_hook_callback(std::size_t slot, std::size_t mod_index, xrt_func* function)
{
  state().hook_slots[slot].callbacks.push_back({mod_index, function});
}

void sort_hook_callbacks(const OrderPosition& order_position)
{
  for (HookSlot& slot : state().hook_slots)
    sort_by_position(slot.callbacks, order_position, slot.is_return);
}

void clear_hook_slots()
{
  state().hook_slots.clear();
}

void reset_events(std::size_t count)
{
  state().event_callbacks.resize(count);
}

void add_event_callback(std::size_t event_index, std::size_t mod_index, xrt_func* function)
{
  state().event_callbacks[event_index].push_back({mod_index, function});
}

void sort_event_callbacks(const OrderPosition& order_position)
{
  for (std::vector<ModCallback>& callbacks : state().event_callbacks)
    sort_by_position(callbacks, order_position, false);
}

void clear_events()
{
  state().event_callbacks.clear();
}

void run_hook(std::uint8_t* rdram, xrt_context* ctx, std::size_t slot)
{
  const std::size_t count = state().hook_slots.size();
  // The slot index comes from recompiled code; out of range prints both numbers and shows an error
  // before fatal_exit.
  if (slot >= count)
  {
    std::printf("Hook slot %zu triggered, but only %zu hook slots have been registered!\n", slot, count);
    ultraos::show_error_message("Encountered an error with loaded mods: hook slot out of bounds");
    ultraos::fatal_exit("mod_hooks", 34, "run_hook", 1);
  }
  std::vector<xrt_context>& stack = hook_context_stack();
  // This copy is the context every callback of the slot starts from.
  stack.push_back(*ctx);
  for (const ModCallback& callback : state().hook_slots[slot].callbacks)
  {
    callback.function(rdram, ctx);
    // A nested hook may have moved the buffer.
    *ctx = hook_context_stack().back();
  }
  // Popped only after all callbacks, so the enclosing hook's entry is back on top.
  hook_context_stack().pop_back();
}

const xrt_context& current_hook_context()
{
  return hook_context_stack().back();
}

void trigger_event(std::uint8_t* rdram, xrt_context* ctx, std::uint32_t event_index)
{
  const std::size_t count = state().event_callbacks.size();
  if (event_index >= count)
  {
    std::printf("Event %u triggered, but only %zu events have been registered!\n", event_index, count);
    ultraos::show_error_message("Encountered an error with loaded mods: event index out of bounds");
    ultraos::fatal_exit("mod_events", 30, "xrt_trigger_event", 1);
  }
  // Saved locally, not on the hook stack, so current_hook_context still reports the enclosing hook
  // while event callbacks run.
  const xrt_context saved = *ctx;
  for (const ModCallback& callback : state().event_callbacks[event_index])
  {
    callback.function(rdram, ctx);
    *ctx = saved;
  }
}

} // namespace xrt::mods

// C-linkage entry point for mod code; forwards its arguments unchanged.
extern "C" void xrt_trigger_event(uint8_t* rdram, xrt_context* ctx, uint32_t event_index)
{
  xrt::mods::trigger_event(rdram, ctx, event_index);
}
