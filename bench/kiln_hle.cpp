// Display-list interpretation: ns per command over a mixed list of RDP commands and over a mixed F3DEX2 list of
// matrices, vertices and triangles, beside a plain loop that reads the same command words, and heap allocations
// per task once the workload's arrays have grown.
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

constexpr uint32_t MatrixAddress = 0x500000;
constexpr uint32_t VertexAddress = 0x600000;

void storeHalf(std::vector<uint8_t>& rdram, uint32_t address, uint16_t value)
{
  storeByte(rdram, address, uint8_t(value >> 8));
  storeByte(rdram, address + 1, uint8_t(value));
}

// One group of ten F3DEX2 commands: a pushed modelview matrix, sixteen vertices, four triangle pairs and the
// pop, the mix of a 3D scene; every 64th group changes the geometry mode and the texture.
uint32_t buildF3DEX2List(std::vector<uint8_t>& rdram)
{
  for (uint32_t m = 0; m < 2; m++)
  {
    const uint32_t address = MatrixAddress + m * 64;
    for (uint32_t i = 0; i < 16; i++)
    {
      const bool diagonal = i % 5 == 0;
      storeHalf(rdram, address + i * 2, diagonal || (m == 0 && i == 14) ? 1 : 0);
      storeHalf(rdram, address + 32 + i * 2, m == 1 && i == 0 ? 0x8000 : 0);
    }
  }
  for (uint32_t v = 0; v < 16; v++)
  {
    storeHalf(rdram, VertexAddress + v * 16, uint16_t(v * 10));
    storeHalf(rdram, VertexAddress + v * 16 + 2, uint16_t((v & 3) * 10));
    storeWord(rdram, VertexAddress + v * 16 + 12, 0xFF8040FF);
  }
  DisplayListBuilder list(rdram, ListAddress);
  list.cmd(Cmd::image(Cmd::SetColorImage, 0, 2, 320), 0x200000)
      .cmd(Cmd::SetDepthImage, 0x300000)
      .cmd(0xDA380007, MatrixAddress)
      .cmd(0xD9000000, 0x00200405);
  for (uint32_t i = 0; i < Groups; i++)
  {
    list.cmd(0xDA380000 | 2, MatrixAddress + (i & 1) * 64)
        .cmd(0x01010020, VertexAddress)
        .cmd(0x06000204, 0x00060402)
        .cmd(0x06080A0C, 0x000E0C0A)
        .cmd(0x06101214, 0x00161412)
        .cmd(0x06181A1C, 0x001E1C1A)
        .cmd(0xD8380002, 64)
        .cmd((i & 63) == 0 ? 0xD9FFFBFF : 0xE7000000, 0)
        .cmd(0xD7000002, (i & 64) != 0 ? 0x80008000 : 0x40004000)
        .cmd(0xE2001D00, 0);
  }
  list.cmd(Cmd::EndDisplayList, 0);
  return (list.next() - list.start()) / 8;
}

struct Scene
{
  std::vector<uint8_t> rdram = std::vector<uint8_t>(RDRAMSize, 0);
  Kiln::GBIDatabase database = installStandInMicrocode(rdram);
  uint32_t commands;
  uint32_t mi = 0;
  Kiln::State state{rdram.data(), RDRAMSize, &mi, [] {}};
  Kiln::DisplayListInterpreter interpreter{database};
  Kiln::Workload workload;

  // The RDP list runs on the stand-in family's list commands; the F3DEX2 list on the shipped family.
  explicit Scene(bool f3dex2) : commands(f3dex2 ? buildF3DEX2List(rdram) : buildList(rdram))
  {
    if (!f3dex2)
    {
      interpreter.gbiManager.setFamilySetup(Kiln::GBIFamily::F3DEX2, &standInFamilySetup);
    }
    interpreter.setState(&state);
    state.submitter.setWorkload(&workload);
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

void interpret(benchmark::State& bench, bool f3dex2)
{
  Scene scene(f3dex2);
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
  bench.counters["triangles"] = double(scene.workload.drawData.faceIndices.size() / 3);
}

void BM_InterpretMixedList(benchmark::State& bench)
{
  interpret(bench, false);
}
BENCHMARK(BM_InterpretMixedList)->Unit(benchmark::kMillisecond);

void BM_InterpretF3DEX2List(benchmark::State& bench)
{
  interpret(bench, true);
}
BENCHMARK(BM_InterpretF3DEX2List)->Unit(benchmark::kMillisecond);

// Anchor: the same command words read in a plain loop.
void BM_ReadSameWords(benchmark::State& bench)
{
  Scene scene(bench.range(0) != 0);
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
BENCHMARK(BM_ReadSameWords)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
