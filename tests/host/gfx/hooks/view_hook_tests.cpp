// The view hooks (cull planes, far plane), the scene-object distance, the deferred-item observer and the
// renderer queue observer, each on a small view or renderer record.
#include "host/core/run_stats.h"
#include "host/gfx/bridge.h"
#include "host/gfx/hooks/dd_diagnostics.h"
#include "host/gfx/hooks/dl_measure.h"
#include "host/gfx/hooks/game_profile.h"
#include "host/gfx/hooks/widescreen.h"
#include "host/gfx_settings.h"
#include "tests/host/gfx/hooks/hook_fixture.h"

#include <array>
#include <cmath>
#include <string>

namespace vesk
{
namespace
{

using S = GameSymbol;
// Address of the view record passed as a0 to the view hooks.
constexpr std::uint32_t view = 0x80200000;

// Float arguments go in as raw bit patterns, so the helper copies the float's four bytes into a
// word.
std::uint32_t fbits(float value)
{
  std::uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}

class ViewHooks : public test::HookFixture
{
protected:
  void SetUp() override
  {
    HookFixture::SetUp();
    // The live aspect is global, so it is saved here and restored in TearDown. A cull extra of 1
    // leaves the widening to the aspect alone.
    m_aspect = gfx_settings::live_aspect();
    g_host_options.cull_extra = 1.0f;
  }
  void TearDown() override
  {
    gfx_settings::set_live_aspect(m_aspect);
    HookFixture::TearDown();
  }
  // Passes view, left, right, bottom, top, near and far to the frustum hook and reports whether it
  // replaced the game call, shown by a non-zero v0.
  bool frustum(float far)
  {
    m_mem.call([](std::uint8_t* r, xrt_context* c) { c->r2 = vesk_view_set_frustum(r, c); },
               {view, fbits(-1), fbits(1), fbits(-0.75f), fbits(0.75f), fbits(10), fbits(far)});
    return m_mem.ctx().r2 != 0;
  }
  // set_mode prints, so its output is captured and thrown away.
  void set_mode(const char* mode)
  {
    testing::internal::CaptureStdout();
    dd::set_mode(mode);
    testing::internal::GetCapturedStdout();
  }

