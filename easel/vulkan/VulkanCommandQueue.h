/*
 * Declares the Vulkan fence, semaphore and command queue. The fence and semaphore each keep their
 * device so the destructor can free the handle. The queue keeps the hardware queue record it
 * submits through, along with its family and its position in that family.
 */
#pragma once

#include "easel/RenderCommandQueue.h"
#include "easel/vulkan/VulkanCommon.h"

#include <unordered_set>

namespace easel
{

class VulkanDevice;
class VulkanSwapChain;
struct VulkanQueue;

class VulkanCommandFence final : public RenderCommandFence
{
public:
  // VK_NULL_HANDLE if creation failed.
  VkFence vk = VK_NULL_HANDLE;
  VulkanDevice* device = nullptr;

  explicit VulkanCommandFence(VulkanDevice* device);
  ~VulkanCommandFence() override;
};

class VulkanCommandSemaphore final : public RenderCommandSemaphore
{
public:
  VkSemaphore vk = VK_NULL_HANDLE;
  VulkanDevice* device = nullptr;
  // Set by a swap chain's acquire; the wait that consumes that signal waits at colour-attachment output.
  bool signalledByAcquire = false;

  explicit VulkanCommandSemaphore(VulkanDevice* device);
  ~VulkanCommandSemaphore() override;
};

// The stage a submission waits at for a semaphore.
VkPipelineStageFlags VulkanSemaphoreWaitStage(bool signalledByAcquire);

class VulkanCommandQueue final : public RenderCommandQueue
{
public:
  // Shared with every command queue placed on the same hardware queue; its mutex serialises their
  // submissions.
  VulkanQueue* queue = nullptr;
  VulkanDevice* device = nullptr;
  uint32_t familyIndex = 0;
  // Index of the chosen record within the family's list of records.
  uint32_t queueIndex = 0;
  RenderCommandListType type = RenderCommandListType::UNKNOWN;
  std::unordered_set<VulkanSwapChain*> swapChains;

  VulkanCommandQueue(VulkanDevice* device, RenderCommandListType type);
  ~VulkanCommandQueue() override;
  std::unique_ptr<RenderCommandList> createCommandList() override;
  std::unique_ptr<RenderSwapChain> createSwapChain(const RenderSwapChainDesc& desc) override;
  void executeCommandLists(const RenderCommandList* const* commandLists, uint32_t commandListCount,
                           RenderCommandSemaphore* const* waitSemaphores, uint32_t waitSemaphoreCount,
                           RenderCommandSemaphore* const* signalSemaphores, uint32_t signalSemaphoreCount,
                           RenderCommandFence* signalFence) override;
  void waitForCommandFence(RenderCommandFence* fence) override;
};

} // namespace easel
