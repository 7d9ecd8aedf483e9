#include "kiln/base/ApplicationWindow.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <cstdio>

namespace Kiln
{
ApplicationWindow::~ApplicationWindow()
{
  if (m_ownsWindow && sdlWindow != nullptr)
  {
    SDL_DestroyWindow(sdlWindow);
  }
}

uint32_t ApplicationWindow::refreshRateOfMode(uint32_t frequency, bool interlaced)
{
  const uint32_t rate = interlaced ? frequency * 2 : frequency;
  return rate % 10 == 9 ? rate + 1 : rate;
}

void ApplicationWindow::centredOrigin(int32_t screenWidth, int32_t screenHeight, int32_t& left, int32_t& top)
{
  left = (screenWidth - DefaultWidth) / 2;
  top = (screenHeight - DefaultHeight) / 2;
}

void ApplicationWindow::setupForExternalWindow(easel::RenderWindow window)
{
  windowHandle = window;
  // Events, full screen, the display's refresh rate and moves reach the window through SDL, so the SDL window that
  // wraps the host's window is looked up.
  if (sdlWindow == nullptr && SDL_WasInit(SDL_INIT_VIDEO) != 0)
  {
    sdlWindow = findSDLWindow(window);
  }
}

SDL_Window* ApplicationWindow::findSDLWindow(const easel::RenderWindow& window)
{
  // SDL numbers its windows from 1; the host has made a handful at most.
  constexpr uint32_t IdLimit = 64;
  for (uint32_t id = 1; id <= IdLimit; id++)
  {
    SDL_Window* candidate = SDL_GetWindowFromID(id);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (candidate == nullptr || SDL_GetWindowWMInfo(candidate, &info) != SDL_TRUE)
    {
      continue;
    }
#if defined(_WIN32)
    if (info.subsystem == SDL_SYSWM_WINDOWS && info.info.win.window == window)
#else
    if (info.subsystem == SDL_SYSWM_X11 && info.info.x11.window == window.window)
#endif
    {
      return candidate;
    }
  }
  return nullptr;
}

void ApplicationWindow::setup(const char* title)
{
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0 && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
  {
    std::fprintf(stderr, "SDL_InitSubSystem failed: %s\n", SDL_GetError());
    return;
  }
  SDL_DisplayMode mode;
  int32_t left = SDL_WINDOWPOS_CENTERED;
  int32_t top = SDL_WINDOWPOS_CENTERED;
  if (SDL_GetDesktopDisplayMode(0, &mode) == 0)
  {
    centredOrigin(mode.w, mode.h, left, top);
  }
  sdlWindow = SDL_CreateWindow(title, left, top, DefaultWidth, DefaultHeight, SDL_WINDOW_RESIZABLE);
  if (sdlWindow == nullptr)
  {
    std::fprintf(stderr, "SDL_CreateWindow failed: %s\n", SDL_GetError());
    return;
  }
  m_ownsWindow = true;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  easel::RenderWindow handle = {};
  if (SDL_GetWindowWMInfo(sdlWindow, &info) == SDL_TRUE)
  {
#if defined(_WIN32)
    handle = info.info.win.window;
#else
    handle.display = info.info.x11.display;
    handle.window = info.info.x11.window;
#endif
  }
  setupForExternalWindow(handle);
}

bool ApplicationWindow::isFullScreen() const
{
  std::lock_guard lock(m_fullScreenMutex);
  return m_fullScreen;
}

#if !defined(_WIN32)
void ApplicationWindow::setFullScreen(bool enable)
{
  std::lock_guard lock(m_fullScreenMutex);
  if (enable == m_fullScreen)
  {
    return;
  }
  if (sdlWindow != nullptr)
  {
    if (enable)
    {
      m_lastMaximized = (SDL_GetWindowFlags(sdlWindow) & SDL_WINDOW_MAXIMIZED) != 0;
      SDL_GetWindowPosition(sdlWindow, &m_lastWindowRect[0], &m_lastWindowRect[1]);
      SDL_GetWindowSize(sdlWindow, &m_lastWindowRect[2], &m_lastWindowRect[3]);
      SDL_SetWindowFullscreen(sdlWindow, SDL_WINDOW_FULLSCREEN_DESKTOP);
    }
    else
    {
      SDL_SetWindowFullscreen(sdlWindow, 0);
      if (m_lastMaximized)
      {
        SDL_MaximizeWindow(sdlWindow);
      }
      else
      {
        SDL_RestoreWindow(sdlWindow);
        SDL_SetWindowPosition(sdlWindow, m_lastWindowRect[0], m_lastWindowRect[1]);
        SDL_SetWindowSize(sdlWindow, m_lastWindowRect[2], m_lastWindowRect[3]);
      }
    }
  }
  m_fullScreen = enable;
}

void ApplicationWindow::detectRefreshRate()
{
  // A hidden window shows on no display: there is no rate to read, and the present queue asks on every present
  // while such a window's swap chain waits for a size.
  if (sdlWindow != nullptr && (SDL_GetWindowFlags(sdlWindow) & SDL_WINDOW_HIDDEN) != 0)
  {
    return;
  }
  const int display = sdlWindow != nullptr ? SDL_GetWindowDisplayIndex(sdlWindow) : 0;
  if (display < 0 || SDL_WasInit(SDL_INIT_VIDEO) == 0)
  {
    std::fprintf(stderr, "GetMonitorInfo failed.\n");
    return;
  }
  SDL_DisplayMode mode;
  if (SDL_GetCurrentDisplayMode(display, &mode) != 0)
  {
    std::fprintf(stderr, "EnumDisplaySettings failed.\n");
    return;
  }
  // A display that does not tell its rate (0, as virtual X servers do) keeps the old one.
  if (mode.refresh_rate <= 0)
  {
    return;
  }
  m_refreshRate = refreshRateOfMode(uint32_t(mode.refresh_rate), false);
}

bool ApplicationWindow::detectWindowMoved()
{
  int x = 0;
  int y = 0;
  if (sdlWindow != nullptr)
  {
    SDL_GetWindowPosition(sdlWindow, &x, &y);
  }
  if (x != lastPositionX || y != lastPositionY)
  {
    lastPositionX = x;
    lastPositionY = y;
    return true;
  }
  return false;
}
#endif
} // namespace Kiln
