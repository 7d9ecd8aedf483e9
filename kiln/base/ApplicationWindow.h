#pragma once

#include "easel/RenderSwapChain.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <mutex>

struct SDL_Window;

namespace Kiln
{
// Connects the renderer to its window: finds the SDL window that wraps the host's native one (its events reach the
// renderer through its facade), switches borderless full screen, reads the display's refresh rate and notices moves.
class ApplicationWindow
{
public:
  ApplicationWindow() = default;
  ~ApplicationWindow();
  ApplicationWindow(const ApplicationWindow&) = delete;
  ApplicationWindow& operator=(const ApplicationWindow&) = delete;

  void setupForExternalWindow(easel::RenderWindow window);
  // Opens a resizable window of its own, 1280 x 720 centred on the primary display.
  void setup(const char* title);
  // Any thread (Alt+Enter comes on the main thread, the menu's window mode on the Gfx Thread).
  void setFullScreen(bool enable);
  bool isFullScreen() const;
  // Present thread (and set-up before it runs): reads the rate of the display the window is on.
  void detectRefreshRate();
  // Any thread.
  uint32_t getRefreshRate() const { return m_refreshRate; }
  bool detectWindowMoved();

  static constexpr int32_t DefaultWidth = 1280;
  static constexpr int32_t DefaultHeight = 720;

  // The refresh rate a display mode stands for: doubled when interlaced, and 59, 119, 239... read as 60, 120, 240.
  static uint32_t refreshRateOfMode(uint32_t frequency, bool interlaced);
  // Upper-left corner of the default client area centred on a screen.
  static void centredOrigin(int32_t screenWidth, int32_t screenHeight, int32_t& left, int32_t& top);

  easel::RenderWindow windowHandle = {};
  int32_t lastPositionX = INT_MAX;
  int32_t lastPositionY = INT_MAX;
  SDL_Window* sdlWindow = nullptr;

private:
  // The display's refresh rate as detectRefreshRate read it last.
  std::atomic<uint32_t> m_refreshRate = 0;
  // Guards the full-screen state and what it keeps of the window to restore; held through a switch.
  mutable std::mutex m_fullScreenMutex;
  bool m_fullScreen = false;
  bool m_lastMaximized = false;
  int32_t m_lastWindowRect[4] = {0, 0, 0, 0}; // x, y, width, height
#if defined(_WIN32)
  void* m_menu = nullptr; // HMENU
#endif

  // The SDL window whose native window is the given one, or null.
  static SDL_Window* findSDLWindow(const easel::RenderWindow& window);

  // A window this object created (and destroys).
  bool m_ownsWindow = false;
};
} // namespace Kiln
