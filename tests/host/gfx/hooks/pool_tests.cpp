// The course set-up and heap hooks on a small first-fit heap in game memory: which requests are
// enlarged, the capacity words, the planner's room rule and the log lines.
#include "host/gfx/hooks/pools.h"
#include "tests/host/gfx/hooks/hook_fixture.h"

#include <cstdlib>
#include <string>

namespace vesk
{
namespace
{

using S = GameSymbol;
// Address of the heap record that the hooks receive in a0. Its first word heads the free list that
// free_list builds.
constexpr std::uint32_t heap = 0x80400000;
// The game's own display-list size, 65536 bytes, which the set-up log quotes as "the game's
// 65536".
constexpr std::uint32_t game_dl = 0x10000;

class Pools : public test::HookFixture
{
protected:
  void SetUp() override
  {
    HookFixture::SetUp();
    // A switch set by one case must not leak into the next, so the switches are cleared before the
    // pools are reset and again in TearDown.
    for (const char* name : {"VESK_DD_DL_BYTES", "VESK_DD_DL_FAIL", "VESK_DD_NOPOOL", "VESK_DD_CANARY"})
      unsetenv(name);
    dd::reset_pools();
    m_mem.put32(heap + 16, 0x7FFFFFFF);
    // Both game functions are replaced by the fixture's models below, so the hooks call into them
    // instead of guest code.
    on(S::Mem_Alloc, [this](std::uint8_t* rdram, xrt_context* ctx) { game_alloc(rdram, ctx); });
    on(S::Gfx_SetupCourse, [this](std::uint8_t* rdram, xrt_context* ctx) { game_setup(rdram, ctx); });
  }
  void TearDown() override
  {
    for (const char* name : {"VESK_DD_DL_BYTES", "VESK_DD_DL_FAIL", "VESK_DD_NOPOOL", "VESK_DD_CANARY"})
      unsetenv(name);
    dd::reset_pools();
    HookFixture::TearDown();
  }

  // Free blocks of the given sizes, in list order.
  void free_list(std::initializer_list<std::uint32_t> sizes)
  {
    // Blocks sit 0x100 apart from 0x80500000, each holding its next pointer at +4 and its size at
    // +20. The head pointer goes into heap+0, so a new call drops the earlier list. The sizes are
    // only words and need not match the spacing.
    std::uint32_t block = 0x80500000;
    std::uint32_t previous = heap;
    std::uint32_t next_field = 0;
    for (const std::uint32_t size : sizes)
    {
      m_mem.put32(previous + next_field, block);
      m_mem.put32(block + 20, size);
      m_mem.put32(block + 4, 0);
      previous = block;
      next_field = 4;
      block += 0x100;
    }
  }
  // The game's first-fit allocator: a block of heap_block_size(a1) from the first free block that fits.
  void game_alloc(std::uint8_t* rdram, xrt_context* ctx)
  {
    // A nested call on the same thread goes to the game's code.
    EXPECT_FALSE(vesk_mem_alloc(rdram, ctx));
    // Each success shrinks the block by need and hands out the next address in steps of 0x100000.
    // The four set-up requests in the first test therefore get 0x80600000, 0x80700000, 0x80800000
    // and 0x80900000, and the last two appear in the pool log lines.
    const std::uint32_t need = dd::heap_block_size(static_cast<std::uint32_t>(ctx->r5));
    // Records a1 as the game receives it, after any enlargement by the hook; this is what the
    // tests compare.
    m_asked.push_back(static_cast<std::uint32_t>(ctx->r5));
    for (std::uint32_t block = m_mem.get32(heap); block != 0; block = m_mem.get32(block + 4))
    {
      const std::uint32_t size = m_mem.get32(block + 20);
      if (size >= need)
      {
        m_mem.put32(block + 20, size - need);
        ctx->r2 = xrt::sign_extend32(m_next_result);
        m_next_result += 0x100000;
        return;
      }
    }
    // When no block is large enough the result is null, as the failure test expects.
    ctx->r2 = 0;
  }
  // Loads a0 with the heap, a1 with the size, a2 with 8 and v0 with the given value, then lets the
  // hook handle the request. The model allocator runs only when the hook declines.
  std::uint32_t alloc(std::uint32_t size, std::uint32_t v0)
  {
    xrt_context& ctx = m_mem.ctx();
    ctx.r4 = xrt::sign_extend32(heap);
    ctx.r5 = size;
    ctx.r6 = 8;
    ctx.r2 = v0;
    if (!vesk_mem_alloc(m_mem.rdram(), &ctx))
      game_alloc(m_mem.rdram(), &ctx);
    return static_cast<std::uint32_t>(ctx.r2);
  }
  // The game's course set-up: two display lists, the matrix pools and the vertex pools.
  void game_setup(std::uint8_t*, xrt_context*)
  {
    m_mem.put32(at(S::gDlBufSize), game_dl);
    m_mem.put32(at(S::gMtxCap), 420);
    m_mem.put32(at(S::gVtxCap), 500);
    alloc(game_dl, 0);
    // The second request reads gDlBufSize again, so a size the hooks wrote there during the first
    // request is used for it.
    alloc(m_mem.get32(at(S::gDlBufSize)) == game_dl ? game_dl : m_mem.get32(at(S::gDlBufSize)), 0);
    const std::uint32_t mtx = alloc(0xD200, 420);
    m_mem.put32(at(S::gMtxPools), mtx);
    // The second matrix pool sits one pool of 64-byte matrices past the first: 2048 x 64 = 0x20000
    // once the cap was raised, and 420 x 64 = 0x6900 otherwise. That is why 0xD200 covers two of
    // them.
    m_mem.put32(at(S::gMtxPools) + 4, mtx + (m_mem.get32(at(S::gMtxCap)) == 2048 ? 0x20000 : 0x6900));
    const std::uint32_t vtx = alloc(16000, 500);
    m_mem.put32(at(S::gVtxPools), vtx);
    // Vertices take 16 bytes each: 4096 x 16 = 0x10000 per pool when enlarged, 500 x 16 = 8000
    // otherwise, and 16000 for both pools.
    m_mem.put32(at(S::gVtxPools) + 4, vtx + (m_mem.get32(at(S::gVtxCap)) == 4096 ? 0x10000 : 8000));
  }
  std::string setup()
  {
    m_asked.clear();
    testing::internal::CaptureStdout();
    // The set-up hook runs the game's set-up, here game_setup, and must report 1.
    m_mem.call([](std::uint8_t* r, xrt_context* c) { c->r2 = vesk_gfx_setup_course(r, c); }, {});
    EXPECT_EQ(m_mem.ctx().r2, 1u);
    return testing::internal::GetCapturedStdout();
  }

