/*
 * Builds and maintains a Vulkan swap chain for a Win32 or Xlib window, on a command queue that
 * must be able to present. The constructor creates the surface and picks the alpha mode, image
 * count, surface format and present mode, but makes no swap chain; resize creates or recreates it
 * at the window's current client size and wraps each image in a VulkanTexture that does not own
 * it. Callers then loop acquireTexture, present and wait, and call resize whenever needsResize
 * sees that the window size, or the present mode asked for by setVsyncEnabled, differs from what
 * was built. On X11 a second display connection follows the window's structure events, so size
 * checks need no server round trip.
 */
#include "easel/vulkan/VulkanSwapChain.h"

#include "easel/vulkan/VulkanCommandQueue.h"
#include "easel/vulkan/VulkanDevice.h"
#include "easel/vulkan/VulkanInterface.h"
#include "easel/vulkan/VulkanResources.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <X11/Xlib.h>
#endif
#include <algorithm>
#include <cmath>

namespace easel
{
namespace
{

// Per-thread scratch list for present's wait semaphores, so presents on different threads never
// share one list and each thread reuses its own storage from call to call.
thread_local std::vector<VkSemaphore> t_presentSemaphores;

} // namespace

// Worked numbers: a request of 2 with surface minimum 3 and maximum 8 gives 3; a request of 10
// gives 8; with a maximum of 0 a request of 10 stays 10.
uint32_t VulkanSwapChainTextureCount(uint32_t requested, uint32_t surfaceMinimum, uint32_t surfaceMaximum)
{
  uint32_t count = std::max(requested, surfaceMinimum);
  if (surfaceMaximum > 0)
  {
    count = std::min(count, surfaceMaximum);
  }
  return count;
}

// Present ids start at 1 and rise by one per present, so waiting for presentCount -
// (maxFrameLatency - 1) leaves at most maxFrameLatency - 1 presents unfinished. E.g. 5 presents
// with latency 2 wait for id 4; 1 present with latency 2 gives 0, so nothing is awaited.
uint64_t VulkanSwapChainWaitPresentId(uint64_t presentCount, uint32_t maxFrameLatency)
{
  if (maxFrameLatency == 0 || presentCount < maxFrameLatency)
  {
    return 0;
  }
  return presentCount - (maxFrameLatency - 1);
}

// E.g. 16,666,667 ns gives 1e9 / 16666667, about 59.99999, which rounds to 60.
uint32_t VulkanRefreshRate(uint64_t refreshDurationNs)
{
  return refreshDurationNs > 0 ? static_cast<uint32_t>(std::llround(1e9 / double(refreshDurationNs))) : 0;
}

void GetRenderWindowClientSize(RenderWindow window, uint32_t& width, uint32_t& height)
{
  // Zeroed first, so every early return below reports an empty area, which resize and isEmpty
  // treat as nothing to draw into.
  width = 0;
  height = 0;
#if defined(_WIN32)
  RECT rect;
  // A minimized window reads as 0x0, the same as a failed query.
  if (window == nullptr || IsIconic(window) || !GetClientRect(window, &rect))
  {
    return;
  }
  width = static_cast<uint32_t>(rect.right - rect.left);
  height = static_cast<uint32_t>(rect.bottom - rect.top);
#else
  auto* display = static_cast<Display*>(window.display);
  if (display == nullptr || window.window == 0)
  {
    return;
  }
  XWindowAttributes attributes;
  // Anything other than IsViewable counts as not shown, including a mapped window whose ancestor
  // is unmapped.
  if (XGetWindowAttributes(display, window.window, &attributes) == 0 || attributes.map_state != IsViewable)
  {
    return;
  }
  width = static_cast<uint32_t>(attributes.width);
  height = static_cast<uint32_t>(attributes.height);
#endif
}

VulkanSwapChain::VulkanSwapChain(VulkanCommandQueue* commandQueue, const RenderSwapChainDesc& desc)
    : desc(desc), commandQueue(commandQueue)
{
  VulkanDevice* device = commandQueue->device;
#if defined(_WIN32)
  VkWin32SurfaceCreateInfoKHR surfaceInfo = {VK_STRUCTURE_TYPE_WIN32_SURFACE_CREATE_INFO_KHR};
  surfaceInfo.hinstance = GetModuleHandleW(nullptr);
  surfaceInfo.hwnd = desc.window;
  VkResult result = vkCreateWin32SurfaceKHR(device->renderInterface->instance, &surfaceInfo, nullptr, &surface);
  const char* const surfaceCall = "vkCreateWin32SurfaceKHR";
#else
  VkXlibSurfaceCreateInfoKHR surfaceInfo = {VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR};
  surfaceInfo.dpy = static_cast<Display*>(desc.window.display);
  surfaceInfo.window = desc.window.window;
  VkResult result = vkCreateXlibSurfaceKHR(device->renderInterface->instance, &surfaceInfo, nullptr, &surface);
  const char* const surfaceCall = "vkCreateXlibSurfaceKHR";
#endif
  // The handle is nulled on failure, so the destructor skips destroying it and resize refuses to
  // build on it.
  if (result != VK_SUCCESS)
  {
    surface = VK_NULL_HANDLE;
    PrintVulkanFailure(surfaceCall, result);
    return;
  }

  // Every early return from here on leaves pickedSurfaceFormat at VK_FORMAT_UNDEFINED and the swap
  // chain unregistered from the queue, so resize returns false and isEmpty stays true.
  VkBool32 supported = VK_FALSE;
  result = vkGetPhysicalDeviceSurfaceSupportKHR(device->physicalDevice, commandQueue->familyIndex, surface, &supported);
  if (result != VK_SUCCESS)
  {
    PrintVulkanFailure("vkGetPhysicalDeviceSurfaceSupportKHR", result);
    return;
  }
  if (!supported)
  {
    std::fprintf(stderr, "Command queue does not support present.\n");
    return;
  }

  VkSurfaceCapabilitiesKHR surfaceCapabilities;
  vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device->physicalDevice, surface, &surfaceCapabilities);
  // Opaque composition is preferred; inherit is the only fallback accepted.
  if (surfaceCapabilities.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR)
  {
    pickedAlphaFlag = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  }
  else if (surfaceCapabilities.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR)
  {
    pickedAlphaFlag = VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
  }
  else
  {
    std::fprintf(stderr, "No known supported alpha compositing mode\n");
    return;
  }
  // Written to the member, because the parameter desc shadows it; resize asks for this bounded
  // count as minImageCount.
  this->desc.textureCount = VulkanSwapChainTextureCount(desc.textureCount, surfaceCapabilities.minImageCount,
                                                        surfaceCapabilities.maxImageCount);

