// The item pass on a small course: which items each of the game's draw calls may draw, the batches and
// their order, the display-list budget, and that flags and distance words end as they began.
#include "host/gfx/hooks/dl_measure.h"
#include "host/gfx/hooks/item_pass.h"
#include "tests/host/gfx/hooks/world_fixture.h"

#include <set>

namespace vesk
{
namespace
{

using S = GameSymbol;
constexpr std::uint32_t view = 0x80200000;
constexpr std::uint32_t renderer = 0x80300000;
constexpr std::uint32_t dl_buffer = 0x80700000;
constexpr float game_far = 1000.0f;

class ItemPass : public test::WorldFixture
{
protected:
  void SetUp() override
  {
    WorldFixture::SetUp();
    dd::reset_item_pass();
    testing::internal::CaptureStdout();
    dd::set_mode("4x");
    testing::internal::GetCapturedStdout();
    m_mem.putf(at(S::gFarPlane), game_far);
    m_mem.putf(view + 372, 4 * game_far);
    m_mem.put32(at(S::gRenderer), renderer);
    m_mem.put32(renderer + 0x3FB0, 1);
    m_mem.put32(at(S::gDlBufSize), 0x24000);
    m_mem.put32(at(S::gDlBufs), dl_buffer);
    m_mem.put32(at(S::gDlHead), dl_buffer);
    // The game's draw: every item whose distance word is not -1 counts as drawn.
    on(S::World_DrawItems,
       [this](std::uint8_t*, xrt_context* ctx)
       {
         EXPECT_EQ(static_cast<std::uint32_t>(ctx->r4), at(S::gWorldItems));
         EXPECT_EQ(static_cast<std::uint32_t>(ctx->r5), view);
         std::set<std::uint32_t> drawn;
         for (std::uint32_t i = 0; i < m_count; ++i)
         {
           if (m_mem.getf(item(i) + 68) != -1.0f)
             drawn.insert(i);
         }
         m_draws.push_back(drawn);
         m_mem.put32(at(S::gDlHead), m_mem.get32(at(S::gDlHead)) + m_bytes_per_draw);
       });
  }
  // Items 0..own-1 within the game's reach, then extra items further out, then one beyond the view.
  void course(std::uint32_t own, std::uint32_t extra)
  {
    m_count = own + extra + 1;
    make_items(m_count);
    for (std::uint32_t i = 0; i < m_count; ++i)
    {
      const float z = i < own ? 100.0f + i : i < own + extra ? 1100.0f + 10.0f * static_cast<float>(i) : 9000.0f;
      place(i, 0, 0, z);
    }
  }
  std::int32_t run(std::uint32_t view_number = 0)
  {
    static bool s_result;
    m_mem.call([](std::uint8_t* r, xrt_context* c) { s_result = vesk_world_draw_items(r, c); },
               {at(S::gWorldItems), view, view_number});
    return s_result ? 1 : 0;
  }

