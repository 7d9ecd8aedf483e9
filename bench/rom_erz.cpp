// ERZ decode throughput (bytes of output per second) for both methods on a 1 MiB image, beside zlib
// inflate of the same image.
#include "host/rom/erz.h"
#include "tools/erz/erz_encoder.h"

#include <benchmark/benchmark.h>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>
#include <zlib.h>

namespace
{

// 1 MiB (1,048,576 bytes); every benchmark counts throughput against this output size, and the
// ratio counters divide by it.
constexpr size_t kImageSize = 1 << 20;

// Code-like data: instruction-sized words from a small vocabulary, repeated sequences and some noise.
const std::vector<uint8_t>& image()
{
  // Built once, on the first call, so generating the image stays outside every timed loop and all
  // three benchmarks see the same bytes.
  static const std::vector<uint8_t> s_image = []
  {
    // A fixed seed makes the image, and so each ratio, the same on every run.
    std::mt19937 rng(1234);
    std::vector<uint32_t> vocabulary(512);
    for (auto& w : vocabulary)
      w = rng();
    std::vector<uint8_t> out;
    out.reserve(kImageSize);
    while (out.size() < kImageSize)
    {
      // Kinds 0 to 4 push one big-endian word: kind 0 picks from all 512 words, kinds 1 to 4 only
      // from the first 32, so words repeat often. Kinds 5 and 6 copy an earlier run once more than
      // 4096 bytes exist. Otherwise one random byte is pushed.
      const uint32_t kind = rng() % 8;
      if (kind < 5)
      {
        const uint32_t w = vocabulary[rng() % (kind == 0 ? vocabulary.size() : 32)];
        for (int s = 24; s >= 0; s -= 8)
          out.push_back(uint8_t(w >> s));
      }
      else if (kind < 7 && out.size() > 4096)
      {
        // Example: at size 5000 with rng()%4000 = 99 and length 20, from is 4900 and bytes
        // 4880..4899 are copied; size above 4096 keeps from - length positive.
        const size_t from = out.size() - 1 - rng() % 4000;
        const size_t length = 8 + rng() % 56;
        for (size_t i = 0; i < length; ++i)
          out.push_back(out[from - length + i]);
      }
      else
        out.push_back(uint8_t(rng()));
    }
    // A copy can overshoot by up to 63 bytes; this trims to exactly kImageSize.
    out.resize(kImageSize);
    return out;
  }();
  return s_image;
}

void erz_unpack(benchmark::State& state)
{
  // Packing runs once, outside the timed loop; the argument is 1 or 2, as registered below.
  const std::vector<uint8_t> packed = vesk::erz::pack(image(), int(state.range(0)));
  std::vector<uint8_t> out;
  for (auto _ : state)
  {
    vesk::erz::UnpackInfo info;
    std::string error;
    if (!vesk::erz::unpack(packed.data(), packed.size(), out, info, error, false))
      state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImageSize));
  // For example, 400 KiB packed gives a ratio of about 0.39.
  state.counters["ratio"] = double(packed.size()) / double(kImageSize);
}

void erz_unpack_into(benchmark::State& state)
{
  const std::vector<uint8_t> packed = vesk::erz::pack(image(), int(state.range(0)));
  std::vector<uint8_t> out(kImageSize);
  for (auto _ : state)
  {
    vesk::erz::UnpackInfo info;
    std::string error;
    if (!vesk::erz::unpack_into(packed, out, info, error, false))
      state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImageSize));
}

void zlib_inflate(benchmark::State& state)
{
  // compressBound gives the worst-case size; compress2 writes the real size back into packed_size.
  uLongf packed_size = compressBound(uLong(kImageSize));
  std::vector<uint8_t> packed(packed_size);
  if (compress2(packed.data(), &packed_size, image().data(), uLong(kImageSize), Z_BEST_COMPRESSION) != Z_OK)
    throw std::runtime_error("compress2 failed");
  packed.resize(packed_size);
  std::vector<uint8_t> out(kImageSize);
  for (auto _ : state)
  {
    uLongf out_size = uLongf(out.size());
    // The size check also fails a run whose output is short.
    if (uncompress(out.data(), &out_size, packed.data(), uLong(packed.size())) != Z_OK || out_size != kImageSize)
      state.SkipWithError("uncompress failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImageSize));
  state.counters["ratio"] = double(packed.size()) / double(kImageSize);
}

} // namespace

BENCHMARK(erz_unpack)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(erz_unpack_into)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(zlib_inflate)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
