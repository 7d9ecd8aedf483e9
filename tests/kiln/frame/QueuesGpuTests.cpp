#include "kiln/inspector/Inspector.h"
#include "tests/kiln/frame/WindowedVulkanTest.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <imgui.h>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace Kiln::test
{
namespace
{
class QueueTest : public WindowedVulkanTest<320, 240>
{
protected:
  // Keeps the latest captured frame as B8G8R8A8 words.
  void installCapture(PresentQueue& queue)
  {
    queue.captureWidth = 320;
    queue.captureHeight = 240;
    queue.captureInterval = 1;
    queue.setCaptureCallback(
        [this](const PresentQueue::Capture& capture)
        {
          std::vector<uint32_t> pixels = capturedPixels(capture);
          std::lock_guard lock(m_captureMutex);
          m_captured = std::move(pixels);
          m_lastCapture = capture;
        });
  }

  std::vector<uint32_t> captured()
  {
    std::lock_guard lock(m_captureMutex);
    return m_captured;
  }

  std::mutex m_captureMutex;
  std::vector<uint32_t> m_captured;
  PresentQueue::Capture m_lastCapture;
};

// A 320x240 RGBA16 image as RDRAM holds it: halfwords of each 32-bit word swapped.
std::vector<uint8_t> ramImage(std::vector<uint16_t>& pixels)
{
  pixels.resize(320 * 240);
  for (uint32_t y = 0; y < 240; y++)
  {
    for (uint32_t x = 0; x < 320; x++)
    {
      const uint32_t r = x % 32;
      const uint32_t g = y % 32;
      const uint32_t b = (x / 32 + y / 32 * 10) % 32;
      pixels[y * 320 + x] = uint16_t(r << 11 | g << 6 | b << 1 | ((x + y) & 1));
    }
  }
  std::vector<uint8_t> bytes(pixels.size() * 2);
  for (size_t i = 0; i < pixels.size(); i++)
  {
    std::memcpy(&bytes[(i * 2) ^ 2], &pixels[i], 2);
  }
  return bytes;
}

uint32_t expectedBGRA(uint16_t pixel)
{
  // Five bits widen to eight by repeating their top bits.
  auto channel = [](uint32_t v) { return v << 3 | v >> 2; };
  const uint32_t r = channel(pixel >> 11);
  const uint32_t g = channel((pixel >> 6) & 31);
  const uint32_t b = channel((pixel >> 1) & 31);
  // The VI image is opaque.
  return 0xFFu << 24 | r << 16 | g << 8 | b;
}

void expectImage(const std::vector<uint32_t>& actual, const std::vector<uint16_t>& pixels)
{
  ASSERT_EQ(actual.size(), pixels.size());
  size_t mismatches = 0;
  for (size_t i = 0; i < pixels.size() && mismatches < 5; i++)
  {
    if (actual[i] != expectedBGRA(pixels[i]))
    {
      ADD_FAILURE() << "pixel " << i % 320 << "," << i / 320 << ": " << std::hex << actual[i] << " instead of "
                    << expectedBGRA(pixels[i]);
      mismatches++;
    }
  }
}

TEST_F(QueueTest, RamImageIsShownAndCapturedExactlyAcrossAResize)
{
  QueueHarness harness(m_interface.get(), m_device.get(), m_window.get());
  installCapture(*harness.presentQueue);
  harness.start();

  std::vector<uint16_t> pixels;
  const std::vector<uint8_t> bytes = ramImage(pixels);
  harness.submitPresent(&bytes);
  harness.drain();
  EXPECT_EQ(harness.presentQueue->swapChainPresentCount, 1u);
  EXPECT_EQ(harness.presentQueue->captureCount, 1u);
  EXPECT_EQ(m_lastCapture.viAddress, QueueHarness::FramebufferAddress);
  EXPECT_EQ(m_lastCapture.viWidth, 320u);
  EXPECT_EQ(m_lastCapture.viHeight, 240u);
  EXPECT_EQ(m_lastCapture.viPixelSize, 2);
  EXPECT_EQ(m_lastCapture.rowPitch, 1280u);
  EXPECT_TRUE(m_lastCapture.presented);
  expectImage(captured(), pixels);
  {
    std::lock_guard lock(harness.shared.mutex);
    EXPECT_EQ(harness.shared.swapChainWidth, 320u);
    EXPECT_EQ(harness.shared.swapChainHeight, 240u);
  }

  m_window->resize(200, 150);
  for (int i = 0; i < 3; i++)
  {
    harness.submitPresent(&bytes);
    harness.drain();
  }
  EXPECT_EQ(harness.presentQueue->swapChainPresentCount, 4u) << "presents go on after the window changed size";
  EXPECT_EQ(harness.presentQueue->captureCount, 4u);
  expectImage(captured(), pixels);
  std::lock_guard lock(harness.shared.mutex);
  EXPECT_EQ(harness.shared.swapChainWidth, 200u);
  EXPECT_EQ(harness.shared.swapChainHeight, 150u);
  EXPECT_TRUE(harness.shared.swapChainSizeChanged);
}

// The colour a workload of the clearing renderer is shown in, as a captured B8G8R8A8 word.
uint32_t shownColorOf(uint64_t frameNumber)
{
  const uint32_t rgba = ClearingPairRenderer::colorOf(frameNumber);
  return 0xFFu << 24 | (rgba >> 24) << 16 | ((rgba >> 16) & 0xFF) << 8 | ((rgba >> 8) & 0xFF);
}

TEST_F(QueueTest, RenderedFramebufferIsShownAfterItsWorkload)
{
  QueueHarness harness(m_interface.get(), m_device.get(), m_window.get());
  installCapture(*harness.presentQueue);
  harness.start();

  for (uint32_t frame = 1; frame <= 3; frame++)
  {
    harness.submitWorkload(30);
    harness.submitPresent();
    harness.drain();
    const uint32_t bgra = shownColorOf(frame);
    const std::vector<uint32_t> image = captured();
    ASSERT_EQ(image.size(), 320u * 240u);
    EXPECT_EQ(image.front(), bgra) << "frame " << frame;
    EXPECT_EQ(image.back(), bgra) << "frame " << frame;
  }
  EXPECT_EQ(harness.renderer.frames, 3u);
  ASSERT_EQ(harness.renderer.draws.size(), 1u);
  const FramebufferPairDraw& draw = harness.renderer.draws[0];
  EXPECT_EQ(draw.targetWidth, 320u);
  EXPECT_EQ(draw.targetHeight, 240u);
  EXPECT_EQ(draw.drawCallAllowance, 0u);
  ASSERT_NE(draw.scene, nullptr) << "the frame's scene settings";
  EXPECT_EQ(draw.scene->tonemapExposure, SceneSettings().tonemapExposure);

  std::lock_guard lock(harness.shared.framebufferStateMutex);
  const Framebuffer* fb = harness.shared.framebufferManager.find(QueueHarness::FramebufferAddress);
  ASSERT_NE(fb, nullptr);
  EXPECT_TRUE(fb->presented) << "the present thread marks what it shows";
  EXPECT_EQ(fb->modifiedUsage, 1u);
  EXPECT_EQ(harness.shared.reusableColorAddresses, std::vector<uint32_t>{QueueHarness::FramebufferAddress});
}

// The capture callback changes while presents are captured (the host sets its own once the renderer is set up, while
// the present thread may already show frames): a capture under way ends first, so once a change returned the callback
// it replaced is called no more, and every capture reaches the callback set at the time.
TEST_F(QueueTest, ACaptureCallbackChangedWhilePresentsRunIsNotCalledOnceReplaced)
{
  QueueHarness harness(m_interface.get(), m_device.get(), m_window.get());
  PresentQueue& queue = *harness.presentQueue;
  queue.captureWidth = 320;
  queue.captureHeight = 240;
  queue.captureInterval = 1;
  // The last callback whose change returned; each callback counts its calls and those after it was replaced.
  std::atomic<uint32_t> current = 0;
  std::atomic<uint64_t> calls = 0;
  std::atomic<uint64_t> lateCalls = 0;
  const auto callback = [&](uint32_t id)
  {
    return [&, id](const PresentQueue::Capture&)
    {
      calls++;
      lateCalls += id < current ? 1 : 0;
    };
  };
  queue.setCaptureCallback(callback(0));
  harness.start();
  for (uint32_t id = 1; id <= 30; id++)
  {
    harness.submitWorkload(30);
    harness.submitPresent();
    queue.setCaptureCallback(callback(id));
    current = id;
  }
  harness.drain();
  EXPECT_EQ(lateCalls, 0u) << "a callback was called after it was replaced";
  EXPECT_EQ(calls, queue.captureCount.load());
  EXPECT_GT(calls, 0u);
}

// An inspector with one finished frame of many text lines, its draw data ready for the present thread.
std::shared_ptr<Inspector> inspectorWithFrame(easel::RenderInterface* renderInterface, easel::RenderDevice* device,
                                              SharedQueueResources* sharedResources)
{
  auto inspector = std::make_shared<Inspector>(renderInterface, device, sharedResources, 1, nullptr);
  inspector->newFrame();
  // No layout file: the test leaves nothing behind.
  ImGui::GetIO().IniFilename = nullptr;
  ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
  ImGui::SetNextWindowSize(ImVec2(320.0f, 240.0f));
  ImGui::Begin("Lines");
  for (int line = 0; line < 200; line++)
  {
    ImGui::Text("line %d of the inspector's frame", line);
  }
  ImGui::End();
  inspector->endFrame();
  return inspector;
}

// An inspector's finished frames drawn as an overlay.
class DrawnInspector final : public Overlay
{
public:
  explicit DrawnInspector(std::shared_ptr<Inspector> drawn) : inspector(std::move(drawn)) {}
  void deviceReady(easel::RenderInterface* renderInterface, easel::RenderDevice* device) override
  {
    inspector->deviceReady(renderInterface, device);
  }
  bool handleEvent(const SDL_Event& event) override { return inspector->handleSdlEvent(event); }
  bool hasKeyboardFocus() const override { return inspector->hasKeyboardFocus(); }
  bool hasWindowAt(int32_t x, int32_t y) const override { return inspector->hasWindowAt(x, y); }
  bool drawsOverCaptures() const override { return false; }
  void draw(easel::RenderCommandList* list, easel::RenderFramebuffer* framebuffer) override
  {
    inspector->draw(list, framebuffer);
  }
  void deviceLost() override { inspector->deviceLost(); }

  std::shared_ptr<Inspector> inspector;
};

// Once armed, holds the present thread until released: inside its next draw, where the present it draws over has chosen
// its render target and recorded the draw from it and has not run yet; or, made to hold before reads, where it
// collects the overlays to draw over its next present, under the present lock and before it reads the present's slot.
class HoldingOverlay final : public TestOverlay
{
public:
  explicit HoldingOverlay(bool beforeReads = false) : m_beforeReads(beforeReads) {}
  bool drawsOverCaptures() const override
  {
    if (m_beforeReads)
    {
      hold();
    }
    return false;
  }
  void draw(easel::RenderCommandList*, easel::RenderFramebuffer*) override
  {
    if (!m_beforeReads)
    {
      hold();
    }
  }

  // Arms it and waits (a minute at most) until the present thread holds.
  bool holdNext()
  {
    std::unique_lock lock(m_mutex);
    m_armed = true;
    return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_holding; });
  }
  bool holding()
  {
    std::lock_guard lock(m_mutex);
    return m_holding;
  }
  void release()
  {
    std::lock_guard lock(m_mutex);
    m_holding = false;
    m_changed.notify_all();
  }

private:
  void hold() const
  {
    std::unique_lock lock(m_mutex);
    if (!m_armed)
    {
      return;
    }
    m_armed = false;
    m_holding = true;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return !m_holding; });
  }

  const bool m_beforeReads;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  mutable bool m_armed = false;
  mutable bool m_holding = false;
};

