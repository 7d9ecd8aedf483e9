// Window events waiting for Dear ImGui frames. Dear ImGui 1.86 sees one state of each key, button and the pointer per
// frame, so a frame takes the queued events in order up to the first that would change an editing key or a button a
// second time, press or release a button after the pointer moved, move the pointer after a button changed, type text
// after an editing key went down, change a modifier after an editing key went down or a button changed, or change Ctrl
// around typed text (ImGui drops a frame's text while Ctrl is held); the rest wait for the next frame. Shift and the
// other modifiers may change around typed text as often as they like: the text carries its own characters. A press
// away from the pointer moves the pointer there in one frame and presses in the next, so the item under it is hovered
// before it is clicked. The main thread adds events, the frame's thread takes them; neither allocates once the queue
// is made.
#pragma once

#include <SDL_events.h>
#include <array>
#include <bitset>
#include <cstddef>
#include <mutex>
#include <vector>

namespace easel
{
class ImGuiInputQueue final
{
public:
  // Events kept at most: past it the oldest goes, so the last state of every key and button is kept.
  static constexpr size_t Capacity = 1024;

  ImGuiInputQueue();

  // Any thread: queues the event.
  void push(const SDL_Event& event);
  // Replaces frame's contents with the events of the next frame, in order; the others stay queued.
  void takeFrame(std::vector<SDL_Event>& frame);
  // Drops the queued events; the keys, buttons and pointer stay as the frames saw them.
  void clear();
  size_t size() const;

private:
  struct FrameChanges;
  // Whether the event fits the frame after the changes so far; records its own change when it does.
  bool fits(const SDL_Event& event, FrameChanges& changes);

  mutable std::mutex m_mutex;
  // A ring of Capacity events: m_count of them from m_first on.
  std::vector<SDL_Event> m_events;
  size_t m_first = 0;
  size_t m_count = 0;
  // As the frames taken so far left them.
  std::bitset<SDL_NUM_SCANCODES> m_keysDown;
  std::array<bool, 8> m_buttonsDown = {};
  int32_t m_pointerX = -1;
  int32_t m_pointerY = -1;
};
} // namespace easel
