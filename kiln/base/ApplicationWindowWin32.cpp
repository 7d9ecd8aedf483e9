/*
 * Switches the native window between its framed state and a borderless popup covering the whole
 * monitor it is nearest, keeping the placement, maximized state and menu to put back; reads the
 * refresh rate from that monitor's current display mode; and tells whether the window's upper-left
 * corner changed since the last check. The switch holds m_fullScreenMutex across all its Win32
 * calls, so switches from different threads run one after another.
 */
#include "kiln/base/ApplicationWindow.h"

#include <cstdio>
#include <windows.h>

// The Win32 side of the window glue: the window's own full-screen, refresh-rate and position queries.
namespace Kiln
{
namespace
{
// The frame bits cleared on entering full screen; leaving adds WS_OVERLAPPEDWINDOW, which holds
// these same bits.
constexpr LONG_PTR FramedStyle = WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
} // namespace

void ApplicationWindow::setFullScreen(bool enable)
{
  std::lock_guard lock(m_fullScreenMutex);
  // A repeated request changes nothing, so a second enable cannot overwrite the saved rectangle
  // with the full-screen one.
  if (enable == m_fullScreen)
  {
    return;
  }
  HWND window = windowHandle;
  if (enable)
  {
    m_lastMaximized = IsZoomed(window) != FALSE;
    RECT rect;
    GetWindowRect(window, &rect);
    m_lastWindowRect[0] = rect.left;
    m_lastWindowRect[1] = rect.top;
    m_lastWindowRect[2] = rect.right - rect.left;
    m_lastWindowRect[3] = rect.bottom - rect.top;
    MONITORINFO info = {};
    info.cbSize = sizeof(info);
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info);
    const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    SetWindowLongPtrW(window, GWL_STYLE, (style & ~(FramedStyle | WS_POPUP)) | WS_POPUP | WS_VISIBLE);
    const RECT& monitor = info.rcMonitor;
    // rcMonitor is the whole monitor, taskbar area included; SWP_FRAMECHANGED makes the new style
    // take effect.
    SetWindowPos(window, HWND_TOP, monitor.left, monitor.top, monitor.right - monitor.left,
                 monitor.bottom - monitor.top, SWP_FRAMECHANGED | SWP_NOOWNERZORDER);
    m_menu = GetMenu(window);
    if (m_menu != nullptr)
    {
      SetMenu(window, nullptr);
    }
  }
  else
  {
    const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    SetWindowLongPtrW(window, GWL_STYLE, (style & ~WS_POPUP) | WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    // A maximized window is maximized again rather than given the saved rectangle, which held its
    // maximized size.
    if (m_lastMaximized)
    {
      SetWindowPos(window, nullptr, 0, 0, 0, 0,
                   SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER);
      ShowWindow(window, SW_MAXIMIZE);
    }
    else
    {
      SetWindowPos(window, nullptr, m_lastWindowRect[0], m_lastWindowRect[1], m_lastWindowRect[2], m_lastWindowRect[3],
                   SWP_FRAMECHANGED | SWP_NOZORDER | SWP_NOOWNERZORDER);
      ShowWindow(window, SW_RESTORE);
    }
    if (m_menu != nullptr)
    {
      SetMenu(window, static_cast<HMENU>(m_menu));
    }
  }
  m_fullScreen = enable;
}

void ApplicationWindow::detectRefreshRate()
{
  MONITORINFOEXW info = {};
  info.cbSize = sizeof(info);
  // On failure m_refreshRate keeps its last value, 0 until a read succeeds.
  if (!GetMonitorInfoW(MonitorFromWindow(windowHandle, MONITOR_DEFAULTTONEAREST), &info))
  {
    std::fprintf(stderr, "GetMonitorInfo failed.\n");
    return;
  }
  DEVMODEW mode = {};
  mode.dmSize = sizeof(mode);
  if (!EnumDisplaySettingsW(info.szDevice, ENUM_CURRENT_SETTINGS, &mode))
  {
    std::fprintf(stderr, "EnumDisplaySettings failed.\n");
    return;
  }
  m_refreshRate = refreshRateOfMode(mode.dmDisplayFrequency, (mode.dmDisplayFlags & DM_INTERLACED) != 0);
}

bool ApplicationWindow::detectWindowMoved()
{
  RECT rect;
  GetWindowRect(windowHandle, &rect);
  // lastPositionX/Y start at INT_MAX, so the first call reports a move.
  if (rect.left != lastPositionX || rect.top != lastPositionY)
  {
    lastPositionX = rect.left;
    lastPositionY = rect.top;
    return true;
  }
  return false;
}
} // namespace Kiln