  uint32_t formatCount = 0;
  vkGetPhysicalDeviceSurfaceFormatsKHR(device->physicalDevice, surface, &formatCount, nullptr);
  std::vector<VkSurfaceFormatKHR> formats(formatCount);
  vkGetPhysicalDeviceSurfaceFormatsKHR(device->physicalDevice, surface, &formatCount, formats.data());
  uint32_t modeCount = 0;
  vkGetPhysicalDeviceSurfacePresentModesKHR(device->physicalDevice, surface, &modeCount, nullptr);
  std::vector<VkPresentModeKHR> modes(modeCount);
  vkGetPhysicalDeviceSurfacePresentModesKHR(device->physicalDevice, surface, &modeCount, modes.data());
  // Must be known before setVsyncEnabled below, which falls back to FIFO when immediate mode is
  // missing.
  immediatePresentModeSupported = std::find(modes.begin(), modes.end(), VK_PRESENT_MODE_IMMEDIATE_KHR) != modes.end();

  // Only an exact format match is accepted, and the first one found supplies the colour space.
  const VkFormat wanted = toVkFormat(desc.format);
  auto found = std::find_if(formats.begin(), formats.end(),
                            [&](const VkSurfaceFormatKHR& format) { return format.format == wanted; });
  if (found == formats.end())
  {
    std::fprintf(stderr, "No compatible surface formats were found.\n");
    return;
  }
  pickedSurfaceFormat = *found;

  // Only records FIFO as the wanted mode; the swap chain itself is first made by resize.
  setVsyncEnabled(true);
  commandQueue->swapChains.insert(this);
#if !defined(_WIN32)
  watchWindow();
#endif
}

