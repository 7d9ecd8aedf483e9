// SDL window events into the input state of the current ImGui context (the 1.86 input API), for the settings menu and
// the inspector alike.
#pragma once

#include <SDL_events.h>
#include <cstdint>

namespace easel
{
// SDL numbers left, middle, right, X1, X2 from 1; ImGui numbers left, right, middle, 4th, 5th from 0. -1 for a button
// ImGui has no slot for.
int imguiMouseButton(uint8_t sdlButton);

// Applies the event: a key's state by its scancode with the modifiers it carries, typed text, the wheel, the pointer
// and the buttons. Pointer positions come in window points; scaleX and scaleY turn them into whole framebuffer pixels.
// Other events change nothing.
void applySdlEvent(const SDL_Event& event, float scaleX, float scaleY);
} // namespace easel
