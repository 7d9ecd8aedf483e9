/*
 * Runs a dedicated present thread that takes queued presents from a ring of slots, waits for the
 * workload that produced each one, and either draws it to the swap chain, captures it offscreen,
 * or skips it when a newer one is already waiting. Other threads move a write cursor forward; the
 * present thread moves a read cursor and, for presents that are not paused, a barrier cursor, and
 * writers block until the slot after theirs is not the barrier slot. A present picks its source
 * target from the shared framebuffer and render-target managers under their locks, or decodes the
 * RDRAM image on the CPU, and may show several interpolated frames handed over through an
 * interpolation slot. Overlays are drawn over each swap-chain image, and while any are ready the
 * last present is redrawn each refresh period. Captures render into an offscreen texture and pass
 * the read-back pixels to a callback.
 */
#include "kiln/frame/PresentQueue.h"

#include "common/refusals.h"
#include "kiln/base/ColorPacking.h"
#include "kiln/base/ThreadNaming.h"
#include "kiln/frame/WorkloadQueue.h"
#include "kiln/shaders/ShaderLibrary.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace Kiln
{
namespace
{
// Records a single texture transition to the given layout, with no buffer barriers, on the list at
// the given stages.
void textureBarrier(easel::RenderCommandList* list, uint32_t stages, easel::RenderTexture* texture,
                    easel::RenderTextureLayout layout)
{
  const easel::RenderTextureBarrier barrier = {texture, layout};
  list->barriers(stages, nullptr, 0, &barrier, 1);
}

// Clamps to [0, 1] and rounds to the nearest byte: 0.5 gives lround(127.5) = 128, and -0.2 gives
// 0.
uint8_t toByte(float value)
{
  return uint8_t(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
}
} // namespace

PresentQueue::PresentQueue() = default;

// The thread is stopped first, so it no longer touches the overlays, capture resources, renderer
// or framebuffers released below.
PresentQueue::~PresentQueue()
{
  stop();
  {
    std::lock_guard lock(m_overlayMutex);
    m_overlays.clear();
  }
  m_captureFramebuffer.reset();
  m_captureTexture.reset();
  m_captureBuffer.reset();
  m_viRenderer.reset();
  m_swapChainFramebuffers.clear();
}

void PresentQueue::stop()
{
  {
    // running is cleared under the cursor lock, so a thread loop checking its wait predicate under
    // that lock cannot miss the wake-up.
    std::lock_guard lock(m_cursorMutex);
    running = false;
    m_cursorChanged.notify_all();
  }
  // The join happens after the wake-up, because the loop can only exit once it sees running as
  // false.
  if (m_thread.joinable())
  {
    m_thread.join();
  }
  // Waiters in waitForPresentId also return when running is false, so waking them after the join
  // keeps them from blocking forever on an id that will never be published.
  std::lock_guard lock(m_presentedIdMutex);
  m_presentedIdChanged.notify_all();
}

void PresentQueue::setup(const External& external)
{
  // ext is copied before the thread starts, and the thread reads it without a lock.
  ext = external;
  // The first workloads find the swap chain's size and the display's rate as they are before the first present.
  if (ext.swapChain != nullptr)
  {
    publishSwapChainSize();
  }
  if (ext.window != nullptr)
  {
    std::lock_guard lock(ext.sharedResources->mutex);
    ext.sharedResources->swapChainRate = ext.window->getRefreshRate();
  }
  // The renderer and reserved lists must exist before the thread starts, since present and capture
  // use them right away.
  m_viRenderer = std::make_unique<VIRenderer>();
  // Room for the overlays a renderer has (menu, inspector, the host's), so that presents do not grow the lists.
  constexpr size_t OverlayRoom = 8;
  m_drawn.reserve(OverlayRoom);
  m_overCaptures.reserve(OverlayRoom);
  // running has to be true before the thread starts, or its loop would exit at once.
  running = true;
  m_thread = vesk::start_thread("Kiln Present", &PresentQueue::threadLoop, this);
}

void PresentQueue::waitForWriteSpace()
{
  // Only the slot index after the write cursor is checked against the barrier cursor, so one slot
  // always stays between them. For example, with the write cursor at RingSize - 1 and the barrier
  // at 0, next wraps to 0 and the caller waits.
  const uint32_t next = (m_writeCursor + 1) % RingSize;
  std::unique_lock lock(m_cursorMutex);
  m_cursorChanged.wait(lock, [&] { return next != m_barrierCursor; });
}

void PresentQueue::advanceWriteCursor()
{
  // This does the same wait as waitForWriteSpace, then publishes the write under the lock so the
  // present thread wakes on the new slot.
  const uint32_t next = (m_writeCursor + 1) % RingSize;
  std::unique_lock lock(m_cursorMutex);
  m_cursorChanged.wait(lock, [&] { return next != m_barrierCursor; });
  m_writeCursor = next;
  m_cursorChanged.notify_all();
}

// The present lock is taken first, so a present in progress finishes before the last slot is
// changed.
void PresentQueue::repeatLastPresent(const std::function<void(Present&)>& change)
{
  // The present thread reads a slot only under the present lock (a present or one shown again), others under the
  // cursor lock.
  std::lock_guard present(m_presentMutex);
  std::lock_guard lock(m_cursorMutex);
  change(presents[lastWrittenIndex()]);
  // The read cursor moves back to the slot lastWrittenIndex names, so the present thread takes
  // that slot again on its next pass.
  m_readCursor = lastWrittenIndex();
  m_cursorChanged.notify_all();
}

void PresentQueue::waitForIdle()
{
  // Taking and dropping the present lock blocks until any present or redraw running on the thread
  // has finished.
  std::lock_guard lock(m_presentMutex);
}

void PresentQueue::waitForPresentId(uint64_t id)
{
  std::unique_lock lock(m_presentedIdMutex);
  // Ids are compared with >=, so a wait for an older id returns at once.
  m_presentedIdChanged.wait(lock, [&] { return m_presentedId >= id || !running; });
}

void PresentQueue::setPresentedId(const Present& present)
{
  std::lock_guard lock(m_presentedIdMutex);
  m_presentedId = present.presentId;
  m_presentedIdChanged.notify_all();
}

uint64_t PresentQueue::presentedId()
{
  std::lock_guard lock(m_presentedIdMutex);
  return m_presentedId;
}

void PresentQueue::releaseInterpolatedFrames()
{
  SharedQueueResources& shared = *ext.sharedResources;
  std::lock_guard lock(shared.interpolationMutex);
  SharedQueueResources::InterpolationSlot& slot = shared.interpolationSlots[shared.interpolationSlotIndex];
  // Marking every frame of the current slot consumed lets a producer waiting on
  // interpolationChanged go on when this present shows none of its frames.
  slot.consumedFrames = slot.totalFrames;
  shared.interpolationChanged.notify_all();
}

void PresentQueue::advanceBarrierCursor()
{
  std::lock_guard lock(m_cursorMutex);
  // Only the present thread advances this cursor, one slot per non-paused present, which frees
  // space for waitForWriteSpace.
  m_barrierCursor = (m_barrierCursor + 1) % RingSize;
  m_cursorChanged.notify_all();
}

void PresentQueue::lastWrittenIds(uint64_t& workloadId, uint64_t& presentId)
{
  std::lock_guard lock(m_cursorMutex);
  const Present& present = presents[lastWrittenIndex()];
  workloadId = present.workloadId;
  presentId = present.presentId;
}

void PresentQueue::setCaptureCallback(std::function<void(const Capture&)> callback)
{
  std::lock_guard lock(m_captureCallbackMutex);
  m_captureCallback = std::move(callback);
}

bool PresentQueue::hasCaptureCallback()
{
  std::lock_guard lock(m_captureCallbackMutex);
  return bool(m_captureCallback);
}

void PresentQueue::addOverlay(std::shared_ptr<Overlay> overlay, bool ready)
{
  {
    std::lock_guard lock(m_overlayMutex);
    m_overlays.push_back({std::move(overlay), ready});
  }
  // A thread waiting without a deadline starts showing the last present again.
  std::lock_guard lock(m_cursorMutex);
  // The notify is sent under the cursor lock, so the present thread's wait loop sees the new
  // overlay and switches to a timed wait if it is ready.
  m_cursorChanged.notify_all();
}

void PresentQueue::overlayReady(const Overlay* overlay)
{
  {
    std::lock_guard lock(m_overlayMutex);
    for (AddedOverlay& added : m_overlays)
    {
      // Readiness is only ever set here, never cleared, and every entry holding the same pointer
      // is marked.
      added.ready = added.ready || added.overlay.get() == overlay;
    }
  }
  std::lock_guard lock(m_cursorMutex);
  m_cursorChanged.notify_all();
}

void PresentQueue::removeOverlay(const Overlay* overlay)
{
  std::lock_guard lock(m_overlayMutex);
  // Presents in progress keep their own shared_ptr copies in m_drawn, so an overlay removed here
  // stays alive until releaseDrawnOverlays.
  std::erase_if(m_overlays, [&](const AddedOverlay& added) { return added.overlay.get() == overlay; });
}

std::vector<std::shared_ptr<Overlay>> PresentQueue::overlays() const
{
  std::lock_guard lock(m_overlayMutex);
  std::vector<std::shared_ptr<Overlay>> result;
  for (const AddedOverlay& added : m_overlays)
  {
    result.push_back(added.overlay);
  }
  return result;
}

bool PresentQueue::hasReadyOverlays() const
{
  std::lock_guard lock(m_overlayMutex);
  return std::any_of(m_overlays.begin(), m_overlays.end(), [](const AddedOverlay& added) { return added.ready; });
}

void PresentQueue::collectReadyOverlays()
{
  // Both lists are rebuilt from scratch for each present, and reserving them in setup keeps this
  // from allocating in the usual case.
  m_drawn.clear();
  m_overCaptures.clear();
  std::lock_guard lock(m_overlayMutex);
  for (const AddedOverlay& added : m_overlays)
  {
    if (added.ready)
    {
      m_drawn.push_back(added.overlay);
    }
  }
  // m_overCaptures is the subset of the drawn overlays that are also drawn into offscreen
  // captures.
  std::copy_if(m_drawn.begin(), m_drawn.end(), std::back_inserter(m_overCaptures),
               [](const std::shared_ptr<Overlay>& overlay) { return overlay->drawsOverCaptures(); });
}

void PresentQueue::releaseDrawnOverlays()
{
  m_drawn.clear();
  m_overCaptures.clear();
}

void PresentQueue::drawOverlays(const std::vector<std::shared_ptr<Overlay>>& drawn, easel::RenderCommandList* list,
                                easel::RenderFramebuffer* framebuffer)
{
  for (const std::shared_ptr<Overlay>& overlay : drawn)
  {
    overlay->draw(list, framebuffer);
  }
}

std::chrono::nanoseconds PresentQueue::refreshPeriod() const
{
  constexpr uint32_t FallbackRate = 60;
  // A missing window or a reported rate of 0 falls back to 60 Hz, giving 1e9 / 60 = 16,666,666 ns.
  // At 144 Hz the period is 6,944,444 ns.
  uint32_t rate = ext.window != nullptr ? ext.window->getRefreshRate() : 0;
  rate = rate == 0 ? FallbackRate : rate;
  return std::chrono::nanoseconds(1000000000 / rate);
}

void PresentQueue::ensureReleaseSemaphores()
{
  if (ext.swapChain == nullptr)
  {
    return;
  }
  // Keeps one release semaphore per swap-chain texture, indexed by the acquired image. The list
  // only grows, so it still fits after a resize to fewer images.
  while (m_releaseSemaphores.size() < ext.swapChain->getTextureCount())
  {
    m_releaseSemaphores.push_back(ext.device->createCommandSemaphore());
  }
}

void PresentQueue::publishSwapChainSize()
{
  const uint32_t width = ext.swapChain->getWidth();
  const uint32_t height = ext.swapChain->getHeight();
  SharedQueueResources& shared = *ext.sharedResources;
  std::lock_guard lock(shared.mutex);
  // The changed flag is raised only on a real change in size. Reporting the same size does not set
  // it again.
  if (width != shared.swapChainWidth || height != shared.swapChainHeight)
  {
    shared.swapChainWidth = width;
    shared.swapChainHeight = height;
    shared.swapChainSizeChanged = true;
  }
}

void PresentQueue::maintainSwapChain(bool& swapChainValid, uint32_t& lastSwapChainRate, bool displayTiming)
{
  SharedQueueResources& shared = *ext.sharedResources;
  bool resized = false;
  // The swap chain is rebuilt when it asks for a resize, or when an earlier acquire or present
  // marked it invalid.
  if (ext.swapChain != nullptr && (ext.swapChain->needsResize() || !swapChainValid))
  {
    RenderWorker* worker = ext.presentWorker;
    // Submitting an empty list and waiting on it lets earlier work on the present worker's queue
    // finish before the swap-chain framebuffers that work may use are destroyed.
    worker->commandList->begin();
    worker->commandList->end();
    worker->execute();
    worker->wait();
    m_swapChainFramebuffers.clear();
    // After a failed resize, swapChainValid stays false, and the next pass tries again.
    swapChainValid = ext.swapChain->resize();
    resized = true;
    if (swapChainValid)
    {
      publishSwapChainSize();
      ensureReleaseSemaphores();
    }
  }
  if (ext.window != nullptr && (resized || ext.window->detectWindowMoved()))
  {
    ext.window->detectRefreshRate();
    std::lock_guard lock(shared.mutex);
    // lastSwapChainRate starts at 0xFFFFFFFF, so until display timing reports a rate the window's
    // rate is taken as it is.
    shared.swapChainRate = std::min(lastSwapChainRate, ext.window->getRefreshRate());
  }
  if (displayTiming && ext.swapChain != nullptr)
  {
    uint32_t rate = ext.swapChain->getRefreshRate();
    // A swap-chain rate of 0 becomes 0xFFFFFFFF, so the min below picks the window rate. For
    // example, swap chain 0 and window 60 publish swapChainRate 60 and swapChainRefreshRate 0,
    // while swap chain 120 and window 60 publish 60 and 120.
    rate = rate == 0 ? 0xFFFFFFFF : rate;
    if (rate != lastSwapChainRate)
    {
      const uint32_t windowRate = ext.window != nullptr ? ext.window->getRefreshRate() : 0xFFFFFFFF;
      std::lock_guard lock(shared.mutex);
      shared.swapChainRate = std::min(rate, windowRate);
      shared.swapChainRefreshRate = rate == 0xFFFFFFFF ? 0 : rate;
      lastSwapChainRate = rate;
    }
  }
}

void PresentQueue::threadLoop()
{
  setCurrentThreadName("Kiln Present");
  m_acquireSemaphore = ext.device->createCommandSemaphore();
  ensureReleaseSemaphores();
  const easel::RenderDeviceCapabilities& capabilities = ext.device->getCapabilities();
  m_usePresentWait = capabilities.presentWait;
  const bool displayTiming = capabilities.displayTiming;
  // An invalid starting state sends the first present through maintainSwapChain's resize path.
  bool swapChainValid = ext.swapChain != nullptr && !ext.swapChain->needsResize();
  uint32_t lastSwapChainRate = 0xFFFFFFFF;
  // Shown under the overlays before the first screen update: the display is off.
  const Present blank;

  while (running)
  {
    uint32_t slotIndex = 0;
    bool morePending = false;
    bool again = false;
    {
      std::unique_lock lock(m_cursorMutex);
      // The loop waits while nothing new has been written. again is set only when a timed wait ran
      // out with no new slot and the thread is still running.
      while (m_writeCursor == m_readCursor && running && !again)
      {
        // Overlays stay live: without a new screen update for a refresh the last one is shown again (black
        // before the first, which a graphics task held from the start may never send).
        if (hasReadyOverlays())
        {
          // wait_for returns the predicate's value, so false means the refresh period passed with
          // nothing written and nothing stopped. For example, at 60 Hz an overlay is redrawn about
          // every 16.7 ms over the last shown present.
          again = !m_cursorChanged.wait_for(lock, refreshPeriod(),
                                            [&] { return m_writeCursor != m_readCursor || !running; });
        }
        else
        {
          m_cursorChanged.wait(lock);
        }
      }
      if (!running)
      {
        break;
      }
      // A redraw takes no slot and does not move the cursors.
      if (!again)
      {
        slotIndex = m_readCursor;
        m_readCursor = (slotIndex + 1) % RingSize;
        morePending = m_writeCursor != m_readCursor;
      }
    }

    // The present lock is held for the whole present or redraw, which is what waitForIdle and
    // repeatLastPresent synchronize with.
    std::lock_guard presentLock(m_presentMutex);
    maintainSwapChain(swapChainValid, lastSwapChainRate, displayTiming);
    if (again)
    {
      // m_lastShownSlot stays negative until a slot has been taken, so the blank present is
      // redrawn until then.
      presentAgain(m_lastShownSlot >= 0 ? presents[m_lastShownSlot] : blank, swapChainValid);
      continue;
    }
    m_lastShownSlot = int32_t(slotIndex);
    const Present& slot = presents[slotIndex];
    // A slot is skipped when a newer one is already queued, so the thread catches up instead of
    // drawing stale frames. It is also skipped when there is no swap chain, or the swap chain is
    // empty.
    const bool skip = morePending || ext.swapChain == nullptr || ext.swapChain->isEmpty();
    // The present must not read targets before the workload that wrote them has finished.
    ext.workloadQueue->waitForWorkloadId(slot.workloadId);
    if (running)
    {
      if (skip)
      {
        // A skipped slot still releases its interpolated frames and publishes its id, so producers
        // and waitForPresentId waiters move on.
        releaseInterpolatedFrames();
        setPresentedId(slot);
      }
      else
      {
        present(slot, swapChainValid);
      }
      // A paused slot does not free ring space, so the barrier cursor holds on it.
      if (!slot.paused)
      {
        advanceBarrierCursor();
      }
    }
  }

  // Leave an acquired image in a known layout; nothing is presented.
  uint32_t index = 0;
  // On exit, one more image is acquired and moved to color-write layout, and the thread waits for
  // that before returning.
  if (ext.swapChain != nullptr && !ext.swapChain->isEmpty() &&
      ext.swapChain->acquireTexture(m_acquireSemaphore.get(), &index))
  {
    RenderWorker* worker = ext.presentWorker;
    worker->commandList->begin();
    textureBarrier(worker->commandList.get(), easel::RenderBarrierStage::GRAPHICS, ext.swapChain->getTexture(index),
                   easel::RenderTextureLayout::COLOR_WRITE);
    worker->commandList->end();
    const easel::RenderCommandList* lists[] = {worker->commandList.get()};
    easel::RenderCommandSemaphore* waits[] = {m_acquireSemaphore.get()};
    worker->commandQueue->executeCommandLists(lists, 1, waits, 1, nullptr, 0, worker->commandFence.get());
    worker->wait();
  }
}

RenderTarget* PresentQueue::uploadRamImage(const Present& present)
{
  // The RDRAM image: decoded on the CPU and copied into the target of its key.
  SharedQueueResources& shared = *ext.sharedResources;
  const VI& vi = present.vi;
  const VI::Resolution resolution = vi.fbResolution();
  const uint32_t width = vi.width & 0xFFF;
  const uint32_t height = resolution.height;
  const uint8_t siz = vi.fbSiz();
  RenderTarget* target = shared.renderTargetManager.get({vi.fbAddress(), width, siz, 1});
  RenderWorker* worker = ext.presentWorker;
  target->resize(worker, width, height);
  target->resolutionScale[0] = 1.0f;
  target->resolutionScale[1] = 1.0f;
  target->downsampleMultiplier = 1;

  // siz 3 is read as 32-bit pixels and every other siz as 16-bit. Only siz 2 and 3 count as
  // complete below.
  const uint32_t bytesPerPixel = siz == 3 ? 4 : 2;
  const bool hdr = target->format == easel::RenderFormat::R16G16B16A16_UNORM;
  const uint32_t texelBytes = hdr ? 8 : 4;
  // Rounds the row pitch up to a multiple of 256 bytes. For example, 300 pixels at 4 bytes is
  // 1200, and (1200 + 255) & ~255 gives 1280. 320 pixels gives 1280 unchanged.
  const uint32_t rowPitch = (width * texelBytes + 255) & ~255u;
  const uint64_t pixels = uint64_t(width) * height;
  // Too small an image, or a siz below 2, uploads nothing, and the target is only cleared.
  const bool complete = siz >= 2 && present.ramImage.size() >= pixels * bytesPerPixel;
  if (complete)
  {
    // The staging rows are zero-filled, so the padding past each row's width is defined.
    m_ramPixels.assign(size_t(rowPitch) * height, 0);
    for (uint32_t y = 0; y < height; y++)
    {
      for (uint32_t x = 0; x < width; x++)
      {
        const uint32_t offset = (y * width + x) * bytesPerPixel;
        glm::vec4 color;
        if (bytesPerPixel == 2)
        {
          uint16_t word = 0;
          // XOR with 2 swaps the two 16-bit halves of each 32-bit word, so pixel 0 reads bytes 2
          // and 3 and pixel 1 reads bytes 0 and 1.
          std::memcpy(&word, &present.ramImage[offset ^ 2], 2);
          color = unpackRGBA5551(word);
        }
        else
        {
          uint32_t word = 0;
          std::memcpy(&word, &present.ramImage[offset], 4);
          color = unpackRGBA8(word);
        }
        uint8_t* texel = &m_ramPixels[size_t(y) * rowPitch + size_t(x) * texelBytes];
        for (int c = 0; c < 4; c++)
        {
          if (hdr)
          {
            // A 16-bit UNORM target gets each channel scaled to 0..65535, written little end first
            // by memcpy in host order.
            const uint16_t value = uint16_t(std::lround(std::clamp(color[c], 0.0f, 1.0f) * 65535.0f));
            std::memcpy(texel + c * 2, &value, 2);
          }
          else
          {
            texel[c] = toByte(color[c]);
          }
        }
      }
    }
    // The upload buffer is recreated only when it is missing or too small, so it keeps its largest
    // size.
    if (m_ramUploadBuffer == nullptr || m_ramUploadBufferSize < m_ramPixels.size())
    {
      easel::RenderBufferDesc desc;
      desc.size = m_ramPixels.size();
      desc.heapType = easel::RenderHeapType::UPLOAD;
      m_ramUploadBuffer = ext.device->createBuffer(desc);
      m_ramUploadBufferSize = desc.size;
    }
    void* mapped = m_ramUploadBuffer->map();
    if (mapped == nullptr)
    {
      return target;
    }
    std::memcpy(mapped, m_ramPixels.data(), m_ramPixels.size());
    m_ramUploadBuffer->unmap();
  }

  // clearColor and the copy are recorded inside one execution scope, so the copy lands on top of
  // the cleared target.
  RenderWorkerExecution execution(worker);
  target->clearColor(worker);
  if (complete)
  {
    easel::RenderCommandList* list = worker->commandList.get();
    textureBarrier(list, easel::RenderBarrierStage::COPY, target->texture.get(), easel::RenderTextureLayout::COPY_DEST);
    easel::RenderTextureCopyLocation destination;
    destination.texture = target->texture.get();
    destination.type = easel::RenderTextureCopyType::SUBRESOURCE;
    destination.subresource = {0, 0};
    easel::RenderTextureCopyLocation source;
    source.buffer = m_ramUploadBuffer.get();
    source.type = easel::RenderTextureCopyType::PLACED_FOOTPRINT;
    // The footprint's row length is given in texels, so 1280 bytes at 4 bytes per texel is 320.
    source.placedFootprint = {target->format, width, height, 1, rowPitch / texelBytes, 0};
    list->copyTextureRegion(destination, source, 0, 0, 0, nullptr);
  }
  return target;
}

RenderTarget* PresentQueue::chooseSource(const Present& present, const FrameSettings& settings, bool recordHistory,
                                         std::unique_lock<std::mutex>& targets, uint32_t& frames)
{
  SharedQueueResources& shared = *ext.sharedResources;
  const VI& vi = present.vi;
  const VI::Resolution resolution = vi.fbResolution();
  // A display that is off, or a zero resolution, returns no source and leaves the targets lock
  // untaken. On every other path the lock stays held when this returns, and the caller unlocks it.
  if (!vi.isDisplayOn() || resolution.width == 0 || resolution.height == 0)
  {
    return nullptr;
  }

  // Targets and framebuffer records belong to the workload thread while it renders: both locks, and lookups that
  // never insert.
  targets.lock();
  RenderTarget* source = nullptr;
  bool rendered = false;
  if (!showRamImage)
  {
    std::lock_guard state(shared.framebufferStateMutex);
    FramebufferManager& manager = shared.framebufferManager;
    Framebuffer* fb = manager.find(vi.fbAddress());
    Framebuffer* shown = fb;
    if (present.debuggerViewActive)
    {
      Framebuffer* selected = manager.find(present.debuggerViewAddress);
      shown = selected != nullptr ? selected : fb;
    }
    if (fb != nullptr && shown != nullptr)
    {
      rendered = true;
      const bool skipBuffering = settings.presentationMode == EnhancementConfiguration::PresentationMode::SkipBuffering;
      // The first reusable framebuffer found that either is the one shown or, in SkipBuffering
      // mode, matches a VI history entry by address, width, siz and display area becomes the one
      // shown. Every candidate visited up to and including it has presented cleared, and the
      // winner has presented set.
      for (uint32_t address : shared.reusableColorAddresses)
      {
        Framebuffer* candidate = manager.find(address);
        if (candidate == nullptr)
        {
          continue;
        }
        candidate->presented = false;
        bool wins = candidate == shown;
        // In debugger view the selected framebuffer is never swapped for a buffered one.
        if (!wins && skipBuffering && !present.debuggerViewActive)
        {
          for (const VIHistory::Entry& entry : viHistory.entries)
          {
            if (candidate->addressStart == entry.vi.fbAddress() && candidate->width == entry.value &&
                candidate->siz == entry.vi.fbSiz() && entry.vi.sameDisplayArea(vi))
            {
              wins = true;
              break;
            }
          }
        }
        if (wins)
        {
          shown = candidate;
          shown->presented = true;
          break;
        }
      }

      // The frame count from the interpolation slot is only taken when the shown framebuffer is
      // marked presented. Otherwise frames keeps the caller's value.
      if (shown->presented)
      {
        std::lock_guard lock(shared.interpolationMutex);
        frames = shared.interpolationSlots[settings.slotIndex].totalFrames;
      }
      RenderTargetManager& targetManager = shared.renderTargetManager;
      // An empty target counts as no source, and no RAM upload stands in for it, because rendered
      // is already true.
      source = targetManager.find({shown->addressStart, shown->width, shown->siz, 1}, true);
      if (source != nullptr && source->isEmpty())
      {
        source = nullptr;
      }
      // When the framebuffer was modified through another usage, the modified rectangle of that
      // usage's target is copied into the usage-1 target before showing it. Rectangle edges are
      // clamped to 0, so a left edge of -4 copies from column 0.
      if (source != nullptr && shown->isModifiedAs(1))
      {
        RenderTarget* other =
            targetManager.find({shown->addressStart, shown->width, shown->siz, shown->modifiedUsage}, true);
        if (other != nullptr && !other->isEmpty())
        {
          RenderWorkerExecution execution(ext.presentWorker);
          const uint32_t left = uint32_t(std::max(shown->modifiedRect.left(false), 0));
          const uint32_t top = uint32_t(std::max(shown->modifiedRect.top(false), 0));
          source->copyFromTarget(ext.presentWorker, other, left, top,
                                 uint32_t(std::max(shown->modifiedRect.right(true), 0)) - left,
                                 uint32_t(std::max(shown->modifiedRect.bottom(true), 0)) - top, ext.shaderLibrary);
        }
      }
      // A new history entry is pushed only when the VI changed. It records fb->width, the
      // framebuffer the VI address names, even when a different one was shown.
      if (recordHistory && vi.differs(viHistory.current().vi))
      {
        viHistory.pushVI(vi, fb->width);
      }
    }
  }
  // The RAM image is decoded only when no rendered framebuffer was found for the VI address. Its
  // history entry uses the low 12 bits of the VI width.
  if (!rendered)
  {
    source = uploadRamImage(present);
    if (recordHistory && vi.differs(viHistory.current().vi))
    {
      viHistory.pushVI(vi, vi.width & 0xFFF);
    }
  }
  return source;
}

void PresentQueue::fillParams(VIRenderer::RenderParams& params, RenderTarget* source, const Present& present,
                              const FrameSettings& settings)
{
  params.device = ext.device;
  params.swapChain = ext.swapChain;
  params.shaderLibrary = ext.shaderLibrary;
  params.filtering = settings.filtering;
  params.vi = &present.vi;
  params.removeBlackBorders = settings.removeBlackBorders;
  if (source == nullptr)
  {
    return;
  }
  // With no source, the texture stays unset, and the callers draw only the black clear and the
  // overlays.
  params.resolutionScale[0] = source->resolutionScale[0];
  params.resolutionScale[1] = source->resolutionScale[1];
  RenderWorker* worker = ext.presentWorker;
  // A multiplier of 0 or 1 shows the resolved texture at full size. From 2 up, the downsampled
  // texture is shown at the divided size: 640 / 2 = 320, and 1 / 4 is held at 1.
  if (source->downsampleMultiplier < 2)
  {
    source->resolve(worker, ext.shaderLibrary);
    params.texture = source->getResolvedTexture();
    params.textureWidth = source->width;
    params.textureHeight = source->height;
    params.downsampleFactor = 1;
  }
  else
  {
    source->downsample(worker, ext.shaderLibrary);
    params.texture = source->downsampledTexture.get();
    params.textureWidth = std::max(source->width / source->downsampleMultiplier, 1u);
    params.textureHeight = std::max(source->height / source->downsampleMultiplier, 1u);
    params.downsampleFactor = source->downsampleMultiplier;
  }
}

void PresentQueue::present(const Present& presentSlot, bool& swapChainValid)
{
  SharedQueueResources& shared = *ext.sharedResources;
  // The settings are read once, so every frame of this present uses the same values.
  const FrameSettings settings = readSettings();
  // The overlays this present draws, held until its commands ran.
  collectReadyOverlays();
  const bool overlaysOffscreen = !m_overCaptures.empty();

  // The lock is deferred, because chooseSource takes it only when the display is on.
  std::unique_lock targets(shared.renderTargetMutex, std::defer_lock);
  uint32_t frames = 1;
  // A frame that is neither shown nor captured needs no source (nor the RAM image's upload).
  const bool read = presentToSwapChain || captureInterval != 0 || captureRequested || overlaysOffscreen;
  RenderTarget* chosen = read ? chooseSource(presentSlot, settings, !presentSlot.paused, targets, frames) : nullptr;
  // With multisampling, every shown frame comes from the interpolated targets (k = i). Without it,
  // frame 0 shows the chosen source and frame i shows interpolated target i - 1.
  const int32_t offset = settings.sampleCount >= 2 ? 0 : -1;
  if (frames >= 2 && offset == 0 && targets.owns_lock())
  {
    // Every display frame is an interpolated one, which the workload thread renders under the lock.
    targets.unlock();
  }

  for (uint32_t i = 0; i < frames; i++)
  {
    RenderTarget* source = chosen;
    std::shared_ptr<RenderTarget> interpolated;
    uint32_t nextConsumed = 0;
    // For example, with frames = 3 and sampleCount 1, the loop shows the source, then interpolated
    // 0, then interpolated 1. With sampleCount 4 it shows interpolated 0, 1 and 2.
    if (frames >= 2 && (settings.sampleCount >= 2 || i >= 1))
    {
      const uint32_t k = uint32_t(int32_t(i) + offset);
      std::unique_lock lock(shared.interpolationMutex);
      SharedQueueResources::InterpolationSlot& slot = shared.interpolationSlots[settings.slotIndex];
      // The wait ends when frame k exists, or when the producer finished after making exactly k
      // frames, or when stopping.
      shared.interpolationChanged.wait(
          lock, [&] { return slot.producedFrames > k || (slot.producedFrames == k && slot.finished) || !running; });
      if (slot.producedFrames > k && k < shared.interpolatedTargets.size())
      {
        interpolated = shared.interpolatedTargets[k];
        source = interpolated.get();
        nextConsumed = slot.consumedFrames + 1;
      }
      else
      {
        // A frame that was never produced cuts frames to k, so this iteration and the rest are
        // skipped, and all the slot's frames are marked consumed.
        frames = k;
        nextConsumed = slot.totalFrames;
      }
    }
    else
    {
      // 0xFFFFFFFF marks the whole slot consumed, and is used for a single-frame present. 0 leaves
      // the slot alone, as for the source frame ahead of interpolated ones.
      nextConsumed = frames == 1 ? 0xFFFFFFFF : 0;
    }

    bool attempted = false;
    uint32_t index = 0;
    if (i < frames)
    {
      // Each shown frame, interpolated ones included, takes the next display frame index, and the
      // capture interval counts these indices.
      const uint64_t frameIndex = displayFrameCount++;
      const uint32_t interval = captureInterval;
      // For example, with an interval of 3, frame indices 0, 3 and 6 are due. A requested capture
      // is due on the first frame that has a source.
      const bool due = (captureRequested && source != nullptr) || (interval != 0 && frameIndex % interval == 0);
      const bool toSwapChain = swapChainValid && presentToSwapChain;
      const std::vector<std::shared_ptr<Overlay>>* offscreen = overlaysOffscreen ? &m_overCaptures : nullptr;
      // Only a capture with a callback reads pixels back and clears the request. Without one, the
      // offscreen pass only draws the overlays that draw over captures, and only when nothing goes
      // to the swap chain.
      if (due && source != nullptr)
      {
        if (hasCaptureCallback())
        {
          captureRequested = false;
          capture(source, presentSlot, settings, frameIndex, toSwapChain, true, offscreen);
        }
        else if (overlaysOffscreen && !toSwapChain)
        {
          capture(source, presentSlot, settings, frameIndex, toSwapChain, false, offscreen);
        }
      }
      else if (!due && source != nullptr && overlaysOffscreen && !toSwapChain)
      {
        // Overlays that draw over captures still get drawn offscreen on frames that are neither
        // captured nor sent to the swap chain.
        capture(source, presentSlot, settings, frameIndex, toSwapChain, false, offscreen);
      }

      // index receives the acquired swap-chain image, which the present below must use.
      if (toSwapChain)
      {
        attempted = true;
        drawToSwapChain(source, presentSlot, settings, m_drawn, swapChainValid, index);
      }
    }

    if (i == 0 && targets.owns_lock())
    {
      // The framebuffer's own target is done with; the interpolated ones are handed over through their slot.
      targets.unlock();
    }
    // Consumption is published after the frame's commands finished, so the producer can reuse the
    // interpolated target from then on.
    if (nextConsumed != 0)
    {
      std::lock_guard lock(shared.interpolationMutex);
      SharedQueueResources::InterpolationSlot& slot = shared.interpolationSlots[settings.slotIndex];
      // An interpolated frame advances consumption by one. The 0xFFFFFFFF marker sets it to the
      // slot's total.
      slot.consumedFrames = nextConsumed == 0xFFFFFFFF ? slot.totalFrames : nextConsumed;
      shared.interpolationChanged.notify_all();
    }
    if (i == 0)
    {
      setPresentedId(presentSlot);
    }
    // A failed acquire inside drawToSwapChain clears swapChainValid, so no present is issued for
    // that image.
    if (attempted && swapChainValid)
    {
      pace(settings);
      m_lastPresentTime = clock();
      // The present waits on the semaphore the draw signalled for this same image index.
      easel::RenderCommandSemaphore* waits[] = {m_releaseSemaphores[index].get()};
      swapChainValid = ext.swapChain->present(index, waits, 1);
      swapChainPresentCount++;
      presentProfiler.logAndRestart();
    }
  }
  if (targets.owns_lock())
  {
    targets.unlock();
  }
  // If the slot reported zero total frames the loop never ran, so the present id is published
  // here.
  if (frames == 0)
  {
    setPresentedId(presentSlot);
  }
  releaseDrawnOverlays();
}

// Each group of values is read under its own lock, and no two of these locks are held at once.
PresentQueue::FrameSettings PresentQueue::readSettings()
{
  SharedQueueResources& shared = *ext.sharedResources;
  FrameSettings settings;
  {
    std::lock_guard lock(shared.framebufferStateMutex);
    settings.sampleCount = shared.renderTargetManager.multisampling.sampleCount;
  }
  {
    std::lock_guard lock(shared.mutex);
    settings.resolutionScale[0] = shared.frameScale[0];
    settings.resolutionScale[1] = shared.frameScale[1];
    settings.presentationMode = shared.enhancementConfig.presentation.mode;
    settings.removeBlackBorders = shared.enhancementConfig.presentation.removeBlackBorders;
    settings.filtering = uint32_t(shared.userConfig.filtering);
    settings.gameFrameRate = shared.gameFrameRate;
    settings.targetRate = shared.targetRate;
  }
  {
    std::lock_guard lock(shared.interpolationMutex);
    settings.slotIndex = shared.interpolationSlotIndex;
  }
  return settings;
}

void PresentQueue::drawToSwapChain(RenderTarget* source, const Present& present, const FrameSettings& settings,
                                   const std::vector<std::shared_ptr<Overlay>>& drawn, bool& swapChainValid,
                                   uint32_t& index)
{
  // One framebuffer per swap-chain texture is built on first use. maintainSwapChain clears the
  // list on resize, so it is rebuilt for the new textures.
  if (m_swapChainFramebuffers.empty())
  {
    for (uint32_t i = 0; i < ext.swapChain->getTextureCount(); i++)
    {
      const easel::RenderTexture* texture = ext.swapChain->getTexture(i);
      easel::RenderFramebufferDesc desc;
      desc.colorAttachments = &texture;
      desc.colorAttachmentsCount = 1;
      m_swapChainFramebuffers.push_back(ext.device->createFramebuffer(desc));
    }
  }
  // A failed acquire leaves swapChainValid false, so the next pass of the thread loop resizes the
  // swap chain.
  swapChainValid = ext.swapChain->acquireTexture(m_acquireSemaphore.get(), &index);
  if (!swapChainValid)
  {
    return;
  }
  RenderWorker* worker = ext.presentWorker;
  easel::RenderCommandList* list = worker->commandList.get();
  easel::RenderTexture* swapTexture = ext.swapChain->getTexture(index);
  list->begin();
  // The image is cleared to opaque black before the VI image is drawn, so uncovered areas and
  // frames with no source show black.
  textureBarrier(list, easel::RenderBarrierStage::GRAPHICS, swapTexture, easel::RenderTextureLayout::COLOR_WRITE);
  VIRenderer::RenderParams params;
  params.commandList = list;
  fillParams(params, source, present, settings);
  list->setFramebuffer(m_swapChainFramebuffers[index].get());
  list->clearColor(0, {0.0f, 0.0f, 0.0f, 1.0f});
  if (params.texture != nullptr)
  {
    textureBarrier(list, easel::RenderBarrierStage::GRAPHICS, params.texture, easel::RenderTextureLayout::SHADER_READ);
    m_viRenderer->draw(params);
  }
  drawOverlays(drawn, list, m_swapChainFramebuffers[index].get());
  // Overlays are drawn last, over the VI image, and then the image moves to present layout.
  textureBarrier(list, easel::RenderBarrierStage::NONE, swapTexture, easel::RenderTextureLayout::PRESENT);
  list->end();
  const easel::RenderCommandList* lists[] = {list};
  easel::RenderCommandSemaphore* waits[] = {m_acquireSemaphore.get()};
  easel::RenderCommandSemaphore* signals[] = {m_releaseSemaphores[index].get()};
  // The submission waits on the acquire semaphore and signals the image's release semaphore.
  // Waiting on the fence lets the single command list be recorded again.
  worker->commandQueue->executeCommandLists(lists, 1, waits, 1, signals, 1, worker->commandFence.get());
  worker->wait();
}

void PresentQueue::presentAgain(const Present& shown, bool& swapChainValid)
{
  collectReadyOverlays();
  // A redraw does something only when some overlay is ready and there is a usable swap chain that
  // presents are going to.
  if (m_drawn.empty() || !presentToSwapChain || !swapChainValid || ext.swapChain == nullptr || ext.swapChain->isEmpty())
  {
    releaseDrawnOverlays();
    return;
  }
  const FrameSettings settings = readSettings();
  std::unique_lock targets(ext.sharedResources->renderTargetMutex, std::defer_lock);
  uint32_t frames = 1;
  // The VI history stays as the game left it. The target shown, interpolated or not, is the framebuffer's own:
  // the lock stays held until its commands ran, so the workload thread neither draws into it nor destroys it
  // meanwhile.
  RenderTarget* source = chooseSource(shown, settings, false, targets, frames);
  uint32_t index = 0;
  drawToSwapChain(source, shown, settings, m_drawn, swapChainValid, index);
  if (targets.owns_lock())
  {
    targets.unlock();
  }
  releaseDrawnOverlays();
  // A redraw does no pacing, publishes no present id and touches no interpolation slot, but it
  // does stamp the present time that pace measures from.
  if (swapChainValid)
  {
    easel::RenderCommandSemaphore* waits[] = {m_releaseSemaphores[index].get()};
    swapChainValid = ext.swapChain->present(index, waits, 1);
    m_lastPresentTime = clock();
    repeatedPresentCount++;
  }
}

void PresentQueue::pace(const FrameSettings& settings)
{
  // Pacing applies only when the target rate is above the game's rate. For example, at 120 the
  // next present waits until 8,333,333 ns after the last one.
  if (m_lastPresentTime != 0 && settings.targetRate != 0 && settings.targetRate > settings.gameFrameRate)
  {
    sleepUntil(m_lastPresentTime + 1000000000 / int64_t(settings.targetRate));
  }
  // With present wait supported, this also blocks on the swap chain before presenting.
  if (m_usePresentWait)
  {
    ext.swapChain->wait();
  }
}

void PresentQueue::capture(RenderTarget* source, const Present& present, const FrameSettings& settings,
                           uint64_t frameIndex, bool toSwapChain, bool readBack,
                           const std::vector<std::shared_ptr<Overlay>>* offscreenOverlays)
{
  uint32_t width = captureWidth;
  uint32_t height = captureHeight;
  // A zero capture size falls back to the swap chain's size, and with no swap chain the capture is
  // dropped.
  if (width == 0 || height == 0)
  {
    width = ext.swapChain != nullptr ? ext.swapChain->getWidth() : 0;
    height = ext.swapChain != nullptr ? ext.swapChain->getHeight() : 0;
  }
  if (width == 0 || height == 0)
  {
    return;
  }
  // Each side is clamped to RenderTarget::MaxDimension.
  width = std::min(width, RenderTarget::MaxDimension);
  height = std::min(height, RenderTarget::MaxDimension);

  // The texture, framebuffer and readback buffer are rebuilt together whenever the size changes.
  if (m_captureTexture == nullptr || m_captureTextureWidth != width || m_captureTextureHeight != height)
  {
    // The framebuffer refers to the old texture, so it is released before that texture is
    // replaced.
    m_captureFramebuffer.reset();
    easel::RenderTextureDesc desc;
    desc.dimension = easel::RenderTextureDimension::TEXTURE_2D;
    desc.width = width;
    desc.height = height;
    desc.format = easel::RenderFormat::B8G8R8A8_UNORM;
    desc.flags = easel::RenderTextureFlag::RENDER_TARGET;
    m_captureTexture = ext.device->createTexture(desc);
    const easel::RenderTexture* color = m_captureTexture.get();
    easel::RenderFramebufferDesc framebufferDesc;
    framebufferDesc.colorAttachments = &color;
    framebufferDesc.colorAttachmentsCount = 1;
    m_captureFramebuffer = ext.device->createFramebuffer(framebufferDesc);
    m_captureRowPitch = captureRowPitch(width);
    easel::RenderBufferDesc bufferDesc;
    bufferDesc.size = uint64_t(height) * m_captureRowPitch;
    bufferDesc.heapType = easel::RenderHeapType::READBACK;
    m_captureBuffer = ext.device->createBuffer(bufferDesc);
    m_captureTextureWidth = width;
    m_captureTextureHeight = height;
  }

  RenderWorker* worker = ext.presentWorker;
  easel::RenderCommandList* list = worker->commandList.get();
  list->begin();
  textureBarrier(list, easel::RenderBarrierStage::GRAPHICS, m_captureTexture.get(),
                 easel::RenderTextureLayout::COLOR_WRITE);
  VIRenderer::RenderParams params;
  params.commandList = list;
  fillParams(params, source, present, settings);
  params.outputWidth = width;
  params.outputHeight = height;
  list->setFramebuffer(m_captureFramebuffer.get());
  list->clearColor(0, {0.0f, 0.0f, 0.0f, 1.0f});
  if (params.texture != nullptr)
  {
    textureBarrier(list, easel::RenderBarrierStage::GRAPHICS, params.texture, easel::RenderTextureLayout::SHADER_READ);
    m_viRenderer->draw(params);
  }
  if (offscreenOverlays != nullptr)
  {
    drawOverlays(*offscreenOverlays, list, m_captureFramebuffer.get());
  }
  if (readBack)
  {
    textureBarrier(list, easel::RenderBarrierStage::COPY, m_captureTexture.get(),
                   easel::RenderTextureLayout::COPY_SOURCE);
    easel::RenderTextureCopyLocation destination;
    destination.buffer = m_captureBuffer.get();
    destination.type = easel::RenderTextureCopyType::PLACED_FOOTPRINT;
    // The footprint's row length is the pitch in 4-byte texels.
    destination.placedFootprint = {easel::RenderFormat::B8G8R8A8_UNORM, width, height, 1, m_captureRowPitch / 4, 0};
    easel::RenderTextureCopyLocation sourceLocation;
    sourceLocation.texture = m_captureTexture.get();
    sourceLocation.type = easel::RenderTextureCopyType::SUBRESOURCE;
    sourceLocation.subresource = {0, 0};
    list->copyTextureRegion(destination, sourceLocation, 0, 0, 0, nullptr);
  }
  list->end();
  // The worker waits, so the readback buffer holds the copied pixels before it is mapped.
  worker->execute();
  worker->wait();
  if (!readBack)
  {
    return;
  }
  // Without readBack, the pass only draws, and nothing is mapped.
  const void* mapped = m_captureBuffer->map();
  if (mapped == nullptr)
  {
    return;
  }
  Capture result;
  result.pixels = static_cast<const uint8_t*>(mapped);
  result.width = width;
  result.height = height;
  result.rowPitch = m_captureRowPitch;
  result.frameIndex = frameIndex;
  result.presented = toSwapChain;
  result.viAddress = present.vi.fbAddress();
  const VI::Resolution resolution = present.vi.fbResolution();
  result.viWidth = resolution.width;
  result.viHeight = resolution.height;
  result.viPixelSize = present.vi.fbSiz();
  {
    // The pixels point into mapped memory that is unmapped right after the callback returns, so a
    // callback must copy whatever it keeps.
    std::lock_guard lock(m_captureCallbackMutex);
    if (m_captureCallback)
    {
      m_captureCallback(result);
    }
  }
  m_captureBuffer->unmap();
  captureCount++;
}
} // namespace Kiln
