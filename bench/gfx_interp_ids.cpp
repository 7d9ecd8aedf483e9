// The interpolation ids' work per graphics task for 2,000 transforms: the display-list scan, the match with the
// previous task and both together, beside the per-task time budget of the matcher (3 x ids_budget_ns) and an in-run
// anchor: one plain pass of FNV-1a over the same display-list and matrix words (the least the scan reads).
#include "host/gfx/passes/ids.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{

constexpr std::uint32_t s_rdram_size = 0x800000;
constexpr std::uint32_t s_list = 0x10000;
constexpr std::uint32_t s_sublists = 0x100000;
constexpr std::uint32_t s_matrices = 0x400000;
constexpr std::uint32_t s_parents = 50;
constexpr std::uint32_t s_per_parent = 40;
constexpr std::uint32_t s_transforms = s_parents * s_per_parent;

void put(std::vector<std::uint8_t>& rdram, std::uint32_t address, std::uint32_t value)
{
  std::memcpy(rdram.data() + address, &value, 4);
}

// A projection, then 50 called lists of 40 objects each (matrix, 4 vertices, two triangles). Every third object
// moves by frame units along x and y; the others stand still.
std::vector<std::uint8_t> make_frame(int frame)
{
  std::vector<std::uint8_t> rdram(s_rdram_size, 0);
  std::uint32_t at = s_list;
  auto cmd = [&](std::uint32_t w0, std::uint32_t w1)
  {
    put(rdram, at, w0);
    put(rdram, at + 4, w1);
    at += 8;
  };
  const std::uint32_t projection = s_matrices - 0x40;
  // Integer halves in pairs per word: m00 1, m11 1, m22 1, m23 -1 (a perspective with w = -z).
  put(rdram, projection, 0x00010000);
  put(rdram, projection + 8, 0x00000001);
  put(rdram, projection + 20, 0x0001FFFF);
  cmd(0xDA380007, projection);
  for (std::uint32_t p = 0; p < s_parents; ++p)
    cmd(0xDE000000, s_sublists + p * 0x1000);
  cmd(0xDF000000, 0);
  for (std::uint32_t p = 0; p < s_parents; ++p)
  {
    at = s_sublists + p * 0x1000;
    for (std::uint32_t k = 0; k < s_per_parent; ++k)
    {
      const std::uint32_t i = p * s_per_parent + k;
      const std::uint32_t matrix = s_matrices + i * 64;
      const std::int32_t step = i % 3 == 0 ? frame : 0;
      // Identity basis; translation on a 40-unit grid (m30, m31), m32 a small offset, m33 1.
      put(rdram, matrix, 0x00010000);
      put(rdram, matrix + 8, 0x00000001);
      put(rdram, matrix + 20, 0x00010000);
      put(rdram, matrix + 24, (std::uint32_t(std::int32_t(k) * 40 + step) << 16) | std::uint16_t(p * 40 + step));
      put(rdram, matrix + 28, (std::uint32_t(i % 7) << 16) | 1);
      cmd(0xDA380003, matrix);
      cmd(0x01004008, 0x700000);
      cmd(0x06000204, 0x00020406);
    }
    cmd(0xDF000000, 0);
  }
  return rdram;
}

struct Frames
{
  std::vector<std::uint8_t> frames[2] = {make_frame(0), make_frame(3)};
};

const Frames& frames()
{
  static const Frames s_frames;
  return s_frames;
}

void report(benchmark::State& state, const vesk::ids::State& ids)
{
  state.counters["budget_us"] = 3.0 * double(ids.options.ids_budget_ns.load()) / 1000.0;
  state.counters["bailed"] = double(ids.counters.ids_bailed.load());
  state.counters["matched/task"] =
      benchmark::Counter(double(ids.counters.ids_matched.load()), benchmark::Counter::kAvgIterations);
}

void BM_Scan(benchmark::State& state)
{
  vesk::ids::FrameTransforms task;
  int n = 0;
  for (auto _ : state)
  {
    vesk::ids::scan_display_list(frames().frames[n++ & 1].data(), s_list, task);
    benchmark::DoNotOptimize(task.transforms.data());
  }
  if (task.transforms.size() != s_transforms)
    state.SkipWithError("the scan did not find every transform");
}

void BM_Match(benchmark::State& state)
{
  vesk::ids::State ids_state;
  vesk::ids::FrameTransforms tasks[2];
  vesk::ids::scan_display_list(frames().frames[0].data(), s_list, tasks[0]);
  vesk::ids::scan_display_list(frames().frames[1].data(), s_list, tasks[1]);
  std::vector<vesk::ids::Track> tracks;
  std::vector<int> ids;
  vesk::ids::assign_ids(ids_state, tasks[1], tracks, ids, false, 0);
  int n = 0;
  for (auto _ : state)
    vesk::ids::assign_ids(ids_state, tasks[n++ & 1], tracks, ids, true, ids_state.options.ids_budget_ns.load());
  report(state, ids_state);
}

void BM_ScanAndMatch(benchmark::State& state)
{
  vesk::ids::State ids_state;
  vesk::ids::FrameTransforms task;
  std::vector<vesk::ids::Track> tracks;
  std::vector<int> ids;
  int n = 0;
  for (auto _ : state)
  {
    vesk::ids::scan_display_list(frames().frames[n++ & 1].data(), s_list, task);
    vesk::ids::assign_ids(ids_state, task, tracks, ids, true, ids_state.options.ids_budget_ns.load());
  }
  report(state, ids_state);
}

// Anchor: FNV-1a over the list words and the 16 words of every matrix, in list order.
void BM_AnchorHashWords(benchmark::State& state)
{
  int n = 0;
  for (auto _ : state)
  {
    const std::uint8_t* rdram = frames().frames[n++ & 1].data();
    std::uint32_t h = 0x811C9DC5u;
    for (std::uint32_t p = 0; p < s_parents; ++p)
    {
      for (std::uint32_t k = 0; k < s_per_parent * 3 * 2; ++k)
      {
        std::uint32_t word;
        std::memcpy(&word, rdram + s_sublists + p * 0x1000 + 4 * k, 4);
        h = vesk::ids::fnv1a_step(h, word);
      }
    }
    for (std::uint32_t w = 0; w < s_transforms * 16; ++w)
    {
      std::uint32_t word;
      std::memcpy(&word, rdram + s_matrices + 4 * w, 4);
      h = vesk::ids::fnv1a_step(h, word);
    }
    benchmark::DoNotOptimize(h);
  }
}

BENCHMARK(BM_Scan)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Match)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScanAndMatch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AnchorHashWords)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
