// Descriptor-heap free ranges: one allocate and free pair on a view heap split into many free ranges.
#include "easel/DescriptorHeapAllocator.h"

#include <benchmark/benchmark.h>

namespace
{

// A 65,536-descriptor heap whose free space is freeRanges separate runs of 4 descriptors.
void FragmentedHeap(easel::DescriptorHeapAllocator& heap, uint32_t freeRanges)
{
  constexpr uint32_t capacity = 65536;
  heap.reset(capacity);
  heap.allocate(capacity);
  const uint32_t step = capacity / freeRanges;
  for (uint32_t i = 0; i < freeRanges; i++)
  {
    heap.free(i * step, 4);
  }
}

void BM_AllocateFreeExactFit(benchmark::State& state)
{
  easel::DescriptorHeapAllocator heap;
  FragmentedHeap(heap, uint32_t(state.range(0)));
  for (auto _ : state)
  {
    const int32_t first = heap.allocate(4);
    benchmark::DoNotOptimize(first);
    heap.free(uint32_t(first), 4);
  }
}
BENCHMARK(BM_AllocateFreeExactFit)->Arg(16)->Arg(1024)->Arg(8192);

// A shorter run splits a range and merges it back when freed.
void BM_AllocateFreeSplitAndMerge(benchmark::State& state)
{
  easel::DescriptorHeapAllocator heap;
  FragmentedHeap(heap, uint32_t(state.range(0)));
  for (auto _ : state)
  {
    const int32_t first = heap.allocate(3);
    benchmark::DoNotOptimize(first);
    heap.free(uint32_t(first), 3);
  }
}
BENCHMARK(BM_AllocateFreeSplitAndMerge)->Arg(16)->Arg(1024)->Arg(8192);

} // namespace

BENCHMARK_MAIN();