// Overlays are added and removed on another thread while presents go on (F1 opening and closing the inspector): a
// present that recorded an overlay's draws must still find its pipeline, buffers and font texture when its commands
// run, and the one it drew last stays alive until then.
TEST_F(QueueTest, OverlayRemovedWhilePresentsRunOutlivesTheirCommands)
{
  QueueHarness harness(m_interface.get(), m_device.get(), m_window.get());
  harness.start();
  std::shared_ptr<DrawnInspector> shown;
  for (int round = 0; round < 60; round++)
  {
    harness.submitPresent();
    // The present thread draws the added inspector while the next one is built.
    auto next =
        std::make_shared<DrawnInspector>(inspectorWithFrame(m_interface.get(), m_device.get(), &harness.shared));
    harness.presentQueue->addOverlay(next);
    if (shown != nullptr)
    {
      harness.presentQueue->removeOverlay(shown.get());
    }
    shown = std::move(next);
  }
  harness.submitPresent();
  harness.drain();
  ASSERT_EQ(harness.presentQueue->overlays().size(), 1u);
  // Its first draw uploaded the font and pointed the frame's commands at it.
  const easel::ImGuiDrawCopy& frame = shown->inspector->lastFrame();
  ASSERT_FALSE(frame.empty());
  EXPECT_NE(frame.lists[0].commands.at(0).texture, easel::ImGuiRenderer::WhiteHandle) << "the inspector was drawn";
  // The validation layer reports a command list that ran with a destroyed object (the fixture fails on it).
}

