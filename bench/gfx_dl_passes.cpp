// The fog and HUD placement passes over a frame-sized display list (a projection, the game's fog word, 2,000
// fogged triangles in 400 calls of sub-lists, twelve HUD rectangles), and the host's two walks of a task (the
// editing passes, then the readers) against the same passes walking the list one after another, beside the
// anchor: the bare display-list walk over the same list, reading every command and doing nothing with it.
#include "host/core/host_state.h"
#include "host/gfx/bridge.h"
#include "host/gfx/passes/dl_canary.h"
#include "host/gfx/passes/dl_walk.h"
#include "host/gfx/passes/fog.h"
#include "host/gfx/passes/hud.h"
#include "host/gfx/passes/ids.h"
#include "host/gfx/passes/screen_edges.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{

constexpr std::uint32_t s_list = 0x100000;
constexpr std::uint32_t s_meshes = 0x200000;
constexpr std::uint32_t s_projection = 0x300000;
constexpr std::uint32_t s_fog_at = s_list + 8;

std::vector<std::uint8_t> s_rdram(0x800000);

void put(std::uint32_t address, std::uint32_t value)
{
  std::memcpy(s_rdram.data() + address, &value, 4);
}

// Returns the number of commands a walk reads.
std::uint32_t build_frame()
{
  std::uint32_t commands = 0;
  // Writes a command at a list position and moves it on.
  auto put_command = [&](std::uint32_t& at, std::uint32_t w0, std::uint32_t w1)
  {
    put(at, w0);
    put(at + 4, w1);
    at += 8;
    ++commands;
  };
  std::uint32_t at = s_list;
  auto cmd = [&](std::uint32_t w0, std::uint32_t w1) { put_command(at, w0, w1); };
  // A perspective projection of far / near 100 in N64 fixed point: rows 2 and 3 carry the depth terms.
  const std::int32_t fixed[16] = {65536, 0, 0, 0, 0, 65536, 0, 0, 0, 0, -66858, -65536, 0, 0, -5253, 0};
  for (int k = 0; k < 8; ++k)
  {
    put(s_projection + 4 * k,
        (std::uint32_t(fixed[2 * k]) & 0xFFFF0000) | (std::uint32_t(fixed[2 * k + 1]) >> 16 & 0xFFFF));
    put(s_projection + 32 + 4 * k, (std::uint32_t(fixed[2 * k]) << 16) | (std::uint32_t(fixed[2 * k + 1]) & 0xFFFF));
  }
  cmd(0xD9FFFFFF, 0x00010000);
  cmd(0xDB080000, vesk::fog::s_game_word);
  cmd(0xDA380007, s_projection);
  std::uint32_t mesh = s_meshes;
  for (int call = 0; call < 400; ++call)
  {
    cmd(0xDE000000, mesh);
    std::uint32_t inner = mesh;
    auto sub = [&](std::uint32_t w0, std::uint32_t w1) { put_command(inner, w0, w1); };
    sub(0x01010020, 0);
    for (int t = 0; t < 2; ++t)
      sub(0x06000204, 0x00060402);
    sub(0x05000204, 0);
    sub(0xDF000000, 0);
    mesh = inner;
  }
  for (int r = 0; r < 12; ++r)
  {
    const std::uint32_t x = 8 + 24 * std::uint32_t(r);
    cmd(0xE4000000 | ((x + 16) * 4) << 12 | (40 * 4), (x * 4) << 12 | (20 * 4));
  }
  cmd(0xE9000000, 0);
  cmd(0xDF000000, 0);
  return commands;
}

const std::uint32_t s_commands = build_frame();

void BM_AnchorBareWalk(benchmark::State& state)
{
  for (auto _ : state)
  {
    vesk::gfx::DisplayListWalk walk(s_rdram.data(), s_list);
    std::uint32_t sum = 0;
    while (walk.next())
      sum += walk.w0();
    benchmark::DoNotOptimize(sum);
  }
  state.counters["commands"] = double(s_commands);
  state.SetItemsProcessed(state.iterations() * s_commands);
}
BENCHMARK(BM_AnchorBareWalk);

// The default: "original" with nothing changed returns before walking.
void BM_FogOriginalClean(benchmark::State& state)
{
  vesk::fog::reset();
  vesk::fog::FogPass fog;
  for (auto _ : state)
    vesk::gfx::walk_display_list(s_rdram.data(), s_list, {fog.begin(s_rdram.data())});
}
BENCHMARK(BM_FogOriginalClean);

