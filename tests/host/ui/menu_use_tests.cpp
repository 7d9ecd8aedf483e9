// The whole menu with its models, used as a player would (ImGui's null back end, the menu's own faces when Debian's
// fonts-lato is there): by keyboard alone (open, every tab, the second key of a button rebound, its row reset,
// closed), clicks by id that scroll to a control before they click it, and the layout at 640x480, where no control
// in view overlaps another control or a text, and none leaves the panel.
#include "easel/imgui/UiLock.h"
#include "host/input/binding_descriptions.h"
#include "tests/host/ui/menu_click.h"
#include "tests/host/ui/menu_fixture.h"
#include "tests/support/file_size_limit.h"

#include <SDL.h>
#include <cmath>
#include <imgui.h>
#include <map>
#include <set>

namespace vesk::ui::test
{
namespace
{

namespace fs = std::filesystem;

// Debian's Lato under the names the menu loads, and DejaVu Sans as its fallback; without them the menu falls back
// to ImGui's own font.
void install_faces(const fs::path& ui_folder)
{
  const fs::path system = "/usr/share/fonts/truetype/lato";
  fs::create_directories(ui_folder / "fonts");
  for (const char* face : {"Regular", "Italic", "Bold", "BoldItalic"})
  {
    std::error_code error;
    fs::copy_file(system / ("Lato-" + std::string(face) + ".ttf"),
                  ui_folder / "fonts" / ("LatoLatin-" + std::string(face) + ".ttf"), error);
  }
  std::error_code error;
  fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", ui_folder / "fonts" / "DejaVuSans.ttf", error);
}

class MenuInUse : public MenuFixture
{
protected:
  void SetUp() override
  {
    MenuFixture::SetUp();
    install_faces(m_folder / "ui");
    m_controller.load_fonts(m_folder / "ui");
    output();
  }

  // One presented frame at the fixture's size; the window's points are its pixels.
  void frame() { m_controller.frame(m_width, m_height, {m_width, m_height, m_width, m_height}, m_copy); }

  // A key press and release as the main thread's event pump hands them on, then the frames that take them (the
  // press in one, the release in the next).
  void press(SDL_Scancode scancode, SDL_Keycode keycode, Uint16 mod = 0)
  {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.scancode = scancode;
    event.key.keysym.sym = keycode;
    event.key.keysym.mod = mod;
    offer_menu_event(event);
    event.type = SDL_KEYUP;
    offer_menu_event(event);
    do
      frame();
    while (shared().events.size() > 0);
  }
  void press_n(int times, SDL_Scancode scancode, SDL_Keycode keycode)
  {
    for (int i = 0; i < times; ++i)
      press(scancode, keycode);
  }

  const std::string& focus() const { return m_controller.focus(); }
  bool open() const { return shared().open_flag.load(); }

  // "ui click #id": the frames until the menu has pressed and released the control.
  void click_id(const std::string& id)
  {
    EXPECT_EQ(click_by_id(id, [this] { frame(); }), SharedState::ClickLookup::Applied) << id;
  }

  std::string status() { return model("controls_model").text("bind_status"); }

  // The text in view that holds `part`, or null.
  const ShownText* shown(const std::string& part) const
  {
    for (const ShownText& text : m_controller.registry().texts())
    {
      if (text.text.find(part) != std::string::npos)
        return &text;
    }
    return nullptr;
  }

