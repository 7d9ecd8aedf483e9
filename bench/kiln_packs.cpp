// Texture replacement packs of 1,000 small PNGs, as a folder and as a zip file: the time to load a pack whose
// files stream on demand (database, path resolution), and replacement textures streamed per second when the
// pack preloads every file (read, decode, upload by the stream threads). Anchor in the same run: reading and
// decoding the same 1,000 files on one thread.
#include "bench/kiln_cache_fixture.h"
#include "kiln/textures/TextureCache.h"
#include "tests/common/zip/zip_writer.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stb_image.h>
#include <thread>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

namespace
{
// Each image is 32 × 32 RGBA, which is 4,096 decoded bytes.
constexpr uint32_t ImageCount = 1000;
constexpr uint32_t ImageSize = 32;

struct Packs
{
  std::filesystem::path root;
  std::vector<std::string> pngs;

  Packs()
  {
    // The process id keeps concurrent runs apart. remove_all clears anything left under the same
    // name.
    root = std::filesystem::temp_directory_path() / ("kiln_packs_bench_" + std::to_string(getpid()));
    std::filesystem::remove_all(root);
    std::string textures;
    for (uint32_t i = 0; i < ImageCount; i++)
    {
      std::vector<uint32_t> pixels(ImageSize * ImageSize);
      for (uint32_t p = 0; p < pixels.size(); p++)
      {
        // On a little-endian machine the top byte is the fourth channel, so every pixel is opaque.
        // The low 24 bits vary with both i and p, so no two images are alike.
        pixels[p] = 0xFF000000u | ((i * 2654435761u + p * 40503u) & 0xFFFFFFu);
      }
      int size = 0;
      // Rows are 128 bytes (32 × 4). The returned buffer is copied into pngs and then released
      // with STBIW_FREE.
      unsigned char* png = stbi_write_png_to_mem(reinterpret_cast<const unsigned char*>(pixels.data()),
                                                 int(ImageSize * 4), int(ImageSize), int(ImageSize), 4, &size);
      pngs.emplace_back(reinterpret_cast<const char*>(png), size_t(size));
      STBIW_FREE(png);
      // Each entry's path has no extension. Its hash comes from i + 1, so hashes run from 1 to
      // 1,000. The comma is left out before the first entry.
      textures += std::string(i == 0 ? "" : ",") + "{\"path\": \"tex/" + std::to_string(i) +
                  "\", \"hashes\": " + "{\"kiln\": \"" + Kiln::ReplacementDatabase::hashToString(i + 1) + "\"}}";
    }
    // The two packs differ only in defaultOperation. Each is written once as a folder and once as
    // a zip, giving four packs in all.
    for (const char* operation : {"stream", "preload"})
    {
      const std::string database = std::string("{\"configuration\": {\"defaultOperation\": \"") + operation +
                                   "\"}, \"textures\": [" + textures + "]}";
      const std::filesystem::path folder = root / operation;
      std::filesystem::create_directories(folder / "tex");
      write(folder / "kiln.json", database);
      std::vector<vesk::test::ZipMember> members = {{"kiln.json", database, 8}};
      for (uint32_t i = 0; i < ImageCount; i++)
      {
        const std::string name = "tex/" + std::to_string(i) + ".png";
        write(folder / name, pngs[i]);
        // Members alternate between 0 and 8 in the third field for even and odd images, while
        // kiln.json uses 8.
        members.push_back({name, pngs[i], uint16_t(i % 2 == 0 ? 0 : 8)});
      }
      write(root / (std::string(operation) + ".zip"), vesk::test::make_zip(members));
    }
  }

  ~Packs() { std::filesystem::remove_all(root); }

  static void write(const std::filesystem::path& path, const std::string& bytes)
  {
    // Binary mode writes the PNG and zip bytes without newline translation.
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
  }
};

struct Cache : KilnBench::CacheOnDevice
{
  // 512ull << 20 is 536,870,912 bytes, far above the roughly 4 MB that 1,000 decoded images need.
  Cache() : CacheOnDevice(Kiln::TextureCache::streamThreadCountFor(std::thread::hardware_concurrency()))
  {
    if (cache != nullptr)
    {
      cache->setReplacementPoolLimit(512ull << 20);
    }
  }
};

Packs& sharedPacks()
{
  // This object is built on first use and shared by every benchmark. Its destructor removes the
  // temporary tree at exit.
  static Packs s_packs;
  return s_packs;
}

Cache& sharedCache()
{
  static Cache s_cache;
  return s_cache;
}

// Loads the pack each iteration; with "preload" the load returns once every file has been streamed.
void BM_PackLoad(benchmark::State& state, const char* operation, bool zip)
{
  Cache& shared = sharedCache();
  if (shared.cache == nullptr)
  {
    state.SkipWithError("no Vulkan device");
    return;
  }
  // This resolves to root/stream, root/stream.zip, root/preload or root/preload.zip.
  const std::filesystem::path path = sharedPacks().root / (std::string(operation) + (zip ? ".zip" : ""));
  for (auto _ : state)
  {
    if (!shared.cache->loadReplacementDirectory({path, ""}))
    {
      state.SkipWithError("pack did not load");
      return;
    }
  }
  // Unloading after the loop means the next benchmark starts with no pack loaded. Items per second
  // count 1,000 textures per load.
  shared.cache->unloadReplacementTextures();
  state.SetItemsProcessed(int64_t(state.iterations()) * ImageCount);
}

// One thread reading and decoding the same files: what the stream threads spread over the machine.
void BM_ReadAndDecodeAnchor(benchmark::State& state)
{
  const std::filesystem::path folder = sharedPacks().root / "stream" / "tex";
  std::vector<char> bytes;
  for (auto _ : state)
  {
    for (uint32_t i = 0; i < ImageCount; i++)
    {
      std::ifstream in(folder / (std::to_string(i) + ".png"), std::ios::binary);
      // The same buffer is reused for every file, so its capacity grows only once.
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      int width = 0;
      int height = 0;
      int channels = 0;
      // Forcing 4 channels decodes every file to RGBA, whatever its stored format.
      stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), int(bytes.size()), &width,
                                              &height, &channels, 4);
      benchmark::DoNotOptimize(pixels);
      stbi_image_free(pixels);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * ImageCount);
}
} // namespace

// Real time is used because the stream threads do the work, and the bench thread's CPU time would
// miss it.
BENCHMARK_CAPTURE(BM_PackLoad, stream_folder, "stream", false)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PackLoad, stream_zip, "stream", true)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PackLoad, preload_folder, "preload", false)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PackLoad, preload_zip, "preload", true)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAndDecodeAnchor)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