// "soft" on a list the game built again: the word is the game's each time, so every pass writes and remembers it.
void BM_FogSoft(benchmark::State& state)
{
  vesk::fog::reset();
  vesk::fog::set_mode("soft", 0.5f);
  vesk::fog::FogPass fog;
  for (auto _ : state)
  {
    put(s_fog_at + 4, vesk::fog::s_game_word);
    vesk::gfx::walk_display_list(s_rdram.data(), s_list, {fog.begin(s_rdram.data())});
  }
  vesk::fog::reset();
  state.SetItemsProcessed(state.iterations() * s_commands);
}
BENCHMARK(BM_FogSoft);

void BM_HudWalk(benchmark::State& state)
{
  std::vector<vesk::hud::Group> groups;
  for (auto _ : state)
  {
    bool split = false;
    benchmark::DoNotOptimize(vesk::hud::group_rects(s_rdram.data(), s_list, groups, split));
  }
  state.counters["groups"] = double(groups.size());
  state.SetItemsProcessed(state.iterations() * s_commands);
}
BENCHMARK(BM_HudWalk);

// The editing passes on: the edge fix, the border fill and "soft" fog.
void enable_editors()
{
  vesk::g_host_options.edge_fix = true;
  vesk::border::set_fill(true);
  vesk::fog::reset();
  vesk::fog::set_mode("soft", 0.5f);
}

void BM_EditorsApart(benchmark::State& state)
{
  enable_editors();
  vesk::fog::FogPass fog;
  for (auto _ : state)
  {
    put(s_fog_at + 4, vesk::fog::s_game_word);
    vesk::gfx::fix_screen_edges(s_rdram.data(), s_list);
    vesk::border::fill_task(s_rdram.data(), s_list);
    vesk::gfx::walk_display_list(s_rdram.data(), s_list, {fog.begin(s_rdram.data())});
  }
  vesk::gfx::reset_gfx();
  state.SetItemsProcessed(state.iterations() * s_commands);
}
BENCHMARK(BM_EditorsApart);

void BM_EditorsOneWalk(benchmark::State& state)
{
  enable_editors();
  vesk::gfx::ScreenEdgeFix edge_fix;
  vesk::border::BorderFill border_fill;
  vesk::fog::FogPass fog;
  std::uint8_t* rdram = s_rdram.data();
  for (auto _ : state)
  {
    put(s_fog_at + 4, vesk::fog::s_game_word);
    vesk::gfx::walk_display_list(rdram, s_list, {edge_fix.begin(rdram), border_fill.begin(rdram), fog.begin(rdram)});
  }
  vesk::gfx::reset_gfx();
  state.SetItemsProcessed(state.iterations() * s_commands);
}
BENCHMARK(BM_EditorsOneWalk);

// The readers: the HUD grouping, the ids scan and the canary snapshot.
void BM_ReadersApart(benchmark::State& state)
{
  std::vector<vesk::hud::Group> groups;
  vesk::ids::FrameTransforms task;
  vesk::canary::Canary canary;
  for (auto _ : state)
  {
    bool split = false;
    benchmark::DoNotOptimize(vesk::hud::group_rects(s_rdram.data(), s_list, groups, split));
    vesk::ids::scan_display_list(s_rdram.data(), s_list, task);
    vesk::gfx::walk_display_list(s_rdram.data(), s_list, {canary.begin(s_rdram.data(), s_list)});
  }
  state.SetItemsProcessed(state.iterations() * s_commands);
}
BENCHMARK(BM_ReadersApart);

void BM_ReadersOneWalk(benchmark::State& state)
{
  vesk::hud::RectGrouping grouping;
  vesk::ids::TransformScan scan;
  vesk::ids::FrameTransforms task;
  vesk::canary::Canary canary;
  std::vector<vesk::hud::Group> groups;
  for (auto _ : state)
  {
    grouping.begin(s_rdram.data());
    scan.begin(s_rdram.data(), s_list, task);
    vesk::gfx::walk_display_list(s_rdram.data(), s_list, {&grouping, &scan, canary.begin(s_rdram.data(), s_list)});
    bool split = false;
    benchmark::DoNotOptimize(grouping.result(groups, split));
  }
  state.SetItemsProcessed(state.iterations() * s_commands);
}
BENCHMARK(BM_ReadersOneWalk);

} // namespace

BENCHMARK_MAIN();
