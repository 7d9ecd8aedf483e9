#pragma once

#include "kiln/base/EmulatorConfiguration.h"
#include "kiln/base/UserConfiguration.h"
#include "kiln/frame/FramebufferManager.h"
#include "kiln/frame/RenderTargetManager.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace Kiln
{
// What the application, the workload thread and the present thread share. The application publishes its
// configuration copies under mutex, one copy at a time, and never holds it while it calls another object.
// Lock order where two are held: renderTargetMutex, then framebufferStateMutex, then interpolationMutex.
struct SharedQueueResources
{
  // One slot of frames interpolated between two game frames.
  struct InterpolationSlot
  {
    uint32_t consumedFrames = 0;
    uint32_t producedFrames = 0;
    uint32_t totalFrames = 0;
    bool finished = false;
  };

  // Guarded by mutex. The swap chain's size is published by the present thread, which alone drives the swap chain.
  uint32_t swapChainWidth = 0;
  uint32_t swapChainHeight = 0;
  // The display's refresh rate in Hz, 0 when it gave none.
  uint32_t swapChainRate = 0;
  // The swap chain's own refresh rate in Hz (display timing), 0 when it gives none.
  uint32_t swapChainRefreshRate = 0;
  // The resolution scale the workload thread derives per workload (x, y).
  float frameScale[4] = {1.0f, 1.0f, 0.0f, 0.0f};
  uint32_t targetRate = 0;
  UserConfiguration userConfig;
  EnhancementConfiguration enhancementConfig;
  EmulatorConfiguration emulatorConfig;
  bool swapChainSizeChanged = false;
  bool hardwareResolve = true;
  bool userConfigChanged = true;
  bool discardFramebuffersOnChange = false;
  bool userConfigApplied = false;
  std::mutex mutex;

  // The game rate of the workload being rendered (Hz).
  std::atomic<uint32_t> gameFrameRate = 0;

  // Guarded by framebufferStateMutex.
  std::mutex framebufferStateMutex;
  FramebufferManager framebufferManager;
  RenderTargetManager renderTargetManager;
  std::vector<uint32_t> reusableColorAddresses;
  // The set is emptied and refilled every frame: its nodes come back from a pool instead of the heap.
  std::pmr::unsynchronized_pool_resource reusableColorAddressPool;
  std::pmr::unordered_set<uint32_t> reusableColorAddressSet{&reusableColorAddressPool};

  // Guarded by interpolationMutex and signalled through interpolationChanged. A present holds the interpolated target
  // it draws until its commands ran: one destroyed meanwhile (a size or sample count change) lives until then.
  InterpolationSlot interpolationSlots[2];
  uint32_t interpolationSlotIndex = 0;
  std::vector<std::shared_ptr<RenderTarget>> interpolatedTargets;
  std::mutex interpolationMutex;
  std::condition_variable interpolationChanged;

  // Guards the render targets' contents and lives and the library's shaders that draw them: held by the workload
  // thread for a display frame and while targets go, and by the present thread while it reads render targets.
  std::mutex renderTargetMutex;

  // Marks both interpolation slots finished, under their mutex, and wakes their waiters.
  void finishInterpolationSlots();
};
} // namespace Kiln
