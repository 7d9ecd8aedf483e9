// Display-list interpretation: ns per command over a mixed list of RDP commands, beside a plain loop that reads
// the same command words, and heap allocations per task once the workload's arrays have grown.
#include "kiln/hle/DisplayListInterpreter.h"
#include "kiln/hle/State.h"
#include "tests/kiln/hle/DisplayListBuilder.h"
#include "tests/kiln/hle/StandInMicrocode.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <new>

namespace
{
std::atomic<uint64_t> s_allocations{0};

void* allocate(size_t size)
{
  s_allocations.fetch_add(1, std::memory_order_relaxed);
  void* pointer = std::malloc(size == 0 ? 1 : size);
  if (pointer == nullptr)
  {
    throw std::bad_alloc();
  }
  return pointer;
}
} // namespace

void* operator new(size_t size)
{
  return allocate(size);
}

void* operator new[](size_t size)
{
  return allocate(size);
}

void operator delete(void* pointer) noexcept
{
  std::free(pointer);
}

void operator delete[](void* pointer) noexcept
{
  std::free(pointer);
}

void operator delete(void* pointer, size_t) noexcept
{
  std::free(pointer);
}

void operator delete[](void* pointer, size_t) noexcept
{
  std::free(pointer);
}

namespace
{
using namespace KilnTest;

constexpr uint32_t RDRAMSize = 8 * 1024 * 1024;
constexpr uint32_t ListAddress = 0x100000;
constexpr uint32_t ImageAddress = 0x400000;
constexpr uint32_t Groups = 10000;

// One group of ten commands: colours, combine, tile set-up, a load, a texture rectangle (three records) and a
// fill rectangle, the mix of a HUD-heavy frame.
uint32_t buildList(std::vector<uint8_t>& rdram)
{
  DisplayListBuilder list(rdram, ListAddress);
  list.cmd(Cmd::image(Cmd::SetColorImage, 0, 2, 320), 0x200000).cmd(Cmd::SetDepthImage, 0x300000);
  for (uint32_t i = 0; i < Groups; i++)
  {
    list.cmd(Cmd::SetEnvColor, 0xFF000000 | i)
        .cmd(Cmd::SetCombine | 0x121824, 0xFF33FFFF)
        .cmd(Cmd::SetOtherMode | (i & 1 ? Cmd::CycleCopy : 0), 0x20)
        .cmd(Cmd::image(Cmd::SetTextureImage, 0, 2, 32), ImageAddress)
        .cmd(Cmd::SetTile | (2 << 19) | (8 << 9), 0)
        .cmd(Cmd::LoadBlock, (511u << 12) | 0x100)
        .cmd(Cmd::TexRect | Cmd::xy(128 + (i & 63), 128), Cmd::xy(0, 0))
        .cmd(0xB4000000, 0)
        .cmd(0xB3000000, (1024u << 16) | 1024)
        .cmd(Cmd::FillRect | Cmd::xy(64, 64 + (i & 31)), Cmd::xy(0, 0));
  }
  list.cmd(Cmd::EndDisplayList, 0);
  return (list.next() - list.start()) / 8;
}

struct Scene
{
  std::vector<uint8_t> rdram = std::vector<uint8_t>(RDRAMSize, 0);
  Kiln::GBIDatabase database = installStandInMicrocode(rdram);
  uint32_t commands = buildList(rdram);
  uint32_t mi = 0;
  Kiln::State state{rdram.data(), RDRAMSize, &mi, [] {}};
  Kiln::DisplayListInterpreter interpreter{database};
  Kiln::Workload workload;

  Scene()
  {
    interpreter.gbiManager.setFamilySetup(Kiln::GBIFamily::F3DEX2, &standInFamilySetup);
    interpreter.setState(&state);
    state.setWorkload(&workload);
  }

  void runTask()
  {
    workload.begin(0);
    state.reset();
    interpreter.loadUCodeGBI(TextAddress, DataAddress, true);
    interpreter.processDisplayList(ListAddress, reinterpret_cast<Kiln::DisplayList*>(&rdram[ListAddress]));
    state.fullSync();
  }
};

void BM_InterpretMixedList(benchmark::State& bench)
{
  Scene scene;
  // Warm-up: the workload's arrays grow to their steady-state size.
  scene.runTask();
  scene.runTask();
  uint64_t allocations = 0;
  for (auto _ : bench)
  {
    const uint64_t before = s_allocations.load(std::memory_order_relaxed);
    scene.runTask();
    allocations += s_allocations.load(std::memory_order_relaxed) - before;
  }
  const double tasks = double(bench.iterations());
  bench.counters["commands"] = scene.commands;
  bench.counters["ns_per_command"] =
      benchmark::Counter(double(scene.commands) * tasks, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  bench.counters["allocations_per_task"] = double(allocations) / tasks;
  bench.counters["draw_calls"] = scene.workload.gameCallCount;
}
BENCHMARK(BM_InterpretMixedList)->Unit(benchmark::kMillisecond);

// Anchor: the same command words read in a plain loop.
void BM_ReadSameWords(benchmark::State& bench)
{
  Scene scene;
  const Kiln::DisplayList* list = reinterpret_cast<const Kiln::DisplayList*>(&scene.rdram[ListAddress]);
  for (auto _ : bench)
  {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < scene.commands; i++)
    {
      sum += list[i].w0 ^ list[i].w1;
    }
    benchmark::DoNotOptimize(sum);
  }
  bench.counters["ns_per_command"] = benchmark::Counter(double(scene.commands) * double(bench.iterations()),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReadSameWords)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
