#pragma once

#include "easel/RenderSwapChain.h"
#include "easel/vulkan/VulkanCommon.h"

#include <memory>
#include <vector>

namespace easel
{

class VulkanCommandQueue;
class VulkanTexture;

// The number of images a swap chain asks for: the request raised to the surface's minimum and, when the
// surface has a maximum (0 means none), lowered to it.
uint32_t VulkanSwapChainTextureCount(uint32_t requested, uint32_t surfaceMinimum, uint32_t surfaceMaximum);

// The present id that a wait after presentCount presents waits for; 0 when it need not wait.
uint64_t VulkanSwapChainWaitPresentId(uint64_t presentCount, uint32_t maxFrameLatency);

// Hz from a refresh duration in nanoseconds (rounded); 0 for a duration of 0.
uint32_t VulkanRefreshRate(uint64_t refreshDurationNs);

// Client size of a window; a window that is not shown has no area.
void GetRenderWindowClientSize(RenderWindow window, uint32_t& width, uint32_t& height);

class VulkanSwapChain final : public RenderSwapChain
{
public:
  RenderSwapChainDesc desc;
  VkSwapchainKHR vk = VK_NULL_HANDLE;
  VulkanCommandQueue* commandQueue = nullptr;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  uint32_t width = 0;
  uint32_t height = 0;
  VkSwapchainCreateInfoKHR createInfo = {};
  VkSurfaceFormatKHR pickedSurfaceFormat = {};
  VkPresentModeKHR createdPresentMode = VK_PRESENT_MODE_FIFO_KHR;
  VkPresentModeKHR requiredPresentMode = VK_PRESENT_MODE_FIFO_KHR;
  VkCompositeAlphaFlagBitsKHR pickedAlphaFlag = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  std::vector<std::unique_ptr<VulkanTexture>> textures;
  uint64_t currentPresentId = 0;
  bool immediatePresentModeSupported = false;

  VulkanSwapChain(VulkanCommandQueue* commandQueue, const RenderSwapChainDesc& desc);
  ~VulkanSwapChain() override;
  bool present(uint32_t textureIndex, RenderCommandSemaphore* const* waitSemaphores,
               uint32_t waitSemaphoreCount) override;
  void wait() override;
  bool resize() override;
  bool needsResize() const override;
  void setVsyncEnabled(bool vsyncEnabled) override;
  bool isVsyncEnabled() const override;
  uint32_t getWidth() const override;
  uint32_t getHeight() const override;
  RenderTexture* getTexture(uint32_t textureIndex) override;
  uint32_t getTextureCount() const override;
  bool acquireTexture(RenderCommandSemaphore* signalSemaphore, uint32_t* textureIndex) override;
  RenderWindow getWindow() const override;
  bool isEmpty() const override;
  uint32_t getRefreshRate() const override;

private:
  void releaseImageViews();
  // The window's client size as last known: from its structure events on a connection of the swap chain's own
  // (so a check asks the X server nothing), or asked of the server when there is no such connection.
  void readClientSize(uint32_t& clientWidth, uint32_t& clientHeight) const;
#if !defined(_WIN32)
  void watchWindow();
  void applyWindowEvents() const;

  void* m_watchDisplay = nullptr; // Display*
  mutable uint32_t m_watchedWidth = 0;
  mutable uint32_t m_watchedHeight = 0;
  mutable bool m_watchedMapped = false;
#endif
};

} // namespace easel
