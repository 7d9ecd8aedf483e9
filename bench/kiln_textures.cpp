// The texture cache: 32 x 32 RGBA16 tiles uploaded and decoded per second through the upload thread (batches of
// 64, queued then waited for), the lookup of a cached texture by hash and the TMEM hash of one tile, beside a
// plain memcpy of one 4 KiB TMEM copy in the same run.
#include "bench/kiln_cache_fixture.h"
#include "kiln/textures/TMEMHash.h"
#include "kiln/textures/TextureCache.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace
{

KilnBench::CacheOnDevice& sharedCache()
{
  static KilnBench::CacheOnDevice s_cache(1);
  return s_cache;
}

std::vector<uint8_t> tmemBytes()
{
  std::vector<uint8_t> bytes(Kiln::TMEMBytes);
  for (size_t i = 0; i < bytes.size(); i++)
  {
    bytes[i] = uint8_t(i * 131 + (i >> 8));
  }
  return bytes;
}

// A 32 x 32 RGBA16 tile: 64 bytes (8 TMEM words) per row.
Kiln::LoadTile rgba16Tile()
{
  Kiln::LoadTile tile;
  tile.fmt = 0;
  tile.siz = 2;
  tile.line = 8;
  return tile;
}

constexpr uint32_t BatchSize = 64;

void BM_TextureUploads(benchmark::State& state)
{
  KilnBench::CacheOnDevice& shared = sharedCache();
  if (shared.cache == nullptr)
  {
    state.SkipWithError("no Vulkan device");
    return;
  }
  const std::vector<uint8_t> tmem = tmemBytes();
  const Kiln::LoadTile tile = rgba16Tile();
  uint64_t frame = 0;
  uint64_t hash = 1;
  std::vector<uint64_t> evicted;
  for (auto _ : state)
  {
    for (uint32_t i = 0; i < BatchSize; i++)
    {
      shared.cache->queueGPUUploadTMEM(hash++, frame, tmem.data(), Kiln::TMEMBytes, 32, 32, 0, tile, true);
    }
    shared.cache->waitForGPUUploads();
    // Drop the batch again so the map stays small.
    state.PauseTiming();
    frame += 1000;
    shared.cache->incrementLock();
    shared.cache->evictUnusedTextures(frame, evicted);
    shared.cache->decrementLock();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * BatchSize);
}

void BM_TextureLookup(benchmark::State& state)
{
  KilnBench::CacheOnDevice& shared = sharedCache();
  if (shared.cache == nullptr)
  {
    state.SkipWithError("no Vulkan device");
    return;
  }
  const std::vector<uint8_t> tmem = tmemBytes();
  const Kiln::LoadTile tile = rgba16Tile();
  constexpr uint64_t Count = 1000;
  constexpr uint64_t FirstHash = uint64_t(1) << 40;
  for (uint64_t i = 0; i < Count; i++)
  {
    shared.cache->queueGPUUploadTMEM(FirstHash + i * 0x9E3779B97F4A7C15ull, 0, nullptr, 0, 32, 32, 0, tile, false);
  }
  shared.cache->waitForGPUUploads();
  uint64_t i = 0;
  Kiln::TextureUse use;
  for (auto _ : state)
  {
    benchmark::DoNotOptimize(shared.cache->useTexture(FirstHash + (i % Count) * 0x9E3779B97F4A7C15ull, 1, use));
    i++;
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_HashTile(benchmark::State& state)
{
  const std::vector<uint8_t> tmem = tmemBytes();
  const Kiln::LoadTile tile = rgba16Tile();
  for (auto _ : state)
  {
    benchmark::DoNotOptimize(Kiln::hashTMEM(tmem.data(), tile, 32, 32, 0, 5));
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_MemcpyTMEM(benchmark::State& state)
{
  const std::vector<uint8_t> tmem = tmemBytes();
  std::vector<uint8_t> copy(Kiln::TMEMBytes);
  for (auto _ : state)
  {
    std::memcpy(copy.data(), tmem.data(), tmem.size());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(tmem.size()));
}

BENCHMARK(BM_TextureUploads)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_TextureLookup);
BENCHMARK(BM_HashTile);
BENCHMARK(BM_MemcpyTMEM);

} // namespace

BENCHMARK_MAIN();
