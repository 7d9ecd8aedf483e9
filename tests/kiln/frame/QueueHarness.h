#pragma once

#include "easel/RenderInterface.h"
#include "easel/RenderSwapChain.h"
#include "kiln/base/RenderWorker.h"
#include "kiln/frame/FramebufferPairRenderer.h"
#include "kiln/frame/PresentQueue.h"
#include "kiln/frame/SharedQueueResources.h"
#include "kiln/frame/WorkloadQueue.h"
#include "kiln/shaders/ShaderLibrary.h"

#include <X11/Xlib.h>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Kiln::test
{
// Stands in for the framebuffer renderer: each pair's drawn rectangle is cleared to a colour of the workload.
class ClearingPairRenderer final : public FramebufferPairRenderer
{
public:
  // The colour a workload's pairs are cleared to, as 8-bit RGBA.
  static uint32_t colorOf(uint64_t frameNumber);

  void updateTextureCache(TextureCache*) override {}
  void resetFramebuffers(RenderWorker* worker, bool ubershadersVisible, float ditherNoiseStrength,
                         const easel::RenderMultisampling& multisampling) override;
  void addFramebufferPair(const FramebufferPairDraw& draw) override;
  // The stand-in draws no geometry: nothing to upload.
  void updateTextureScales(Workload&, TextureCache*, const FramebufferManager*, size_t, size_t) override {}
  void uploadDrawData(RenderWorker*, WorkloadBuffers&) override {}
  // Records no copies, but the queue's uploaders must still finish before their arrays change again.
  void recordUploadCommands(RenderWorker*, const std::vector<BufferUploader*>& uploaders, VertexProcessingPass*,
                            const RSPWorldPass*, WorkloadBuffers&) override
  {
    waitUploaders = uploaders;
  }
  void recordFramebufferPair(RenderWorker* worker, uint32_t pairCounter) override;
  // Its clears are not draws of the pair's calls.
  bool startsWithFillOver(uint32_t, const easel::RenderRect&) const override { return false; }
  void waitForUploaders() override;
  void advanceFrameCount() override;

  std::vector<FramebufferPairDraw> draws;
  std::vector<BufferUploader*> waitUploaders;
  std::atomic<uint64_t> frames = 0;
  // When the last display frame finished on the GPU (currentTimeNs).
  std::atomic<int64_t> lastFrameEnd = 0;
};

// A capture's pixels as B8G8R8A8 words, row after row.
std::vector<uint32_t> capturedPixels(const PresentQueue::Capture& capture);

// An overlay that takes no event and records nothing; tests watch its draws.
class TestOverlay : public Overlay
{
public:
  void deviceReady(easel::RenderInterface*, easel::RenderDevice*) override {}
  bool handleEvent(const SDL_Event&) override { return false; }
  bool hasKeyboardFocus() const override { return false; }
  bool hasWindowAt(int32_t, int32_t) const override { return false; }
  bool drawsOverCaptures() const override { return false; }
  void deviceLost() override {}
};

// Counts its draws.
class CountingOverlay final : public TestOverlay
{
public:
  explicit CountingOverlay(bool overCaptures = false) : m_overCaptures(overCaptures) {}
  bool drawsOverCaptures() const override { return m_overCaptures; }
  void draw(easel::RenderCommandList* list, easel::RenderFramebuffer* framebuffer) override;
  // True once the overlay was drawn at least count times (a minute at most).
  bool waitForDraws(uint64_t count);

  std::atomic<uint64_t> draws = 0;

private:
  const bool m_overCaptures;
  std::mutex m_mutex;
  std::condition_variable m_drawn;
};

// An X window of its own.
struct TestWindow
{
  TestWindow(uint32_t width, uint32_t height);
  ~TestWindow();
  void resize(uint32_t width, uint32_t height);
  easel::RenderWindow renderWindow() const { return {display, window}; }

  Display* display = nullptr;
  Window window = 0;
};

// Both queues on a device with the shader library, a swap chain over a window and the clearing renderer, set up
// the way the application does it.
struct QueueHarness
{
  static constexpr uint32_t FramebufferAddress = 0x00100000;

  QueueHarness(easel::RenderInterface* renderInterface, easel::RenderDevice* device, const TestWindow* window,
               const SharedQueueResources* configuration = nullptr);
  ~QueueHarness();

  // Sets what makes the workload queue render a 30 Hz game's workloads twice for a 60 Hz display (nearest
  // filtering, native resolution, no idle work).
  static void interpolateAt60(SharedQueueResources& configuration);

  // Starts both threads; clocks and controls may be set before.
  void start();
  // A 320x240 16-bit frame drawn into FramebufferAddress, over the given rectangle (in quarter pixels).
  void submitWorkload(uint32_t gameFrameRate, const FixedRect& drawn = FixedRect(0, 0, 320 * 4, 240 * 4));
  // A screen update showing FramebufferAddress, or the given RDRAM bytes of it.
  void submitPresent(const std::vector<uint8_t>* ramImage = nullptr);
  // Waits for both queues to have shown everything submitted.
  void drain();

  static VI viOf(uint32_t address);
  // viOf's registers in the host's VI register order (Application::Core::VI_REG).
  static std::array<uint32_t, 14> viRegistersOf(uint32_t address);

  easel::RenderDevice* device = nullptr;
  SharedQueueResources shared;
  ShaderLibrary library{false, false};
  RenderWorker workloadWorker;
  RenderWorker presentWorker;
  std::unique_ptr<easel::RenderSwapChain> swapChain;
  ClearingPairRenderer renderer;
  // What the workload queue draws with; start() takes them. The clearing renderer and no caches by default.
  FramebufferPairRenderer* pairRenderer = &renderer;
  ShaderCache* shaderCache = nullptr;
  TextureCache* textureCache = nullptr;
  BufferUploader* deltaUploader = nullptr;
  BufferUploader* tileUploader = nullptr;
  std::unique_ptr<PresentQueue> presentQueue;
  std::unique_ptr<WorkloadQueue> workloadQueue;
  uint64_t workloadCount = 0;
  uint64_t presentCount = 0;
};
} // namespace Kiln::test
