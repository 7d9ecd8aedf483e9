#pragma once

#include "kiln/app/EmulatorConfiguration.h"
#include "kiln/app/UserConfiguration.h"
#include "kiln/render/frame/FramebufferManager.h"
#include "kiln/render/frame/RenderTargetManager.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace Kiln
{
// Interpolated display frames of one presentation slot.
struct InterpolationSlot
{
  uint32_t consumedFrames = 0;
  uint32_t producedFrames = 0;
  uint32_t totalFrames = 0;
  bool finished = false;
};

// The state the workload and present threads share, each group behind its mutex.
struct SharedQueueResources
{
  // Under configurationMutex.
  std::mutex configurationMutex;
  uint32_t swapChainWidth = 0;
  uint32_t swapChainHeight = 0;
  bool swapChainSizeChanged = false;
  uint32_t displayRefreshRate = 0;
  UserConfiguration userConfig;
  EnhancementConfiguration enhancementConfig;
  EmulatorConfiguration emulatorConfig;
  bool userConfigChanged = false;
  bool discardFramebuffers = false;
  bool userConfigApplied = false;
  float resolutionScale[2] = {1.0f, 1.0f};
  uint32_t targetRate = 0;

  std::atomic<uint32_t> gameFrameRate = 0;

  // Under framebufferStateMutex.
  std::mutex framebufferStateMutex;
  FramebufferManager framebufferManager;
  RenderTargetManager renderTargetManager;
  std::vector<uint32_t> reusableColorAddresses;
  std::unordered_set<uint32_t> reusableColorAddressSet;

  // Under interpolationMutex, signalled through interpolationChanged.
  std::mutex interpolationMutex;
  std::condition_variable interpolationChanged;
  InterpolationSlot interpolationSlots[2];
  uint32_t interpolationSlotIndex = 0;
  std::vector<std::unique_ptr<RenderTarget>> interpolatedTargets;

  // Held by the workload thread for a display frame and by the present thread while it reads targets.
  std::mutex renderTargetMutex;
};
} // namespace Kiln
