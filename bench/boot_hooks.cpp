// The host's boot hooks on game memory: memcpy with equal alignment (one block move) beside unequal
// alignment (byte by byte), memset, and the ERZ hook on a 64 KiB chunk beside the decoder alone.
#include "host/boot_hooks.h"

#include "host/rom/erz.h"
#include "tools/erz/erz_encoder.h"
#include "xrt/arguments.h"
#include "xrt/rdram.h"
#include "xrt/rdram_reservation.h"

#include <benchmark/benchmark.h>
#include <vector>

namespace
{

// Creates one reservation on the first call and returns its base on every call after, so every
// benchmark works on the same guest memory. The reservation is kept for the life of the process.
std::uint8_t* rdram()
{
  static xrt::RdramReservation* s_rdram = []
  {
    auto* reservation = new xrt::RdramReservation;
    reservation->reserve();
    return reservation;
  }();
  return s_rdram->base();
}

// Puts three 32-bit guest values in r4, r5 and r6, the MIPS a0 to a2 argument registers. Each is
// sign-extended the way the context holds 32-bit values, so 0x80200001 is stored as
// 0xFFFFFFFF80200001.
xrt_context args(std::uint32_t a0, std::uint32_t a1, std::uint32_t a2)
{
  xrt_context ctx{};
  ctx.r4 = xrt::sign_extend32(a0);
  ctx.r5 = xrt::sign_extend32(a1);
  ctx.r6 = xrt::sign_extend32(a2);
  return ctx;
}

void BM_MemcpySameAlignment(benchmark::State& state)
{
  const auto size = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state)
  {
    // Destination 0x80200001 and source 0x80100001 both sit one byte past a word boundary, so
    // their alignments match.
    xrt_context ctx = args(0x80200001u, 0x80100001u, size);
    benchmark::DoNotOptimize(vesk_memcpy(rdram(), &ctx));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_MemcpySameAlignment)->Arg(4096)->Arg(65536);

void BM_MemcpyOtherAlignment(benchmark::State& state)
{
  const auto size = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state)
  {
    // Destination 0x80200002 and source 0x80100001 sit at different offsets within a word.
    xrt_context ctx = args(0x80200002u, 0x80100001u, size);
    benchmark::DoNotOptimize(vesk_memcpy(rdram(), &ctx));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_MemcpyOtherAlignment)->Arg(4096)->Arg(65536);

void BM_Memset(benchmark::State& state)
{
  const auto size = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state)
  {
    // a1 carries the fill byte 0x5A, and a2 carries the length.
    xrt_context ctx = args(0x80200003u, 0x5A, size);
    benchmark::DoNotOptimize(vesk_memset(rdram(), &ctx));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_Memset)->Arg(65536);

// Builds a 64 KiB input that is only partly compressible. Every third byte is the top byte of a
// linear congruential step, and the rest are i >> 7 truncated to 8 bits. That value rises by one
// every 128 bytes and wraps at i = 32768.
std::vector<std::uint8_t> chunk_data()
{
  std::vector<std::uint8_t> data(0x10000);
  std::uint32_t x = 99;
  for (std::size_t i = 0; i < data.size(); ++i)
  {
    x = x * 1103515245u + 12345u;
    data[i] = (i % 3 == 0) ? static_cast<std::uint8_t>(x >> 24) : static_cast<std::uint8_t>(i >> 7);
  }
  return data;
}

void BM_ErzHookChunk(benchmark::State& state)
{
  const int method = static_cast<int>(state.range(0));
  // Packing and copying happen once, outside the timed loop. The copy goes byte by byte through
  // store_u8 so the packed stream lands at guest address 0x80400000 the way guest code would see
  // it.
  const std::vector<std::uint8_t> packed = vesk::erz::pack(chunk_data(), method);
  for (std::size_t i = 0; i < packed.size(); ++i)
    xrt::store_u8(rdram(), 0x80400000u + static_cast<std::uint32_t>(i), packed[i]);
  for (auto _ : state)
  {
    // a0 is the packed source, a1 is the 0x80500000 destination, and a2 is the method. The
    // bytes-processed figure counts the 0x10000 unpacked bytes.
    xrt_context ctx = args(0x80400000u, 0x80500000u, static_cast<std::uint32_t>(method));
    vesk_erz_unpack(rdram(), &ctx);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 0x10000);
}
BENCHMARK(BM_ErzHookChunk)->Arg(1)->Arg(2);

void BM_ErzDecoderChunk(benchmark::State& state)
{
  const int method = static_cast<int>(state.range(0));
  const std::vector<std::uint8_t> packed = vesk::erz::pack(chunk_data(), method);
  std::vector<std::uint8_t> out(0x10000);
  for (auto _ : state)
  {
    vesk::erz::UnpackInfo info;
    std::string error;
    // Decodes the same stream into a host vector with no guest memory involved. info and error are
    // fresh each iteration, so no state carries over between decodes.
    benchmark::DoNotOptimize(vesk::erz::unpack_into(packed, out, info, error, false));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 0x10000);
}
BENCHMARK(BM_ErzDecoderChunk)->Arg(1)->Arg(2);

} // namespace

BENCHMARK_MAIN();
