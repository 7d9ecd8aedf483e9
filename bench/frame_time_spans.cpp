// The frame-time recorder's span log as its sources call it: idle (no recording), and recording, beside
// one read of the monotonic clock (what a recorded span adds at least).
#include "common/platform.h"
#include "host/core/frame_time.h"

#include <benchmark/benchmark.h>

namespace
{

void BM_MonotonicClock(benchmark::State& state)
{
  for (auto _ : state)
    benchmark::DoNotOptimize(vesk::platform::monotonic_ns());
}
BENCHMARK(BM_MonotonicClock);

void BM_RecordSpanIdle(benchmark::State& state)
{
  const std::uint64_t start = vesk::platform::monotonic_ns();
  for (auto _ : state)
    vesk::ftime::record_span("send_dl", start);
}
BENCHMARK(BM_RecordSpanIdle);

void BM_RecordSpanRecording(benchmark::State& state)
{
  vesk::ftime::begin_recording(vesk::platform::monotonic_ns());
  const std::uint64_t start = vesk::platform::monotonic_ns();
  std::size_t count = 0;
  for (auto _ : state)
  {
    vesk::ftime::record_span("send_dl", start);
    // Stay below the span limit, as a recording of a few minutes does.
    if (++count == 1000000)
    {
      state.PauseTiming();
      vesk::ftime::take_spans();
      count = 0;
      state.ResumeTiming();
    }
  }
  vesk::ftime::end_recording();
  vesk::ftime::take_spans();
}
BENCHMARK(BM_RecordSpanRecording);

} // namespace

BENCHMARK_MAIN();
