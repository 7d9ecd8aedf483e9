// The command channel's "ui" command (main thread): synthetic input through SDL's queue or the menu's filter,
// requests for the draw hook, and the state line.
#include "host/core/general_settings.h"
#include "host/core/run_stats.h"
#include "host/input/bindings.h"
#include "host/input/controller_list.h"
#include "host/ui/menu_pages.h"
#include "host/ui/menu_state.h"
#include "host/ui/ui.h"

#include <SDL.h>
#include <charconv>
#include <cstdio>
#include <optional>
#include <sstream>

namespace vesk::ui
{
namespace
{

// The text callbacks set through set_state_texts; each is checked for null before use, so one left
// unset gives an empty text in the state line.
StateTexts s_texts;

// Returned for any first word that no branch matches, an empty command included.
constexpr const char* s_usage =
    "err ui usage: ui esc | click X Y | click #ELEMENT_ID | tab N | pad NAME | key NAME | state | bindstatus";

struct PadName
{
  const char* name;
  SDL_GameControllerButton button;
};

// Searched in order and the first match wins; pad() lists these names again by hand in its error
// text, so a name added here must be added there too.
constexpr PadName s_pads[] = {
    {"back", SDL_CONTROLLER_BUTTON_BACK},
    {"start", SDL_CONTROLLER_BUTTON_START},
    {"up", SDL_CONTROLLER_BUTTON_DPAD_UP},
    {"down", SDL_CONTROLLER_BUTTON_DPAD_DOWN},
    {"left", SDL_CONTROLLER_BUTTON_DPAD_LEFT},
    {"right", SDL_CONTROLLER_BUTTON_DPAD_RIGHT},
    {"a", SDL_CONTROLLER_BUTTON_A},
    {"b", SDL_CONTROLLER_BUTTON_B},
    {"x", SDL_CONTROLLER_BUTTON_X},
    {"y", SDL_CONTROLLER_BUTTON_Y},
    {"lb", SDL_CONTROLLER_BUTTON_LEFTSHOULDER},
    {"rb", SDL_CONTROLLER_BUTTON_RIGHTSHOULDER},
};

struct KeyName
{
  const char* name;
  SDL_Scancode scancode;
  SDL_Keycode keycode;
};

// Each entry carries both a scancode and a keycode because push_key fills both fields of the key
// event.
constexpr KeyName s_keys[] = {
    {"up", SDL_SCANCODE_UP, SDLK_UP},
    {"down", SDL_SCANCODE_DOWN, SDLK_DOWN},
    {"left", SDL_SCANCODE_LEFT, SDLK_LEFT},
    {"right", SDL_SCANCODE_RIGHT, SDLK_RIGHT},
    {"return", SDL_SCANCODE_RETURN, SDLK_RETURN},
    {"tab", SDL_SCANCODE_TAB, SDLK_TAB},
    {"space", SDL_SCANCODE_SPACE, SDLK_SPACE},
    {"backspace", SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE},
    {"f1", SDL_SCANCODE_F1, SDLK_F1},
};

// operator>> skips leading whitespace and leaves the word empty once the stream is used up; every
// caller reads an empty word as a missing argument.
std::string next_word(std::istringstream& words)
{
  std::string word;
  words >> word;
  return word;
}

// Every field but the type, scancode and keycode stays zero.
void push_key(std::uint32_t type, SDL_Scancode scancode, SDL_Keycode keycode)
{
  SDL_Event event{};
  event.type = type;
  event.key.keysym.scancode = scancode;
  event.key.keysym.sym = keycode;
  SDL_PushEvent(&event);
}

// The press and the release go straight to the menu's filter with controller index 0, not through
// SDL's queue, so the menu sees a whole press within this one call.
std::string pad(const std::string& name)
{
  for (const PadName& pad : s_pads)
  {
    if (name != pad.name)
      continue;
    SDL_Event event{};
    event.type = SDL_CONTROLLERBUTTONDOWN;
    event.cbutton.which = 0;
    event.cbutton.button = static_cast<Uint8>(pad.button);
    event.cbutton.state = SDL_PRESSED;
    offer_menu_event(event);
    event.type = SDL_CONTROLLERBUTTONUP;
    event.cbutton.state = SDL_RELEASED;
    offer_menu_event(event);
    return "ok ui pad " + name;
  }
  return "err ui pad back|start|up|down|left|right|a|b|x|y|lb|rb";
}

// Both events go through SDL's queue, so they are handled in a later pump round, the down event
// before the up in queue order.
std::string key(const std::string& name)
{
  for (const KeyName& key : s_keys)
  {
    if (name != key.name)
      continue;
    push_key(SDL_KEYDOWN, key.scancode, key.keycode);
    push_key(SDL_KEYUP, key.scancode, key.keycode);
    return "ok ui key " + name;
  }
  return "err ui key up|down|left|right|return|tab|space|backspace|f1";
}

// Leaves the click for the menu's next frames, which answer it once the menu has pressed and released the control,
// however long they take (at once, with an error, while the menu has run no frame or another click is not applied
// yet).
std::string click_element(const std::string& id)
{
  // This is "click #" with nothing after the sign.
  if (id.empty())
    return "err ui click #: no such element";
  SharedState& s = shared();
  // With no frame drawn, the menu has laid out no controls in which the id could be found.
  if (s.frames.load() == 0)
    return "err ui click #" + id + ": the menu drew no frame";
  // click_mutex guards the click's id, its lookup state and click_reply, which set_click_reply
  // also sets under it.
  std::lock_guard lock(s.click_mutex);
  // Only one click can wait at a time, and the refusal names the one that is still waiting.
  if (s.click_lookup == SharedState::ClickLookup::Pending)
    return "err ui click #" + id + ": the click on #" + s.click_id + " is not applied yet";
  s.pending_click_id = id;
  s.click_id = id;
  s.click_lookup = SharedState::ClickLookup::Pending;
  // This is the only return that holds neither "ok" nor "err".
  return {};
}

// A whole decimal number, or nothing.
std::optional<int> whole_number(const std::string& word)
{
  int value = 0;
  // from_chars takes no leading space or '+', so "-3" parses but "+3" does not; "12a" fails
  // because end stops before the word's end, and a value out of int's range sets an error.
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (word.empty() || error != std::errc() || end != word.data() + word.size())
    return std::nullopt;
  return value;
}

// "click X Y" in window points, or "click #ELEMENT_ID".
std::string click(std::istringstream& words)
{
  const std::string first = next_word(words);
  if (first.empty())
    return "err ui click: no position or element (ui click X Y | ui click #ELEMENT_ID)";
  // The rest after '#' goes on as the id, so "#" alone reaches click_element with an empty id.
  if (first[0] == '#')
    return click_element(first.substr(1));
  const std::string second = next_word(words);
  const std::optional<int> x = whole_number(first);
  const std::optional<int> y = whole_number(second);
  // X is checked first: "click a 5" gives "X is not a whole number", and "click 10" gives "err ui
  // click 10: Y is missing".
  if (!x || !y)
    return "err ui click " + first + (second.empty() ? "" : " " + second) + ": " +
           (!x               ? "X is not a whole number"
            : second.empty() ? "Y is missing"
                             : "Y is not a whole number");
  push_click(*x, *y);
  return "ok ui click";
}

std::string cheats_summary()
{
  // Spaces are removed so that the value stays one token in the space-separated state line, e.g.
  // "a b" becomes "ab"; an empty result shows as "-".
  std::string text = s_texts.cheats_on != nullptr ? s_texts.cheats_on() : std::string();
  std::erase(text, ' ');
  return text.empty() ? "-" : text;
}

std::string state_line()
{
  SharedState& s = shared();
  std::string focus;
  {
    // The focus and the capture and marked texts are read under two separate holds of the lock, so
    // they may come from different moments.
    std::lock_guard lock(s.state_mutex);
    focus = s.focus_id;
  }
  std::string capture;
  std::string marked;
  {
    std::lock_guard lock(s.state_mutex);
    capture = s.capture_text;
    marked = s.marked_text;
  }
  const std::string gfx = s_texts.graphics != nullptr ? s_texts.graphics() : std::string();
  // snprintf cuts a longer line, such as one with a long gfx text, to fit the 1400 bytes instead
  // of writing past them.
  char line[1400];
  std::snprintf(line, sizeof(line),
                "ok ui open=%d tab=%d focus=%s capture=%s marked=%s pads=%zu hint=%d hint_scheduled=%d input_nz=%llu "
                "skip_intro=%d show_fps=%d volume=%.0f preset=%s cheats=%s gfx: %s",
                s.open_flag.load() ? 1 : 0, s.active_tab.load(), focus.empty() ? "-" : focus.c_str(), capture.c_str(),
                marked.c_str(), input::list_controllers().size(), s.hint_shown.load() ? 1 : 0,
                s.hint_scheduled.load() ? 1 : 0, static_cast<unsigned long long>(g_run_counters.input_active.load()),
                general_settings::skip_intro() ? 1 : 0, general_settings::show_fps() ? 1 : 0,
                static_cast<double>(general_settings::volume()) * 100.0, input::preset_name().c_str(),
                cheats_summary().c_str(), gfx.c_str());
  return line;
}

} // namespace

// A plain copy with no lock, unlike the click reply below.
void set_state_texts(const StateTexts& texts)
{
  s_texts = texts;
}

void set_click_reply(void (*reply)(std::string_view text))
{
  std::lock_guard lock(shared().click_mutex);
  shared().click_reply = reply;
}

std::string ctl_ui_command(std::string_view args)
{
  // The whole argument text is copied into a stream and read one whitespace-separated word at a
  // time.
  std::istringstream words{std::string(args)};
  const std::string word = next_word(words);
  if (word == "esc")
  {
    push_key(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    return "ok ui esc";
  }
  if (word == "click")
    return click(words);
  if (word == "tab")
  {
    const std::string number = next_word(words);
    const std::optional<int> tab = whole_number(number);
    // With a tab_count of 4, "tab 4" is refused with "0 to 3", and a bare "tab" gives "err ui tab
    // : no such tab".
    if (!tab || *tab < 0 || *tab >= tab_count)
      return "err ui tab " + number + ": no such tab (0 to " + std::to_string(tab_count - 1) + ")";
    shared().pending_tab = *tab;
    return "ok ui tab";
  }
  if (word == "pad")
    return pad(next_word(words));
  if (word == "key")
    return key(next_word(words));
  if (word == "state")
    return state_line();
  if (word == "bindstatus")
  {
    SharedState& s = shared();
    std::lock_guard lock(s.state_mutex);
    // "-" stands in for an empty status so the reply never ends in a bare space.
    return "ok ui bindstatus " + (s.bind_status_copy.empty() ? std::string("-") : s.bind_status_copy);
  }
  return s_usage;
}

} // namespace vesk::ui