  float m_aspect = 0.0f;
};

TEST_F(ViewHooks, CullPlanesAreWidenedForTheGameCallOnlyAndLoggedOnce)
{
  const std::uint32_t frustum_record = view + at(S::View_Frustum);
  m_mem.putf(frustum_record, -2.0f);
  m_mem.putf(frustum_record + 4, 2.0f);
  float seen_l = 0, seen_r = 0;
  // The model stores what the game's body saw in the frustum record, so the test can tell the
  // widened values from the restored ones.
  on(S::View_ComputeCullPlanes,
     [&](std::uint8_t* rdram, xrt_context* ctx)
     {
       // The game's body runs with the hook's flag set: a nested call goes to the game's code.
       EXPECT_FALSE(vesk_widen_cull_planes(rdram, ctx));
       seen_l = hooks::load_f32(rdram, frustum_record);
       seen_r = hooks::load_f32(rdram, frustum_record + 4);
     });
  auto run = [&]
  { return m_mem.call([](std::uint8_t* r, xrt_context* c) { c->r2 = vesk_widen_cull_planes(r, c); }, {view}); };

  // 4:3 with cull-extra 1: factor exactly 1, the game's body runs unchanged.
  gfx_settings::set_live_aspect(0.0f);
  testing::internal::CaptureStdout();
  EXPECT_EQ(run(), 0);
  // Returning 0 leaves the call to the game, so the hook itself made no call to
  // View_ComputeCullPlanes.
  EXPECT_EQ(calls(S::View_ComputeCullPlanes), 0u);

  gfx_settings::set_live_aspect(gfx_settings::aspect_value("16:9"));
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(run(), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  // 16:9 against 4:3 gives a factor of 1.7778 / 1.3333 = 1.3333. The body therefore sees -2 and 2
  // as about -2.667 and 2.667, and the record is written back to -2 and 2 afterwards.
  EXPECT_NEAR(seen_l, -2.0f * 1.3333333f, 1e-4);
  EXPECT_NEAR(seen_r, 2.0f * 1.3333333f, 1e-4);
  EXPECT_EQ(m_mem.getf(frustum_record), -2.0f);
  EXPECT_EQ(m_mem.getf(frustum_record + 4), 2.0f);
  const std::string line = "[vesk] widescreen: cull planes widened x1.333 (view 0x80200000, frustum l -2.000 r 2.000";
  // The line opens the captured output, and a search from offset 1 finds no second copy, so the
  // two calls log only once.
  EXPECT_EQ(out.find(line), 0u) << out;
  EXPECT_EQ(out.find(line, 1), std::string::npos) << out;
}

TEST_F(ViewHooks, CullViewIsRecentForFiveGameFrames)
{
  // The stamp lives for the process; a fresh frame count far beyond it reads as not recent.
  g_run_counters.game_frames.store(1000000);
  EXPECT_FALSE(widescreen::cull_view_recent());
  m_mem.call([](std::uint8_t* r, xrt_context* c) { vesk_widen_cull_planes(r, c); }, {view});
  for (std::uint64_t later = 0; later < 7; ++later)
  {
    // The stamp was taken at frame 1000000, so offsets 0 to 5 read as recent and offset 6 does
    // not.
    g_run_counters.game_frames.store(1000000 + later);
    EXPECT_EQ(widescreen::cull_view_recent(), later <= 5) << later;
  }
}

TEST_F(ViewHooks, FarPlaneFollowsTheFactorUpToItsBound)
{
  float called_far = 0;
  on(S::View_SetFrustum, [&](std::uint8_t* rdram, xrt_context* ctx)
     { called_far = hooks::load_f32(rdram, static_cast<std::uint32_t>(ctx->r29) + 0x18); });
  // The far argument's place on the guest stack; the View_SetFrustum model reads it from sp+0x18
  // as well.
  const std::uint32_t sp_far = test::GuestMemory::stack_top + 0x18;
  struct Case
  {
    const char* mode;
    float game_far, far;
    bool replaced;
    float expected;
  };
  // Replacement needs the far argument to equal a positive gFarPlane outside the original mode.
  // Under 4x, 3000 then becomes 12000 and 6000 becomes 18000 rather than 24000. A gFarPlane of
  // 20000, a far of 500, a zero gFarPlane and the original mode all pass through unchanged.
  const Case cases[] = {
      {"4x", 3000, 3000, true, 12000},    {"4x", 3000, 12000, false, 0}, // the substituted value again: from g
      {"4x", 6000, 6000, true, 18000},    {"4x", 20000, 20000, false, 0}, {"4x", 3000, 500, false, 0},
      {"original", 3000, 3000, false, 0}, {"4x", 0, 3000, false, 0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.mode << " " << c.game_far << " " << c.far);
    set_mode(c.mode);
    m_mem.putf(at(S::gFarPlane), c.game_far);
    called_far = 0;
    EXPECT_EQ(frustum(c.far), c.replaced);
    EXPECT_EQ(called_far, c.expected);
    // Whatever was substituted, the caller's stack argument still holds its own value after the
    // call.
    EXPECT_EQ(m_mem.getf(sp_far), c.far);
  }
}

TEST_F(ViewHooks, FactorChangeClearsTheFarCacheOnce)
{
  m_mem.putf(at(S::gFarPlane), 3000);
  set_mode("original");
  m_mem.put32(at(S::gWorldFarCache), 77);
  frustum(3000); // factor moved from 1 (start) to 1: unchanged
  m_mem.put32(at(S::gWorldFarCache), 77);
  set_mode("2x");
  frustum(3000);
  // The move from factor 1 to 2 clears the cache. The next call at the same factor leaves a
  // rewritten 77 in place.
  EXPECT_EQ(m_mem.get32(at(S::gWorldFarCache)), 0u);
  m_mem.put32(at(S::gWorldFarCache), 77);
  frustum(3000);
  EXPECT_EQ(m_mem.get32(at(S::gWorldFarCache)), 77u);
}

TEST_F(ViewHooks, VerboseFrustumLinesStopAtTheLimit)
{
  g_host_options.verbose = true;
  set_mode("original");
  testing::internal::CaptureStdout();
  for (int i = 0; i < 45; ++i)
    frustum(100);
  const std::string out = testing::internal::GetCapturedStdout();
  std::size_t lines = 0;
  // Counting starts at the first full line and then counts each later "View_SetFrustum" prefix; 45
  // calls yield only 40 lines.
  for (std::size_t at = out.find("[vesk] View_SetFrustum view 0x80200000 l -1.000 r 1.000 b -0.750 t 0.750 n 10.000 "
                                 "f 100.0\n");
       at != std::string::npos; at = out.find("[vesk] View_SetFrustum", at + 1))
    ++lines;
  EXPECT_EQ(lines, 40u);
}

TEST_F(ViewHooks, SceneObjectDistanceIsStretchedOnlyForTheGameCall)
{
  const std::uint32_t scale = at(S::gModelDistanceScale);
  float seen = 0;
  on(S::SceneObjects_Draw,
     [&](std::uint8_t* rdram, xrt_context* ctx)
     {
       EXPECT_FALSE(vesk_scene_objects_draw(rdram, ctx));
       seen = hooks::load_f32(rdram, scale);
     });
  struct Case
  {
    const char* mode;
    float scale;
    bool replaced;
    float seen;
  };
  // Under 4x the game's body sees 40, sixteen times the stored 2.5. A zero, negative or infinite
  // scale, and the original mode, leave the call to the game.
  const Case cases[] = {{"4x", 2.5f, true, 40.0f},
                        {"original", 2.5f, false, 0},
                        {"4x", 0.0f, false, 0},
                        {"4x", -1.0f, false, 0},
                        {"4x", INFINITY, false, 0}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.mode << " " << c.scale);
    set_mode(c.mode);
    m_mem.putf(scale, c.scale);
    seen = 0;
    EXPECT_EQ(m_mem.call([](std::uint8_t* r, xrt_context* x) { x->r2 = vesk_scene_objects_draw(r, x); }, {}),
              c.replaced ? 1 : 0);
    EXPECT_EQ(seen, c.seen);
    // In every case the stored scale is back at its own value after the call.
    EXPECT_EQ(m_mem.getf(scale), c.scale);
  }
}

TEST_F(ViewHooks, DeferredItemsAreFlushedAndObserved)
{
  std::vector<std::uint32_t> probe;
  xrt_context ctx{};
  m_mem.put32(at(S::gDeferredItemCount), 0);
  // With a count of 0 no game function is called and the probe gets nothing.
  dd::draw_deferred_items(m_mem.rdram(), &ctx, 0x80100000, -5, nullptr, &probe);
  EXPECT_TRUE(test::game_calls().empty());
  EXPECT_TRUE(probe.empty());

  std::vector<std::int64_t> a0;
  for (const S s : {S::World_DrawDeferredItems, S::Mesh_PassEnd, S::Mesh_PassBegin})
    on(s, [&](std::uint8_t*, xrt_context* c) { a0.push_back(static_cast<std::int64_t>(c->r4)); });
  m_mem.put32(at(S::gDeferredItemCount), 0x123456);
  dd::draw_deferred_items(m_mem.rdram(), &ctx, 0x80100000, -5, nullptr, &probe);
  EXPECT_EQ(probe, std::vector<std::uint32_t>{0xDEF23456u});
  EXPECT_EQ(test::game_calls(), (std::vector<S>{S::World_DrawDeferredItems, S::Mesh_PassEnd, S::Mesh_PassBegin}));
  // The deferred-item draw gets the given a0, and the pass-end and pass-begin calls that follow
  // get -5, in the order shown.
  EXPECT_EQ(a0, (std::vector<std::int64_t>{0x80100000, -5, -5}));

  dd::deferred_hw().store(0);
  for (const std::uint32_t count : {3u, 9u, 4u})
  {
    m_mem.put32(at(S::gDeferredItemCount), count);
    m_mem.call([](std::uint8_t* r, xrt_context* c) { vesk_world_draw_deferred(r, c); }, {});
  }
  // Counts 3, 9 and 4 leave the high-water mark at 9. exchange reads the mark and clears it.
  EXPECT_EQ(dd::deferred_hw().exchange(0), 9u);
}

TEST_F(ViewHooks, QueueObserverRaisesCappedHighWaterMarksForTheRendererOnly)
{
  constexpr std::uint32_t renderer = 0x80300000;
  m_mem.put32(at(S::gRenderer), renderer);
  dd::reset_measure();
  auto emit = [&](std::uint32_t record, std::uint32_t queue, std::uint32_t blend)
  {
    // The queue and blend counts live at these offsets of the renderer record.
    m_mem.put32(record + 0x369C, queue);
    m_mem.put32(record + 0x3FA8, blend);
    m_mem.call([](std::uint8_t* r, xrt_context* c) { vesk_mesh_queue_emit(r, c); }, {record});
  };
  emit(renderer, 100, 10);
  emit(renderer, 50, 5);
  emit(0x80310000, 500, 50); // not the game's renderer
  // The record that is not gRenderer is ignored, and a lower count does not lower a mark.
  EXPECT_EQ(dd::measure_state().queue_hw.load(), 100u);
  EXPECT_EQ(dd::measure_state().blend_hw.load(), 10u);
  emit(renderer, 5000, 500);
  // Large counts raise the marks only as far as their caps: 845 for the queue and 96 for the
  // blend.
  EXPECT_EQ(dd::measure_state().queue_hw.load(), 845u);
  EXPECT_EQ(dd::measure_state().blend_hw.load(), 96u);
}

} // namespace
} // namespace vesk

