#include "easel/imgui/ImGuiInputQueue.h"

namespace easel
{
namespace
{
bool isModifier(SDL_Scancode scancode)
{
  return scancode >= SDL_SCANCODE_LCTRL && scancode <= SDL_SCANCODE_RGUI;
}

// A key that edits, moves or confirms in a text field, or a shortcut: ImGui acts on its state, not on typed text.
bool isEditKey(const SDL_KeyboardEvent& key)
{
  if ((key.keysym.mod & (KMOD_CTRL | KMOD_GUI)) != 0)
  {
    return true;
  }
  switch (key.keysym.scancode)
  {
  case SDL_SCANCODE_TAB:
  case SDL_SCANCODE_LEFT:
  case SDL_SCANCODE_RIGHT:
  case SDL_SCANCODE_UP:
  case SDL_SCANCODE_DOWN:
  case SDL_SCANCODE_PAGEUP:
  case SDL_SCANCODE_PAGEDOWN:
  case SDL_SCANCODE_HOME:
  case SDL_SCANCODE_END:
  case SDL_SCANCODE_INSERT:
  case SDL_SCANCODE_DELETE:
  case SDL_SCANCODE_BACKSPACE:
  case SDL_SCANCODE_RETURN:
  case SDL_SCANCODE_ESCAPE:
  case SDL_SCANCODE_KP_ENTER:
    return true;
  default:
    return false;
  }
}

SDL_Event motionTo(int32_t x, int32_t y, const SDL_MouseButtonEvent& button)
{
  SDL_Event motion = {};
  motion.motion.type = SDL_MOUSEMOTION;
  motion.motion.timestamp = button.timestamp;
  motion.motion.windowID = button.windowID;
  motion.motion.which = button.which;
  motion.motion.x = x;
  motion.motion.y = y;
  return motion;
}
} // namespace

struct ImGuiInputQueue::FrameChanges
{
  std::bitset<SDL_NUM_SCANCODES> keys;
  std::array<bool, 8> buttons = {};
  bool anyButton = false;
  bool pointerMoved = false;
  bool editKeyDown = false;
};

void ImGuiInputQueue::push(const SDL_Event& event)
{
  std::lock_guard lock(m_mutex);
  if (m_events.size() >= Capacity)
  {
    m_events.pop_front();
  }
  m_events.push_back(event);
}

void ImGuiInputQueue::clear()
{
  std::lock_guard lock(m_mutex);
  m_events.clear();
}

size_t ImGuiInputQueue::size() const
{
  std::lock_guard lock(m_mutex);
  return m_events.size();
}

std::vector<SDL_Event> ImGuiInputQueue::takeFrame()
{
  std::lock_guard lock(m_mutex);
  std::vector<SDL_Event> frame;
  FrameChanges changes;
  while (!m_events.empty())
  {
    SDL_Event& event = m_events.front();
    const bool button = event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_MOUSEBUTTONUP;
    if (button && (event.button.x != m_pointerX || event.button.y != m_pointerY))
    {
      // The pointer goes there first; the button follows in a later frame.
      const SDL_Event motion = motionTo(event.button.x, event.button.y, event.button);
      if (!fits(motion, changes))
      {
        break;
      }
      frame.push_back(motion);
      break;
    }
    if (!fits(event, changes))
    {
      break;
    }
    frame.push_back(event);
    m_events.pop_front();
  }
  return frame;
}

bool ImGuiInputQueue::fits(const SDL_Event& event, FrameChanges& changes)
{
  switch (event.type)
  {
  case SDL_KEYDOWN:
  case SDL_KEYUP:
  {
    const SDL_Scancode scancode = event.key.keysym.scancode;
    const bool down = event.type == SDL_KEYDOWN;
    if (scancode < 0 || scancode >= SDL_NUM_SCANCODES || m_keysDown[scancode] == down)
    {
      return true;
    }
    const bool edit = isEditKey(event.key);
    // Typed keys reach a field as text: their own state may change as often as a frame's text holds.
    if (edit || isModifier(scancode))
    {
      if (changes.keys[scancode])
      {
        return false;
      }
      changes.keys[scancode] = true;
    }
    changes.editKeyDown = changes.editKeyDown || (down && edit);
    m_keysDown[scancode] = down;
    return true;
  }
  case SDL_TEXTINPUT:
    // ImGui inserts a frame's text before it acts on the frame's keys.
    return !changes.editKeyDown;
  case SDL_MOUSEBUTTONDOWN:
  case SDL_MOUSEBUTTONUP:
  {
    const size_t button = event.button.button;
    const bool down = event.type == SDL_MOUSEBUTTONDOWN;
    if (button >= m_buttonsDown.size() || m_buttonsDown[button] == down)
    {
      return true;
    }
    if (changes.buttons[button] || changes.pointerMoved)
    {
      return false;
    }
    changes.buttons[button] = true;
    changes.anyButton = true;
    m_buttonsDown[button] = down;
    return true;
  }
  case SDL_MOUSEMOTION:
    if (event.motion.x == m_pointerX && event.motion.y == m_pointerY)
    {
      return true;
    }
    if (changes.anyButton)
    {
      return false;
    }
    changes.pointerMoved = true;
    m_pointerX = event.motion.x;
    m_pointerY = event.motion.y;
    return true;
  default:
    return true;
  }
}
} // namespace easel
