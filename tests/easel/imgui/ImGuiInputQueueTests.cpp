// How queued window events split into ImGui frames: typed text in one frame however fast, a click a frame after the
// move that brought the pointer, a key or button changing once per frame, the oldest event dropped when full.
#include "easel/imgui/ImGuiInputQueue.h"
#include "tests/easel/imgui/SdlEvents.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
using test::button;
using test::key;
using test::text;

SDL_Event move(int32_t x, int32_t y)
{
  SDL_Event event = {};
  event.type = SDL_MOUSEMOTION;
  event.motion.x = x;
  event.motion.y = y;
  return event;
}

SDL_Event wheel()
{
  SDL_Event event = {};
  event.type = SDL_MOUSEWHEEL;
  event.wheel.y = 1;
  return event;
}

// A typed character as a window system sends it: its key down, the text, its key up.
void type(std::vector<SDL_Event>& events, SDL_Scancode scancode, const char* typed)
{
  events.push_back(key(true, scancode));
  events.push_back(text(typed));
  events.push_back(key(false, scancode));
}

// One letter an event: K key down, k key up, T text, M motion, P press, R release, W wheel.
std::string letter(const SDL_Event& event)
{
  switch (event.type)
  {
  case SDL_KEYDOWN:
    return "K";
  case SDL_KEYUP:
    return "k";
  case SDL_TEXTINPUT:
    return "T";
  case SDL_MOUSEMOTION:
    return "M";
  case SDL_MOUSEBUTTONDOWN:
    return "P";
  case SDL_MOUSEBUTTONUP:
    return "R";
  case SDL_MOUSEWHEEL:
    return "W";
  default:
    return "?";
  }
}

// The frames the queue makes of the events, as letters, frames parted by "|".
std::string frames(const std::vector<SDL_Event>& events)
{
  easel::ImGuiInputQueue queue;
  for (const SDL_Event& event : events)
  {
    queue.push(event);
  }
  std::string result;
  std::vector<SDL_Event> taken;
  for (int frame = 0; frame < 100 && queue.size() > 0; frame++)
  {
    queue.takeFrame(taken);
    EXPECT_FALSE(taken.empty()) << "every frame takes an event";
    result += result.empty() ? "" : "|";
    for (const SDL_Event& event : taken)
    {
      result += letter(event);
    }
  }
  return result;
}

TEST(ImGuiInputQueue, SplitsConflictingEventsAcrossFrames)
{
  struct Case
  {
    const char* name;
    std::vector<SDL_Event> events;
    const char* frames;
  };
  std::vector<SDL_Event> path;
  const std::pair<SDL_Scancode, const char*> keys[] = {
      {SDL_SCANCODE_SLASH, "/"}, {SDL_SCANCODE_T, "t"},     {SDL_SCANCODE_M, "m"}, {SDL_SCANCODE_P, "p"},
      {SDL_SCANCODE_SLASH, "/"}, {SDL_SCANCODE_A, "a"},     {SDL_SCANCODE_A, "a"}, {SDL_SCANCODE_PERIOD, "."},
      {SDL_SCANCODE_MINUS, "-"}, {SDL_SCANCODE_SPACE, " "}, {SDL_SCANCODE_B, "b"}};
  for (const auto& [scancode, typed] : keys)
  {
    type(path, scancode, typed);
  }
  // "Ab" typed as a window system sends it: Shift goes down and up around the capital.
  std::vector<SDL_Event> capitals;
  for (const char* typed : {"A", "B"})
  {
    capitals.push_back(key(true, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT));
    capitals.push_back(key(true, SDL_SCANCODE_A, KMOD_LSHIFT));
    capitals.push_back(text(typed));
    capitals.push_back(key(false, SDL_SCANCODE_A, KMOD_LSHIFT));
    capitals.push_back(key(false, SDL_SCANCODE_LSHIFT));
  }
  type(capitals, SDL_SCANCODE_C, "c");
  const Case cases[] = {
      {"a typed path with repeated letters and punctuation is one frame", path, "KTkKTkKTkKTkKTkKTkKTkKTkKTkKTkKTk"},
      {"a press where the pointer just moved waits a frame",
       {move(10, 10), button(true, 10, 10), button(false, 10, 10)},
       "M|P|R"},
      {"a press away from the pointer moves it there first", {button(true, 50, 60), button(false, 50, 60)}, "M|P|R"},
      {"the wheel joins a move", {move(5, 5), wheel()}, "MW"},
      {"a drag: press, moves, release",
       {move(1, 1), button(true, 1, 1), move(2, 2), move(3, 3), button(false, 3, 3)},
       "M|P|MM|R"},
      {"text after Backspace waits; Backspace after text does not",
       {text("a"), key(true, SDL_SCANCODE_BACKSPACE), key(false, SDL_SCANCODE_BACKSPACE), text("b")},
       "TK|kT"},
      {"two Backspace taps are four frames",
       {key(true, SDL_SCANCODE_BACKSPACE), key(false, SDL_SCANCODE_BACKSPACE), key(true, SDL_SCANCODE_BACKSPACE),
        key(false, SDL_SCANCODE_BACKSPACE)},
       "K|k|K|k"},
      {"Ctrl+V after typed text: ImGui drops a frame's text while Ctrl is held",
       {text("a"), key(true, SDL_SCANCODE_LCTRL, KMOD_LCTRL), key(true, SDL_SCANCODE_V, KMOD_LCTRL),
        key(false, SDL_SCANCODE_V, KMOD_LCTRL), key(false, SDL_SCANCODE_LCTRL)},
       "T|KK|kk"},
      {"Shift down and up around each typed capital is one frame", capitals, "KKTkkKKTkkKTk"},
      {"Shift+Tab: Shift stays down for the frame that reads Tab",
       {key(true, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT), key(true, SDL_SCANCODE_TAB, KMOD_LSHIFT),
        key(false, SDL_SCANCODE_TAB, KMOD_LSHIFT), key(false, SDL_SCANCODE_LSHIFT)},
       "KK|kk"},
      {"a Shift-click: Shift stays down for the frames of the press and the release",
       {move(5, 5), key(true, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT), button(true, 5, 5), button(false, 5, 5),
        key(false, SDL_SCANCODE_LSHIFT)},
       "MK|P|R|k"},
      {"a held key's repeats change nothing", {key(true, SDL_SCANCODE_LEFT), key(true, SDL_SCANCODE_LEFT)}, "KK"},
  };
  for (const Case& test : cases)
  {
    EXPECT_EQ(frames(test.events), test.frames) << test.name;
  }
}

TEST(ImGuiInputQueue, KeepsTheNewestEventsWhenFull)
{
  easel::ImGuiInputQueue queue;
  for (size_t i = 0; i < easel::ImGuiInputQueue::Capacity + 10; i++)
  {
    queue.push(text(std::to_string(i).c_str()));
  }
  EXPECT_EQ(queue.size(), easel::ImGuiInputQueue::Capacity);
  std::vector<SDL_Event> frame;
  queue.takeFrame(frame);
  ASSERT_EQ(frame.size(), easel::ImGuiInputQueue::Capacity) << "text never conflicts with text";
  EXPECT_STREQ(frame.front().text.text, "10");
  EXPECT_STREQ(frame.back().text.text, std::to_string(easel::ImGuiInputQueue::Capacity + 9).c_str());
}
} // namespace
