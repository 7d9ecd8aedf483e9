#pragma once

#include "easel/RenderInterface.h"
#include "easel/RenderSwapChain.h"
#include "kiln/base/Profiler.h"
#include "kiln/base/RenderWorker.h"
#include "kiln/base/records/FrameCapture.h"
#include "kiln/frame/SharedQueueResources.h"
#include "kiln/frame/VI.h"
#include "kiln/frame/VIRenderer.h"
#include "kiln/public/Overlay.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Kiln
{
class ShaderLibrary;
class WorkloadQueue;

// One screen update.
struct Present
{
  VI vi;
  std::vector<uint8_t> ramImage;
  uint32_t debuggerViewAddress = 0;
  bool debuggerViewActive = false;
  bool paused = false;
  uint64_t presentId = 0;
  uint64_t workloadId = 0;
};

// What the present thread needs of the application window.
class PresentWindow
{
public:
  virtual ~PresentWindow() = default;
  // True when the window moved since the last call.
  virtual bool detectWindowMoved() = 0;
  virtual void detectRefreshRate() = 0;
  virtual uint32_t getRefreshRate() const = 0;
};

// Shows screen updates through a ring of four presents consumed by the "Kiln Present" thread: picks the image the
// VI shows, draws it into the swap chain with the overlays over it, paces, presents and captures. While overlays
// are added and no screen update comes for a display refresh, the last one is shown again so that they stay live
// (black before the first).
class PresentQueue
{
public:
  static constexpr uint32_t RingSize = 4;

  struct External
  {
    PresentWindow* window = nullptr;
    easel::RenderDevice* device = nullptr;
    easel::RenderSwapChain* swapChain = nullptr;
    RenderWorker* presentWorker = nullptr;
    WorkloadQueue* workloadQueue = nullptr;
    SharedQueueResources* sharedResources = nullptr;
    const ShaderLibrary* shaderLibrary = nullptr;
  };

  using Capture = FrameCapture;

  PresentQueue();
  ~PresentQueue();
  PresentQueue(const PresentQueue&) = delete;
  PresentQueue& operator=(const PresentQueue&) = delete;

  void setup(const External& external);
  // Ends the present thread; nothing is presented or drawn afterwards.
  void stop();
  void advanceWriteCursor();
  // Producer side: returns once the slot after the write slot is free, so that advanceWriteCursor does not wait.
  void waitForWriteSpace();
  uint32_t lastWrittenIndex() const { return (m_writeCursor + RingSize - 1) % RingSize; }
  Present& currentPresent() { return presents[m_writeCursor]; }
  // Shows the last written present again after change rewrote it, which runs while no present reads the slot.
  void repeatLastPresent(const std::function<void(Present&)>& change);
  void waitForIdle();
  void waitForPresentId(uint64_t id);
  void setPresentedId(const Present& present);
  // The id of the last present shown.
  uint64_t presentedId();
  void releaseInterpolatedFrames();
  void advanceBarrierCursor();
  // The ids of the present slot written last.
  void lastWrittenIds(uint64_t& workloadId, uint64_t& presentId);
  // Called on the present thread for every frame captured for reading; null for none. Any thread: a capture under
  // way ends first.
  void setCaptureCallback(std::function<void(const Capture&)> callback);

  // The renderer's overlays in the order added: the main thread offers them events, the present thread draws the
  // ready ones over every present to the swap chain (and over captures those that ask for it). A present holds the
  // overlays it draws until its commands ran: one removed meanwhile lives until then.
  void addOverlay(std::shared_ptr<Overlay> overlay, bool ready = true);
  // An overlay added before its device was ready is drawn from now on.
  void overlayReady(const Overlay* overlay);
  void removeOverlay(const Overlay* overlay);
  // Every overlay, ready or not.
  std::vector<std::shared_ptr<Overlay>> overlays() const;

  static uint32_t captureRowPitch(uint32_t width) { return (width * 4 + 255) & ~255u; }

  // The pacing clock (nanoseconds) and its sleep; a test may replace both before setup.
  int64_t (*clock)() = currentTimeNs;
  void (*sleepUntil)(int64_t deadline) = preciseSleepUntil;

  External ext;
  Present presents[RingSize];
  std::atomic<bool> running = false;
  std::atomic<bool> showRamImage = false;
  std::atomic<uint32_t> captureInterval = 0;
  std::atomic<bool> captureRequested = false;
  std::atomic<uint32_t> captureWidth = 0;
  std::atomic<uint32_t> captureHeight = 0;
  std::atomic<bool> presentToSwapChain = true;
  std::atomic<uint64_t> displayFrameCount = 0;
  std::atomic<uint64_t> swapChainPresentCount = 0;
  // Presents of the last screen update again, made for the overlays while no new one came.
  std::atomic<uint64_t> repeatedPresentCount = 0;
  std::atomic<uint64_t> captureCount = 0;
  Profiler presentProfiler{120};
  VIHistory viHistory;

private:
  struct FrameSettings
  {
    uint32_t sampleCount = 1;
    float resolutionScale[2] = {1.0f, 1.0f};
    EnhancementConfiguration::PresentationMode presentationMode = EnhancementConfiguration::PresentationMode::Console;
    bool removeBlackBorders = false;
    uint32_t filtering = 0;
    uint32_t gameFrameRate = 0;
    uint32_t targetRate = 0;
    // The interpolation slot of the workload this present shows, read once: the workload thread moves on to the
    // other slot as soon as the first display frame is out.
    uint32_t slotIndex = 0;
  };

  void threadLoop();
  FrameSettings readSettings();
  // Draws the source and the overlays into the next swap-chain image and runs the commands; index is the image
  // acquired.
  void drawToSwapChain(RenderTarget* source, const Present& present, const FrameSettings& settings,
                       const std::vector<std::shared_ptr<Overlay>>& drawn, bool& swapChainValid, uint32_t& index);
  void maintainSwapChain(bool& swapChainValid, uint32_t& lastSwapChainRate, bool displayTiming);
  void present(const Present& present, bool& swapChainValid);
  // The last present shown (a blank one before the first), again, for the overlays over it: nothing is captured or
  // counted as shown.
  void presentAgain(const Present& present, bool& swapChainValid);
  // How long the thread waits for a screen update before it shows the last one again.
  std::chrono::nanoseconds refreshPeriod() const;
  bool hasReadyOverlays() const;
  // Fills m_drawn with the overlays ready to draw and m_overCaptures with those of them drawn over captures too.
  void collectReadyOverlays();
  // Drops the present's hold on its overlays: one removed meanwhile goes now.
  void releaseDrawnOverlays();
  void drawOverlays(const std::vector<std::shared_ptr<Overlay>>& drawn, easel::RenderCommandList* list,
                    easel::RenderFramebuffer* framebuffer);
  // Picks the render target the VI shows and locks targets (the render targets' lock) before it reads them; the
  // caller keeps the lock while it draws from a target the workload thread renders. frames is the count of
  // display frames of the present's interpolation slot, 1 when not interpolated. recordHistory: a VI the history
  // lacks is added.
  RenderTarget* chooseSource(const Present& present, const FrameSettings& settings, bool recordHistory,
                             std::unique_lock<std::mutex>& targets, uint32_t& frames);
  RenderTarget* uploadRamImage(const Present& present);
  void fillParams(VIRenderer::RenderParams& params, RenderTarget* source, const Present& present,
                  const FrameSettings& settings);
  void capture(RenderTarget* source, const Present& present, const FrameSettings& settings, uint64_t frameIndex,
               bool toSwapChain, bool readBack, const std::vector<std::shared_ptr<Overlay>>* offscreenOverlays);
  void pace(const FrameSettings& settings);
  void ensureReleaseSemaphores();
  // The swap chain's size as the shared resources publish it, marked changed when it is new.
  void publishSwapChainSize();
  bool hasCaptureCallback();

  uint32_t m_readCursor = 0;
  uint32_t m_writeCursor = 0;
  uint32_t m_barrierCursor = 0;
  // Guards the three cursors; m_cursorChanged wakes the present thread for a written slot, a new overlay or the end,
  // and the writer for a slot set free.
  std::mutex m_cursorMutex;
  std::condition_variable m_cursorChanged;
  uint64_t m_presentedId = 0;
  // Guards m_presentedId; m_presentedIdChanged wakes its waiters.
  std::mutex m_presentedIdMutex;
  std::condition_variable m_presentedIdChanged;
  std::thread m_thread;
  // Held by the present thread for each present; waitForIdle takes it to wait for the one under way.
  std::mutex m_presentMutex;
  struct AddedOverlay
  {
    std::shared_ptr<Overlay> overlay;
    bool ready = false;
  };
  // Guards m_overlays: added and removed from any thread, read by the present thread and the event route.
  mutable std::mutex m_overlayMutex;
  std::vector<AddedOverlay> m_overlays;
  // The present thread's lists of the overlays one present draws, kept so that a steady present allocates nothing.
  std::vector<std::shared_ptr<Overlay>> m_drawn;
  std::vector<std::shared_ptr<Overlay>> m_overCaptures;
  // The ring slot shown last; none before the first present.
  int32_t m_lastShownSlot = -1;
  std::vector<std::unique_ptr<easel::RenderFramebuffer>> m_swapChainFramebuffers;
  std::unique_ptr<easel::RenderCommandSemaphore> m_acquireSemaphore;
  std::vector<std::unique_ptr<easel::RenderCommandSemaphore>> m_releaseSemaphores;
  std::unique_ptr<VIRenderer> m_viRenderer;
  int64_t m_lastPresentTime = 0;
  bool m_usePresentWait = false;
  std::unique_ptr<easel::RenderTexture> m_captureTexture;
  std::unique_ptr<easel::RenderFramebuffer> m_captureFramebuffer;
  std::unique_ptr<easel::RenderBuffer> m_captureBuffer;
  uint32_t m_captureTextureWidth = 0;
  uint32_t m_captureTextureHeight = 0;
  uint32_t m_captureRowPitch = 0;
  std::unique_ptr<easel::RenderBuffer> m_ramUploadBuffer;
  uint64_t m_ramUploadBufferSize = 0;
  std::vector<uint8_t> m_ramPixels;
  // Guards m_captureCallback, held while it runs.
  std::mutex m_captureCallbackMutex;
  std::function<void(const Capture&)> m_captureCallback;
};
} // namespace Kiln