  void open_tab(int tab)
  {
    if (!open())
      press(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    shared().pending_tab = tab;
    frame();
    frame();
  }

  // The note under the row of the focused control of a page's table ("" when it has none): the note variable's text
  // or the current choice's.
  std::string focused_row_note(int tab)
  {
    for (const RowDef& def : pages()[static_cast<std::size_t>(tab)].rows)
    {
      if (focus() != def.id)
        continue;
      if (def.note_variable[0] != '\0')
        return model(def.model).text(def.note_variable);
      const std::string value = model(def.model).text(def.variable);
      for (const Choice& choice : def.choices)
      {
        if (value == choice.value)
          return choice.note;
      }
    }
    return {};
  }

  int m_width = 640;
  int m_height = 480;
  easel::ImGuiDrawCopy m_copy;
};

TEST_F(MenuInUse, TheWholeMenuByKeyboardAlone)
{
  press(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
  ASSERT_TRUE(open());
  EXPECT_EQ(focus(), "tab_general");

  // Every tab from the tab row, and the tab keys from anywhere.
  for (int tab = 1; tab < tab_count; ++tab)
  {
    press(SDL_SCANCODE_RIGHT, SDLK_RIGHT);
    EXPECT_EQ(m_controller.active_tab(), tab);
    EXPECT_EQ(focus(), pages()[static_cast<std::size_t>(tab)].tab_id);
  }
  struct Step
  {
    SDL_Scancode scancode;
    SDL_Keycode keycode;
    int tab;
  };
  const Step steps[] = {{SDL_SCANCODE_RIGHT, SDLK_RIGHT, 0}, {SDL_SCANCODE_PAGEUP, SDLK_PAGEUP, 4},
                        {SDL_SCANCODE_Q, SDLK_q, 3},         {SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN, 4},
                        {SDL_SCANCODE_E, SDLK_e, 0},         {SDL_SCANCODE_LEFT, SDLK_LEFT, 4}};
  for (const Step& step : steps)
  {
    press(step.scancode, step.keycode);
    EXPECT_EQ(m_controller.active_tab(), step.tab) << SDL_GetKeyName(step.keycode);
  }
  press_n(3, SDL_SCANCODE_LEFT, SDLK_LEFT);
  ASSERT_EQ(m_controller.active_tab(), 1);

  // Down into the page, to the first binding row; Right along its slots; Down keeps the column.
  press_n(3, SDL_SCANCODE_DOWN, SDLK_DOWN);
  EXPECT_EQ(focus(), "bp0_a");
  for (const char* slot : {"bp1_a", "bk0_a", "bk1_a"})
  {
    press(SDL_SCANCODE_RIGHT, SDLK_RIGHT);
    EXPECT_EQ(focus(), slot);
  }
  press(SDL_SCANCODE_DOWN, SDLK_DOWN);
  EXPECT_EQ(focus(), "bk1_b");
  press(SDL_SCANCODE_UP, SDLK_UP);
  EXPECT_EQ(focus(), "bk1_a");

  // Key 2 of A rebound: Return starts the capture, the next key is the binding.
  press(SDL_SCANCODE_RETURN, SDLK_RETURN);
  EXPECT_EQ(published(&SharedState::capture_text), "a:key:1");
  press(SDL_SCANCODE_G, SDLK_g);
  EXPECT_FALSE(capturing());
  EXPECT_EQ(input::binding_texts(0, true).at(1), "key:G");
  EXPECT_EQ(published(&SharedState::marked_text), "bk1_a");
  EXPECT_NE(file("controls.cfg").find("key:G"), std::string::npos);

  // Its row reset: Right to the row's Reset, Return.
  press(SDL_SCANCODE_RIGHT, SDLK_RIGHT);
  EXPECT_EQ(focus(), "reset_a");
  press(SDL_SCANCODE_RIGHT, SDLK_RIGHT);
  EXPECT_EQ(focus(), "reset_a") << "the end of the row";
  press(SDL_SCANCODE_RETURN, SDLK_RETURN);
  EXPECT_NE(status().find(": back to the face-button layout"), std::string::npos) << status();
  EXPECT_EQ(published(&SharedState::marked_text), "-");

  // Tab walks every control of the page in order and wraps; Shift+Tab walks back.
  std::vector<std::string> order;
  for (const Widget& widget : m_controller.registry().widgets())
    order.push_back(widget.id);
  ASSERT_GT(order.size(), 18u * 5u);
  const auto from = std::find(order.begin(), order.end(), focus()) - order.begin();
  ASSERT_GT(from, 0);
  for (std::size_t step = 1; step <= order.size(); ++step)
  {
    press(SDL_SCANCODE_TAB, SDLK_TAB);
    ASSERT_EQ(focus(), order[(static_cast<std::size_t>(from) + step) % order.size()]) << step;
  }
  press(SDL_SCANCODE_TAB, SDLK_TAB, KMOD_LSHIFT);
  EXPECT_EQ(focus(), order[static_cast<std::size_t>(from) - 1]);
  press(SDL_SCANCODE_TAB, SDLK_TAB);
  EXPECT_EQ(focus(), order[static_cast<std::size_t>(from)]);

  // Closed from the Close button: Shift+Tab back to it, Return.
  for (int i = 0; i < 200 && focus() != "close_menu"; ++i)
    press(SDL_SCANCODE_TAB, SDLK_TAB, KMOD_LSHIFT);
  ASSERT_EQ(focus(), "close_menu");
  press(SDL_SCANCODE_RETURN, SDLK_RETURN);
  EXPECT_FALSE(open());
}

TEST_F(MenuInUse, LeftAndRightChangeOnlySelectsAndSliders)
{
  press(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
  press(SDL_SCANCODE_DOWN, SDLK_DOWN);
  ASSERT_EQ(focus(), "skip_intro");
  const std::string before = model("general_model").text("skip_intro");
  press(SDL_SCANCODE_RIGHT, SDLK_RIGHT);
  EXPECT_EQ(model("general_model").text("skip_intro"), before) << "a toggle changes on Return only";
  press(SDL_SCANCODE_RETURN, SDLK_RETURN);
  EXPECT_NE(model("general_model").text("skip_intro"), before);

  press(SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN);
  press(SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN);
  press_n(3, SDL_SCANCODE_DOWN, SDLK_DOWN);
  ASSERT_EQ(focus(), "hud");
  EXPECT_EQ(model("graphics_model").text("hud"), "expand");
  press(SDL_SCANCODE_RIGHT, SDLK_RIGHT);
  EXPECT_EQ(model("graphics_model").text("hud"), "original") << "wraps to the first choice";
  press(SDL_SCANCODE_LEFT, SDLK_LEFT);
  EXPECT_EQ(model("graphics_model").text("hud"), "expand");
}

TEST_F(MenuInUse, AClickByIdScrollsToTheControlFirst)
{
  press(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
  shared().pending_tab = 1;
  frame();
  frame();
  const Widget* bottom = m_controller.registry().find("swap_players");
  ASSERT_NE(bottom, nullptr);
  ASSERT_FALSE(bottom->in_view) << "the page is longer than the window";

  // The bottom of the page from its top.
  click_id("swap_players");
  EXPECT_EQ(status(), "Players 1 and 2 swapped");
  EXPECT_TRUE(m_controller.registry().find("swap_players")->in_view);
  EXPECT_FALSE(m_controller.registry().find("reset_all")->in_view);

  // The top from the bottom.
  click_id("reset_all");
  EXPECT_EQ(model("controls_model").text("reset_all_label"), "Confirm: reset all");
  EXPECT_NE(output().find("[vesk-ui] click #reset_all at "), std::string::npos);
}

TEST_F(MenuInUse, GraphicsChangedElsewhereShowWhileTheMenuIsOpen)
{
  press(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
  shared().pending_tab = 2;
  frame();
  DataModel& graphics = model("graphics_model");
  EXPECT_EQ(graphics.text("draw_distance"), "full");
  EXPECT_EQ(graphics.text("window_mode"), "windowed");
  // The command channel's "dd mode", then Alt+Enter.
  dd::set_mode("2x");
  frame();
  EXPECT_EQ(graphics.text("draw_distance"), "2x");
  gfx_settings::flip_fullscreen();
  frame();
  EXPECT_EQ(graphics.text("window_mode"), "fullscreen");
  EXPECT_EQ(graphics.text("gfx_preset"), "custom");
}

SDL_Event key_event(Uint32 type, SDL_Scancode scancode, SDL_Keycode keycode, Uint8 repeat = 0)
{
  SDL_Event event{};
  event.type = type;
  event.key.keysym.scancode = scancode;
  event.key.keysym.sym = keycode;
  event.key.repeat = repeat;
  return event;
}

// Presses of a key: its key-down and key-up each time.
std::vector<SDL_Event> key_presses(int times, SDL_Scancode scancode, SDL_Keycode keycode)
{
  std::vector<SDL_Event> events;
  for (int i = 0; i < times; ++i)
  {
    events.push_back(key_event(SDL_KEYDOWN, scancode, keycode));
    events.push_back(key_event(SDL_KEYUP, scancode, keycode));
  }
  return events;
}

// A key held for `downs` key-downs, the first and then its repeats (as SDL also reports a release and a press that
// the X server stamped within a millisecond of each other), then `meanwhile`, then its release.
std::vector<SDL_Event> held_key(int downs, SDL_Scancode scancode, SDL_Keycode keycode,
                                const std::vector<SDL_Event>& meanwhile)
{
  std::vector<SDL_Event> events = {key_event(SDL_KEYDOWN, scancode, keycode)};
  for (int i = 1; i < downs; ++i)
    events.push_back(key_event(SDL_KEYDOWN, scancode, keycode, 1));
  events.insert(events.end(), meanwhile.begin(), meanwhile.end());
  events.push_back(key_event(SDL_KEYUP, scancode, keycode));
  return events;
}

std::vector<SDL_Event> pad_presses(int times, SDL_GameControllerButton button)
{
  std::vector<SDL_Event> events;
  for (int i = 0; i < times; ++i)
  {
    SDL_Event event{};
    event.type = SDL_CONTROLLERBUTTONDOWN;
    event.cbutton.button = static_cast<Uint8>(button);
    events.push_back(event);
    event.type = SDL_CONTROLLERBUTTONUP;
    events.push_back(event);
  }
  return events;
}

std::vector<SDL_Event> joined(std::initializer_list<std::vector<SDL_Event>> parts)
{
  std::vector<SDL_Event> events;
  for (const std::vector<SDL_Event>& part : parts)
    events.insert(events.end(), part.begin(), part.end());
  return events;
}

// Every key-down and pad press is one step or one activation of the control focused when it came, whatever reaches
// a frame together and however slowly the frames come (3 a second under a sanitizer): all queued before one frame,
// and handed over a few at a time between frames a third of a second apart. The two-value Border takes an odd count,
// so that a press lost or taken twice leaves the other value.
TEST_F(MenuInUse, EveryPressIsOneStepOfTheControlFocusedWhenItCame)
{
  struct Value
  {
    const char* model;
    const char* variable;
    const char* start;
    const char* end;
  };
  struct Case
  {
    const char* name;
    int tab;
    const char* focus;
    std::vector<Value> values;
    std::vector<SDL_Event> events;
  };
  const Case cases[] = {
      {"21 Right presses on the two-value Border",
       2,
       "border",
       {{"graphics_model", "border", "original", "fill"}},
       key_presses(21, SDL_SCANCODE_RIGHT, SDLK_RIGHT)},
      {"21 Space presses on Border",
       2,
       "border",
       {{"graphics_model", "border", "original", "fill"}},
       key_presses(21, SDL_SCANCODE_SPACE, SDLK_SPACE)},
      {"21 presses of the pad's A on Border",
       2,
       "border",
       {{"graphics_model", "border", "fill", "original"}},
       pad_presses(21, SDL_CONTROLLER_BUTTON_A)},
      {"Right held for 10 key-downs and Left pressed before its release, on the volume",
       3,
       "main_volume",
       {{"sound_model", "main_volume", "95", "99"}},
       held_key(10, SDL_SCANCODE_RIGHT, SDLK_RIGHT, key_presses(1, SDL_SCANCODE_LEFT, SDLK_LEFT))},
      {"10 D-pad Right and 3 D-pad Left presses on the volume",
       3,
       "main_volume",
       {{"sound_model", "main_volume", "95", "97"}},
       joined({pad_presses(10, SDL_CONTROLLER_BUTTON_DPAD_RIGHT), pad_presses(3, SDL_CONTROLLER_BUTTON_DPAD_LEFT)})},
      {"D-pad Right, Down, Right from the aspect ratio",
       2,
       "aspect",
       {{"graphics_model", "aspect", "original", "16:9"}, {"graphics_model", "hud", "original", "16:9"}},
       joined({pad_presses(1, SDL_CONTROLLER_BUTTON_DPAD_RIGHT), pad_presses(1, SDL_CONTROLLER_BUTTON_DPAD_DOWN),
               pad_presses(1, SDL_CONTROLLER_BUTTON_DPAD_RIGHT)})},
  };
  for (const Case& c : cases)
  {
    for (const std::size_t per_frame : {c.events.size(), std::size_t(5)})
    {
      SCOPED_TRACE(std::string(c.name) + (per_frame == c.events.size() ? ", all before one frame" : ", spread"));
      open_tab(c.tab);
      // Tab goes round the controls: one it comes back to ends the search.
      std::set<std::string> passed;
      while (focus() != c.focus)
      {
        ASSERT_TRUE(passed.insert(focus()).second) << "Tab came back to " << focus() << " before " << c.focus;
        press(SDL_SCANCODE_TAB, SDLK_TAB);
      }
      for (const Value& value : c.values)
        model(value.model).set(value.variable, std::string(value.start));
      frame();
      std::size_t next = 0;
      for (int frames = 0; frames < 200 && (next < c.events.size() || shared().events.size() > 0); ++frames)
      {
        for (std::size_t i = 0; i < per_frame && next < c.events.size(); ++i)
          offer_menu_event(c.events[next++]);
        s_now += 333'000'000;
        frame();
      }
      for (const Value& value : c.values)
        EXPECT_EQ(model(value.model).text(value.variable), value.end) << value.variable;
      press(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    }
  }
}

// Presses handed to the menu before Escape closed it (on the main thread, while they waited for frames) act before
// it closes: two Right presses, a Space press and Escape before one frame.
TEST_F(MenuInUse, PressesBeforeEscapeActBeforeTheMenuCloses)
{
  open_tab(2);
  while (focus() != "border")
    press(SDL_SCANCODE_TAB, SDLK_TAB);
  model("graphics_model").set("border", std::string("original"));
  frame();
  for (const SDL_Event& event :
       joined({key_presses(2, SDL_SCANCODE_RIGHT, SDLK_RIGHT), key_presses(1, SDL_SCANCODE_SPACE, SDLK_SPACE),
               key_presses(1, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE)}))
    offer_menu_event(event);
  EXPECT_FALSE(open());
  frame();
  EXPECT_EQ(model("graphics_model").text("border"), "fill") << "three steps";
  EXPECT_EQ(shared().events.size(), 0u);
  EXPECT_NE(file("graphics.cfg").find("border=fill\n"), std::string::npos);
}

// Anti-aliasing the renderer cannot draw shows as what is drawn instead, without the choice's note.
TEST_F(MenuInUse, TheAntiAliasingRowSaysWhatIsDrawn)
{
  // A device that draws 4 samples and falls back to one for the other counts, as the renderer bridge hands it over.
  set_samples_drawn({1, 1, 4, 1, 1});
  open_tab(2);
  while (focus() != "msaa")
    press(SDL_SCANCODE_TAB, SDLK_TAB);
  DataModel& graphics = model("graphics_model");
  struct Case
  {
    const char* value;
    const char* shown;
    const char* note;
  };
  const Case cases[] = {
      {"0", "", "Hard edges"},
      {"2", "2x (this GPU cannot: none)", nullptr},
      {"4", "", "Smooth edges"},
      {"8", "8x (this GPU cannot: none)", nullptr},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.value);
    graphics.set("msaa", std::string(c.value));
    frame();
    EXPECT_EQ(graphics.text("msaa_shown"), c.shown);
    for (const char* note : {"Hard edges", "Smoother edges", "Smooth edges", "Smoothest edges, the most work"})
      EXPECT_EQ(shown(note) != nullptr, c.note != nullptr && std::string(note) == c.note) << note;
  }
  set_samples_drawn({1, 2, 4, 4, 4});
  graphics.set("msaa", std::string("8"));
  frame();
  EXPECT_EQ(graphics.text("msaa_shown"), "8x (this GPU cannot: 4x)") << "the nearest count the device takes";
  // The renderer ended: every count is taken as drawn.
  set_samples_drawn({});
  graphics.set("msaa", std::string("8"));
  frame();
  EXPECT_EQ(graphics.text("msaa_shown"), "");
}

// Every control in view lies inside the panel and overlaps no other control and no text; none reaches past the
// panel's sides even when scrolled out of view.
void expect_fits(const WidgetRegistry& registry, const std::string& where)
{
  const Rect& panel = registry.panel();
  EXPECT_GE(panel.x, 0.0f) << where;
  EXPECT_LE(panel.right(), 640.0f) << where;
  EXPECT_LE(panel.bottom(), 480.0f) << where;
  const std::span<const Widget> widgets = registry.widgets();
  int in_view = 0;
  for (std::size_t i = 0; i < widgets.size(); ++i)
  {
    const Widget& a = widgets[i];
    EXPECT_TRUE(a.rect.x >= panel.x && a.rect.right() <= panel.right()) << where << ": " << a.id << " leaves the panel";
    if (!a.in_view)
      continue;
    ++in_view;
    EXPECT_TRUE(a.rect.y >= panel.y && a.rect.bottom() <= panel.bottom()) << where << ": " << a.id;
    for (std::size_t j = i + 1; j < widgets.size(); ++j)
    {
      if (widgets[j].in_view)
      {
        EXPECT_FALSE(overlaps(a.rect, widgets[j].rect)) << where << ": " << a.id << " and " << widgets[j].id;
      }
    }
    for (const ShownText& text : registry.texts())
    {
      const Rect& r = text.rect;
      EXPECT_FALSE(overlaps(a.rect, r)) << where << ": " << a.id << " and \"" << text.text << "\" at " << r.x << ","
                                        << r.y << " " << r.width << "x" << r.height;
    }
  }
  EXPECT_GT(in_view, 5) << where;
}

TEST_F(MenuInUse, EveryPageFitsAt640x480)
{
  press(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
  for (int tab = 0; tab < tab_count; ++tab)
  {
    shared().pending_tab = tab;
    frame();
    frame();
    expect_fits(m_controller.registry(), pages()[static_cast<std::size_t>(tab)].title);
  }
  // The controls page with an error on its status line, during a capture (the longest slot text), and scrolled to
  // its end.
  shared().pending_tab = 1;
  frame();
  model("controls_model").fire("reset_row", {40});
  frame();
  expect_fits(m_controller.registry(), "Controls with an error");
  model("controls_model").fire("rebind", {0, 1, 1});
  frame();
  expect_fits(m_controller.registry(), "Controls during a capture");
  end_capture(controls(), "Cancelled: unchanged");
  for (int i = 0; i < 200 && focus() != "swap_players"; ++i)
    press(SDL_SCANCODE_TAB, SDLK_TAB, KMOD_LSHIFT);
  model("controls_model").fire("rebind", {17, 0, 1});
  frame();
  frame();
  expect_fits(m_controller.registry(), "Controls, scrolled to the end");
}

TEST_F(MenuInUse, GoingUpAScrolledPageRetracesTheWayDown)
{
  struct Case
  {
    int tab;
    int width;
    int height;
  };
  const Case cases[] = {{1, 640, 480}, {2, 640, 480}, {4, 640, 480}, {1, 1280, 720}, {1, 1920, 1080}};
  for (const Case& c : cases)
  {
    m_width = c.width;
    m_height = c.height;
    const std::string where = std::string(pages()[static_cast<std::size_t>(c.tab)].title) + " at " +
                              std::to_string(c.width) + "x" + std::to_string(c.height);
    open_tab(c.tab);
    // Down to the last row, each row scrolled into view; then Up the same way back to the page's tab.
    std::vector<std::string> way{focus()};
    for (int i = 0; i < 100; ++i)
    {
      press(SDL_SCANCODE_DOWN, SDLK_DOWN);
      if (focus() == way.back())
        break;
      way.push_back(focus());
      frame();
      EXPECT_TRUE(m_controller.registry().find(focus())->in_view) << where << ": " << focus();
      const std::string note = focused_row_note(c.tab);
      EXPECT_TRUE(note.empty() || shown(note) != nullptr) << where << ": the note of " << focus() << ", " << note;
    }
    ASSERT_GT(way.size(), 3u) << where;
    for (auto back = way.rbegin() + 1; back != way.rend(); ++back)
    {
      press(SDL_SCANCODE_UP, SDLK_UP);
      ASSERT_EQ(focus(), *back) << where;
      frame();
      EXPECT_TRUE(m_controller.registry().find(focus())->in_view) << where << ": " << focus();
    }
    press(SDL_SCANCODE_UP, SDLK_UP);
    EXPECT_EQ(focus(), "close_menu") << where;
    press(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
  }
}

TEST_F(MenuInUse, WhatThePlayerMustReadStaysInViewOnAScrolledPage)
{
  // A failed save of graphics.cfg (a full disk), made from the bottom of the page.
  open_tab(2);
  while (focus() != "refresh")
    press(SDL_SCANCODE_TAB, SDLK_TAB, KMOD_LSHIFT);
  {
    const vesk::test::FileSizeLimit full(0);
    press(SDL_SCANCODE_LEFT, SDLK_LEFT);
    frame();
  }
  EXPECT_NE(shown("Could not save graphics.cfg"), nullptr) << model("graphics_model").text("save_error");
  press(SDL_SCANCODE_UP, SDLK_UP);
  press_n(8, SDL_SCANCODE_UP, SDLK_UP);
  ASSERT_EQ(focus(), "gfx_preset");
  EXPECT_NE(shown("Could not save graphics.cfg"), nullptr) << "at the page's top as well";

  // A capture on the page's last binding row: its keys in the help line, its prompt (two lines here) and then its
  // result in view, and the row too.
  open_tab(1);
  while (focus() != "bp0_stick_down")
    press(SDL_SCANCODE_TAB, SDLK_TAB);
  press(SDL_SCANCODE_RETURN, SDLK_RETURN);
  ASSERT_TRUE(capturing());
  frame();
  frame();
  EXPECT_TRUE(m_controller.registry().find("bp0_stick_down")->in_view) << "the longer status line left it in view";
  EXPECT_NE(shown("press a button, trigger or stick direction (Back or Esc cancels, Backspace empties the slot)"),
            nullptr);
  EXPECT_NE(shown("Back or Esc: cancel"), nullptr);
  EXPECT_EQ(shown("Esc: close"), nullptr) << "Esc cancels the capture, not the menu";
  press(SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE);
  EXPECT_FALSE(capturing());
  frame();
  EXPECT_NE(shown(status()), nullptr) << status();
  EXPECT_NE(shown("Esc: close"), nullptr);
}

TEST_F(MenuInUse, TheLayoutRowFollowsARebindAndAskedOnceLeavesCustom)
{
  open_tab(1);
  press(SDL_SCANCODE_DOWN, SDLK_DOWN);
  ASSERT_EQ(focus(), "preset");
  EXPECT_EQ(model("controls_model").text("preset"), "vesk-xbox");
  // Key 2 of the first input rebound from the keyboard.
  while (focus() != "bk1_a")
    press(SDL_SCANCODE_TAB, SDLK_TAB);
  press(SDL_SCANCODE_RETURN, SDLK_RETURN);
  press(SDL_SCANCODE_G, SDLK_g);
  EXPECT_EQ(model("controls_model").text("preset"), "custom") << "the row shows what the rebind made of the layout";

  // Right from Custom: the first layout, asked once; Left would be the last.
  while (focus() != "preset")
    press(SDL_SCANCODE_TAB, SDLK_TAB, KMOD_LSHIFT);
  press(SDL_SCANCODE_RIGHT, SDLK_RIGHT);
  EXPECT_EQ(status(), "Replace your custom bindings with the face-button layout? Choose it again to do it; anything "
                      "else cancels.");
  frame();
  EXPECT_NE(shown(status()), nullptr);
  press(SDL_SCANCODE_RIGHT, SDLK_RIGHT);
  EXPECT_EQ(model("controls_model").text("preset"), "vesk-xbox");
  EXPECT_EQ(status(), "Switched to the face-button layout (controls.cfg.bak keeps the old file)");
}

// Under --skip-intro, --no-show-fps or --volume 40 a press on the row changes what later runs get, step by step
// from the saved value, and the note names it; the row keeps showing this run's value.
TEST_F(MenuInUse, APressOnARowTheCommandLineSetsChangesLaterRuns)
{
  general_settings::set_skip_intro(false);
  general_settings::set_show_fps(true);
  general_settings::set_volume(99);
  struct Case
  {
    int tab;
    const char* id;
    const char* model;
    std::atomic<std::int32_t>* override_value;
    std::int32_t forced;
    SDL_Scancode scancode;
    SDL_Keycode keycode;
    const char* shown;
    const char* later[2]; // after the first press and after the second
    const char* note;     // after the first press
    const char* line;     // general.cfg's line after the second press
  };
  const Case cases[] = {
      {0,
       "skip_intro",
       "general_model",
       &general_settings::skip_intro_override,
       1,
       SDL_SCANCODE_RETURN,
       SDLK_RETURN,
       "On",
       {"On", "Off"},
       "--skip-intro on the command line sets this for this run; a change here is for later runs: On",
       "skip_intro = 0\n"},
      {0,
       "show_fps",
       "general_model",
       &general_settings::show_fps_override,
       0,
       SDL_SCANCODE_SPACE,
       SDLK_SPACE,
       "Off",
       {"Off", "On"},
       "--no-show-fps on the command line sets this for this run; a change here is for later runs: Off",
       "show_fps = 1\n"},
      {3,
       "main_volume",
       "sound_model",
       &general_settings::volume_override,
       40,
       SDL_SCANCODE_LEFT,
       SDLK_LEFT,
       "40",
       {"98", "97"},
       "--volume 40 on the command line sets this for this run; a change here is for later runs: 98",
       "volume = 97\n"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.id);
    c.override_value->store(c.forced);
    open_tab(c.tab);
    while (focus() != c.id)
      press(SDL_SCANCODE_TAB, SDLK_TAB);
    DataModel& page = model(c.model);
    const std::string saved = std::string("saved_") + c.id;
    press(c.scancode, c.keycode);
    EXPECT_EQ(page.text(saved), c.later[0]);
    EXPECT_EQ(page.text(c.id), c.shown) << "this run keeps the command line's value";
    frame();
    EXPECT_NE(shown(c.note), nullptr) << page.text(std::string("note_") + c.id);
    press(c.scancode, c.keycode);
    EXPECT_EQ(page.text(saved), c.later[1]);
    EXPECT_EQ(page.text(c.id), c.shown);
    EXPECT_NE(file("general.cfg").find(c.line), std::string::npos) << file("general.cfg");
    press(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
  }
}

TEST_F(MenuInUse, BindingLabelsKeepToOneLineWhereThereIsRoom)
{
  for (const auto& [width, height] : {std::pair{1920, 1080}, std::pair{1280, 720}})
  {
    m_width = width;
    m_height = height;
    open_tab(1);
    // Each label's height as it comes into view on the way down the page and back up.
    std::map<std::string, float> heights;
    for (int i = 0; i < 80; ++i)
    {
      for (int input = 0; input < input::input_count(); ++input)
      {
        if (const ShownText* label = shown(input::input_label(input)))
          heights[label->text] = label->rect.height;
      }
      press(i < 40 ? SDL_SCANCODE_DOWN : SDL_SCANCODE_UP, i < 40 ? SDLK_DOWN : SDLK_UP);
    }
    for (int input = 0; input < input::input_count(); ++input)
      EXPECT_EQ(heights.count(input::input_label(input)), 1u) << input::input_label(input) << " at " << width;
    ASSERT_EQ(heights.size(), static_cast<std::size_t>(input::input_count())) << width;
    const float one_line = heights.at(input::input_label(10)); // "D-pad up"
    for (const auto& [label, height] : heights)
      EXPECT_EQ(height, one_line) << label << " at " << width;
    press(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
  }
}

// The words of every binding slot in view fit inside its button at the sizes players use, and so does a capture's
// prompt with its countdown.
TEST_F(MenuInUse, EverySlotShowsItsWholeText)
{
  // The slot's text as the page draws it, and the room inside its button.
  const auto check_slots = [this](const std::string& where)
  {
    easel::UiContextScope scope(m_controller.context());
    const ImGuiIO& io = ImGui::GetIO();
    const ImFont* font = io.Fonts->Fonts[0];
    const float pad = std::floor(ImGui::GetStyle().FramePadding.x * 0.35f);
    int checked = 0;
    for (const BindRow& row : controls().rows)
    {
      const BindSlot* slots[] = {&row.pad[0], &row.pad[1], &row.key[0], &row.key[1]};
      const char* prefixes[] = {"bp0_", "bp1_", "bk0_", "bk1_"};
      for (std::size_t slot = 0; slot < std::size(slots); ++slot)
      {
        const Widget* widget = m_controller.registry().find(prefixes[slot] + row.id);
        if (widget == nullptr || !widget->in_view)
          continue;
        ++checked;
        const std::string words = slots[slot]->changed ? slots[slot]->words + " *" : slots[slot]->words;
        const float inner = widget->rect.width - pad * 2.0f;
        const ImVec2 size = font->CalcTextSizeA(font->FontSize * io.FontGlobalScale, FLT_MAX, inner, words.c_str());
        EXPECT_LE(size.x, inner + 0.5f) << where << ": \"" << words << "\" in " << widget->id;
        EXPECT_LE(size.y, widget->rect.height - ImGui::GetStyle().FramePadding.y * 2.0f + 0.5f)
            << where << ": \"" << words << "\" in " << widget->id << " needs more lines";
      }
    }
    EXPECT_GT(checked, 0) << where;
  };
  for (const auto& [width, height] :
       {std::pair{640, 480}, std::pair{800, 600}, std::pair{1024, 768}, std::pair{1280, 720}, std::pair{1920, 1080}})
  {
    m_width = width;
    m_height = height;
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    open_tab(1);
    for (int i = 0; i < 40; ++i)
    {
      press(SDL_SCANCODE_DOWN, SDLK_DOWN);
      check_slots(size + " at " + focus());
    }
    // A capture's prompt in a controller slot and in a key slot of a row in view.
    for (const std::int32_t keyboard : {0, 1})
    {
      model("controls_model").fire("rebind", {17, keyboard, 1});
      frame();
      frame();
      check_slots(size + " during a capture");
      end_capture(controls(), "Cancelled: unchanged");
    }
    press(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
  }
}

TEST_F(MenuInUse, TheFallbackFaceDrawsWhatLatoLacks)
{
  easel::UiContextScope scope(m_controller.context());
  const ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
  for (const ImWchar glyph : {ImWchar(0x00E9), ImWchar(0x0416), ImWchar(0x03A9), ImWchar(0x2192), ImWchar(0x2713)})
    EXPECT_NE(font->FindGlyphNoFallback(glyph), nullptr) << std::hex << glyph;
}

} // namespace
} // namespace vesk::ui::test