// While no screen update comes the present thread shows the last one again with the overlays over it, once a
// display refresh went by.
TEST_F(QueueTest, OverlaysStayLiveWhileNoScreenUpdateComes)
{
  QueueHarness harness(m_interface.get(), m_device.get(), m_window.get());
  harness.start();
  PresentQueue& queue = *harness.presentQueue;
  harness.submitPresent();
  harness.drain();
  const uint64_t presented = queue.swapChainPresentCount;
  ASSERT_EQ(presented, 1u);

  auto overlay = std::make_shared<CountingOverlay>();
  queue.addOverlay(overlay);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (queue.repeatedPresentCount < 3 && std::chrono::steady_clock::now() < deadline)
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GE(queue.repeatedPresentCount, 3u) << "the last present is shown again for the overlay";
  EXPECT_GE(overlay->draws, 3u);
  EXPECT_EQ(queue.swapChainPresentCount, presented) << "a repeat is not a screen update shown";
  EXPECT_EQ(queue.presentedId(), 1u);
}

// A graphics task held from the start sends no screen update at all: the overlays are drawn over black meanwhile.
TEST_F(QueueTest, OverlaysStayLiveBeforeTheFirstScreenUpdate)
{
  QueueHarness harness(m_interface.get(), m_device.get(), m_window.get());
  harness.start();
  PresentQueue& queue = *harness.presentQueue;
  auto overlay = std::make_shared<CountingOverlay>();
  queue.addOverlay(overlay);
  // The fourth draw comes after the third repeated present was counted.
  ASSERT_TRUE(overlay->waitForDraws(4)) << "the overlay is shown without a screen update";
  EXPECT_GE(queue.repeatedPresentCount, 3u);
  EXPECT_EQ(queue.swapChainPresentCount, 0u);
  EXPECT_EQ(queue.presentedId(), 0u);

  // The first screen update is shown as usual.
  harness.submitPresent();
  harness.drain();
  EXPECT_EQ(queue.swapChainPresentCount, 1u);
  EXPECT_EQ(queue.presentedId(), 1u);
}

