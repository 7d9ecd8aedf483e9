// Window events as SDL delivers them, for the tests of the UI input path.
#pragma once

#include <SDL_events.h>
#include <cstdint>
#include <cstdio>

namespace test
{
inline SDL_Event key(bool down, SDL_Scancode scancode, uint16_t mod = KMOD_NONE)
{
  SDL_Event event = {};
  event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  event.key.keysym.scancode = scancode;
  event.key.keysym.mod = mod;
  return event;
}

inline SDL_Event text(const char* typed)
{
  SDL_Event event = {};
  event.type = SDL_TEXTINPUT;
  std::snprintf(event.text.text, sizeof(event.text.text), "%s", typed);
  return event;
}

inline SDL_Event button(bool down, int32_t x, int32_t y, uint8_t index = SDL_BUTTON_LEFT)
{
  SDL_Event event = {};
  event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  event.button.button = index;
  event.button.x = x;
  event.button.y = y;
  return event;
}
} // namespace test