  std::vector<std::uint32_t> m_asked;
  std::uint32_t m_next_result = 0x80600000;
};

TEST_F(Pools, SetUpWithRoomEnlargesEveryPoolAndCapsFollowTheMode)
{
  free_list({0x400000});
  const std::string out = setup();
  // With one 4 MiB block every request is enlarged: 0x24000 per display list, 2 x 2048 x 64 =
  // 0x40000 for the matrix pools and 2 x 4096 x 16 = 0x20000 for the vertex pools, which the log
  // shows as 262144 and 131072 bytes.
  EXPECT_EQ(m_asked, (std::vector<std::uint32_t>{0x24000, 0x24000, 0x40000, 0x20000}));
  EXPECT_EQ(m_mem.get32(at(S::gDlBufSize)), 0x24000u);
  EXPECT_EQ(m_mem.get32(at(S::gMtxCap)), 2048u);
  EXPECT_EQ(m_mem.get32(at(S::gVtxCap)), 4096u);
  EXPECT_NE(out.find("[vesk] draw distance: vertex pools: 4096 per frame (131072 bytes) at 0x80900000\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[vesk] draw distance: matrix pools: 2048 per frame (262144 bytes) at 0x80800000"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[vesk] draw distance: display lists: 2 x 147456 bytes (the game's 65536)\n"), std::string::npos)
      << out;
  EXPECT_TRUE(dd::mtx_pools_are_ours(m_mem.rdram()));
  EXPECT_TRUE(dd::vtx_pools_are_ours(m_mem.rdram()));
  EXPECT_EQ(dd::pool_counters().dl_game, game_dl);

  testing::internal::CaptureStdout();
  // set_mode logs, so its output is captured and dropped. sync_mtx_cap then writes the caps for
  // the current mode back into game memory.
  dd::set_mode("original");
  testing::internal::GetCapturedStdout();
  dd::sync_mtx_cap(m_mem.rdram());
  EXPECT_EQ(m_mem.get32(at(S::gMtxCap)), 420u);
  EXPECT_EQ(m_mem.get32(at(S::gVtxCap)), 500u);
  dd::set_mode("4x");
  dd::sync_mtx_cap(m_mem.rdram());
  EXPECT_EQ(m_mem.get32(at(S::gMtxCap)), 2048u);
  EXPECT_EQ(m_mem.get32(at(S::gVtxCap)), 4096u);
}

TEST_F(Pools, SwitchesAndBufferSettingDecideTheSizes)
{
  struct Case
  {
    const char* name;
    const char* env;
    const char* value;
    const char* buffers;
    std::vector<std::uint32_t> asked;
    std::vector<const char*> lines;
  };
  // In the rounding case 0x24001 becomes 0x24008, the next multiple of 8, and a size below 65536
  // keeps the game's size. With DL_FAIL=2 only the second display list drops back to 65536, yet
  // the log reports both lists at the game's size.
  const Case cases[] = {
      {"buffers original",
       nullptr,
       nullptr,
       "original",
       {game_dl, game_dl, 0xD200, 16000},
       {"display lists: 2 x 65536 bytes (the game's 65536)\n"}},
      {"second display list fails",
       "VESK_DD_DL_FAIL",
       "2",
       "bigger",
       {0x24000, game_dl, 0x40000, 0x20000},
       {"WARNING no room for a 147456-byte display list (request 2 of the set-up): the game's 65536\n",
        "display lists: 2 x 65536 bytes (the game's 65536), no room for the bigger ones\n"}},
      {"size rounded up",
       "VESK_DD_DL_BYTES",
       "0x24001",
       "bigger",
       {0x24008, 0x24008, 0x40000, 0x20000},
       {"display lists: 2 x 147464 bytes"}},
      {"size below the game's",
       "VESK_DD_DL_BYTES",
       "4096",
       "bigger",
       {game_dl, game_dl, 0x40000, 0x20000},
       {"display lists: 2 x 65536 bytes (the game's 65536)\n"}},
      {"no pools",
       "VESK_DD_NOPOOL",
       "",
       "bigger",
       {0x24000, 0x24000, 0xD200, 16000},
       {"WARNING no room for the 2048-matrix pools: the game's 420 (53760 bytes) at 0x",
        "vertex pools: WARNING no room: the game's 500 at 0x"}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    dd::reset_pools();
    // Each case starts from reset pools and one fresh 4 MiB block, so earlier allocations do not
    // change what fits.
    dd::set_buffers(c.buffers);
    if (c.env)
      setenv(c.env, c.value, 1);
    free_list({0x400000});
    const std::string out = setup();
    EXPECT_EQ(m_asked, c.asked);
    for (const char* line : c.lines)
      EXPECT_NE(out.find(std::string("[vesk] draw distance: ") + line), std::string::npos) << out;
    // Only the failed second request counts as a display-list fallback.
    EXPECT_EQ(dd::pool_counters().dl_fallbacks, std::string(c.name) == "second display list fails" ? 1u : 0u);
    if (c.env)
      unsetenv(c.env);
  }
}

TEST_F(Pools, PlannerKeepsTheLargestFreeBlock)
{
  // Requests 150 and 100 take from the 300 block and then the 100 block, leaving 150 and 0, so 150
  // is the largest block left. A request of 400 fits nowhere and gives -1.
  EXPECT_EQ(dd::simulate_first_fit({100, 300}, {150, 100}, 1000), 150);
  EXPECT_EQ(dd::simulate_first_fit({100, 300}, {400}, 1000), -1);
  EXPECT_EQ(dd::simulate_first_fit({1000}, {500}, 500), -1);

  // The game-sized block comes first and the enlarged block second; the flag marks the entry as a
  // candidate for enlargement.
  const dd::PlanEntry mtx{dd::heap_block_size(0xD200), dd::heap_block_size(0x40000), true};
  // 600 KiB in one block: enlarging shrinks the largest block, so it is refused.
  free_list({600 * 1024});
  EXPECT_EQ(dd::plan_enlargements(m_mem.rdram(), heap, {mtx}, 0), std::vector<bool>{false});
  // A first block that takes the big pools leaves the 600 KiB block whole.
  free_list({300 * 1024, 600 * 1024});
  EXPECT_EQ(dd::plan_enlargements(m_mem.rdram(), heap, {mtx}, 0), std::vector<bool>{true});
  // A later request at the game's size that would no longer fit refuses the enlargement before it.
  free_list({300 * 1024});
  const dd::PlanEntry fixed{200 * 1024, 200 * 1024, false};
  // Enlarging takes 256 KiB of the 300 KiB block, leaving too little for the 200 KiB request after
  // it, so the enlargement is refused. The second entry is not a candidate, so it reads false as
  // well.
  EXPECT_EQ(dd::plan_enlargements(m_mem.rdram(), heap, {mtx, fixed}, 0), (std::vector<bool>{false, false}));
  // Two display lists as one group: both or neither.
  const dd::PlanEntry dl{dd::heap_block_size(game_dl), dd::heap_block_size(0x24000), true};
  free_list({0x24100, 0x100000});
  // The final 2 makes the two display-list entries one group, and here both come out enlarged.
  EXPECT_EQ(dd::plan_enlargements(m_mem.rdram(), heap, {dl, dl}, 2), (std::vector<bool>{true, true}));
}

TEST_F(Pools, FailedAllocationsOnThePoolHeapAreCountedAndReported)
{
  free_list({0x10000});
  m_mem.put32(at(S::gMtxCap), 420);
  testing::internal::CaptureStdout();
  EXPECT_NE(alloc(0xD200, 420), 0u); // the pool heap is now known; no room for the big pools
  EXPECT_EQ(alloc(0x20000, 0), 0u);
  const std::string out = testing::internal::GetCapturedStdout();
  // The 11736 free bytes are 65536 less the block taken for the 0xD200 request, so
  // heap_block_size(0xD200) is 53800 here. The failed request is logged at its 131072 bytes.
  EXPECT_NE(out.find("[vesk] draw distance: WARNING Mem_Alloc(0x80400000, 131072, 8) failed: free 11736 bytes in 1 "
                     "blocks, largest 11736 (pools the game's)\n"),
            std::string::npos)
      << out;
  const dd::LowMemory low = dd::low_memory();
  // Both requests count as calls and only the second as failed; the failed 0x20000 request is the
  // biggest seen.
  EXPECT_EQ(low.calls, 2u);
  EXPECT_EQ(low.failed_calls, 1u);
  EXPECT_EQ(low.biggest, 0x20000u);
  EXPECT_EQ(low.size_at_margin_min, 0x20000u);
}

} // namespace
} // namespace vesk
