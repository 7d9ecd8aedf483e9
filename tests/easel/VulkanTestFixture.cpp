/*
 * Gives each Vulkan test a fresh interface, device, direct queue and fence, and turns every
 * validation warning or error into a test failure. A debug-utils messenger is chained into
 * instance creation, so creating and destroying the instance are covered, and a second one is
 * created on the instance for everything in between. Both append to one process-wide list under a
 * mutex, because tests call Vulkan from several threads. SetUp clears the list, and TearDown
 * destroys objects in dependency order before reporting what was collected.
 */
#include "tests/easel/VulkanTestFixture.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace easel::test
{
namespace
{

// Shared by every test in the process and cleared by SetUp, so messages already reported by the
// previous test's TearDown do not carry over.
std::mutex s_messagesMutex;
std::vector<std::string> s_messages;

// The severity bits grow with severity, so this comparison keeps both warnings and errors.
// Returning VK_FALSE lets the call that raised the message go on, and a null text is kept as an
// empty string so the message still counts.
VKAPI_ATTR VkBool32 VKAPI_CALL onMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                         VkDebugUtilsMessageTypeFlagsEXT,
                                         const VkDebugUtilsMessengerCallbackDataEXT* data, void*)
{
  if (severity >= VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT)
  {
    std::lock_guard lock(s_messagesMutex);
    s_messages.emplace_back(data->pMessage != nullptr ? data->pMessage : "");
  }
  return VK_FALSE;
}

VkDebugUtilsMessengerCreateInfoEXT messengerInfo()
{
  VkDebugUtilsMessengerCreateInfoEXT info = {};
  info.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
  info.messageSeverity =
      VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
  info.pfnUserCallback = onMessage;
  return info;
}

} // namespace

std::vector<std::string> VulkanTest::validationMessages()
{
  std::lock_guard lock(s_messagesMutex);
  return s_messages;
}

void VulkanTest::forgetValidationMessages()
{
  std::lock_guard lock(s_messagesMutex);
  s_messages.clear();
}

void VulkanTest::SetUp()
{
  // Every gpu test runs under the validation layer, however it was started, unless it measures the back end alone.
  // Under Wine the host's loader takes its layers from the environment Wine was started with.
#if !defined(_WIN32)
  if (m_validation)
  {
    setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 0);
  }
  else
  {
    unsetenv("VK_INSTANCE_LAYERS");
  }
#endif
  forgetValidationMessages();
  // Static storage keeps the pointer chained into instance creation below valid for the whole
  // process.
  static const VkDebugUtilsMessengerCreateInfoEXT s_creationMessenger = messengerInfo();
  VulkanInterfaceOptions options = interfaceOptions();
  options.extraInstanceExtensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
  options.instanceCreateNext = &s_creationMessenger;
  m_interface = CreateVulkanInterface(std::move(options));
  ASSERT_NE(m_interface, nullptr);
  const VkDebugUtilsMessengerCreateInfoEXT info = messengerInfo();
  // An ASSERT failure returns from SetUp only; TearDown still runs and checks m_messenger before
  // destroying it.
  ASSERT_EQ(vkCreateDebugUtilsMessengerEXT(vulkanInterface().instance, &info, nullptr, &m_messenger), VK_SUCCESS);
  m_device = m_interface->createDevice("");
  ASSERT_NE(m_device, nullptr);
  m_queue = m_device->createCommandQueue(RenderCommandListType::DIRECT);
  m_fence = m_device->createCommandFence();
}

void VulkanTest::TearDown()
{
  // Device objects go first so anything they report still reaches the messenger. The messenger
  // goes before the instance it was made on. Messages from destroying the instance go through the
  // messenger chained at creation.
  m_fence.reset();
  m_queue.reset();
  m_device.reset();
  if (m_messenger != VK_NULL_HANDLE)
  {
    vkDestroyDebugUtilsMessengerEXT(vulkanInterface().instance, m_messenger, nullptr);
  }
  m_interface.reset();
  // Each message becomes a non-fatal failure; the list is not cleared here, the next SetUp does
  // that.
  for (const std::string& message : validationMessages())
  {
    ADD_FAILURE() << "Validation: " << message;
  }
}

std::unique_ptr<RenderTexture> VulkanTest::texture(RenderFormat format, uint32_t flags, uint32_t width, uint32_t height,
                                                   uint32_t mipLevels)
{
  RenderTextureDesc desc;
  desc.dimension = RenderTextureDimension::TEXTURE_2D;
  desc.width = width;
  desc.height = height;
  desc.mipLevels = mipLevels;
  desc.format = format;
  desc.flags = flags;
  return m_device->createTexture(desc);
}