namespace vesk
{
namespace
{

class DisplayListCheck : public test::HookFixture
{
protected:
  // Two display-list buffers of size bytes, each with its own vertex and matrix pools. SetUp
  // writes them into game memory along with the enlarged caps 2048 and 4096.
  static constexpr std::uint32_t buffers[2] = {0x80400000, 0x80440000};
  static constexpr std::uint32_t size = 0x1000;
  static constexpr std::uint32_t vtx_pools[2] = {0x80500000, 0x80510000};
  static constexpr std::uint32_t mtx_pools[2] = {0x80520000, 0x80540000};

  void SetUp() override
  {
    HookFixture::SetUp();
    unsetenv("VESK_DD_CANARY");
    dd::reset_measure();
    m_mem.put32(at(GameSymbol::gDlBufSize), size);
    m_mem.put32(at(GameSymbol::gMtxCap), 2048);
    m_mem.put32(at(GameSymbol::gVtxCap), 4096);
    for (std::uint32_t b = 0; b < 2; ++b)
    {
      m_mem.put32(at(GameSymbol::gDlBufs) + 4 * b, buffers[b]);
      m_mem.put32(at(GameSymbol::gVtxPools) + 4 * b, vtx_pools[b]);
      m_mem.put32(at(GameSymbol::gMtxPools) + 4 * b, mtx_pools[b]);
    }
  }
  void TearDown() override
  {
    unsetenv("VESK_DD_CANARY");
    unsetenv("VESK_DD_DLPROBE");
    dd::reset_measure();
    HookFixture::TearDown();
  }
  void command(std::uint32_t address, std::uint32_t w0, std::uint32_t w1)
  {
    m_mem.put32(address, w0);
    m_mem.put32(address + 4, w1);
  }
  // The sample is cleared first, so a call that returns false does not leave old figures behind.
  bool check(std::uint32_t address, std::uint32_t bytes, dd::PoolSample& sample)
  {
    sample = dd::PoolSample{};
    return dd::check_dl_overrun(m_mem.rdram(), address, bytes, sample);
  }
};

TEST_F(DisplayListCheck, SampleCountsTheListsOwnPoolUse)
{
  dd::PoolSample sample;
  // An address that is none of the game's buffers is not checked.
  EXPECT_FALSE(check(0x80480000, 64, sample));

  // Buffer 1: 16 vertices at the last 16 entries of its 4096-vertex pool, and matrix 9; buffer 0's
  // pools and addresses past the task's bytes do not count.
  const std::uint32_t list = buffers[1];
  // The vertex address is given without its upper bits and still matches buffer 1's pool. Entries
  // 4080 + 16 reach the 4096 cap, which sets capped.
  command(list, 0x01010020, (vtx_pools[1] + 4080 * 16) & 0x3FFFFFF);
  command(list + 8, 0xDA380007, mtx_pools[1] + 9 * 64);
  command(list + 16, 0xDA380007, mtx_pools[0] + 100 * 64);
  command(list + 24, 0xDA380007, mtx_pools[1] + 500 * 64);
  dd::measure_state().queue_hw.store(300);
  dd::measure_state().runs_hw.store(3);
  // The address with 0xA0000000 set is still recognised as buffer 1. Its 24 bytes cover only the
  // first three commands, so the matrix at index 500 is not counted and mtx_used is index 9 + 1.
  ASSERT_TRUE(check(list | 0xA0000000u, 24, sample));
  EXPECT_EQ(sample.vtx_used, 4096u);
  EXPECT_EQ(sample.mtx_used, 10u);
  EXPECT_TRUE(sample.capped);
  EXPECT_EQ(sample.dl_used, 24u);
  EXPECT_EQ(sample.dl_cap, size);
  EXPECT_EQ(sample.queue_used, 300u);
  EXPECT_EQ(sample.queue_cap, 845u);
  EXPECT_EQ(sample.runs, 3u);
  EXPECT_EQ(sample.defer_cap, 64u);
  // The marks were taken.
  ASSERT_TRUE(check(list, 0, sample));
  EXPECT_EQ(sample.queue_used, 0u);
  EXPECT_FALSE(sample.capped);

  // Two buffers at the same address: buffer 1.
  m_mem.put32(at(GameSymbol::gDlBufs), buffers[1]);
  // Both entries now point at buffer 1, so buffer 1's pools apply. The 32 bytes reach the fourth
  // command, so mtx_used is 500 + 1.
  ASSERT_TRUE(check(list, 32, sample));
  EXPECT_EQ(sample.mtx_used, 501u);

  m_mem.put32(at(GameSymbol::gMtxCap), 4097);
  // With gMtxCap at 4097 the check returns false.
  EXPECT_FALSE(check(list, 32, sample));
}

TEST_F(DisplayListCheck, CanaryDamageIsReportedOncePerAllocation)
{
  setenv("VESK_DD_CANARY", "", 1);
  // Canary words are written past the buffer's end, and buffer 0 is registered as holding them. An
  // undamaged check prints nothing.
  dd::write_canary_words(m_mem.rdram(), buffers[0], size);
  dd::set_canary_buffer(0, buffers[0], size);
  dd::PoolSample sample;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(check(buffers[0], size, sample));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  // Zeroing a word 60 bytes past the end damages the canary. The task size of 4160 is the buffer's
  // 4096 plus 64.
  m_mem.put32(buffers[0] + size + 60, 0);
  testing::internal::CaptureStdout();
  check(buffers[0], size + 64, sample);
  check(buffers[0], size + 64, sample);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[vesk] draw distance: WARNING display list 0 (0x80400000, 4096 "
                                                    "bytes) written past its end: task 4160 bytes\n");
  // The two checks give one warning line and one counted damage.
  EXPECT_EQ(dd::canary_bad(), 1u);
}

TEST_F(DisplayListCheck, EveryGameListIsMeasuredAndCappedListsCutTheFactor)
{
  // A list that fills the vertex pool of buffer 0.
  command(buffers[0], 0x01010020, vtx_pools[0] + 4080 * 16);
  command(buffers[0] + 8, 0xDA380007, mtx_pools[0] + 40 * 64);
  testing::internal::CaptureStdout();
  dd::set_mode("4x");
  dd::set_far_scale(4.0f);
  g_host_options.verbose = true;
  // 0x80480000 is not a game buffer, so tasks stays at 0.
  dd::on_task(m_mem.rdram(), 0x80480000, 64);
  EXPECT_EQ(dd::state().tasks.load(), 0u) << "not one of the game's lists";
  for (int i = 0; i < 3; ++i)
    dd::on_task(m_mem.rdram(), buffers[0], 16);
  // The first three samples are counted in settle_dropped, and the factor stays at 4.
  EXPECT_FLOAT_EQ(dd::current_factor(), 4.0f) << "three samples settle";
  dd::measure_state().queue_hw.store(200);
  // The fourth sample reports a queue of 200 against a cap of 845 and a full vertex pool. The log
  // shows the governor halving the factor to 2.
  dd::on_task(m_mem.rdram(), buffers[0], 16);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[vesk] draw distance: governor 4.00 -> 2.00 (load 100 %): dl 16/4096 mtx 41/2048 (capped) vtx "
                     "4096/4096 queue 200/845 blend 0/96 defer 0/64 reset 0/0 runs 0\n"),
            std::string::npos)
      << out;
  EXPECT_FLOAT_EQ(dd::current_factor(), 2.0f);
  EXPECT_FLOAT_EQ(dd::state().in_use_min.load(), 2.0f);
  // The stats line covers all four tasks, including four matrix-capped samples and one panic.
  const std::string stats = dd::stats_line();
  for (const char* part :
       {" tasks=4 ", " dl_hw=16 dl_cap=4096 mtx_hw=41 mtx_cap=2048 vtx_hw=4096 vtx_cap=4096 queue_hw=200",
        " mtx_capped=4 ", " panics=1 ", " settle_dropped=3"})
    EXPECT_NE(stats.find(part), std::string::npos) << part << " in " << stats;