// What the kernel says of a thread of this process.
struct ThreadStatus
{
  // Its state letter ('S' while it sleeps, on a lock or a condition), 0 when there is no such thread.
  char state = 0;
  // How often it gave up the CPU of its own accord; -1 when there is no such thread.
  long voluntarySwitches = -1;
};

ThreadStatus threadStatus(const std::string& name)
{
  ThreadStatus result;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
  {
    std::ifstream comm(entry.path() / "comm");
    std::string line;
    std::getline(comm, line);
    if (line != name)
    {
      continue;
    }
    std::ifstream status(entry.path() / "status");
    while (std::getline(status, line))
    {
      if (line.rfind("State:", 0) == 0)
      {
        const size_t letter = line.find_first_not_of(" \t", 6);
        result.state = letter != std::string::npos ? line[letter] : 0;
      }
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
      {
        result.voluntarySwitches = std::stol(line.substr(line.find(':') + 1));
      }
    }
    break;
  }
  return result;
}

long voluntarySwitches(const std::string& name)
{
  return threadStatus(name).voluntarySwitches;
}

TEST_F(QueueTest, IdleWorkOnACPUDeviceWaitsInsteadOfPolling)
{
  if (m_device->getDescription().type != easel::RenderDeviceType::CPU)
  {
    GTEST_SKIP() << "idle work runs on a GPU";
  }
  SharedQueueResources configuration;
  configuration.userConfig.resolution = UserConfiguration::Resolution::Original;
  configuration.userConfig.idleWorkActive = true;
  QueueHarness harness(m_interface.get(), m_device.get(), m_window.get(), &configuration);
  harness.start();
  for (int frame = 0; frame < 10; frame++)
  {
    harness.submitWorkload(30);
    harness.submitPresent();
    harness.drain();
  }
  // A thread that dispatched and slept every millisecond would have switched once per millisecond of ten frames.
  const long switches = voluntarySwitches("Kiln Idle");
  ASSERT_GE(switches, 0) << "no idle thread";
  EXPECT_LE(switches, 4);
}

std::atomic<uint64_t> s_workloadClockReads = 0;

