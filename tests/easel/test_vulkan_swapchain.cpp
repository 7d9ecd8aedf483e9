/*
 * Drives the Vulkan swap chain against a real X11 window, checking its creation, the first resize
 * that makes its images, presenting frames, and how it reacts when the window is resized, unmapped
 * or has vsync switched. The fixture opens the display and maps a 64x48 window before the base
 * Vulkan setup runs, so the device and queue exist only once a window does. Each test creates its
 * chain and calls resize before presenting anything. presentFrames builds one framebuffer and one
 * "drawn" semaphore per swap chain image and waits on the fence every frame, so no frame overlaps
 * the next.
 */
#include "easel/vulkan/VulkanSwapChain.h"
#include "tests/easel/VulkanTestFixture.h"

#include <X11/Xlib.h>
#include <cstdint>
#include <cstdlib>

namespace easel::test
{
namespace
{

class VulkanSwapChainTest : public VulkanTest
{
protected:
  void SetUp() override
  {
    // Skipping here leaves m_display null, and TearDown checks that to skip all cleanup, including
    // the base class teardown that never had a matching SetUp.
    if (std::getenv("DISPLAY") == nullptr)
    {
      GTEST_SKIP() << "needs an X display (the suite runs under Xvfb)";
    }
    // Xlib requires XInitThreads before any other Xlib call when the display may be used from more
    // than one thread.
    XInitThreads();
    m_display = XOpenDisplay(nullptr);
    ASSERT_NE(m_display, nullptr);
    // The 64x48 size is what the first resize must report as the swap chain's width and height.
    m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 64, 48, 0, 0, 0);
    XMapWindow(m_display, m_window);
    // XSync makes the server handle the map before the swap chain queries the window's client
    // area.
    XSync(m_display, 0);
    VulkanTest::SetUp();
  }

  void TearDown() override
  {
    if (m_display == nullptr)
    {
      return;
    }
    // The device and queue go before the window and display they present to.
    VulkanTest::TearDown();
    XDestroyWindow(m_display, m_window);
    XCloseDisplay(m_display);
  }

  RenderWindow window() const { return {m_display, m_window}; }

  // Waits for everything submitted to the queue so far.
  void drainQueue()
  {
    // An empty submission only signals the fence, and it does so after all earlier work on this
    // queue.
    m_queue->executeCommandLists(nullptr, 0, nullptr, 0, nullptr, 0, m_fence.get());
    m_queue->waitForCommandFence(m_fence.get());
  }

  // Acquire, clear to a colour that changes every frame, move to PRESENT, submit, wait and present.
  void presentFrames(RenderSwapChain& swapChain, uint32_t frames)
  {
    // One acquire semaphore serves every frame, because each frame waits on the fence before the
    // next acquire, so the earlier wait on it is done.
    auto acquired = device().createCommandSemaphore();
    std::vector<std::unique_ptr<RenderCommandSemaphore>> drawn;
    std::vector<std::unique_ptr<RenderFramebuffer>> framebuffers;
    for (uint32_t i = 0; i < swapChain.getTextureCount(); i++)
    {
      // The drawn semaphores and framebuffers are indexed by image, matching the index that
      // acquireTexture returns.
      drawn.push_back(device().createCommandSemaphore());
      const RenderTexture* colors[] = {swapChain.getTexture(i)};
      RenderFramebufferDesc desc;
      desc.colorAttachments = colors;
      desc.colorAttachmentsCount = 1;
      framebuffers.push_back(device().createFramebuffer(desc));
    }
    auto list = m_queue->createCommandList();
    for (uint32_t frame = 0; frame < frames; frame++)
    {
      uint32_t index = 0;
      ASSERT_TRUE(swapChain.acquireTexture(acquired.get(), &index));
      RenderTexture* texture = swapChain.getTexture(index);
      list->begin();
      const RenderTextureBarrier toColor = {texture, RenderTextureLayout::COLOR_WRITE};
      list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toColor, 1);
      list->setFramebuffer(framebuffers[index].get());
      // Red ramps with the frame number, for example frame 30 gives 30 / 60 = 0.5, so successive
      // presents differ.
      list->clearColor(0, {float(frame % 60) / 60.0f, 0.25f, 0.5f, 1.0f});
      const RenderTextureBarrier toPresent = {texture, RenderTextureLayout::PRESENT};
      list->barriers(RenderBarrierStage::NONE, nullptr, 0, &toPresent, 1);
      list->end();
      RenderCommandSemaphore* waits[] = {acquired.get()};
      RenderCommandSemaphore* signals[] = {drawn[index].get()};
      const RenderCommandList* lists[] = {list.get()};
      // The submission waits for the image to be acquired and signals that image's drawn
      // semaphore, which present then waits on.
      m_queue->executeCommandLists(lists, 1, waits, 1, signals, 1, m_fence.get());
      m_queue->waitForCommandFence(m_fence.get());
      ASSERT_TRUE(swapChain.present(index, signals, 1));
    }
    drainQueue();
  }

