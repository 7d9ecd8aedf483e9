/*
 * Creates fences and semaphores, places each command queue on a hardware queue, and submits work.
 * A command queue picks its family from its list type. Then, under the device's placement mutex,
 * it joins the hardware queue record in that family with the fewest command queues attached, so
 * several command queues may share one VkQueue. The destructor detaches it under the same mutex.
 * Submission gathers handles into per-thread scratch vectors, builds a single VkSubmitInfo and
 * calls vkQueueSubmit while holding the shared record's mutex.
 */
#include "easel/vulkan/VulkanCommandQueue.h"

#include "easel/vulkan/VulkanCommandList.h"
#include "easel/vulkan/VulkanDevice.h"
#include "easel/vulkan/VulkanSwapChain.h"

#include <vector>

namespace easel
{
namespace
{

// Thread-local, so concurrent submitters on different threads never share scratch, while each
// thread reuses its capacity from one submission to the next.
thread_local std::vector<VkSemaphore> t_waitSemaphores;
thread_local std::vector<VkPipelineStageFlags> t_waitStages;
thread_local std::vector<VkSemaphore> t_signalSemaphores;
thread_local std::vector<VkCommandBuffer> t_commandBuffers;

} // namespace

VulkanCommandFence::VulkanCommandFence(VulkanDevice* device) : device(device)
{
  VkFenceCreateInfo info = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  const VkResult result = vkCreateFence(device->device, &info, nullptr, &vk);
  if (result != VK_SUCCESS)
  {
    vk = VK_NULL_HANDLE;
    PrintVulkanFailure("vkCreateFence", result);
  }
}

VulkanCommandFence::~VulkanCommandFence()
{
  if (vk != VK_NULL_HANDLE)
  {
    vkDestroyFence(device->device, vk, nullptr);
  }
}

VulkanCommandSemaphore::VulkanCommandSemaphore(VulkanDevice* device) : device(device)
{
  VkSemaphoreCreateInfo info = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  const VkResult result = vkCreateSemaphore(device->device, &info, nullptr, &vk);
  if (result != VK_SUCCESS)
  {
    vk = VK_NULL_HANDLE;
    PrintVulkanFailure("vkCreateSemaphore", result);
  }
}

VulkanCommandSemaphore::~VulkanCommandSemaphore()
{
  if (vk != VK_NULL_HANDLE)
  {
    vkDestroySemaphore(device->device, vk, nullptr);
  }
}

// For example, a semaphore handed to an acquire is waited on at colour-attachment output, so
// earlier stages of the submission can start before the image is ready; any other semaphore blocks
// every stage.
VkPipelineStageFlags VulkanSemaphoreWaitStage(bool signalledByAcquire)
{
  // An acquired image is first written as a colour attachment; work of another submission may be read by any stage.
  return signalledByAcquire ? VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT : VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
}

VulkanCommandQueue::VulkanCommandQueue(VulkanDevice* device, RenderCommandListType type) : device(device), type(type)
{
  // COMPUTE and COPY get their own family slots; GRAPHICS and any other type use slot 0.
  switch (type)
  {
  case RenderCommandListType::COMPUTE:
    familyIndex = device->queueFamilyIndices[1];
    break;
  case RenderCommandListType::COPY:
    familyIndex = device->queueFamilyIndices[2];
    break;
  default:
    familyIndex = device->queueFamilyIndices[0];
    break;
  }
  std::lock_guard lock(device->queuePlacementMutex);
  std::vector<VulkanQueue>& records = device->queueFamilies[familyIndex];
  uint32_t chosen = 0;
  // The least-loaded record wins and ties keep the lower index; for example, counts {2, 1, 1}
  // choose record 1.
  for (uint32_t i = 1; i < records.size(); i++)
  {
    if (records[i].commandQueues.size() < records[chosen].commandQueues.size())
    {
      chosen = i;
    }
  }
  queueIndex = chosen;
  queue = &records[chosen];
  // Created lazily under the placement mutex, so each record gets only one mutex; it is held by
  // unique_ptr because a std::mutex cannot move with the record.
  if (!queue->mutex)
  {
    queue->mutex = std::make_unique<std::mutex>();
  }
  queue->commandQueues.insert(this);
}

VulkanCommandQueue::~VulkanCommandQueue()
{
  std::lock_guard lock(device->queuePlacementMutex);
  queue->commandQueues.erase(this);
}

std::unique_ptr<RenderCommandList> VulkanCommandQueue::createCommandList()
{
  return std::make_unique<VulkanCommandList>(this);
}

std::unique_ptr<RenderSwapChain> VulkanCommandQueue::createSwapChain(const RenderSwapChainDesc& desc)
{
  return std::make_unique<VulkanSwapChain>(this, desc);
}

void VulkanCommandQueue::executeCommandLists(const RenderCommandList* const* commandLists, uint32_t commandListCount,
                                             RenderCommandSemaphore* const* waitSemaphores, uint32_t waitSemaphoreCount,
                                             RenderCommandSemaphore* const* signalSemaphores,
                                             uint32_t signalSemaphoreCount, RenderCommandFence* signalFence)
{
  std::vector<VkSemaphore>& waits = ResetScratch(t_waitSemaphores);
  std::vector<VkPipelineStageFlags>& waitStages = ResetScratch(t_waitStages);
  std::vector<VkSemaphore>& signals = ResetScratch(t_signalSemaphores);
  std::vector<VkCommandBuffer>& buffers = ResetScratch(t_commandBuffers);
  for (uint32_t i = 0; i < waitSemaphoreCount; i++)
  {
    auto* semaphore = static_cast<VulkanCommandSemaphore*>(waitSemaphores[i]);
    waits.push_back(semaphore->vk);
    waitStages.push_back(VulkanSemaphoreWaitStage(semaphore->signalledByAcquire));
    // This wait consumes the signal; the next one comes from whoever signals it next.
    semaphore->signalledByAcquire = false;
  }
  for (uint32_t i = 0; i < commandListCount; i++)
  {
    buffers.push_back(static_cast<const VulkanCommandList*>(commandLists[i])->vk);
  }
  for (uint32_t i = 0; i < signalSemaphoreCount; i++)
  {
    auto* semaphore = static_cast<VulkanCommandSemaphore*>(signalSemaphores[i]);
    // A semaphore signalled by this submission no longer holds an acquire signal, so its next wait
    // uses ALL_COMMANDS.
    semaphore->signalledByAcquire = false;
    signals.push_back(semaphore->vk);
  }

  VkSubmitInfo info = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
  info.waitSemaphoreCount = static_cast<uint32_t>(waits.size());
  info.pWaitSemaphores = waits.empty() ? nullptr : waits.data();
  info.pWaitDstStageMask = waitStages.empty() ? nullptr : waitStages.data();
  info.commandBufferCount = static_cast<uint32_t>(buffers.size());
  info.pCommandBuffers = buffers.empty() ? nullptr : buffers.data();
  info.signalSemaphoreCount = static_cast<uint32_t>(signals.size());
  info.pSignalSemaphores = signals.empty() ? nullptr : signals.data();
  // A null signalFence submits with VK_NULL_HANDLE, so there is nothing for waitForCommandFence to
  // wait on.
  const VkFence fence = signalFence != nullptr ? static_cast<VulkanCommandFence*>(signalFence)->vk : VK_NULL_HANDLE;
  VkResult result;
  {
    // Vulkan requires a VkQueue to be externally synchronised during vkQueueSubmit, and other
    // command queues may share this record, so the record's mutex is held rather than one per
    // command queue.
    std::lock_guard lock(*queue->mutex);
    result = vkQueueSubmit(queue->queue, 1, &info, fence);
  }
  // A failure is only printed; the caller gets no result.
  if (result != VK_SUCCESS)
  {
    PrintVulkanFailure("vkQueueSubmit", result);
  }
}

void VulkanCommandQueue::waitForCommandFence(RenderCommandFence* fence)
{
  auto* vulkanFence = static_cast<VulkanCommandFence*>(fence);
  // Waits with no timeout for this one fence, which must already have been submitted or this call
  // never returns.
  const VkResult result = vkWaitForFences(device->device, 1, &vulkanFence->vk, VK_TRUE, UINT64_MAX);
  if (result != VK_SUCCESS)
  {
    PrintVulkanFailure("vkWaitForFences", result);
    // On failure the fence is left unreset.
    return;
  }
  // Reset so the same fence can be passed to the next submission.
  vkResetFences(device->device, 1, &vulkanFence->vk);
}

} // namespace easel
