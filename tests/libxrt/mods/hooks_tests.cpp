// Hook slots and events: callbacks in load order (return hooks reversed), each from the context the hook or
// event was reached with.
#include "libxrt/src/mods/hooks.h"

#include <gtest/gtest.h>
#include <string>

namespace
{

using namespace xrt::mods;

// Trace of callback runs: each run adds its letter followed by the r4 it received.
std::string s_calls;

// Overwrites r4 with 5 after recording it. So a later callback that records 9 proves it started
// from the original registers, and r4 still being 9 after the call proves the caller's context
// stayed unchanged.
template <char Name> void record(std::uint8_t*, xrt_context* ctx)
{
  s_calls += Name;
  s_calls += std::to_string(ctx->r4);
  ctx->r4 = 5;
}

class Hooks : public ::testing::Test
{
protected:
  void SetUp() override { s_calls.clear(); }
  // The hook and event tables are process-wide, so they are cleared after each test.
  void TearDown() override
  {
    clear_hook_slots();
    clear_events();
  }
};

TEST_F(Hooks, EntryHooksAndEventsRunInLoadOrderAndReturnHooksInReverse)
{
  // Load order C, A, B: opened mod 2 first, then 0, then 1.
  const std::size_t order[] = {1, 2, 0};
  reset_hook_slots(3);
  set_hook_slot_is_return(1, true);
  reset_events(1);
  // Callbacks are added out of load order so that only the sort decides the order. Slot 1 is a
  // return hook and runs in reverse.
  for (std::size_t slot : {0u, 1u})
  {
    add_hook_callback(slot, 2, record<'C'>);
    add_hook_callback(slot, 0, record<'A'>);
    add_hook_callback(slot, 1, record<'B'>);
  }
  add_event_callback(0, 1, record<'B'>);
  add_event_callback(0, 0, record<'A'>);
  const auto position = [&](std::size_t index) { return order[index]; };
  sort_hook_callbacks(position);
  sort_event_callbacks(position);

  xrt_context ctx{};
  ctx.r4 = 9;
  run_hook(nullptr, &ctx, 0);
  EXPECT_EQ(s_calls, "C9A9B9") << "each callback starts from the registers the hook was reached with";
  EXPECT_EQ(ctx.r4, 9u);
  s_calls.clear();
  run_hook(nullptr, &ctx, 1);
  EXPECT_EQ(s_calls, "B9A9C9");
  s_calls.clear();
  run_hook(nullptr, &ctx, 2);
  EXPECT_EQ(s_calls, "") << "an empty slot runs nothing";
  xrt_trigger_event(nullptr, &ctx, 0);
  EXPECT_EQ(s_calls, "A9B9");
  EXPECT_EQ(ctx.r4, 9u);
}

TEST(HooksDeathTest, SlotOrEventPastTheTableEndsTheProcess)
{
  reset_hook_slots(2);
  xrt_context ctx{};
  // With two slots only indexes 0 and 1 exist. The events table was never given an event here, so
  // event 0 is also past its end.
  EXPECT_EXIT(run_hook(nullptr, &ctx, 2), ::testing::ExitedWithCode(1), "hook slot out of bounds");
  EXPECT_EXIT(xrt_trigger_event(nullptr, &ctx, 0), ::testing::ExitedWithCode(1), "event index out of bounds");
  clear_hook_slots();
}

} // namespace
