// Something drawn over the game image on every present: the settings menu, the inspector. Added through the
// renderer's facade; the main thread offers it input, the present thread has it draw.
#pragma once

#include <cstdint>

union SDL_Event;

namespace easel
{
class RenderCommandList;
class RenderDevice;
class RenderFramebuffer;
class RenderInterface;
} // namespace easel

namespace Kiln
{
class Overlay
{
public:
  virtual ~Overlay() = default;
  // Once the renderer's device exists, before the first draw: the overlay makes what it draws with.
  virtual void deviceReady(easel::RenderInterface* renderInterface, easel::RenderDevice* device) = 0;
  // Main thread, every event in turn: true when the overlay took it (nothing after it sees it then). A key's repeats
  // go only to the overlay that took its press; its release to every overlay offered the press.
  virtual bool handleEvent(const SDL_Event& event) = 0;
  // Main thread: true while the overlay holds the keyboard (a text field, a popup, an open menu); key events are
  // offered to it before the others.
  virtual bool hasKeyboardFocus() const = 0;
  // Main thread: true when a window of the overlay lies under the point (window coordinates, as events give them);
  // mouse events are offered first to the topmost overlay that says so.
  virtual bool hasWindowAt(int32_t x, int32_t y) const = 0;
  // Present thread: true while the overlay is to be drawn over captured frames too (an open menu, a hint shown).
  virtual bool drawsOverCaptures() const = 0;
  // Present thread: records the overlay over the framebuffer, which the command list has bound.
  virtual void draw(easel::RenderCommandList* commandList, easel::RenderFramebuffer* framebuffer) = 0;
  // Before the device goes: the overlay releases what it made on it. No draw follows.
  virtual void deviceLost() = 0;
  // Main thread, in developer mode: one of the renderer's hotkeys F1 to F4 (index 0 to 3) went down; every overlay
  // hears it. F1 is the renderer's before any overlay sees the key, F2 to F4 only when no overlay took the key.
  virtual void hotkey(uint32_t index) { static_cast<void>(index); }
};
} // namespace Kiln