std::unique_ptr<RenderBuffer> VulkanTest::buffer(uint64_t size, RenderHeapType heapType, uint32_t flags,
                                                 const void* contents)
{
  RenderBufferDesc desc;
  desc.size = size;
  desc.heapType = heapType;
  desc.flags = flags;
  auto result = m_device->createBuffer(desc);
  // contents must hold at least size bytes, and heapType must be mappable, as UPLOAD is in the
  // tests.
  if (contents != nullptr)
  {
    void* mapped = result->map();
    std::memcpy(mapped, contents, size);
    result->unmap();
  }
  return result;
}

void VulkanTest::drainQueue()
{
  // An empty submission that only carries the fence signal; waiting on it is what drains m_queue.
  m_queue->executeCommandLists(nullptr, 0, nullptr, 0, nullptr, 0, m_fence.get());
  m_queue->waitForCommandFence(m_fence.get());
}

void VulkanTest::presentFrames(RenderSwapChain& swapChain, uint32_t frames)
{
  // One acquire semaphore serves every frame, because each frame waits on the fence before
  // acquiring again, so the earlier wait on it is done.
  auto acquired = m_device->createCommandSemaphore();
  std::vector<std::unique_ptr<RenderCommandSemaphore>> drawn;
  std::vector<std::unique_ptr<RenderFramebuffer>> framebuffers;
  for (uint32_t i = 0; i < swapChain.getTextureCount(); i++)
  {
    // There is one draw-finished semaphore and one framebuffer per swap-chain image, chosen by the
    // acquired index, so a semaphore a present may still wait on is not signalled for another
    // image.
    drawn.push_back(m_device->createCommandSemaphore());
    const RenderTexture* colors[] = {swapChain.getTexture(i)};
    RenderFramebufferDesc desc;
    desc.colorAttachments = colors;
    desc.colorAttachmentsCount = 1;
    framebuffers.push_back(m_device->createFramebuffer(desc));
  }
  auto list = m_queue->createCommandList();
  for (uint32_t frame = 0; frame < frames; frame++)
  {
    uint32_t index = 0;
    ASSERT_TRUE(swapChain.acquireTexture(acquired.get(), &index)) << "frame " << frame;
    RenderTexture* texture = swapChain.getTexture(index);
    list->begin();
    const RenderTextureBarrier toColor = {texture, RenderTextureLayout::COLOR_WRITE};
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toColor, 1);
    list->setFramebuffer(framebuffers[index].get());
    // Red steps by 1/60 per frame and wraps every 60 frames; frame 75 clears with red 15/60 =
    // 0.25.
    list->clearColor(0, {float(frame % 60) / 60.0f, 0.25f, 0.5f, 1.0f});
    const RenderTextureBarrier toPresent = {texture, RenderTextureLayout::PRESENT};
    list->barriers(RenderBarrierStage::NONE, nullptr, 0, &toPresent, 1);
    list->end();
    RenderCommandSemaphore* waits[] = {acquired.get()};
    RenderCommandSemaphore* signals[] = {drawn[index].get()};
    const RenderCommandList* lists[] = {list.get()};
    m_queue->executeCommandLists(lists, 1, waits, 1, signals, 1, m_fence.get());
    m_queue->waitForCommandFence(m_fence.get());
    ASSERT_TRUE(swapChain.present(index, signals, 1)) << "frame " << frame;
  }
  drainQueue();
}

std::vector<uint32_t> VulkanTest::readTexture(RenderCommandQueue& queue, RenderTexture& texture, uint32_t width,
                                              uint32_t height)
{
  // Widened to 64 bits before multiplying so large sizes do not wrap; 64 × 64 texels need 16384
  // bytes.
  auto readback = buffer(uint64_t(width) * height * 4, RenderHeapType::READBACK, RenderBufferFlag::NONE);
  run(queue,
      [&](RenderCommandList& list)
      {
        const RenderTextureBarrier barrier = {&texture, RenderTextureLayout::COPY_SOURCE};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, &barrier, 1);
        RenderTextureCopyLocation destination;
        destination.buffer = readback.get();
        destination.type = RenderTextureCopyType::PLACED_FOOTPRINT;
        // Always copied as R8G8B8A8_UNORM with rows exactly width texels long, so the texture must
        // have 4-byte texels.
        destination.placedFootprint = {RenderFormat::R8G8B8A8_UNORM, width, height, 1, width, 0};
        RenderTextureCopyLocation source;
        source.texture = &texture;
        source.type = RenderTextureCopyType::SUBRESOURCE;
        source.subresource = {0, 0};
        list.copyTextureRegion(destination, source);
      });
  std::vector<uint32_t> texels(size_t(width) * height);
  std::memcpy(texels.data(), readback->map(), texels.size() * 4);
  readback->unmap();
  return texels;
}

} // namespace easel::test
