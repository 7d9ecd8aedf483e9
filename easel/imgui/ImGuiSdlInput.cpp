/*
 * Feeds SDL events into the current ImGui context's input state: key states with their modifiers,
 * typed text, wheel steps and buttons, with pointer positions scaled from window points to
 * framebuffer pixels.
 */
#include "easel/imgui/ImGuiSdlInput.h"

#include <imgui.h>

namespace easel
{
namespace
{
ImVec2 pixels(int32_t x, int32_t y, float scaleX, float scaleY)
{
  // Scales, then truncates toward zero: x 101 at scale 1.5 gives 151.5, stored as 151.
  return ImVec2(float(int(float(x) * scaleX)), float(int(float(y) * scaleY)));
}
} // namespace

int imguiMouseButton(uint8_t sdlButton)
{
  switch (sdlButton)
  {
  case SDL_BUTTON_LEFT:
    return 0;
  case SDL_BUTTON_RIGHT:
    return 1;
  case SDL_BUTTON_MIDDLE:
    return 2;
  case SDL_BUTTON_X1:
    return 3;
  case SDL_BUTTON_X2:
    return 4;
  default:
    return -1;
  }
}

void applySdlEvent(const SDL_Event& event, float scaleX, float scaleY)
{
  ImGuiIO& io = ImGui::GetIO();
  switch (event.type)
  {
  case SDL_KEYDOWN:
  case SDL_KEYUP:
  {
    const int scancode = event.key.keysym.scancode;
    // Scancodes outside the key array are dropped instead of being written past its end.
    if (scancode >= 0 && scancode < int(IM_ARRAYSIZE(io.KeysDown)))
    {
      io.KeysDown[scancode] = event.type == SDL_KEYDOWN;
    }
    const uint16_t mod = event.key.keysym.mod;
    // Modifiers come from the event's own state, so each key event overwrites all four.
    io.KeyShift = (mod & KMOD_SHIFT) != 0;
    io.KeyCtrl = (mod & KMOD_CTRL) != 0;
    io.KeyAlt = (mod & KMOD_ALT) != 0;
    io.KeySuper = (mod & KMOD_GUI) != 0;
    break;
  }
  case SDL_TEXTINPUT:
    io.AddInputCharactersUTF8(event.text.text);
    break;
  case SDL_MOUSEMOTION:
    io.MousePos = pixels(event.motion.x, event.motion.y, scaleX, scaleY);
    break;
  case SDL_MOUSEWHEEL:
    // Steps add up, so several wheel events before one frame sum.
    io.MouseWheel += float(event.wheel.y);
    io.MouseWheelH += float(event.wheel.x);
    break;
  case SDL_MOUSEBUTTONDOWN:
  case SDL_MOUSEBUTTONUP:
  {
    const int button = imguiMouseButton(event.button.button);
    if (button >= 0)
    {
      io.MouseDown[button] = event.type == SDL_MOUSEBUTTONDOWN;
    }
    // The press position is applied too, so a click lands where it happened even without an
    // earlier motion event.
    io.MousePos = pixels(event.button.x, event.button.y, scaleX, scaleY);
    break;
  }
  default:
    break;
  }
}
} // namespace easel
