// The Vulkan swap chain on a plain Win32 window (no SDL): the Win32 surface, the client size, a resize and
// acquire/present rounds, through Wine's Vulkan.
#include "tests/easel/VulkanTestFixture.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace easel::test
{
namespace
{

class Win32SwapChainTest : public VulkanTest
{
protected:
  void SetUp() override
  {
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"VeskSwapChainTest";
    RegisterClassExW(&windowClass);
    m_window = CreateWindowExW(0, L"VeskSwapChainTest", L"swap chain", WS_OVERLAPPEDWINDOW, 0, 0, 320, 240, nullptr,
                               nullptr, windowClass.hInstance, nullptr);
    ASSERT_NE(m_window, nullptr) << "CreateWindowExW failed with error " << GetLastError();
    ShowWindow(m_window, SW_SHOW);
    setClientSize(320, 240);
    VulkanTest::SetUp();
  }

  void TearDown() override
  {
    VulkanTest::TearDown();
    if (m_window != nullptr)
      DestroyWindow(m_window);
  }

  void setClientSize(LONG width, LONG height)
  {
    RECT frame = {0, 0, width, height};
    AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
    SetWindowPos(m_window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
      DispatchMessageW(&message);
  }

  // Wine hands a new size on to the X window, whose size the surface reports, in its own time: the swap chain is
  // made again while its size differs from the window's, as the renderer does before each frame.
  static bool followWindowSize(RenderSwapChain& swapChain)
  {
    // A bound far above what the X server takes to apply a size.
    for (int round = 0; round < 10000 && swapChain.needsResize(); ++round)
    {
      if (!swapChain.resize())
        return false;
      if (swapChain.needsResize())
        Sleep(1);
    }
    return !swapChain.needsResize();
  }

  RECT clientRect() const
  {
    RECT rect = {};
    GetClientRect(m_window, &rect);
    return rect;
  }

  HWND m_window = nullptr;
};

TEST_F(Win32SwapChainTest, PresentsOnAWin32WindowAndFollowsItsSize)
{
  RenderSwapChainDesc desc;
  desc.window = m_window;
  desc.format = RenderFormat::B8G8R8A8_UNORM;
  desc.textureCount = 2;
  auto swapChain = m_queue->createSwapChain(desc);
  ASSERT_NE(swapChain, nullptr);
  EXPECT_TRUE(swapChain->needsResize());
  ASSERT_TRUE(swapChain->resize());
  EXPECT_FALSE(swapChain->needsResize());
  EXPECT_EQ(swapChain->getWindow(), m_window);
  EXPECT_EQ(swapChain->getWidth(), 320u);
  EXPECT_EQ(swapChain->getHeight(), 240u);
  EXPECT_GE(swapChain->getTextureCount(), 2u);
  presentFrames(*swapChain, 10);

  setClientSize(400, 300);
  ASSERT_EQ(clientRect().right, 400);
  EXPECT_TRUE(swapChain->needsResize());
  ASSERT_TRUE(followWindowSize(*swapChain));
  EXPECT_EQ(swapChain->getWidth(), 400u);
  EXPECT_EQ(swapChain->getHeight(), 300u);
  presentFrames(*swapChain, 10);

  // A minimised window has no client area: nothing to present into until it is restored.
  ShowWindow(m_window, SW_MINIMIZE);
  EXPECT_TRUE(swapChain->needsResize());
  EXPECT_FALSE(swapChain->resize());
  ShowWindow(m_window, SW_RESTORE);
  ASSERT_TRUE(swapChain->resize());
  presentFrames(*swapChain, 2);
}

} // namespace
} // namespace easel::test
