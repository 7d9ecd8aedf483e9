#pragma once

#include <cstdint>
#include <memory>

namespace easel
{

class RenderCommandList;
class RenderSwapChain;
struct RenderSwapChainDesc;

// CPU waits for GPU: signalled by one submission, then waited on once before it is used again.
class RenderCommandFence
{
public:
  virtual ~RenderCommandFence() = default;
};

// GPU waits for GPU: each signal is consumed by one wait.
class RenderCommandSemaphore
{
public:
  virtual ~RenderCommandSemaphore() = default;
};

class RenderCommandQueue
{
public:
  virtual ~RenderCommandQueue() = default;
  virtual std::unique_ptr<RenderCommandList> createCommandList() = 0;
  virtual std::unique_ptr<RenderSwapChain> createSwapChain(const RenderSwapChainDesc& desc) = 0;
  // One submission: wait for every wait semaphore, run the lists in order, signal the semaphores and the fence.
  virtual void executeCommandLists(const RenderCommandList* const* commandLists, uint32_t commandListCount,
                                   RenderCommandSemaphore* const* waitSemaphores = nullptr,
                                   uint32_t waitSemaphoreCount = 0,
                                   RenderCommandSemaphore* const* signalSemaphores = nullptr,
                                   uint32_t signalSemaphoreCount = 0, RenderCommandFence* signalFence = nullptr) = 0;
  virtual void waitForCommandFence(RenderCommandFence* fence) = 0;
};

} // namespace easel
