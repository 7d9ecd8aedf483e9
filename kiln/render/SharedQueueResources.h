#pragma once

#include "kiln/app/EmulatorConfiguration.h"
#include "kiln/app/UserConfiguration.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Kiln
{
// What the application, the workload thread and the present thread share. The application publishes its
// configuration copies under mutex, one copy at a time, and never holds it while it calls another object.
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

  // Guarded by mutex.
  uint32_t swapChainWidth = 0;
  uint32_t swapChainHeight = 0;
  uint32_t swapChainRate = 0;
  float frameScale[4] = {1.0f, 1.0f, 0.0f, 0.0f};
  uint32_t targetRate = 0;
  UserConfiguration userConfig;
  EnhancementConfiguration enhancementConfig;
  EmulatorConfiguration emulatorConfig;
  bool swapChainSizeChanged = false;
  bool hardwareResolve = true;
  bool userConfigChanged = true;
  bool discardFramebuffersOnChange = true;
  bool userConfigApplied = false;
  std::mutex mutex;

  // Guarded by interpolationMutex and signalled through interpolationChanged.
  InterpolationSlot interpolationSlots[2];
  uint32_t interpolationSlotIndex = 0;
  std::mutex interpolationMutex;
  std::condition_variable interpolationChanged;

  // Marks both interpolation slots finished, under their mutex, and wakes their waiters.
  void finishInterpolationSlots();
};
} // namespace Kiln
