// Present-queue latency: from the end of a workload's display frame on the workload thread to the present
// thread's swap-chain present call, with workloads and screen updates submitted at 60 Hz on the real clock
// (median and 99th percentile over 300 frames). Anchor in the same run: one bare acquire, clear, submit, wait and
// present on the same device and window size. Needs an X display (run under xvfb-run).
#include "easel/RenderInterface.h"
#include "tests/kiln/frame/QueueHarness.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <vector>

namespace
{
using Kiln::test::QueueHarness;
using Kiln::test::TestWindow;

// This is atomic because the present thread writes it through recordingClock while the bench
// thread reads it.
std::atomic<int64_t> s_lastPresentCall = 0;

int64_t recordingClock()
{
  // Every clock read is recorded, so the last stored value is taken as the time of the present
  // call.
  const int64_t now = Kiln::currentTimeNs();
  s_lastPresentCall = now;
  return now;
}

double percentile(std::vector<double> values, double fraction)
{
  std::sort(values.begin(), values.end());
  // The index is fraction × n rounded down and clamped to n - 1. For 300 values, 0.5 gives index
  // 150 and 0.99 gives index 297. Callers check for empty vectors first.
  const size_t index = std::min(values.size() - 1, size_t(fraction * double(values.size())));
  return values[index];
}

// One bare present of the window's swap chain, timed from before the acquire to after the present.
std::vector<double> rawPresentTimes(easel::RenderDevice* device, const TestWindow& window, uint32_t frames)
{
  Kiln::RenderWorker worker(device, "Anchor", easel::RenderCommandListType::DIRECT);
  easel::RenderSwapChainDesc desc;
  desc.window = window.renderWindow();
  auto swapChain = worker.commandQueue->createSwapChain(desc);
  std::vector<double> times;
  // If the resize fails, an empty list is returned, and the caller then skips the run.
  if (!swapChain->resize())
  {
    return times;
  }
  // One acquire semaphore is enough because worker.wait() finishes each frame before the next
  // acquire. The release semaphores and framebuffers are indexed by swap-chain image.
  auto acquired = device->createCommandSemaphore();
  std::vector<std::unique_ptr<easel::RenderCommandSemaphore>> released;
  std::vector<std::unique_ptr<easel::RenderFramebuffer>> framebuffers;
  for (uint32_t i = 0; i < swapChain->getTextureCount(); i++)
  {
    released.push_back(device->createCommandSemaphore());
    const easel::RenderTexture* texture = swapChain->getTexture(i);
    easel::RenderFramebufferDesc framebufferDesc;
    framebufferDesc.colorAttachments = &texture;
    framebufferDesc.colorAttachmentsCount = 1;
    framebuffers.push_back(device->createFramebuffer(framebufferDesc));
  }
  for (uint32_t frame = 0; frame < frames; frame++)
  {
    // Timing starts before the acquire and is stored in microseconds (ns / 1000).
    const int64_t start = Kiln::currentTimeNs();
    uint32_t index = 0;
    if (!swapChain->acquireTexture(acquired.get(), &index))
    {
      break;
    }
    easel::RenderCommandList* list = worker.commandList.get();
    list->begin();
    const easel::RenderTextureBarrier toColor = {swapChain->getTexture(index), easel::RenderTextureLayout::COLOR_WRITE};
    list->barriers(easel::RenderBarrierStage::GRAPHICS, nullptr, 0, &toColor, 1);
    list->setFramebuffer(framebuffers[index].get());
    list->clearColor(0, {0.0f, 0.0f, 0.0f, 1.0f});
    const easel::RenderTextureBarrier toPresent = {swapChain->getTexture(index), easel::RenderTextureLayout::PRESENT};
    list->barriers(easel::RenderBarrierStage::NONE, nullptr, 0, &toPresent, 1);
    list->end();
    const easel::RenderCommandList* lists[] = {list};
    easel::RenderCommandSemaphore* waits[] = {acquired.get()};
    easel::RenderCommandSemaphore* signals[] = {released[index].get()};
    // The submission waits on the acquire and signals released[index], which the present then
    // waits on.
    worker.commandQueue->executeCommandLists(lists, 1, waits, 1, signals, 1, worker.commandFence.get());
    worker.wait();
    swapChain->present(index, signals, 1);
    times.push_back(double(Kiln::currentTimeNs() - start) / 1000.0);
  }
  // An empty submission on the fence, followed by a wait, lets the swap chain, semaphores and
  // framebuffers be destroyed at return.
  worker.commandQueue->executeCommandLists(nullptr, 0, nullptr, 0, nullptr, 0, worker.commandFence.get());
  worker.wait();
  return times;
}

void BM_PresentQueueLatency(benchmark::State& state)
{
  if (std::getenv("DISPLAY") == nullptr)
  {
    state.SkipWithError("needs an X display");
    return;
  }
  // Measure the queues, not a validation layer.
  unsetenv("VK_INSTANCE_LAYERS");
  auto renderInterface = easel::CreateVulkanInterface();
  auto device = renderInterface != nullptr ? renderInterface->createDevice("") : nullptr;
  if (device == nullptr)
  {
    state.SkipWithError("no Vulkan device");
    return;
  }
  constexpr uint32_t Frames = 300;
  // Integer division gives a period of 16,666,666 ns.
  constexpr int64_t Period = 1000000000 / 60;
  TestWindow window(320, 240);
  for (auto _ : state)
  {
    // The anchor runs before the harness creates its own swap chain on the same window.
    const std::vector<double> anchor = rawPresentTimes(device.get(), window, Frames);

    std::vector<double> latencies;
    {
      QueueHarness harness(renderInterface.get(), device.get(), &window);
      // The clock is installed before start() so the present thread uses it from the first frame.
      harness.presentQueue->clock = recordingClock;
      harness.start();
      int64_t tick = Kiln::currentTimeNs();
      for (uint32_t frame = 0; frame < Frames; frame++)
      {
        // Deadlines advance from an absolute tick, so late wake-ups do not accumulate drift.
        tick += Period;
        Kiln::preciseSleepUntil(tick);
        const uint64_t presentsBefore = harness.presentQueue->swapChainPresentCount;
        harness.submitWorkload(60);
        harness.submitPresent();
        harness.drain();
        // Only frames with exactly one new present are counted, so a skipped frame never pairs
        // with a stale clock value.
        if (harness.presentQueue->swapChainPresentCount == presentsBefore + 1)
        {
          // Latency is the last clock read minus the workload's frame end, converted from ns to
          // µs.
          latencies.push_back(double(s_lastPresentCall - harness.renderer.lastFrameEnd) / 1000.0);
        }
      }
    }
    if (latencies.empty() || anchor.empty())
    {
      state.SkipWithError("nothing was presented");
      return;
    }
    state.counters["latency_median_us"] = percentile(latencies, 0.5);
    state.counters["latency_p99_us"] = percentile(latencies, 0.99);
    state.counters["presented"] = double(latencies.size());
    state.counters["anchor_raw_present_median_us"] = percentile(anchor, 0.5);
    state.counters["anchor_raw_present_p99_us"] = percentile(anchor, 0.99);
  }
}
// A single iteration already holds 300 paced frames plus the anchor, and all counters come from
// it.
BENCHMARK(BM_PresentQueueLatency)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
