// What the first run pays on every start and before every build: the resource hash of the manifest's
// inputs line, the library check against its manifest, and relocating the front-end overlays.
#include "common/byte_order.h"
#include "host/firstrun/game_library.h"
#include "host/firstrun/overlay_files.h"
#include "host/firstrun/recipes.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <xxhash.h>

namespace
{

namespace fs = std::filesystem;

// Builds the resource tree once, on the first call, through the static initializer. Later calls
// return the same path.
fs::path bench_folder()
{
  static const fs::path folder = []
  {
    const fs::path root = fs::temp_directory_path() / ("vesk-bench-firstrun-" + std::to_string(::getpid()));
    // Clears anything left by an earlier process that had the same pid.
    fs::remove_all(root);
    // Resources shaped like the shipped ones: two 8 MiB tools, a recipe and a source kit.
    const std::string tool(8 << 20, 'T');
    fs::create_directories(root / "tools");
    fs::create_directories(root / "classes" / "us");
    fs::create_directories(root / "sdk" / "include" / "vesk");
    std::ofstream(root / "tools" / "V64Orevad", std::ios::binary) << tool;
    std::ofstream(root / "tools" / "RIRErezad", std::ios::binary) << tool;
    for (const char* name : {"overlays.txt", "blob.txt", "vesk3.host.toml", "vesk3.host.syms.toml"})
    {
      std::ofstream(root / "classes" / "us" / name) << std::string(64 << 10, 'r');
    }
    for (int i = 0; i < 20; ++i)
    {
      std::ofstream(root / "sdk" / "include" / "vesk" / ("h" + std::to_string(i) + ".h")) << std::string(4096, 's');
    }
    // A 24 MiB library and its manifest.
    fs::create_directories(root / "game");
    const std::string library(24 << 20, 'L');
    std::ofstream(root / "game" / "vesk3_game_us.so", std::ios::binary) << library;
    // The root is set before manifest_inputs runs below, so the stamp's inputs line is computed
    // against this tree. That line is what BM_CheckManifest later compares against.
    vesk::firstrun::set_resources_root(root, false);
    // Room for 16 hex digits plus the terminating null.
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx",
                  static_cast<unsigned long long>(XXH3_64bits(library.data(), library.size())));
    // The stamp holds the inputs line, then the library's XXH3 hash and byte size. For this
    // library the size is 25165824.
    std::ofstream(root / "game" / "vesk3_game_us.so.stamp", std::ios::binary)
        << vesk::game_library::manifest_inputs("us", 0x1234) << "lib=" << hash << " size=" << library.size() << "\n";
    return root;
  }();
  // Removed when the program ends.
  static const struct Cleanup
  {
    ~Cleanup() { fs::remove_all(folder); }
  } s_cleanup;
  return folder;
}

void BM_HashResources(benchmark::State& state)
{
  vesk::firstrun::set_resources_root(bench_folder(), false);
  for (auto _ : state)
  {
    benchmark::DoNotOptimize(vesk::firstrun::hash_resources());
  }
  // Counts every resource file written above: two 8 MiB tools, four 64 KiB class files and twenty
  // 4 KiB headers.
  state.SetBytesProcessed(state.iterations() * int64_t{(16 << 20) + 4 * (64 << 10) + 20 * 4096});
}
BENCHMARK(BM_HashResources)->Unit(benchmark::kMillisecond);

void BM_CheckManifest(benchmark::State& state)
{
  vesk::firstrun::set_resources_root(bench_folder(), false);
  const fs::path library = bench_folder() / "game" / "vesk3_game_us.so";
  const std::string inputs = vesk::game_library::manifest_inputs("us", 0x1234);
  // An empty result means the manifest matches. A mismatch is reported instead of timed, because
  // that path would measure different work.
  if (!vesk::game_library::check_manifest(library, inputs).empty())
  {
    state.SkipWithError("the manifest does not match");
    return;
  }
  for (auto _ : state)
  {
    benchmark::DoNotOptimize(vesk::game_library::check_manifest(library, inputs));
  }
  state.SetBytesProcessed(state.iterations() * int64_t{24 << 20});
}
BENCHMARK(BM_CheckManifest)->Unit(benchmark::kMillisecond);

void BM_WriteOverlayFiles(benchmark::State& state)
{
  // 40 overlays of 64 KiB, each with a relocation every 16 bytes (HI16/LO16 pairs and jumps).
  using namespace vesk::firstrun;
  constexpr uint32_t kSize = 0x10000;
  OverlayRecipe recipe;
  std::vector<uint8_t> rom(0x800000, 0);
  uint32_t at = 0x100000;
  for (int i = 0; i < 40; ++i)
  {
    // The relocation table starts right after the overlay's 64 KiB of code.
    OverlayRecord overlay{"q2_screen" + std::to_string(i), at, kSize, at + kSize, 0, {}};
    uint32_t pos = at + kSize;
    // Each 16-byte site writes five words, or 20 bytes. 4096 sites give 0x14000 bytes.
    for (uint32_t site = 0; site + 16 <= kSize; site += 16)
    {
      vesk::rom::write_be32(rom.data(), pos, site | 1);
      vesk::rom::write_be32(rom.data(), pos + 4, site + 8);
      vesk::rom::write_be32(rom.data(), pos + 8, (site + 4) | 2);
      vesk::rom::write_be32(rom.data(), pos + 12, site + 8);
      vesk::rom::write_be32(rom.data(), pos + 16, (site + 8) | 3);
      pos += 20;
    }
    // All-ones word that ends the relocation table.
    vesk::rom::write_be32(rom.data(), pos, 0xFFFFFFFF);
    pos += 4;
    // With the terminator this is 0x14004.
    overlay.reloc_size = pos - (at + kSize);
    // Sixty-four functions of 0x400 bytes cover the whole overlay.
    for (uint32_t f = 0; f < kSize; f += 0x400)
    {
      overlay.functions.push_back({f, 0x400, ""});
    }
    recipe.overlays.push_back(overlay);
    // The next overlay starts at a 16-byte boundary: 0x100000 + 0x10000 + 0x14004 = 0x124004
    // rounds up to 0x124010. Forty overlays end near 0x6A0280, inside the 8 MiB ROM.
    at = (pos + 15) & ~15u;
  }
  const std::vector<uint8_t> blob(0xEBC30, 0);
  OverlayFiles files;
  std::string error;
  for (auto _ : state)
  {
    // files is reused on every iteration. A failure stops the loop and reports the writer's
    // message.
    if (!write_overlay_files(recipe, rom, blob, files, error))
    {
      state.SkipWithError(error.c_str());
      break;
    }
    benchmark::DoNotOptimize(files.toml.data());
  }
  // The relocation count is reported from the last write.
  state.counters["relocations"] = static_cast<double>(files.reloc_count);
}
BENCHMARK(BM_WriteOverlayFiles)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