// The menu stays open over an interpolated game, so the present thread shows its last present again between the
// game's frames; a resolution change lands while it does. The workload thread must neither destroy the render
// target that present draws from nor draw into it before the present ran: it waits for the present thread.
TEST_F(QueueTest, ResolutionChangeWaitsForThePresentShownAgain)
{
  SharedQueueResources configuration;
  QueueHarness::interpolateAt60(configuration);
  QueueHarness harness(m_interface.get(), m_device.get(), m_window.get(), &configuration);
  harness.presentQueue->sleepUntil = [](int64_t) {};
  // A frozen workload clock that counts its reads: the first read of a workload comes before its frame settings,
  // the second after them (the render targets destroyed for a new scale).
  s_workloadClockReads = 0;
  harness.workloadQueue->clock = []
  {
    s_workloadClockReads++;
    return int64_t(0);
  };
  harness.start();
  auto overlay = std::make_shared<HoldingOverlay>();
  harness.presentQueue->addOverlay(overlay);
  for (int frame = 0; frame < 2; frame++)
  {
    harness.submitWorkload(30);
    harness.submitPresent();
    harness.drain();
  }
  ASSERT_EQ(harness.workloadQueue->statistics.interpolatedWorkloads, 1u) << "the last present is interpolated";

  // No screen update comes: within a refresh the present thread shows the last one again and draws the overlay.
  ASSERT_TRUE(overlay->holdNext()) << "the last present was not shown again";
  const uint64_t reads = s_workloadClockReads;
  {
    std::lock_guard lock(harness.shared.mutex);
    harness.shared.userConfig.resolution = UserConfiguration::Resolution::Manual;
    harness.shared.userConfig.resolutionMultiplier = 2;
    harness.shared.userConfigChanged = true;
    harness.shared.discardFramebuffersOnChange = true;
  }
  harness.submitWorkload(30);
  // The workload thread either gets past its frame settings or waits: asleep, with no switch for a while.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool waiting = false;
  while (!waiting && s_workloadClockReads < reads + 2 && std::chrono::steady_clock::now() < deadline)
  {
    const ThreadStatus before = threadStatus("Kiln Workload");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const ThreadStatus after = threadStatus("Kiln Workload");
    waiting = s_workloadClockReads == reads + 1 && before.state == 'S' && after.state == 'S' &&
              before.voluntarySwitches == after.voluntarySwitches;
  }
  EXPECT_TRUE(waiting) << "the workload thread changed the render targets while a present drew from one";
  overlay->release();

  harness.submitPresent();
  harness.drain();
  EXPECT_EQ(harness.workloadQueue->statistics.processedWorkloads, 3u);
  std::lock_guard lock(harness.shared.mutex);
  EXPECT_EQ(harness.shared.frameScale[1], 2.0f) << "the new scale applied after the present";
  // A present that ran with a destroyed target's image is reported by the validation layer (the fixture fails on
  // it).
}

const WorkloadQueue* s_watchedQueue = nullptr;
SharedQueueResources* s_watchedShared = nullptr;
std::atomic<uint64_t> s_watchedWorkload = 0;
// What ends the hold of the overlay below: the watched workload's clock reads, or a test's own steps.
std::atomic<uint64_t> s_holdSteps = 0;
// Interpolated frames the watched workload began before the other slot's present had drawn the target.
std::atomic<uint32_t> s_targetsTakenEarly = 0;

// Drawn over captures too (the present thread draws it into the capture after the frame's image, before the capture's
// commands run). Once armed, it lets `skip` draws pass, then holds the present thread inside the next one until
// s_holdSteps reaches `steps`, and leaves: no present is shown again for it afterwards. Set up before it is added;
// then the present thread's, but for holds, which tests wait on.
class CaptureHoldingOverlay final : public TestOverlay
{
public:
  explicit CaptureHoldingOverlay(PresentQueue& queue) : m_queue(queue) {}
  bool drawsOverCaptures() const override { return true; }
  void draw(easel::RenderCommandList*, easel::RenderFramebuffer*) override
  {
    if (!armed)
    {
      return;
    }
    if (skip > 0)
    {
      skip--;
      return;
    }
    armed = false;
    holds++;
    holds.notify_all();
    // The count is only read: nothing the present thread did before is ordered before the workload thread's next
    // steps.
    for (uint64_t seen = s_holdSteps; seen < steps; seen = s_holdSteps)
    {
      s_holdSteps.wait(seen);
    }
    m_queue.removeOverlay(this);
  }

  bool armed = false;
  uint32_t skip = 0;
  uint64_t steps = 1;
  std::atomic<uint32_t> holds = 0;
  // The display frame whose capture arms it.
  std::atomic<uint64_t> armingFrame = ~uint64_t(0);

private:
  PresentQueue& m_queue;
};

