// The draw-distance item pass over a course of world items: one applied pass per iteration, with
// stand-ins for the game's functions that do nothing but count the draw calls, so the figure is the
// hook's own work.
#include "host/core/version.h"
#include "host/gfx/hooks/draw_distance.h"
#include "host/gfx/hooks/item_pass.h"
#include "host/gfx/hooks/zones.h"
#include "xrt/arguments.h"
#include "xrt/overlays.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <vector>

namespace
{

using vesk::GameSymbol;

// The fixed layout holds for counts up to 8192: the items take 8192 × 0x80 = 0x100000 bytes and
// end at instances, whose 8192 × 0x40 = 0x80000 bytes end at table.
constexpr std::uint32_t view = 0x80200000;
constexpr std::uint32_t renderer = 0x80300000;
constexpr std::uint32_t items = 0x80400000;
constexpr std::uint32_t instances = 0x80500000;
constexpr std::uint32_t table = 0x80580000;

std::vector<std::uint8_t> s_rdram(0x800000);
std::uint64_t s_draw_calls = 0;

void put32(std::uint32_t address, std::uint32_t value)
{
  xrt::store_u32(s_rdram.data(), address, value);
}

void putf(std::uint32_t address, float value)
{
  std::uint32_t bits;
  // memcpy carries the float's bit pattern into an integer without breaking aliasing rules.
  std::memcpy(&bits, &value, 4);
  put32(address, bits);
}

void draw_items(std::uint8_t*, xrt_context*)
{
  ++s_draw_calls;
}

void nothing(std::uint8_t*, xrt_context*) {}

std::uint32_t at(GameSymbol symbol)
{
  return vesk::symbol_value(symbol);
}

void setup(std::uint32_t count)
{
  // Both benchmark arguments call setup, so registering the code class, activating the version
  // table and setting the mode happen once per process.
  static bool s_activated = false;
  if (!s_activated)
  {
    static vesk::CodeClassRecord s_record;
    s_record.name = "us";
    vesk::add_code_class(&s_record);
    vesk::version_table_begin()->activate();
    vesk::dd::set_mode("4x");
    s_activated = true;
  }
  xrt::overlays::register_function_override(at(GameSymbol::World_DrawItems), draw_items);
  for (const GameSymbol s : {GameSymbol::Mesh_PassEnd, GameSymbol::Mesh_PassBegin, GameSymbol::World_DrawDeferredItems})
    xrt::overlays::register_function_override(at(s), nothing);
  // Resets the count so each argument's counter covers only its own passes.
  s_draw_calls = 0;
  const std::uint32_t world = at(GameSymbol::gWorldItems);
  put32(world + 12, table);
  put32(world + 16, count);
  putf(at(GameSymbol::gFarPlane), 1000.0f);
  putf(view + 372, 4000.0f);
  put32(at(GameSymbol::gRenderer), renderer);
  put32(renderer + 0x3FB0, 1);
  put32(at(GameSymbol::gDlBufSize), 0x24000);
  put32(at(GameSymbol::gDlBufs), 0x80700000);
  put32(at(GameSymbol::gDlHead), 0x80700000);
  // Each item gets a table entry pointing at it and, at item + 4, its own instance address, with
  // items 0x80 bytes apart and instances 0x40 bytes apart.
  for (std::uint32_t i = 0; i < count; ++i)
  {
    const std::uint32_t item = items + 0x80 * i;
    put32(table + 4 * i, item);
    put32(item + 4, instances + 0x40 * i);
    // A quarter of the items beyond the game's reach, the rest within it or beyond the view.
    const float z = (i % 4 == 0) ? 1500.0f + static_cast<float>(i % 2000) : (i % 4 == 1 ? 9000.0f : 500.0f);
    // For example, i = 0 gives 1500, i = 1 gives 9000, i = 2 and 3 give 500, and i = 4 gives 1504.
    putf(item + 60, z);
    putf(item + 68, 10.0f);
  }
}

void BM_ItemPass(benchmark::State& state)
{
  setup(static_cast<std::uint32_t>(state.range(0)));
  xrt_context ctx{};
  for (auto _ : state)
  {
    // The arguments are written before every call so that each pass starts from the same
    // registers.
    ctx.r4 = xrt::sign_extend32(at(GameSymbol::gWorldItems));
    ctx.r5 = xrt::sign_extend32(view);
    ctx.r6 = 0;
    benchmark::DoNotOptimize(vesk_world_draw_items(s_rdram.data(), &ctx));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  // kAvgIterations divides the total by the iteration count, which gives draw calls per pass.
  state.counters["draw_calls_per_pass"] =
      benchmark::Counter(static_cast<double>(s_draw_calls), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ItemPass)->Arg(1024)->Arg(8192)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
