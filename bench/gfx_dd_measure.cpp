// The draw distance's per-task work on the test cartridge's own course frames (built by its MIPS code on the test
// CPU model): the display-list measurement and the governor step that the graphics thread runs for every task,
// with the draw distance extended so the governor takes its lock. Beside it in the same run, the anchor: the same
// task's interpretation by the renderer's display-list interpreter.
#include "host/core/version.h"
#include "host/gfx/hooks/dl_measure.h"
#include "host/gfx/hooks/draw_distance.h"
#include "kiln/hle/DisplayListInterpreter.h"
#include "kiln/hle/State.h"
#include "tests/kiln/hle/StandInMicrocode.h"
#include "tests/support/cartridge_frames.h"
#include "xrt/rdram.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>

namespace
{

constexpr std::uint32_t frame_count = 8;

struct Course
{
  std::vector<std::uint8_t> rdram;
  std::uint32_t lists[frame_count] = {};
  std::uint32_t sizes[frame_count] = {};
  bool ready = false;
};

// The course's frames in host word order, each list left where the cartridge built it (the two display-list
// buffers alternate, so each frame is built into a copy of its own).
Course& course()
{
  static Course s_course;
  static bool s_built = false;
  if (s_built)
    return s_course;
  s_built = true;
  static vesk::CodeClassRecord s_record;
  s_record.name = "us";
  vesk::add_code_class(&s_record);
  vesk::version_table_begin()->activate();
  vesk::test::CartridgeFrames cart;
  std::string error;
  if (!cart.load(std::filesystem::path(VESK_BENCH_BUILD_DIR) / "testcart" / "vesk3-test.elf", error) || !cart.start())
  {
    std::fprintf(stderr, "cartridge: %s%s\n", error.c_str(), cart.error.c_str());
    return s_course;
  }
  s_course.rdram.resize(cart.rdram.size());
  for (std::uint32_t i = 0; i < frame_count; ++i)
  {
    const std::uint32_t list = cart.frame(i + 1);
    if (list == 0)
    {
      std::fprintf(stderr, "cartridge frame: %s\n", cart.error.c_str());
      return s_course;
    }
    const std::uint32_t head = vesk::symbol_value(vesk::GameSymbol::gDlHead);
    std::vector<std::uint8_t> words(cart.rdram.size());
    cart.copyToHostWords(words.data());
    s_course.lists[i] = list;
    s_course.sizes[i] = xrt::load_u32(words.data(), head) - (0x80000000u | list);
    s_course.rdram = std::move(words);
  }
  s_course.ready = true;
  return s_course;
}

void BM_MeasureAndGovern(benchmark::State& bench)
{
  Course& c = course();
  if (!c.ready)
    return bench.SkipWithError("no cartridge frames");
  // Only the last frame's list is intact in the final image; it is measured every iteration.
  const std::uint32_t list = c.lists[frame_count - 1];
  const std::uint32_t size = c.sizes[frame_count - 1];
  vesk::dd::set_mode("full");
  for (auto _ : bench)
    vesk::dd::on_task(c.rdram.data(), list, size);
  bench.counters["list_bytes"] = size;
  bench.counters["tasks_sampled"] = static_cast<double>(vesk::dd::state().tasks.load());
}
BENCHMARK(BM_MeasureAndGovern)->Unit(benchmark::kMicrosecond);

// The anchor: the renderer's interpreter over the same list (stand-in microcode of the F3DEX2 family).
void BM_InterpretSameTask(benchmark::State& bench)
{
  Course& c = course();
  if (!c.ready)
    return bench.SkipWithError("no cartridge frames");
  std::vector<std::uint8_t> rdram = c.rdram;
  const std::uint32_t list = c.lists[frame_count - 1];
  Kiln::GBIDatabase database = KilnTest::installStandInMicrocode(rdram);
  std::uint32_t mi = 0;
  Kiln::State state{rdram.data(), static_cast<std::uint32_t>(rdram.size()), &mi, [] {}};
  Kiln::DisplayListInterpreter interpreter{database};
  Kiln::Workload workload;
  interpreter.setState(&state);
  state.submitter.setWorkload(&workload);
  const auto run = [&]
  {
    workload.begin(0);
    state.reset();
    interpreter.loadUCodeGBI(KilnTest::TextAddress, KilnTest::DataAddress, true);
    interpreter.processDisplayList(list, reinterpret_cast<Kiln::DisplayList*>(&rdram[list]));
    state.fullSync();
  };
  run();
  for (auto _ : bench)
    run();
  bench.counters["triangles"] = static_cast<double>(workload.drawData.faceIndices.size() / 3);
}
BENCHMARK(BM_InterpretSameTask)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
