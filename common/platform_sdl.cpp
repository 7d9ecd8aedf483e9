// What goes through SDL on every OS: the process start's hints, display queries and the clipboard.
#include "common/platform.h"
#include "common/platform_private.h"
#include "common/refusals.h"

#include <SDL.h>
#include <string>

namespace vesk::platform
{

void init_process()
{
  end_uncaught_memory_refusals();
  detail::prepare_process();
  SDL_SetHint("SDL_WINDOWS_DPI_AWARENESS", "permonitorv2");
  // SIGINT and SIGTERM stay the program's (watch_interrupts): SDL's start would take them for its quit event.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
}

const char* video_driver_without_display()
{
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver == nullptr || (SDL_strcasecmp(driver, "offscreen") != 0 && SDL_strcasecmp(driver, "dummy") != 0))
    return nullptr;
  const char* chosen = SDL_getenv("SDL_VIDEODRIVER");
  return chosen != nullptr && SDL_strcasecmp(chosen, driver) == 0 ? nullptr : driver;
}

float display_scale()
{
  float ddpi = 0.0f;
  if (SDL_GetDisplayDPI(0, &ddpi, nullptr, nullptr) == 0 && ddpi >= 48.0f && ddpi <= 960.0f)
    return ddpi / 96.0f;
  return 1.0f;
}

namespace
{

static_assert(kWindowCentred == SDL_WINDOWPOS_CENTERED);

// Display 0's usable area; empty when SDL cannot tell.
WindowPlace usable_area()
{
  SDL_Rect usable{};
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0)
    return {};
  return {usable.x, usable.y, usable.w, usable.h};
}

void fit_in_usable_area(int& width, int& height, float scale)
{
  const WindowPlace place = place_in_area(width, height, scale, true, usable_area());
  width = place.width;
  height = place.height;
}

} // namespace

void default_window_size(int& width, int& height)
{
  fit_in_usable_area(width, height, display_scale());
}

void fit_window_size(int& width, int& height)
{
  fit_in_usable_area(width, height, 1.0f);
}

void centred_window_position(int width, int height, int& x, int& y)
{
  const WindowPlace place = place_in_area(width, height, 1.0f, false, usable_area());
  x = place.x;
  y = place.y;
}

void set_clipboard_text(void*, const char* text)
{
  SDL_SetClipboardText(text);
}

const char* clipboard_text(void*)
{
  thread_local std::string s_text;
  char* text = SDL_GetClipboardText();
  s_text = text != nullptr ? text : "";
  SDL_free(text);
  return s_text.c_str();
}

} // namespace vesk::platform
