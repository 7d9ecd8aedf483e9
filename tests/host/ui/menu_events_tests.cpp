// The menu overlay's rule for the main thread's events: what toggles or closes the menu, what the game still sees, what
// is queued for the menu, and the queue's bound.
#include "host/ui/menu_state.h"

#include <SDL.h>
#include <gtest/gtest.h>

namespace
{

using namespace vesk::ui;

// Builds a key-down with only its scancode and repeat count set; a nonzero repeat marks an
// auto-repeat from a held key.
SDL_Event key(SDL_Scancode scancode, int repeat = 0)
{
  SDL_Event event{};
  event.type = SDL_KEYDOWN;
  event.key.keysym.scancode = scancode;
  event.key.repeat = static_cast<Uint8>(repeat);
  return event;
}

// Builds a controller button-down for the given SDL button number.
SDL_Event button(int which)
{
  SDL_Event event{};
  event.type = SDL_CONTROLLERBUTTONDOWN;
  event.cbutton.button = static_cast<Uint8>(which);
  return event;
}

// Builds an event with only its type set, for cases that are decided by type alone.
SDL_Event of_type(std::uint32_t type)
{
  SDL_Event event{};
  event.type = type;
  return event;
}

// Resets the shared menu state before and after each test, so an open flag, capture or queued
// event cannot carry into the next test.
class MenuEvents : public ::testing::Test
{
protected:
  void SetUp() override { reset_shared(); }
  void TearDown() override { reset_shared(); }
  static std::size_t queued() { return shared().events.size(); }
};

// For each case, the menu's open and capture flags are set, then one event is offered; the return
// value says whether the game and main loop lose it. For example, with the menu open and a capture
// running, Escape is consumed, the menu stays open and one event is queued, so the capture sees it
// instead of the menu closing.
TEST_F(MenuEvents, DecidesEachEventByTheMenusState)
{
  struct Case
  {
    const char* what;
    bool open;
    bool capture;
    SDL_Event event;
    bool consumed;
    bool open_after;
    std::size_t queued;
  };
  const Case cases[] = {
      {"Escape opens", false, false, key(SDL_SCANCODE_ESCAPE), true, true, 0},
      {"Escape closes", true, false, key(SDL_SCANCODE_ESCAPE), true, false, 0},
      {"a held Escape's repeat is swallowed", false, false, key(SDL_SCANCODE_ESCAPE, 1), true, false, 0},
      {"a held Escape's repeat while open", true, false, key(SDL_SCANCODE_ESCAPE, 1), true, true, 0},
      {"Back opens", false, false, button(SDL_CONTROLLER_BUTTON_BACK), true, true, 0},
      {"Back closes", true, false, button(SDL_CONTROLLER_BUTTON_BACK), true, false, 0},
      {"B with the menu closed reaches the game", false, false, button(SDL_CONTROLLER_BUTTON_B), false, false, 0},
      {"B closes", true, false, button(SDL_CONTROLLER_BUTTON_B), true, false, 0},
      {"Escape goes to a running capture", true, true, key(SDL_SCANCODE_ESCAPE), true, true, 1},
      {"so does its repeat", true, true, key(SDL_SCANCODE_ESCAPE, 1), true, true, 1},
      {"so does Back", true, true, button(SDL_CONTROLLER_BUTTON_BACK), true, true, 1},
      {"so does B", true, true, button(SDL_CONTROLLER_BUTTON_B), true, true, 1},
      {"a capture without the menu does not take Escape", false, true, key(SDL_SCANCODE_ESCAPE), true, true, 0},
      {"keys reach the game while closed", false, false, key(SDL_SCANCODE_A), false, false, 0},
      {"keys are queued while open", true, false, key(SDL_SCANCODE_A), true, true, 1},
      {"A is queued while open", true, false, button(SDL_CONTROLLER_BUTTON_A), true, true, 1},
      {"mouse motion is queued", true, false, of_type(SDL_MOUSEMOTION), true, true, 1},
      {"wheel is queued", true, false, of_type(SDL_MOUSEWHEEL), true, true, 1},
      {"text is queued", true, false, of_type(SDL_TEXTINPUT), true, true, 1},
      {"stick motion is queued", true, false, of_type(SDL_CONTROLLERAXISMOTION), true, true, 1},
      {"window events stay with the main loop", true, false, of_type(SDL_WINDOWEVENT), false, true, 0},
      {"quit stays with the main loop", true, false, of_type(SDL_QUIT), false, true, 0},
      {"device events stay with the main loop", true, false, of_type(SDL_CONTROLLERDEVICEADDED), false, true, 0},
      {"joystick events stay with the main loop", true, false, of_type(SDL_JOYBUTTONDOWN), false, true, 0},
      {"text editing stays with the main loop", true, false, of_type(SDL_TEXTEDITING), false, true, 0},
  };
  // The fixture resets only around the whole test, so each case resets shared state itself; the
  // queue count then starts at zero.
  for (const Case& c : cases)
  {
    reset_shared();
    shared().open_flag = c.open;
    shared().capture_active = c.capture;
    EXPECT_EQ(offer_menu_event(c.event), c.consumed) << c.what;
    EXPECT_EQ(menu_open(), c.open_after) << c.what;
    EXPECT_EQ(queued(), c.queued) << c.what;
  }
}

// Offers 44 more key-downs than the queue holds, while the menu is open; every offer must still
// report the event as consumed even when the queue drops one.
TEST_F(MenuEvents, QueueKeepsTheNewestEventsInOrderAndStillSwallowsTheRest)
{
  shared().open_flag = true;
  constexpr std::size_t capacity = easel::ImGuiInputQueue::Capacity;
  constexpr std::size_t dropped = 44;
  for (std::size_t i = 0; i < capacity + dropped; ++i)
  {
    SDL_Event event = key(SDL_SCANCODE_A);
    // The timestamp serves as a sequence number, so the survivors show both their order and which
    // ones were dropped.
    event.key.timestamp = static_cast<Uint32>(i);
    EXPECT_TRUE(offer_menu_event(event));
  }
  std::vector<SDL_Event> events;
  take_events(events);
  ASSERT_EQ(events.size(), capacity) << "a held key's repeats fit one frame";
  for (std::size_t i = 0; i < events.size(); ++i)
    EXPECT_EQ(events[i].key.timestamp, i + dropped);
  EXPECT_EQ(queued(), 0u) << "taking the frame's events empties the queue";
}

// The overlay counts as active when the menu is open, when a frame has shown it, or when now lies
// strictly inside the hint's show/hide window.
TEST_F(MenuEvents, OverlayIsActiveWhileOpenShownOrInsideTheHintsWindow)
{
  EXPECT_FALSE(overlay_active());
  shared().open_flag = true;
  EXPECT_TRUE(overlay_active());
  shared().open_flag = false;
  shared().overlay_shown = true;
  EXPECT_TRUE(overlay_active());
  shared().overlay_shown = false;
  const std::int64_t now = now_ns();
  shared().hint_show_ns = now - 1;
  // 3'600'000'000'000 ns is one hour, far enough ahead that the test cannot reach it while it
  // runs.
  shared().hint_hide_ns = now + 3'600'000'000'000;
  EXPECT_TRUE(overlay_active()) << "inside the window before any frame showed the hint";
  shared().hint_show_ns = now + 3'600'000'000'000;
  EXPECT_FALSE(overlay_active()) << "before the window";
  // A window that ended one nanosecond ago no longer counts.
  shared().hint_show_ns = now - 2;
  shared().hint_hide_ns = now - 1;
  EXPECT_FALSE(overlay_active()) << "after the window";
}

} // namespace
