#pragma once

#include "easel/vulkan/VulkanDevice.h"
#include "easel/vulkan/VulkanInterface.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace easel::test
{

// A Vulkan interface and device whose validation messages (warnings and errors) fail the test.
class VulkanTest : public ::testing::Test
{
protected:
  void SetUp() override;
  void TearDown() override;

  // Interface options the test wants besides the messenger (for example disabled extensions).
  virtual VulkanInterfaceOptions interfaceOptions() const { return {}; }

  RenderDevice& device() { return *m_device; }
  VulkanDevice& vulkanDevice() { return static_cast<VulkanDevice&>(*m_device); }
  VulkanInterface& vulkanInterface() { return static_cast<VulkanInterface&>(*m_interface); }

  template <size_t N> std::unique_ptr<RenderShader> shader(const uint32_t (&code)[N])
  {
    return m_device->createShader(code, sizeof(code), "main", RenderShaderFormat::SPIRV);
  }

  std::unique_ptr<RenderBuffer> buffer(uint64_t size, RenderHeapType heapType, uint32_t flags,
                                       const void* contents = nullptr);
  std::unique_ptr<RenderTexture> texture(RenderFormat format, uint32_t flags, uint32_t width, uint32_t height,
                                         uint32_t mipLevels = 1);
  // Records with record, submits on queue and waits for it.
  template <typename Record> void run(RenderCommandQueue& queue, Record record)
  {
    auto list = queue.createCommandList();
    list->begin();
    record(*list);
    list->end();
    const RenderCommandList* lists[] = {list.get()};
    queue.executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, m_fence.get());
    queue.waitForCommandFence(m_fence.get());
  }
  // Waits for everything submitted to m_queue so far.
  void drainQueue();
  // Acquire, clear to a colour that changes every frame, move to PRESENT, submit on m_queue, wait and present.
  void presentFrames(RenderSwapChain& swapChain, uint32_t frames);
  // Copies a 2D single-level colour texture of 4-byte texels into a byte vector (the texture ends in COPY_SOURCE).
  std::vector<uint32_t> readTexture(RenderCommandQueue& queue, RenderTexture& texture, uint32_t width, uint32_t height);

  static std::vector<std::string> validationMessages();
  static void forgetValidationMessages();

  std::unique_ptr<RenderInterface> m_interface;
  std::unique_ptr<RenderDevice> m_device;
  std::unique_ptr<RenderCommandQueue> m_queue;
  std::unique_ptr<RenderCommandFence> m_fence;
  // Whether the interface is made under the validation layer.
  bool m_validation = true;

private:
  VkDebugUtilsMessengerEXT m_messenger = VK_NULL_HANDLE;
};

} // namespace easel::test
