// The renderer's buffer uploader: bytes per second from a CPU array into an upload buffer through its thread
// (submit, then wait until idle), beside a plain memcpy into the same kind of mapped buffer in the same run.
#include "easel/RenderInterface.h"
#include "kiln/base/BufferUploader.h"
#include "kiln/base/RenderWorker.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace
{

// Holds the Vulkan interface and device. device stays null when the interface cannot be created,
// and both benchmarks then skip.
struct Device
{
  std::unique_ptr<easel::RenderInterface> renderInterface;
  std::unique_ptr<easel::RenderDevice> device;

  Device()
  {
    // Measure the uploader, not a validation layer.
    unsetenv("VK_INSTANCE_LAYERS");
    renderInterface = easel::CreateVulkanInterface();
    if (renderInterface != nullptr)
    {
      device = renderInterface->createDevice("");
    }
  }
};

Device& sharedDevice()
{
  static Device s_device;
  return s_device;
}

// Fills size bytes with i * 31 truncated to a byte, so the source is not all zeros.
std::vector<uint8_t> sourceBytes(size_t size)
{
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; i++)
  {
    bytes[i] = uint8_t(i * 31);
  }
  return bytes;
}

void BM_BufferUploader(benchmark::State& state)
{
  Device& shared = sharedDevice();
  if (shared.device == nullptr)
  {
    state.SkipWithError("no Vulkan device");
    return;
  }
  // The request covers size / 4 elements of 4 bytes each, so 64 KiB gives 16384 elements. The
  // registered sizes are all multiples of 4.
  const size_t size = size_t(state.range(0));
  const std::vector<uint8_t> source = sourceBytes(size);
  Kiln::RenderWorker worker(shared.device.get(), "Bench", easel::RenderCommandListType::DIRECT);
  Kiln::BufferUploader uploader(shared.device.get());
  Kiln::UploadBufferPair pair;
  Kiln::BufferUploadRequest request;
  request.data = source.data();
  request.end = size / 4;
  request.stride = 4;
  request.gpuBufferFlags = easel::RenderBufferFlag::STORAGE;
  request.target = &pair;
  const std::vector<Kiln::BufferUploadRequest> requests = {request};
  // The first submission creates the buffers.
  uploader.submit(&worker, requests);
  // The untimed first upload has to finish before the loop starts, so buffer creation never falls
  // inside a timed iteration.
  uploader.waitForIdle();
  for (auto _ : state)
  {
    uploader.submit(&worker, requests);
    uploader.waitForIdle();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

void BM_MemcpyIntoMappedBuffer(benchmark::State& state)
{
  Device& shared = sharedDevice();
  if (shared.device == nullptr)
  {
    state.SkipWithError("no Vulkan device");
    return;
  }
  const size_t size = size_t(state.range(0));
  const std::vector<uint8_t> source = sourceBytes(size);
  easel::RenderBufferDesc desc;
  // The buffer is sized with the uploader's own capacity rule, so the memcpy baseline writes into
  // a buffer of comparable size.
  desc.size = Kiln::BufferUploader::capacityFor(size);
  desc.heapType = easel::RenderHeapType::UPLOAD;
  const std::unique_ptr<easel::RenderBuffer> buffer = shared.device->createBuffer(desc);
  for (auto _ : state)
  {
    void* mapped = buffer->map();
    std::memcpy(mapped, source.data(), size);
    // Reports the copied byte range as written when unmapping.
    const easel::RenderRange written = {0, size};
    buffer->unmap(0, &written);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

// Each benchmark runs at 64 KiB, 1 MiB and 16 MiB and reports wall-clock time.
BENCHMARK(BM_BufferUploader)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20)->UseRealTime();
BENCHMARK(BM_MemcpyIntoMappedBuffer)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