  Display* m_display = nullptr;
  Window m_window = 0;
};

TEST_F(VulkanSwapChainTest, PresentsSixtyFramesAndSurvivesAResize)
{
  RenderSwapChainDesc desc;
  desc.window = window();
  desc.format = RenderFormat::B8G8R8A8_UNORM;
  desc.textureCount = 2;
  auto swapChain = m_queue->createSwapChain(desc);
  // The chain has no images until the first resize reads the window size.
  EXPECT_TRUE(swapChain->isEmpty()) << "no images before the first resize";
  EXPECT_TRUE(swapChain->needsResize());
  ASSERT_TRUE(swapChain->resize());
  EXPECT_FALSE(swapChain->needsResize());
  EXPECT_FALSE(swapChain->isEmpty());
  EXPECT_EQ(swapChain->getWidth(), 64u);
  EXPECT_EQ(swapChain->getHeight(), 48u);
  EXPECT_GE(swapChain->getTextureCount(), 2u);
  EXPECT_TRUE(swapChain->isVsyncEnabled());
  EXPECT_EQ(swapChain->getWindow(), window());
  EXPECT_EQ(swapChain->getRefreshRate(), 0u) << "display timing is not offered";
  presentFrames(*swapChain, 60);

  // XSync lets needsResize see the new size, and drainQueue comes before resize so no submitted
  // work still uses the old images.
  XResizeWindow(m_display, m_window, 80, 60);
  XSync(m_display, 0);
  EXPECT_TRUE(swapChain->needsResize());
  drainQueue();
  ASSERT_TRUE(swapChain->resize());
  EXPECT_EQ(swapChain->getWidth(), 80u);
  EXPECT_EQ(swapChain->getHeight(), 60u);
  presentFrames(*swapChain, 5);
}

TEST_F(VulkanSwapChainTest, HiddenWindowIsEmptyAndCannotBeResized)
{
  RenderSwapChainDesc desc;
  desc.window = window();
  auto swapChain = m_queue->createSwapChain(desc);
  ASSERT_TRUE(swapChain->resize());
  presentFrames(*swapChain, 2);
  // A window that is not shown has no client area, like a minimised one.
  XUnmapWindow(m_display, m_window);
  XSync(m_display, 0);
  EXPECT_TRUE(swapChain->needsResize());
  // While unmapped, resize fails and the chain reports itself as empty with width 0. Mapping the
  // window again lets the next resize succeed.
  EXPECT_FALSE(swapChain->resize());
  EXPECT_TRUE(swapChain->isEmpty());
  EXPECT_EQ(swapChain->getWidth(), 0u);
  XMapWindow(m_display, m_window);
  XSync(m_display, 0);
  EXPECT_TRUE(swapChain->resize());
  EXPECT_FALSE(swapChain->isEmpty());
  presentFrames(*swapChain, 2);
}

TEST_F(VulkanSwapChainTest, VsyncChangeWaitsForTheNextResize)
{
  RenderSwapChainDesc desc;
  desc.window = window();
  auto swapChain = m_queue->createSwapChain(desc);
  ASSERT_TRUE(swapChain->resize());
  auto& vulkanSwapChain = static_cast<VulkanSwapChain&>(*swapChain);
  // The call only asks for the change. It becomes pending only when immediate present mode is
  // supported, and the reported state changes at the next resize.
  swapChain->setVsyncEnabled(false);
  if (!vulkanSwapChain.immediatePresentModeSupported)
  {
    EXPECT_FALSE(swapChain->needsResize()) << "without immediate mode the swap chain stays in FIFO";
    return;
  }
  EXPECT_TRUE(swapChain->needsResize());
  EXPECT_TRUE(swapChain->isVsyncEnabled()) << "pending until resize";
  ASSERT_TRUE(swapChain->resize());
  EXPECT_FALSE(swapChain->isVsyncEnabled());
  presentFrames(*swapChain, 2);
}

} // namespace
} // namespace easel::test
