/*
 * Declares the Direct3D 12 queue, fence and semaphore types. Each keeps its raw object in d3d,
 * which stays null when creation fails, along with the device that made it. The fence and
 * semaphore also keep the counters that executeCommandLists reads and advances. A fence carries a
 * Win32 event that is armed on each signal.
 */
#pragma once

#include "easel/RenderCommandQueue.h"
#include "easel/RenderTypes.h"
#include "easel/d3d12/D3D12Common.h"

#include <memory>

namespace easel
{

class D3D12CommandQueue final : public RenderCommandQueue
{
public:
  // Null when the list type was unsupported or CreateCommandQueue failed. Every submission checks
  // for this.
  ID3D12CommandQueue* d3d = nullptr;
  D3D12Device* device = nullptr;
  RenderCommandListType type = RenderCommandListType::UNKNOWN;

  D3D12CommandQueue(D3D12Device* device, RenderCommandListType type);
  ~D3D12CommandQueue() override;

  std::unique_ptr<RenderCommandList> createCommandList() override;
  std::unique_ptr<RenderSwapChain> createSwapChain(const RenderSwapChainDesc& desc) override;
  void executeCommandLists(const RenderCommandList* const* commandLists, uint32_t commandListCount,
                           RenderCommandSemaphore* const* waitSemaphores, uint32_t waitSemaphoreCount,
                           RenderCommandSemaphore* const* signalSemaphores, uint32_t signalSemaphoreCount,
                           RenderCommandFence* signalFence) override;
  void waitForCommandFence(RenderCommandFence* fence) override;
};

class D3D12CommandFence final : public RenderCommandFence
{
public:
  ID3D12Fence* d3d = nullptr;
  D3D12Device* device = nullptr;
  HANDLE fenceEvent = nullptr;
  // The next value to signal. It starts at 1 after creation and goes up by one with each
  // submission that signals this fence.
  uint64_t fenceValue = 0;

  explicit D3D12CommandFence(D3D12Device* device);
  ~D3D12CommandFence() override;
};

class D3D12CommandSemaphore final : public RenderCommandSemaphore
{
public:
  ID3D12Fence* d3d = nullptr;
  D3D12Device* device = nullptr;
  // The last value signalled, which every wait uses. It goes up by one before each signal.
  uint64_t semaphoreValue = 0;

  explicit D3D12CommandSemaphore(D3D12Device* device);
  ~D3D12CommandSemaphore() override;
};

// D3D12_COMMAND_LIST_TYPE of a queue type; false for types outside DIRECT, COMPUTE and COPY.
bool toD3D12CommandListType(RenderCommandListType type, D3D12_COMMAND_LIST_TYPE& listType);

} // namespace easel
