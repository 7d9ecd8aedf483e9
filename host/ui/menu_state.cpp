/*
 * Holds the menu's cross-thread state in one static SharedState and decides, for each main-thread
 * event, whether the menu takes it. offer_menu_event toggles or closes the menu through the atomic
 * open flag and pushes menu input onto the event queue, which the present thread drains a frame at
 * a time through take_events. A click request gets one answer through answer_click under
 * click_mutex. reset_shared puts the flags, texts and queue back to their starting values.
 */
#include "host/ui/menu_state.h"

#include "common/platform.h"

#include <SDL.h>

namespace vesk::ui
{
namespace
{

SharedState s_shared;

bool is_escape(const SDL_Event& event)
{
  return event.type == SDL_KEYDOWN && event.key.keysym.scancode == SDL_SCANCODE_ESCAPE;
}

bool is_button_down(const SDL_Event& event, int button)
{
  return event.type == SDL_CONTROLLERBUTTONDOWN && event.cbutton.button == button;
}

void queue_event(const SDL_Event& event)
{
  s_shared.events.push(event);
}

bool menu_event_type(std::uint32_t type)
{
  switch (type)
  {
  case SDL_MOUSEMOTION:
  case SDL_MOUSEBUTTONDOWN:
  case SDL_MOUSEBUTTONUP:
  case SDL_MOUSEWHEEL:
  case SDL_KEYDOWN:
  case SDL_KEYUP:
  case SDL_TEXTINPUT:
  case SDL_CONTROLLERAXISMOTION:
  case SDL_CONTROLLERBUTTONDOWN:
  case SDL_CONTROLLERBUTTONUP:
    return true;
  default:
    return false;
  }
}

} // namespace

SharedState& shared()
{
  return s_shared;
}

void answer_click(SharedState::ClickLookup outcome)
{
  SharedState& s = s_shared;
  std::string text;
  void (*reply)(std::string_view) = nullptr;
  {
    std::lock_guard lock(s.click_mutex);
    // Only a pending click is answered, so a second outcome for the same click is dropped.
    if (s.click_lookup != SharedState::ClickLookup::Pending)
      return;
    s.click_lookup = outcome;
    reply = s.click_reply;
    const std::string element = "ui click #" + s.click_id;
    text = outcome == SharedState::ClickLookup::Missing   ? "err " + element + ": no such element"
           : outcome == SharedState::ClickLookup::NotOpen ? "err " + element + ": the menu is not open"
                                                          : "ok " + element;
  }
  // The reply runs after the lock is released, so click_mutex is not held during the callback.
  if (reply != nullptr)
    reply(text);
}

void reset_shared()
{
  SharedState& s = s_shared;
  s.open_flag = false;
  s.capture_active = false;
  s.hint_scheduled = false;
  s.hint_shown = false;
  s.overlay_shown = false;
  s.hint_show_ns = 0;
  s.hint_hide_ns = 0;
  s.active_tab = 0;
  s.pending_tab = -1;
  s.frames = 0;
  {
    std::lock_guard lock(s.click_mutex);
    s.pending_click_id.clear();
    s.click_id.clear();
    s.click_lookup = SharedState::ClickLookup::None;
  }
  {
    std::lock_guard lock(s.state_mutex);
    s.focus_id.clear();
    s.capture_text.clear();
    s.marked_text.clear();
    s.bind_status_copy.clear();
  }
  s.events.clear();
}

bool offer_menu_event(const SDL_Event& event)
{
  SharedState& s = s_shared;
  // Open is read once, so every branch below judges the same state even if another thread stores
  // to the flag meanwhile.
  const bool open = s.open_flag.load();
  // During a capture, Esc, Back and B go to the capture as cancel keys instead of closing the
  // menu.
  if (open && s.capture_active.load() &&
      (is_escape(event) || is_button_down(event, SDL_CONTROLLER_BUTTON_BACK) ||
       is_button_down(event, SDL_CONTROLLER_BUTTON_B)))
  {
    queue_event(event);
    return true;
  }
  // A held Esc repeats; only its first press toggles, and the repeats are swallowed by the check
  // below.
  if ((is_escape(event) && event.key.repeat == 0) || is_button_down(event, SDL_CONTROLLER_BUTTON_BACK))
  {
    s.open_flag.store(!open);
    return true;
  }
  if (open && is_button_down(event, SDL_CONTROLLER_BUTTON_B))
  {
    s.open_flag.store(false);
    return true;
  }
  if (is_escape(event))
    return true;
  if (!open || !menu_event_type(event.type))
    return false;
  queue_event(event);
  return true;
}

bool menu_open()
{
  return s_shared.open_flag.load();
}

bool overlay_active()
{
  if (s_shared.overlay_shown.load() || s_shared.open_flag.load())
    return true;
  // A hide time of 0 means no hint window. For example, with show 100 and hide 200, now 150 counts
  // as active but now 200 does not.
  const std::int64_t hide = s_shared.hint_hide_ns.load();
  if (hide == 0)
    return false;
  const std::int64_t now = now_ns();
  return s_shared.hint_show_ns.load() <= now && now < hide;
}

void close_menu()
{
  s_shared.open_flag.store(false);
}

std::int64_t now_ns()
{
  return static_cast<std::int64_t>(platform::monotonic_ns());
}

void push_click(int x, int y)
{
  SDL_Event motion{};
  motion.type = SDL_MOUSEMOTION;
  motion.motion.x = x;
  motion.motion.y = y;
  SDL_PushEvent(&motion);
  // The release reuses the press event with only its type and state changed, so it lands at the
  // same point.
  SDL_Event press{};
  press.type = SDL_MOUSEBUTTONDOWN;
  press.button.button = SDL_BUTTON_LEFT;
  press.button.state = SDL_PRESSED;
  press.button.clicks = 1;
  press.button.x = x;
  press.button.y = y;
  SDL_PushEvent(&press);
  press.type = SDL_MOUSEBUTTONUP;
  press.button.state = SDL_RELEASED;
  SDL_PushEvent(&press);
}

void take_events(std::vector<SDL_Event>& events)
{
  s_shared.events.takeFrame(events);
}

} // namespace vesk::ui