// Starts the harness (its clocks set) capturing every display frame, then shows a first frame and submits an
// interpolated workload and its present with the overlay added: the capture of that present's first frame (the
// framebuffer's target) arms the overlay, its draw into the swap chain passes, and the capture of its interpolated
// frame (interpolated target 0) holds.
void presentAnInterpolatedFrameHeldInItsCapture(QueueHarness& harness,
                                                const std::shared_ptr<CaptureHoldingOverlay>& overlay)
{
  harness.presentQueue->captureWidth = 320;
  harness.presentQueue->captureHeight = 240;
  harness.presentQueue->captureInterval = 1;
  harness.presentQueue->setCaptureCallback(
      [overlay](const PresentQueue::Capture& capture)
      {
        if (capture.frameIndex == overlay->armingFrame)
        {
          overlay->armed = true;
          overlay->skip = 1;
        }
      });
  harness.start();

  harness.submitWorkload(30);
  harness.submitPresent();
  harness.drain();
  harness.submitWorkload(30);
  overlay->armingFrame = harness.presentQueue->displayFrameCount.load();
  harness.presentQueue->addOverlay(overlay);
  harness.submitPresent();
}

// Two workloads with one present id follow an interpolated present (the game drew twice before its next screen
// update), the first of them not interpolated: while the present thread draws that present's interpolated frame, the
// second must not render its own into the same target. The present thread is held while it draws the capture of that
// frame (it has taken the target and recorded the draw from it) until the second workload has begun its interpolated
// frame: that frame may take the target only once the present has drawn it. No other present comes before that
// workload is done.
TEST_F(QueueTest, InterpolatedTargetIsNotRenderedWhileTheOtherSlotsPresentDrawsIt)
{
  SharedQueueResources configuration;
  QueueHarness::interpolateAt60(configuration);
  QueueHarness harness(m_interface.get(), m_device.get(), m_window.get(), &configuration);
  auto overlay = std::make_shared<CaptureHoldingOverlay>(*harness.presentQueue);
  harness.presentQueue->sleepUntil = [](int64_t) {};
  // A frozen workload clock; the reads after the watched workload's first display frame are counted: the first comes
  // before its interpolated frame takes its target, the second once it has it.
  s_watchedQueue = harness.workloadQueue.get();
  s_watchedShared = &harness.shared;
  s_watchedWorkload = 4;
  s_holdSteps = 0;
  s_targetsTakenEarly = 0;
  harness.workloadQueue->clock = []
  {
    if (s_watchedQueue->processedWorkloadId() >= s_watchedWorkload)
    {
      const uint64_t reads = ++s_holdSteps;
      s_holdSteps.notify_all();
      std::lock_guard lock(s_watchedShared->interpolationMutex);
      const SharedQueueResources::InterpolationSlot& other =
          s_watchedShared->interpolationSlots[s_watchedShared->interpolationSlotIndex ^ 1];
      if (reads == 2 && other.consumedFrames == 0)
      {
        s_targetsTakenEarly++;
      }
    }
    return int64_t(0);
  };
  presentAnInterpolatedFrameHeldInItsCapture(harness, overlay);
  // Both after that present's first frame: the first at the display's rate (not interpolated, no interpolated
  // target), the second interpolated again.
  harness.submitWorkload(60);
  harness.submitWorkload(30);
  harness.workloadQueue->waitForWorkloadId(4);
  harness.workloadQueue->waitForIdle();
  harness.submitPresent();
  harness.drain();
  EXPECT_EQ(overlay->holds, 1u) << "the interpolated frame was not captured";
  EXPECT_EQ(s_targetsTakenEarly, 0u) << "rendered into the target the present was drawing";
  EXPECT_EQ(harness.workloadQueue->statistics.processedWorkloads, 4u);
  EXPECT_EQ(harness.workloadQueue->statistics.interpolatedWorkloads, 2u);
  EXPECT_EQ(harness.workloadQueue->statistics.renderedFrames, 6u);
}

