#pragma once

#include "tests/easel/VulkanTestFixture.h"
#include "tests/kiln/frame/QueueHarness.h"

#include <cstdlib>
#include <memory>

namespace Kiln::test
{
// A Vulkan test with an X window of the given size; skipped without a display.
template <uint32_t Width, uint32_t Height> class WindowedVulkanTest : public easel::test::VulkanTest
{
protected:
  void SetUp() override
  {
    if (std::getenv("DISPLAY") == nullptr)
    {
      GTEST_SKIP() << "needs an X display (the suite runs under Xvfb)";
    }
    m_window = std::make_unique<TestWindow>(Width, Height);
    ASSERT_NE(m_window->display, nullptr);
    VulkanTest::SetUp();
  }

  void TearDown() override
  {
    if (m_window == nullptr)
    {
      return;
    }
    VulkanTest::TearDown();
    m_window.reset();
  }

  std::unique_ptr<TestWindow> m_window;
};
} // namespace Kiln::test