  // While the draw distance is not extended the lists are counted but the governor is idle.
  testing::internal::CaptureStdout();
  dd::set_mode("original");
  testing::internal::GetCapturedStdout();
  for (int i = 0; i < 5; ++i)
    dd::on_task(m_mem.rdram(), buffers[0], 16);
  // The five tasks in the original mode raise tasks to 9, while settle_dropped stays at 3 and the
  // factor stays at 1.
  EXPECT_EQ(dd::state().tasks.load(), 9u);
  EXPECT_EQ(dd::state().settle_dropped.load(), 3u);
  EXPECT_FLOAT_EQ(dd::current_factor(), 1.0f);
}

TEST_F(DisplayListCheck, ProbeSamplesTheViewsOfEachFrame)
{
  setenv("VESK_DD_DLPROBE", "", 1);
  dd::reset_measure();
  dd::PoolSample sample;
  // Sets the frame's buffer and notes each view as view index, entry offset and offset after. It
  // then checks that buffer with the task's byte count.
  const auto frame = [&](std::uint32_t buffer, std::vector<std::array<std::uint32_t, 3>> views, std::uint32_t task)
  {
    m_mem.put32(at(GameSymbol::gDlFrame), buffer);
    for (const auto& [view, entry, after] : views)
      dd::probe_note_view(m_mem.rdram(), view, entry, after);
    check(buffers[buffer], task, sample);
  };
  frame(0, {{0, 100, 400}}, 1000);                // one view: rest 600, extras 300
  frame(1, {{1, 50, 90}}, 500);                   // only view 1: nothing but the frame
  frame(0, {{0, 100, 400}, {1, 500, 700}}, 2000); // split screen
  dd::probe_count_direct();
  // The entry figures come from all four notes, with entries 100, 50, 100 and 500. The one-view
  // figures come from the first frame only and the split-screen figures from the third.
  EXPECT_EQ(
      dd::dlprobe_stats_line(true),
      "probe 1 canary 0 frames 3 canary_bad 0 direct 1 entry=100/500/500(n4) pass=- per_item=- own=- "
      "extras_1p=300/300/300(n1) rest_1p=600/600/600(n1) total_1p=1000/1000/1000(n1) rest_2p_v0=1400/1400/1400(n1) "
      "rest_2p_v1=1300/1300/1300(n1) total_2p=2000/2000/2000(n1)");
  // After the call with true, a call with false shows no frames or samples, while probe and direct
  // stay at 1.
  EXPECT_EQ(dd::dlprobe_stats_line(false), "probe 1 canary 0 frames 0 canary_bad 0 direct 1 entry=- pass=- "
                                           "per_item=- own=- extras_1p=- rest_1p=- total_1p=- rest_2p_v0=- "
                                           "rest_2p_v1=- total_2p=-");
  // Sorted, 5, 1, 3, 2 becomes 1, 2, 3, 5. The summary gives 3 from the middle index, then 5
  // twice, then the count of 4.
  EXPECT_EQ(dd::sample_summary({5, 1, 3, 2}, "x"), " x=3/5/5(n4)");
}

} // namespace
} // namespace vesk