// A size change (here the resolution scale's) tears the render targets down while the present thread draws an
// interpolated frame of the slot before: two workloads with one present id follow an interpolated present, the first
// at the display's rate, and the change reaches the second, whose own slot has nothing to wait for. The present
// thread is held while it draws the capture of the interpolated frame (it has taken the target and recorded the draw
// from it) until the second workload has torn the targets down and rendered its first frame; the target the present
// draws must live until its commands ran. A present that ran with a destroyed target's image is reported by the
// validation layer (the fixture fails on it).
TEST_F(QueueTest, InterpolatedTargetAPresentDrawsOutlivesATeardown)
{
  SharedQueueResources configuration;
  QueueHarness::interpolateAt60(configuration);
  QueueHarness harness(m_interface.get(), m_device.get(), m_window.get(), &configuration);
  auto overlay = std::make_shared<CaptureHoldingOverlay>(*harness.presentQueue);
  // Held until the test's one step below.
  overlay->steps = 1;
  s_holdSteps = 0;
  harness.presentQueue->sleepUntil = [](int64_t) {};
  harness.workloadQueue->clock = [] { return int64_t(0); };
  presentAnInterpolatedFrameHeldInItsCapture(harness, overlay);
  // After that present's first frame, at the display's rate: not interpolated.
  harness.submitWorkload(60);
  harness.workloadQueue->waitForWorkloadId(3);
  harness.workloadQueue->waitForIdle();
  // Once the present thread holds, the change reaches the next workload, which tears the targets down before its
  // first frame.
  overlay->holds.wait(0);
  {
    std::lock_guard lock(harness.shared.mutex);
    harness.shared.userConfig.resolution = UserConfiguration::Resolution::Manual;
    harness.shared.userConfig.resolutionMultiplier = 2;
    harness.shared.userConfigChanged = true;
    harness.shared.discardFramebuffersOnChange = true;
  }
  harness.submitWorkload(30);
  harness.workloadQueue->waitForWorkloadId(4);
  s_holdSteps = 1;
  s_holdSteps.notify_all();
  harness.submitPresent();
  harness.drain();
  EXPECT_EQ(overlay->holds, 1u) << "the interpolated frame was not captured";
  EXPECT_EQ(harness.workloadQueue->statistics.processedWorkloads, 4u);
  std::lock_guard lock(harness.shared.mutex);
  EXPECT_EQ(harness.shared.frameScale[1], 2.0f) << "the new scale applied";
}

// A paused frame is shown again with the debugger's settings (ScreenUpdater::repeatPausedFrame): its present slot,
// the last one written, is rewritten while the present thread may show that very slot again for the overlays. The
// present thread is held while it shows the last present again, before it reads the slot, until the repeat is under
// way: the rewrite waits until the present shown again is done with the slot. A ThreadSanitizer build reports a
// rewrite that does not wait (scripts/queues-tsan.sh), and here one that came while the present thread was held.
TEST_F(QueueTest, APausedFramesRepeatWaitsForThePresentShownAgain)
{
  QueueHarness harness(m_interface.get(), m_device.get(), m_window.get());
  harness.start();
  auto overlay = std::make_shared<HoldingOverlay>(true);
  harness.presentQueue->addOverlay(overlay);
  harness.submitWorkload(30);
  harness.submitPresent();
  harness.drain();
  // No screen update comes: within a refresh the present thread shows the last one again.
  ASSERT_TRUE(overlay->holdNext()) << "the last present was not shown again";

  std::atomic<bool> repeating = false;
  bool rewritten = false;
  bool rewrittenWhileHeld = false;
  std::thread repeat(
      [&]
      {
        repeating = true;
        repeating.notify_all();
        harness.presentQueue->repeatLastPresent(
            [&](Present& present)
            {
              rewrittenWhileHeld = overlay->holding();
              // As ScreenUpdater::repeatPausedFrame does, the debugger's view too, which choosing the image reads.
              present.debuggerViewActive = false;
              present.debuggerViewAddress = 0;
              present.presentId = harness.presentCount + 1;
              present.paused = true;
              rewritten = true;
            });
      });
  repeating.wait(false);
  overlay->release();
  repeat.join();
  EXPECT_TRUE(rewritten);
  EXPECT_FALSE(rewrittenWhileHeld) << "the slot was rewritten while the present shown again was to read it";
  // The rewritten slot is shown, paused: no workload slot is given back for it.
  harness.presentQueue->waitForPresentId(harness.presentCount + 1);
  EXPECT_EQ(harness.presentQueue->presentedId(), harness.presentCount + 1);
}

std::atomic<int64_t> s_fakeNow = 0;
std::vector<int64_t> s_presentTimes;
std::vector<int64_t> s_deadlines;

