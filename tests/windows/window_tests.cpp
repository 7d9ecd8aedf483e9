// The platform layer's SDL half on Win32 with SDL2 built for Windows: the process start's DPI hint, the display
// queries and the visibility of a real window under Wine's video driver.
#define SDL_MAIN_HANDLED
#include "common/platform.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <cstring>
#include <gtest/gtest.h>
#include <windows.h>

namespace
{

namespace platform = vesk::platform;

class Win32Window : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    platform::init_process();
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  }
  static void TearDownTestSuite() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }

  void TearDown() override
  {
    if (m_window != nullptr)
      SDL_DestroyWindow(m_window);
  }

  HWND open(Uint32 flags)
  {
    m_window = SDL_CreateWindow("vesk window test", 40, 40, 320, 240, flags);
    EXPECT_NE(m_window, nullptr) << SDL_GetError();
    if (m_window == nullptr)
      return nullptr;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    EXPECT_EQ(SDL_GetWindowWMInfo(m_window, &info), SDL_TRUE) << SDL_GetError();
    EXPECT_EQ(info.subsystem, SDL_SYSWM_WINDOWS);
    return info.info.win.window;
  }

  SDL_Window* m_window = nullptr;
};

TEST_F(Win32Window, ProcessStartAsksForPerMonitorDpiAndSdlDrivesWin32Windows)
{
  const char* hint = SDL_GetHint("SDL_WINDOWS_DPI_AWARENESS");
  ASSERT_NE(hint, nullptr);
  EXPECT_STREQ(hint, "permonitorv2");
  EXPECT_STREQ(SDL_GetCurrentVideoDriver(), "windows");
  // A window on the Win32 driver is seen, so no fallback driver is named.
  EXPECT_EQ(platform::video_driver_without_display(), nullptr);
}

// On a 96 DPI display a window that fits keeps its logical size; a larger one takes 90 % of the usable area, its
// aspect kept.
TEST_F(Win32Window, WindowKeepsItsLogicalSizeOnA96DpiDisplayWhenItFits)
{
  // Wine's display has the system DPI, 96 unless its registry says otherwise.
  float ddpi = 0.0f;
  ASSERT_EQ(SDL_GetDisplayDPI(0, &ddpi, nullptr, nullptr), 0) << SDL_GetError();
  ASSERT_FLOAT_EQ(ddpi, 96.0f);
  EXPECT_FLOAT_EQ(platform::display_scale(), 1.0f);
  SDL_Rect usable{};
  ASSERT_EQ(SDL_GetDisplayUsableBounds(0, &usable), 0) << SDL_GetError();
  int width = usable.w / 2;
  int height = usable.h / 2;
  platform::default_window_size(width, height);
  EXPECT_EQ(width, usable.w / 2);
  EXPECT_EQ(height, usable.h / 2);
  width = usable.w * 2;
  height = usable.w;
  platform::default_window_size(width, height);
  EXPECT_NEAR(width, 0.9 * usable.w, 1.0) << usable.w << "x" << usable.h;
  EXPECT_NEAR(height, 0.45 * usable.w, 1.0) << usable.w << "x" << usable.h;
}

TEST_F(Win32Window, VisibleOnlyWhileShownAndNotMinimised)
{
  const HWND hwnd = open(SDL_WINDOW_SHOWN);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_TRUE(platform::is_window_visible(hwnd));

  // The Win32 state changes with the call itself; no event needs to arrive first.
  ShowWindow(hwnd, SW_MINIMIZE);
  ASSERT_TRUE(IsIconic(hwnd));
  EXPECT_FALSE(platform::is_window_visible(hwnd));

  ShowWindow(hwnd, SW_RESTORE);
  ASSERT_FALSE(IsIconic(hwnd));
  EXPECT_TRUE(platform::is_window_visible(hwnd));

  SDL_HideWindow(m_window);
  EXPECT_FALSE(platform::is_window_visible(hwnd));
}

TEST_F(Win32Window, HiddenWindowIsNotVisibleAndNoWindowCountsAsVisible)
{
  const HWND hwnd = open(SDL_WINDOW_HIDDEN);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_FALSE(platform::is_window_visible(hwnd));
  EXPECT_TRUE(platform::is_window_visible(platform::NativeWindow{}));
}

} // namespace
