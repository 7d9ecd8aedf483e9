/*
 * Implements the test doubles and the harness that runs the workload and present queues on a real
 * device. QueueHarness builds two render workers, a swap chain when a window is given, the shader
 * library and the shared configuration; start() then hands each queue pointers to the other, to
 * the shared resources and to the renderer and caches. Tests fill a workload slot with
 * submitWorkload and a present slot with submitPresent, each advancing that queue's write cursor,
 * and drain waits until both queues reached the latest ids. ClearingPairRenderer clears each
 * pair's drawn rectangle to a colour derived from its frame number, so captures can be checked
 * pixel by pixel.
 */
#include "tests/kiln/frame/QueueHarness.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace Kiln::test
{
// Uses the low 32 bits of the frame number; each channel is masked to 8 bits, so it wraps instead
// of overflowing, and alpha is always 0xFF. Frame 1: red 37+20=57, green 11+90=101, blue
// 200-7=193, giving 0x3965C1FF.
uint32_t ClearingPairRenderer::colorOf(uint64_t frameNumber)
{
  const uint32_t n = uint32_t(frameNumber);
  return ((n * 37 + 20) & 0xFF) << 24 | ((n * 11 + 90) & 0xFF) << 16 | ((200 - n * 7) & 0xFF) << 8 | 0xFF;
}

// The list is rebuilt for each reset, so a pairCounter only indexes pairs added since the last
// reset.
void ClearingPairRenderer::resetFramebuffers(RenderWorker*, bool, float, const easel::RenderMultisampling&)
{
  draws.clear();
}

void ClearingPairRenderer::addFramebufferPair(const FramebufferPairDraw& draw)
{
  draws.push_back(draw);
}

void ClearingPairRenderer::recordFramebufferPair(RenderWorker* worker, uint32_t pairCounter)
{
  // pairCounter must be below draws.size(); the index is not checked.
  const FramebufferPairDraw& draw = draws[pairCounter];
  RenderTarget* target = draw.colorTarget;
  // A pair without a colour target records nothing and is not marked for resolve.
  if (target == nullptr)
  {
    return;
  }
  const uint32_t color = colorOf(draw.frameNumber);
  target->setupColorFramebuffer(worker);
  // The texture is moved to COLOR_WRITE before the framebuffer is bound and cleared.
  const easel::RenderTextureBarrier barrier = {target->texture.get(), easel::RenderTextureLayout::COLOR_WRITE};
  worker->commandList->barriers(easel::RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
  worker->commandList->setFramebuffer(target->textureFramebuffer.get());
  const FixedRect& drawn = draw.workload->fbPairs[draw.pairIndex].drawnRect;
  // The drawn rectangle is scaled per axis by the draw's resolution scale and truncated to whole
  // pixels.
  const easel::RenderRect rect = {int32_t(float(drawn.left(false)) * draw.resolutionScale[0]),
                                  int32_t(float(drawn.top(false)) * draw.resolutionScale[1]),
                                  int32_t(float(drawn.right(true)) * draw.resolutionScale[0]),
                                  int32_t(float(drawn.bottom(true)) * draw.resolutionScale[1])};
  worker->commandList->clearColor(
      0, {float(color >> 24) / 255.0f, float((color >> 16) & 0xFF) / 255.0f, float((color >> 8) & 0xFF) / 255.0f, 1.0f},
      &rect, 1);
  target->markResolvePending();
}

void ClearingPairRenderer::waitForUploaders()
{
  // These are the uploaders the last recordUploadCommands stored; each must be idle before its
  // arrays are changed again.
  for (BufferUploader* uploader : waitUploaders)
  {
    uploader->waitForIdle();
  }
}

void ClearingPairRenderer::advanceFrameCount()
{
  // Stamped before frames is incremented, and both are atomics, so tests may read them from other
  // threads.
  lastFrameEnd = currentTimeNs();
  frames++;
}

std::vector<uint32_t> capturedPixels(const PresentQueue::Capture& capture)
{
  // Copied row by row because rowPitch may exceed width * 4; the result is tightly packed, width *
  // height words.
  std::vector<uint32_t> pixels(size_t(capture.width) * capture.height);
  for (uint32_t y = 0; y < capture.height; y++)
  {
    std::memcpy(&pixels[size_t(y) * capture.width], capture.pixels + size_t(y) * capture.rowPitch,
                size_t(capture.width) * 4);
  }
  return pixels;
}

void CountingOverlay::draw(easel::RenderCommandList*, easel::RenderFramebuffer*)
{
  {
    // The count changes under the mutex so waitForDraws cannot miss a wake-up between checking its
    // predicate and waiting; notify happens after unlocking.
    std::lock_guard lock(m_mutex);
    draws++;
  }
  m_drawn.notify_all();
}

bool CountingOverlay::waitForDraws(uint64_t count)
{
  std::unique_lock lock(m_mutex);
  // False when count was not reached within 60 seconds.
  return m_drawn.wait_for(lock, std::chrono::seconds(60), [&] { return draws >= count; });
}

TestWindow::TestWindow(uint32_t width, uint32_t height)
{
  // Must come before any other Xlib call, since the test thread and the render threads share the
  // display.
  XInitThreads();
  display = XOpenDisplay(nullptr);
  // Without a display the window stays 0 and the destructor skips both X calls.
  if (display == nullptr)
  {
    return;
  }
  window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, width, height, 0, 0, 0);
  XMapWindow(display, window);
  // Waits until the server created and mapped the window, before a swap chain is made over it.
  XSync(display, 0);
}

TestWindow::~TestWindow()
{
  if (display != nullptr)
  {
    XDestroyWindow(display, window);
    XCloseDisplay(display);
  }
}

void TestWindow::resize(uint32_t width, uint32_t height)
{
  XResizeWindow(display, window, width, height);
  // Blocks until the server has the new size, so the next present sees it.
  XSync(display, 0);
}

QueueHarness::QueueHarness(easel::RenderInterface* renderInterface, easel::RenderDevice* device,
                           const TestWindow* window, const SharedQueueResources* configuration)
    : device(device), workloadWorker(device, "Workload Graphics", easel::RenderCommandListType::DIRECT),
      presentWorker(device, "Present Graphics", easel::RenderCommandListType::DIRECT)
{
  // A null window gives a harness without a swap chain.
  if (window != nullptr)
  {
    easel::RenderSwapChainDesc desc;
    desc.window = window->renderWindow();
    swapChain = presentWorker.commandQueue->createSwapChain(desc);
  }
  library.setupCommonShaders(renderInterface, device);
  library.setupMultisamplingShaders(renderInterface, device, easel::RenderMultisampling());

  UserConfiguration& config = shared.userConfig;
  if (configuration != nullptr)
  {
    config = configuration->userConfig;
    shared.enhancementConfig = configuration->enhancementConfig;
  }
  else
  {
    // Defaults keep the Original refresh rate, unlike interpolateAt60, and no idle work.
    config.resolution = UserConfiguration::Resolution::Original;
    config.filtering = UserConfiguration::Filtering::Nearest;
    config.refreshRate = UserConfiguration::RefreshRate::Original;
    config.idleWorkActive = false;
    shared.enhancementConfig.presentation.removeBlackBorders = false;
  }
  shared.userConfigChanged = true;

  presentQueue = std::make_unique<PresentQueue>();
  workloadQueue = std::make_unique<WorkloadQueue>();
}

QueueHarness::~QueueHarness()
{
  // Nothing submitted may still be in flight when the queues are destroyed.
  drain();
  // The application's order: the workload queue, then the present queue, each idle.
  workloadQueue.reset();
  presentQueue.reset();
  // An empty submission that signals the present fence; waiting on it leaves the present queue
  // idle before the swap chain is destroyed.
  presentWorker.commandQueue->executeCommandLists(nullptr, 0, nullptr, 0, nullptr, 0, presentWorker.commandFence.get());
  presentWorker.wait();
  swapChain.reset();
}

void QueueHarness::interpolateAt60(SharedQueueResources& configuration)
{
  UserConfiguration& config = configuration.userConfig;
  config.resolution = UserConfiguration::Resolution::Original;
  config.filtering = UserConfiguration::Filtering::Nearest;
  config.refreshRate = UserConfiguration::RefreshRate::Manual;
  config.refreshRateTarget = 60;
  config.idleWorkActive = false;
}

void QueueHarness::start()
{
  // The External structs hold raw pointers into this harness, so the harness must outlive both
  // queues; the destructor resets them first.
  WorkloadQueue::External workloadExternal;
  workloadExternal.device = device;
  workloadExternal.workloadWorker = &workloadWorker;
  workloadExternal.presentQueue = presentQueue.get();
  workloadExternal.sharedResources = &shared;
  workloadExternal.shaderLibrary = &library;
  workloadExternal.framebufferRenderer = pairRenderer;
  workloadExternal.shaderCache = shaderCache;
  workloadExternal.textureCache = textureCache;
  workloadExternal.deltaUploader = deltaUploader;
  workloadExternal.tileUploader = tileUploader;
  workloadQueue->setup(workloadExternal);

  PresentQueue::External presentExternal;
  presentExternal.device = device;
  presentExternal.swapChain = swapChain.get();
  presentExternal.presentWorker = &presentWorker;
  presentExternal.workloadQueue = workloadQueue.get();
  presentExternal.sharedResources = &shared;
  presentExternal.shaderLibrary = &library;
  presentQueue->setup(presentExternal);
}

void QueueHarness::submitWorkload(uint32_t gameFrameRate, const FixedRect& drawn)
{
  Workload& workload = workloadQueue->currentWorkload();
  // begin receives the same value workloadId is set to below.
  workload.begin(workloadCount + 1);
  workload.addFramebufferPair(FramebufferAddress, 0, 2, 320, 0);
  workload.currentFramebufferPair().drawnRect = drawn;
  workload.viResolution[0] = 320;
  workload.viResolution[1] = 240;
  workload.gameFrameRate = gameFrameRate;
  workload.debuggerLimits[3] = -1;
  workload.debuggerLimits[1] = -1;
  workload.workloadId = ++workloadCount;
  // The workload carries the id of the last present submitted, so workloads submitted between two
  // presents share one present id.
  workload.presentId = presentCount;
  workload.paused = false;
  workloadQueue->advanceWriteCursor();
}

VI QueueHarness::viOf(uint32_t address)
{
  VI vi;
  vi.status = 0x3202;
  // 640 bytes is one row of 320 two-byte pixels past address.
  vi.origin = address + 640;
  vi.width = 320;
  vi.hStart = 0x006C02EC;
  vi.vStart = 0x002501FF;
  vi.xScale = 0x200;
  vi.yScale = 0x400;
  return vi;
}

std::array<uint32_t, 14> QueueHarness::viRegistersOf(uint32_t address)
{
  const VI vi = viOf(address);
  // Fourteen values, in the order named in the header.
  return {vi.status, vi.origin, vi.width,  vi.intr,   vi.current, vi.burst,  vi.vSync,
          vi.hSync,  vi.leap,   vi.hStart, vi.vStart, vi.vBurst,  vi.xScale, vi.yScale};
}

void QueueHarness::submitPresent(const std::vector<uint8_t>* ramImage)
{
  Present& present = presentQueue->currentPresent();
  present.vi = viOf(FramebufferAddress);
  if (ramImage != nullptr)
  {
    present.ramImage = *ramImage;
  }
  else
  {
    // The slot may hold an earlier present's bytes; an empty image shows the rendered framebuffer
    // instead.
    present.ramImage.clear();
  }
  present.presentId = ++presentCount;
  // Ties the present to the latest workload submitted.
  present.workloadId = workloadCount;
  present.paused = false;
  presentQueue->advanceWriteCursor();
}

void QueueHarness::drain()
{
  // Before start() or once stopped there is nothing to wait for, which keeps the destructor's
  // drain harmless.
  if (workloadQueue == nullptr || !workloadQueue->running)
  {
    return;
  }
  // Waits for the ids first, then for each queue to go idle, so the present thread has finished
  // showing what it reached.
  workloadQueue->waitForWorkloadId(workloadCount);
  presentQueue->waitForPresentId(presentCount);
  workloadQueue->waitForIdle();
  presentQueue->waitForIdle();
}
} // namespace Kiln::test
