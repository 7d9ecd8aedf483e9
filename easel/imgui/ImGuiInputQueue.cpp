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
bool isCtrl(SDL_Scancode scancode)
{
  return scancode == SDL_SCANCODE_LCTRL || scancode == SDL_SCANCODE_RCTRL;
}
} // namespace

struct ImGuiInputQueue::FrameChanges
{
  // Editing keys that changed.
  std::bitset<SDL_NUM_SCANCODES> keys;
  std::array<bool, 8> buttons = {};
  bool anyButton = false;
  bool pointerMoved = false;
  bool text = false;
  // An editing key went down or Ctrl changed: ImGui would apply the frame's text after the key, or drop it under Ctrl.
  bool textWaits = false;
  // An editing key went down or a button changed: ImGui reads the frame's last modifiers with it.
  bool modifiersRead = false;
};

ImGuiInputQueue::ImGuiInputQueue() : m_events(Capacity) {}

void ImGuiInputQueue::push(const SDL_Event& event)
{
  std::lock_guard lock(m_mutex);
  if (m_count == Capacity)
  {
    m_first = (m_first + 1) % Capacity;
    m_count--;
  }
  m_events[(m_first + m_count) % Capacity] = event;
  m_count++;
}

void ImGuiInputQueue::clear()
{
  std::lock_guard lock(m_mutex);
  m_first = 0;
  m_count = 0;
}

size_t ImGuiInputQueue::size() const
{
  std::lock_guard lock(m_mutex);
  return m_count;
}

void ImGuiInputQueue::takeFrame(std::vector<SDL_Event>& frame)
{
  std::lock_guard lock(m_mutex);
  frame.clear();
  FrameChanges changes;
  while (m_count > 0)
  {
    const SDL_Event& event = m_events[m_first];
    const bool button = event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_MOUSEBUTTONUP;
    if (button && (event.button.x != m_pointerX || event.button.y != m_pointerY))
    {
      // The pointer goes there first; the button follows in a later frame.
      const SDL_Event motion = motionTo(event.button.x, event.button.y, event.button);
      if (fits(motion, changes))
      {
        frame.push_back(motion);
      }
      break;
    }
    if (!fits(event, changes))
    {
      break;
    }
    frame.push_back(event);
    m_first = (m_first + 1) % Capacity;
    m_count--;
  }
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
    if (isModifier(scancode))
    {
      const bool gatesText = isCtrl(scancode);
      if (changes.modifiersRead || (gatesText && changes.text))
      {
        return false;
      }
      changes.textWaits = changes.textWaits || gatesText;
    }
    else if (isEditKey(event.key))
    {
      // Typed keys reach a field as text: their own state may change as often as a frame's text holds.
      if (changes.keys[scancode])
      {
        return false;
      }
      changes.keys[scancode] = true;
      changes.textWaits = changes.textWaits || down;
      changes.modifiersRead = changes.modifiersRead || down;
    }
    m_keysDown[scancode] = down;
    return true;
  }
  case SDL_TEXTINPUT:
    if (changes.textWaits)
    {
      return false;
    }
    changes.text = true;
    return true;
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
    changes.modifiersRead = true;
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
