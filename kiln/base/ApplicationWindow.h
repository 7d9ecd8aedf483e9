#pragma once

#include "easel/RenderSwapChain.h"

#include <climits>
#include <cstdint>

struct SDL_Window;

namespace Kiln
{
// Connects the renderer to its window: on Windows without an SDL window routes the window's messages to a listener
// through a message hook (SDL events reach the renderer through its facade), switches borderless full screen, reads
// the display's refresh rate and notices moves.
class ApplicationWindow
{
public:
  class Listener
  {
  public:
    virtual bool usesWindowMessageFilter() = 0;
    virtual bool windowMessageFilter(uint32_t message, uint64_t wParam, int64_t lParam) = 0;

  protected:
    ~Listener() = default;
  };

  ApplicationWindow() = default;
  ~ApplicationWindow();
  ApplicationWindow(const ApplicationWindow&) = delete;
  ApplicationWindow& operator=(const ApplicationWindow&) = delete;

  void setupForExternalWindow(easel::RenderWindow window, Listener* listener, uint32_t threadId);
  // Opens a resizable window of its own, 1280 x 720 centred on the primary display.
  void setup(const char* title, Listener* listener);
  void setFullScreen(bool enable);
  void detectRefreshRate();
  uint32_t getRefreshRate() const { return displayRefreshRate; }
  bool detectWindowMoved();
#if defined(_WIN32)
  void windowMessage(uint32_t message, uint64_t wParam, int64_t lParam);
#endif

  static constexpr int32_t DefaultWidth = 1280;
  static constexpr int32_t DefaultHeight = 720;

  // The refresh rate a display mode stands for: doubled when interlaced, and 59, 119, 239... read as 60, 120, 240.
  static uint32_t refreshRateOfMode(uint32_t frequency, bool interlaced);
  // Upper-left corner of the default client area centred on a screen.
  static void centredOrigin(int32_t screenWidth, int32_t screenHeight, int32_t& left, int32_t& top);

  easel::RenderWindow windowHandle = {};
  Listener* listener = nullptr;
  uint32_t displayRefreshRate = 0;
  bool fullScreen = false;
  bool lastMaximized = false;
  int32_t lastPositionX = INT_MAX;
  int32_t lastPositionY = INT_MAX;
  SDL_Window* sdlWindow = nullptr;
  int32_t lastWindowRect[4] = {0, 0, 0, 0}; // x, y, width, height
#if defined(_WIN32)
  void* windowHook = nullptr; // HHOOK
  void* menu = nullptr;       // HMENU
#endif

private:
#if defined(_WIN32)
  void installMessageHook(uint32_t threadId);
  void removeMessageHook();
#else
  // The SDL window whose X11 window is the given one, or null.
  static SDL_Window* findSDLWindow(const easel::RenderWindow& window);
#endif

  // A window this object created (and destroys).
  bool m_ownsWindow = false;
};
} // namespace Kiln