#if !defined(_WIN32)
// Opens a second connection to the same display, so the window's structure events land in a queue
// of the swap chain's own and the application's connection loses none of its events. If any step
// fails, m_watchDisplay stays null and readClientSize asks the server directly.
void VulkanSwapChain::watchWindow()
{
  auto* display = static_cast<Display*>(desc.window.display);
  if (display == nullptr || desc.window.window == 0)
  {
    return;
  }
  Display* watch = XOpenDisplay(DisplayString(display));
  if (watch == nullptr)
  {
    return;
  }
  // Selected first, so every change after the attributes below comes as an event.
  XSelectInput(watch, desc.window.window, StructureNotifyMask);
  XWindowAttributes attributes;
  if (XGetWindowAttributes(watch, desc.window.window, &attributes) == 0)
  {
    XCloseDisplay(watch);
    return;
  }
  m_watchDisplay = watch;
  m_watchedWidth = uint32_t(attributes.width);
  m_watchedHeight = uint32_t(attributes.height);
  m_watchedMapped = attributes.map_state == IsViewable;
  // Events queued before the reply end in the state they describe, which the reply already shows.
  applyWindowEvents();
}

void VulkanSwapChain::applyWindowEvents() const
{
  auto* watch = static_cast<Display*>(m_watchDisplay);
  // XPending does not block, so the loop ends once the events already received are consumed; the
  // fields are mutable so const size checks can update them.
  while (XPending(watch) > 0)
  {
    XEvent event;
    XNextEvent(watch, &event);
    switch (event.type)
    {
    case ConfigureNotify:
      // Each ConfigureNotify carries the full size, so the last one drained wins.
      m_watchedWidth = uint32_t(event.xconfigure.width);
      m_watchedHeight = uint32_t(event.xconfigure.height);
      break;
    case MapNotify:
      m_watchedMapped = true;
      break;
    case UnmapNotify:
    // A destroyed window is treated like an unmapped one and reads as 0x0.
    case DestroyNotify:
      m_watchedMapped = false;
      break;
    default:
      break;
    }
  }
}
#endif

void VulkanSwapChain::readClientSize(uint32_t& clientWidth, uint32_t& clientHeight) const
{
#if !defined(_WIN32)
  // With the watch connection, the size comes from local state only; an unmapped window reports
  // 0x0, matching GetRenderWindowClientSize.
  if (m_watchDisplay != nullptr)
  {
    applyWindowEvents();
    clientWidth = m_watchedMapped ? m_watchedWidth : 0;
    clientHeight = m_watchedMapped ? m_watchedHeight : 0;
    return;
  }
#endif
  GetRenderWindowClientSize(desc.window, clientWidth, clientHeight);
}

VulkanSwapChain::~VulkanSwapChain()
{
  VulkanDevice* device = commandQueue->device;
  // Views go before the swap chain whose images they view, and the swap chain goes before the
  // surface it was created on, as Vulkan requires.
  releaseImageViews();
  if (vk != VK_NULL_HANDLE)
  {
    vkDestroySwapchainKHR(device->device, vk, nullptr);
  }
  if (surface != VK_NULL_HANDLE)
  {
    vkDestroySurfaceKHR(device->renderInterface->instance, surface, nullptr);
  }
  commandQueue->swapChains.erase(this);
  // The textures wrap swap-chain images they do not own, and their views are already destroyed
  // above.
  textures.clear();
#if !defined(_WIN32)
  if (m_watchDisplay != nullptr)
  {
    XCloseDisplay(static_cast<Display*>(m_watchDisplay));
  }
#endif
}

// Each handle is reset to null, so a later call, such as resize followed by the destructor, skips
// it.
void VulkanSwapChain::releaseImageViews()
{
  for (const auto& texture : textures)
  {
    if (texture->imageView != VK_NULL_HANDLE)
    {
      vkDestroyImageView(commandQueue->device->device, texture->imageView, nullptr);
      texture->imageView = VK_NULL_HANDLE;
    }
  }
}