  std::uint32_t m_count = 0;
  std::uint32_t m_bytes_per_draw = 0;
  std::vector<std::set<std::uint32_t>> m_draws;
};

TEST_F(ItemPass, LeavesTheCallToTheGameOutsideItsConditions)
{
  course(2, 2);
  const std::uint32_t world = at(S::gWorldItems);
  m_mem.put32(world + 16, 0);
  EXPECT_EQ(run(), 0);
  m_mem.put32(world + 16, 8193);
  EXPECT_EQ(run(), 0);
  m_mem.put32(world + 16, m_count);
  EXPECT_EQ(m_mem.call([](std::uint8_t* r, xrt_context* c) { c->r2 = vesk_world_draw_items(r, c); },
                       {world + 0x100, view, 0}),
            0);
  // The view's far plane not beyond the game's: nothing to add.
  m_mem.putf(view + 372, 1.001f * game_far);
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(m_draws.empty());
}

TEST_F(ItemPass, ExtraItemsAreDrawnInBatchesFarthestFirstThenTheGamesOwn)
{
  course(3, 100);
  m_mem.put32(at(S::gDeferredItemCount), 2);
  EXPECT_EQ(run(), 1);
  ASSERT_EQ(m_draws.size(), 4u);
  // Batches of 48, 48 and 4, farthest first: items 102..55, 54..7, 6..3.
  const std::size_t sizes[] = {48, 48, 4};
  std::uint32_t next = 102;
  for (std::size_t b = 0; b < 3; ++b)
  {
    ASSERT_EQ(m_draws[b].size(), sizes[b]) << b;
    EXPECT_EQ(*m_draws[b].rbegin(), next) << b;
    next -= static_cast<std::uint32_t>(sizes[b]);
  }
  EXPECT_EQ(m_draws[3], (std::set<std::uint32_t>{0, 1, 2, 103}));
  // Each batch ends and begins the mesh pass and flushes the deferred items.
  const std::vector<S> batch = {S::World_DrawItems,         S::Mesh_PassEnd, S::Mesh_PassBegin,
                                S::World_DrawDeferredItems, S::Mesh_PassEnd, S::Mesh_PassBegin};
  std::vector<S> expected;
  for (int b = 0; b < 3; ++b)
    expected.insert(expected.end(), batch.begin(), batch.end());
  expected.push_back(S::World_DrawItems);
  std::vector<S> calls;
  for (const S s : test::game_calls())
  {
    if (s != S::Trig_SkipCommand)
      calls.push_back(s);
  }
  EXPECT_EQ(calls, expected);
  EXPECT_GE(dd::measure_state().runs_hw.load(), 4u);
  for (std::uint32_t i = 0; i < m_count; ++i)
    EXPECT_EQ(m_mem.getf(item(i) + 68), 5.0f) << i;
}

TEST_F(ItemPass, AFullDisplayListCutsTheFarthestItems)
{
  course(2, 10);
  // 0xC000 + 0x1000 + 0x2000 bytes are needed beyond the used ones before any batch.
  m_mem.put32(at(S::gDlHead), dl_buffer + 0x24000 - 0xF000 + 8);
  testing::internal::CaptureStdout();
  g_host_options.verbose = true;
  EXPECT_EQ(run(), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(m_draws.size(), 1u);
  EXPECT_EQ(m_draws[0], (std::set<std::uint32_t>{0, 1, 12}));
  EXPECT_NE(out.find("[vesk] draw distance: display list budget: 10 extra items left out (the farthest), 86024 of "
                     "147456 bytes used before them"),
            std::string::npos)
      << out;
}

TEST_F(ItemPass, ZoneHiddenItemsAreUnhiddenForTheDrawOnly)
{
  course(2, 0);
  dd::state().show_all.store(1); // far items shown: zone-hidden ones come back for the draw
  m_mem.put16(instance(1), 0x41);
  dd::refresh_items(m_mem.rdram(), at(S::gWorldItems));
  dd::item_tracking().zone[1] = 0x01;
  dd::item_tracking().box_flags[1] = 0x41;
  std::uint16_t flags_in_draw = 0;
  on(S::World_DrawItems, [&](std::uint8_t*, xrt_context*) { flags_in_draw = m_mem.get16(instance(1)); });
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(flags_in_draw, 0x40);
  EXPECT_EQ(m_mem.get16(instance(1)), 0x41);
}

TEST_F(ItemPass, BudgetFollowsTheModeAndTheReserves)
{
  struct Case
  {
    std::uint32_t used, wanted;
    bool batched, reserve;
    std::uint32_t allowed;
  };
  // Buffer 0x24000: 0xC000 rest and 0x1000 margin leave 94208 bytes from an empty list.
  const Case cases[] = {
      {0, 100, false, false, 100},
      {0, 1000, false, false, 184},
      {0x24000 - 0xD000, 5, false, false, 0},
      {0, 100, true, false, 100},
      {0, 2000, true, false, 1008},
      {0, 30, true, false, 30},
      {0x24000 - 0xF000 + 8, 100, true, false, 0},
      {0x24000 - 0xF000, 100, true, false, 48},
      {0x24000 - 0xF000 - 0x2000, 100, true, false, 96},
      {0x24000 - 0xF000 - 0x2000, 100, true, true, 48},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.used << " " << c.wanted << " " << c.batched << " " << c.reserve);
    EXPECT_EQ(dd::items_within_budget(m_mem.rdram(), c.used, c.wanted, c.batched, c.reserve), c.allowed);
  }
}

} // namespace
} // namespace vesk