TEST_F(QueueTest, InterpolatedFramesAreRenderedAndShownAtTheTargetRate)
{
  SharedQueueResources configuration;
  QueueHarness::interpolateAt60(configuration);
  QueueHarness harness(m_interface.get(), m_device.get(), m_window.get(), &configuration);
  // Pacing on a fake clock: presents stamp their time, sleeps jump to their deadline.
  s_fakeNow = 1000;
  s_presentTimes.clear();
  s_deadlines.clear();
  harness.presentQueue->clock = []
  {
    s_presentTimes.push_back(s_fakeNow += 1000);
    return s_fakeNow.load();
  };
  harness.presentQueue->sleepUntil = [](int64_t deadline)
  {
    s_deadlines.push_back(deadline);
    s_fakeNow = std::max(s_fakeNow.load(), deadline);
  };
  // A frozen workload clock: no display frame is dropped for time, however slow the device.
  harness.workloadQueue->clock = [] { return int64_t(0); };
  harness.start();

  const uint64_t interpolatedBefore = harness.workloadQueue->statistics.interpolatedWorkloads;
  const uint64_t renderedBefore = harness.workloadQueue->statistics.renderedFrames;
  for (int frame = 0; frame < 4; frame++)
  {
    harness.submitWorkload(30);
    harness.submitPresent();
    harness.drain();
  }
  // The first workload has no displayed framebuffer yet; the later ones render two frames each.
  EXPECT_EQ(harness.workloadQueue->statistics.interpolatedWorkloads - interpolatedBefore, 3u);
  EXPECT_EQ(harness.workloadQueue->statistics.renderedFrames - renderedBefore, 7u);
  // The present thread is idle now. Every present after the first waits for 1/60 s after the one before it.
  EXPECT_EQ(harness.presentQueue->swapChainPresentCount, 7u);
  ASSERT_EQ(s_deadlines.size(), 6u);
  for (size_t i = 0; i < s_deadlines.size(); i++)
  {
    EXPECT_EQ(s_deadlines[i], s_presentTimes[i] + 1000000000 / 60) << i;
  }
  std::lock_guard lock(harness.shared.interpolationMutex);
  EXPECT_EQ(harness.shared.interpolatedTargets.size(), 1u);
  EXPECT_FALSE(harness.shared.interpolatedTargets[0]->isEmpty());
}

// A game that draws one screen in two graphics tasks, the second over part of the first's picture (a HUD strip over
// a cleared screen), the first with no in-between frame (at the display's rate here; its in-between frame dropped
// for time does the same): the second's in-between frame shows its strip over the first's picture, as its own frame
// does, whether its interpolated target is new (and only as tall as the strip) or holds an older screen.
TEST_F(QueueTest, AnInBetweenFrameDrawsOverThePictureTheWorkloadBeforeLeft)
{
  SharedQueueResources configuration;
  QueueHarness::interpolateAt60(configuration);
  QueueHarness harness(m_interface.get(), m_device.get(), m_window.get(), &configuration);
  std::mutex mutex;
  std::vector<std::vector<uint32_t>> frames;
  harness.presentQueue->captureWidth = 320;
  harness.presentQueue->captureHeight = 240;
  harness.presentQueue->captureInterval = 1;
  harness.presentQueue->setCaptureCallback(
      [&](const PresentQueue::Capture& capture)
      {
        std::vector<uint32_t> pixels = capturedPixels(capture);
        std::lock_guard lock(mutex);
        frames.push_back(std::move(pixels));
      });
  // A frozen workload clock: no display frame is dropped for time, however slow the device.
  harness.workloadQueue->clock = [] { return int64_t(0); };
  harness.start();
  // The display frames a workload's present showed.
  const auto show = [&](uint32_t gameFrameRate, const FixedRect& drawn)
  {
    harness.submitWorkload(gameFrameRate, drawn);
    harness.submitPresent();
    harness.drain();
    std::lock_guard lock(mutex);
    return std::exchange(frames, {});
  };
  const FixedRect screen(0, 0, 320 * 4, 240 * 4);
  const FixedRect strip(0, 0, 320 * 4, 40 * 4);

  ASSERT_EQ(show(30, screen).size(), 1u) << "nothing was shown before: the first game frame is not interpolated";
  for (const char* target : {"a new interpolated target", "an interpolated target holding an older screen"})
  {
    SCOPED_TRACE(target);
    ASSERT_EQ(show(60, screen).size(), 1u);
    const uint64_t screenNumber = harness.workloadCount;
    const std::vector<std::vector<uint32_t>> shown = show(30, strip);
    ASSERT_EQ(shown.size(), 2u) << "an in-between frame and the workload's own";
    for (size_t k = 0; k < shown.size(); k++)
    {
      EXPECT_EQ(shown[k][10 * 320 + 160], shownColorOf(screenNumber + 1)) << "the strip, frame " << k;
      EXPECT_EQ(shown[k][200 * 320 + 160], shownColorOf(screenNumber)) << "below the strip, frame " << k;
    }
  }
}
} // namespace
} // namespace Kiln::test