bool VulkanSwapChain::present(uint32_t textureIndex, RenderCommandSemaphore* const* waitSemaphores,
                              uint32_t waitSemaphoreCount)
{
  std::vector<VkSemaphore>& semaphores = ResetScratch(t_presentSemaphores);
  for (uint32_t i = 0; i < waitSemaphoreCount; i++)
  {
    semaphores.push_back(static_cast<VulkanCommandSemaphore*>(waitSemaphores[i])->vk);
  }
  VkPresentInfoKHR info = {VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
  info.waitSemaphoreCount = waitSemaphoreCount;
  info.pWaitSemaphores = semaphores.empty() ? nullptr : semaphores.data();
  info.swapchainCount = 1;
  info.pSwapchains = &vk;
  info.pImageIndices = &textureIndex;
  VkPresentIdKHR presentId = {VK_STRUCTURE_TYPE_PRESENT_ID_KHR};
  // Present ids are only sent when presentWait is set; otherwise currentPresentId stays 0 and wait
  // never blocks.
  if (desc.presentWait)
  {
    currentPresentId++;
    presentId.swapchainCount = 1;
    presentId.pPresentIds = &currentPresentId;
    info.pNext = &presentId;
  }
  VkResult result;
  {
    // vkQueuePresentKHR needs the queue externally synchronized, so it takes the same mutex as
    // other users of that queue.
    std::lock_guard lock(*commandQueue->queue->mutex);
    result = vkQueuePresentKHR(commandQueue->queue->queue, &info);
  }
  // A suboptimal present still counts as presented, and needsResize picks up any size change
  // later; out-of-date or other errors return false.
  return result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR;
}

void VulkanSwapChain::wait()
{
  const uint64_t id = VulkanSwapChainWaitPresentId(currentPresentId, desc.maxFrameLatency);
  if (id > 0 && vkWaitForPresentKHR != nullptr)
  {
    // Timeout is 100,000,000 ns (100 ms), and the result is ignored, so a slow present only ends
    // the wait early. The entry point is null when present-wait is not loaded.
    vkWaitForPresentKHR(commandQueue->device->device, vk, id, 100'000'000);
  }
}

bool VulkanSwapChain::resize()
{
#if !defined(_WIN32)
  if (m_watchDisplay != nullptr)
  {
    // Every change the server made before this point has sent its event.
    XSync(static_cast<Display*>(m_watchDisplay), 0);
  }
#endif
  readClientSize(width, height);
  // A hidden or minimized window, or a constructor that stopped early, leaves any existing swap
  // chain in place and returns false.
  if (width == 0 || height == 0 || surface == VK_NULL_HANDLE || pickedSurfaceFormat.format == VK_FORMAT_UNDEFINED)
  {
    return false;
  }
  VulkanDevice* device = commandQueue->device;
  // Views of the old images are released before the old chain is retired below, since they cannot
  // outlive it.
  releaseImageViews();

  VkSurfaceCapabilitiesKHR surfaceCapabilities;
  vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device->physicalDevice, surface, &surfaceCapabilities);
  // E.g. a client 5000 wide on a surface allowing at most 4096 builds images 4096 wide, and width
  // stores 4096.
  width = std::clamp(width, surfaceCapabilities.minImageExtent.width, surfaceCapabilities.maxImageExtent.width);
  height = std::clamp(height, surfaceCapabilities.minImageExtent.height, surfaceCapabilities.maxImageExtent.height);

  createInfo = {VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
  createInfo.surface = surface;
  createInfo.minImageCount = desc.textureCount;
  createInfo.imageFormat = pickedSurfaceFormat.format;
  createInfo.imageColorSpace = pickedSurfaceFormat.colorSpace;
  createInfo.imageExtent = {width, height};
  createInfo.imageArrayLayers = 1;
  createInfo.imageUsage =
      VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  createInfo.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  createInfo.preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
  createInfo.compositeAlpha = pickedAlphaFlag;
  createInfo.presentMode = requiredPresentMode;
  createInfo.clipped = VK_TRUE;
  // The old chain is handed over to the new one and destroyed only after creation succeeds; on
  // failure vk still holds the old chain.
  createInfo.oldSwapchain = vk;
  VkSwapchainKHR created = VK_NULL_HANDLE;
  VkResult result = vkCreateSwapchainKHR(device->device, &createInfo, nullptr, &created);
  if (result != VK_SUCCESS)
  {
    PrintVulkanFailure("vkCreateSwapchainKHR", result);
    return false;
  }
  // Recorded only after success, so a failed creation leaves a pending mode change visible to
  // needsResize.
  createdPresentMode = requiredPresentMode;
  if (vk != VK_NULL_HANDLE)
  {
    vkDestroySwapchainKHR(device->device, vk, nullptr);
  }
  vk = created;
  textures.clear();

  uint32_t imageCount = 0;
  vkGetSwapchainImagesKHR(device->device, vk, &imageCount, nullptr);
  // Fewer images than asked for discards the new chain and nulls vk, so needsResize keeps
  // returning true.
  if (imageCount < desc.textureCount)
  {
    vkDestroySwapchainKHR(device->device, vk, nullptr);
    vk = VK_NULL_HANDLE;
    std::fprintf(stderr, "Image count differs from the texture count.\n");
    return false;
  }
  // The driver may return more images than requested; getTextureCount reports the real number.
  desc.textureCount = imageCount;
  std::vector<VkImage> images(imageCount);
  result = vkGetSwapchainImagesKHR(device->device, vk, &imageCount, images.data());
  if (result != VK_SUCCESS)
  {
    vkDestroySwapchainKHR(device->device, vk, nullptr);
    vk = VK_NULL_HANDLE;
    PrintVulkanFailure("vkGetSwapchainImagesKHR", result);
    return false;
  }
  for (VkImage image : images)
  {
    auto texture = std::make_unique<VulkanTexture>(device, image);
    // desc is filled before createImageView, which reads it for wrapped images.
    texture->desc.dimension = RenderTextureDimension::TEXTURE_2D;
    texture->desc.format = desc.format;
    texture->desc.width = width;
    texture->desc.height = height;
    texture->desc.depth = 1;
    texture->desc.mipLevels = 1;
    texture->desc.arraySize = 1;
    texture->desc.flags = RenderTextureFlag::RENDER_TARGET;
    texture->createImageView(pickedSurfaceFormat.format);
    textures.push_back(std::move(texture));
  }
  return true;
}

bool VulkanSwapChain::needsResize() const
{
  uint32_t clientWidth = 0;
  uint32_t clientHeight = 0;
  readClientSize(clientWidth, clientHeight);
  // True when there is no swap chain, the window size changed, or setVsyncEnabled asked for a
  // different mode than the one built.
  return vk == VK_NULL_HANDLE || clientWidth != width || clientHeight != height ||
         requiredPresentMode != createdPresentMode;
}

void VulkanSwapChain::setVsyncEnabled(bool vsyncEnabled)
{
  // E.g. vsync off on a surface without immediate mode still yields FIFO, so vsync stays on.
  requiredPresentMode =
      vsyncEnabled || !immediatePresentModeSupported ? VK_PRESENT_MODE_FIFO_KHR : VK_PRESENT_MODE_IMMEDIATE_KHR;
}

bool VulkanSwapChain::isVsyncEnabled() const
{
  // Reflects the mode actually built, so after setVsyncEnabled it keeps the old answer until the
  // next successful resize.
  return createdPresentMode == VK_PRESENT_MODE_FIFO_KHR || createdPresentMode == VK_PRESENT_MODE_MAILBOX_KHR;
}

uint32_t VulkanSwapChain::getWidth() const
{
  return width;
}

uint32_t VulkanSwapChain::getHeight() const
{
  return height;
}

RenderTexture* VulkanSwapChain::getTexture(uint32_t textureIndex)
{
  // An out-of-range index gives nullptr.
  return textureIndex < textures.size() ? textures[textureIndex].get() : nullptr;
}

uint32_t VulkanSwapChain::getTextureCount() const
{
  return static_cast<uint32_t>(textures.size());
}

bool VulkanSwapChain::acquireTexture(RenderCommandSemaphore* signalSemaphore, uint32_t* textureIndex)
{
  auto* semaphore = static_cast<VulkanCommandSemaphore*>(signalSemaphore);
  // UINT64_MAX waits without a time limit; only the semaphore is signalled, no fence.
  const VkResult result =
      vkAcquireNextImageKHR(commandQueue->device->device, vk, UINT64_MAX, semaphore->vk, VK_NULL_HANDLE, textureIndex);
  const bool acquired = result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR;
  if (acquired)
  {
    // Records on the semaphore that an acquire signalled it.
    semaphore->signalledByAcquire = true;
  }
  return acquired;
}

RenderWindow VulkanSwapChain::getWindow() const
{
  return desc.window;
}

bool VulkanSwapChain::isEmpty() const
{
  // Also true after a resize that failed or found a zero-sized window.
  return vk == VK_NULL_HANDLE || width == 0 || height == 0;
}

uint32_t VulkanSwapChain::getRefreshRate() const
{
  // The display-timing entry point is null when it was not loaded, and there is no chain to ask
  // before the first resize.
  if (vkGetRefreshCycleDurationGOOGLE == nullptr || vk == VK_NULL_HANDLE)
  {
    return 0;
  }
  VkRefreshCycleDurationGOOGLE duration = {};
  const VkResult result = vkGetRefreshCycleDurationGOOGLE(commandQueue->device->device, vk, &duration);
  if (result != VK_SUCCESS)
  {
    PrintVulkanFailure("vkGetRefreshCycleDurationGOOGLE", result);
    return 0;
  }
  return VulkanRefreshRate(duration.refreshDuration);
}

} // namespace easel
