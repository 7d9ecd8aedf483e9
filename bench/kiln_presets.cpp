// Draw-call preset matching on the test cartridge's frame: the presets of every call applied by the full sync's
// material step with 1,000 enabled draw-call presets, in a steady frame (every filter cached) and in the first frame
// of a cache generation, beside the same frame with an empty library.
#include "kiln/hle/DisplayListInterpreter.h"
#include "kiln/hle/State.h"
#include "tests/support/cartridge_frames.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <string>

namespace
{
void noInterruptCheck() {}

// One cartridge frame interpreted into its workload, without a device.
struct Frame
{
  std::vector<uint8_t> rdram = std::vector<uint8_t>(testcart::kRdramSize, 0);
  uint32_t miIntr = 0;
  Kiln::UserConfiguration user;
  Kiln::EmulatorConfiguration emulator;
  Kiln::EnhancementConfiguration enhancement;
  Kiln::Workload workload;
  std::unique_ptr<Kiln::State> state;
  uint32_t calls = 0;

  bool load()
  {
    vesk::test::CartridgeFrames cart;
    std::string error;
    if (!cart.load(std::filesystem::path(VESK_BENCH_BUILD_DIR) / "testcart" / "vesk3-test.elf", error) || !cart.start())
    {
      std::fprintf(stderr, "cartridge: %s%s\n", error.c_str(), cart.error.c_str());
      return false;
    }
    state = std::make_unique<Kiln::State>(rdram.data(), uint32_t(rdram.size()), &miIntr, &noInterruptCheck);
    state->setConfigurations(&user, &emulator, &enhancement);
    Kiln::DisplayListInterpreter interpreter;
    interpreter.setState(state.get());
    state->submitter.setWorkload(&workload);
    // The scene of the third frame, as the renderer's tests show it.
    uint32_t start = 0;
    for (uint32_t frame = 0; frame < 3; frame++)
    {
      start = cart.frame(frame);
    }
    cart.copyToHostWords(rdram.data());
    workload.begin(0);
    state->rsp->reset();
    interpreter.loadUCodeGBI(cart.symbol("gGfxUcodeText") & 0x7FFFFF, cart.symbol("gGfxUcodeData") & 0x7FFFFF, true);
    interpreter.processDisplayList(start, reinterpret_cast<Kiln::DisplayList*>(rdram.data() + start));
    for (uint32_t p = 0; p < workload.fbPairCount; p++)
    {
      for (uint32_t j = 0; j < workload.fbPairs[p].projectionCount; j++)
      {
        calls += workload.fbPairs[p].projections[j].gameCallCount;
      }
    }
    return calls > 0;
  }

  // 1,000 enabled presets testing texture, combiner, other and geometry mode; the first matches every call.
  void fillLibrary()
  {
    Kiln::PresetMaterial& material = state->submitter.materialLibrary.presets["material"];
    material.properties.specularExponent = 20.0f;
    material.properties.enabledAttributes = 1u << 8;
    for (uint32_t i = 0; i < 1000; i++)
    {
      char name[16];
      std::snprintf(name, sizeof(name), "preset%04u", i);
      Kiln::PresetDrawCall& preset = state->submitter.drawCallLibrary.presets[name];
      preset.materialPresetName = "material";
      preset.filter.tmemHashes[0] = 0x9E3779B97F4A7C15ull * (i + 1);
      preset.filter.combineL = i;
      preset.filter.combineH = i;
      preset.mask = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, i == 0 ? 0u : 0xB80u};
    }
  }

  void applyPresets()
  {
    workload.drawData.extraParams.clear();
    workload.sceneLights.clear();
    state->submitter.applyPresets();
  }
};

Frame* s_frame = nullptr;

Frame* frame(benchmark::State& bench)
{
  if (s_frame == nullptr)
  {
    auto loaded = std::make_unique<Frame>();
    if (!loaded->load())
    {
      bench.SkipWithError("the cartridge could not be interpreted");
      return nullptr;
    }
    s_frame = loaded.release();
  }
  return s_frame;
}

// Anchor: the frame's material step with no draw-call preset.
void BM_MaterialsEmptyLibrary(benchmark::State& bench)
{
  Frame* f = frame(bench);
  if (f == nullptr)
  {
    return;
  }
  f->state->submitter.drawCallLibrary.presets.clear();
  f->state->submitter.drawCallLibrary.clearCache();
  for (auto _ : bench)
  {
    f->applyPresets();
  }
  bench.counters["calls"] = f->calls;
}
BENCHMARK(BM_MaterialsEmptyLibrary)->Unit(benchmark::kMicrosecond);

// Every filter already resolved: one hash and lookups per call.
void BM_Materials1000PresetsSteady(benchmark::State& bench)
{
  Frame* f = frame(bench);
  if (f == nullptr)
  {
    return;
  }
  f->fillLibrary();
  f->state->submitter.drawCallLibrary.clearCache();
  f->applyPresets();
  for (auto _ : bench)
  {
    f->applyPresets();
  }
  bench.counters["calls"] = f->calls;
}
BENCHMARK(BM_Materials1000PresetsSteady)->Unit(benchmark::kMicrosecond);

// The first frame after the caches were cleared: every distinct filter walks the 1,000 presets.
void BM_Materials1000PresetsFirstFrame(benchmark::State& bench)
{
  Frame* f = frame(bench);
  if (f == nullptr)
  {
    return;
  }
  f->fillLibrary();
  for (auto _ : bench)
  {
    f->state->submitter.drawCallLibrary.clearCache();
    f->applyPresets();
  }
  bench.counters["calls"] = f->calls;
}
BENCHMARK(BM_Materials1000PresetsFirstFrame)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
