// The whole menu with its models, used as a player would (ImGui's null back end, the menu's own faces when Debian's
// fonts-lato is there): by keyboard alone (open, every tab, the second key of a button rebound, its row reset,
// closed), clicks by id that scroll to a control before they click it, and the layout at 640x480, where no control
// in view overlaps another control or a text, and none leaves the panel.
#include "easel/imgui/UiLock.h"
#include "host/input/binding_descriptions.h"
#include "tests/host/ui/menu_fixture.h"

#include <SDL.h>
#include <imgui.h>
#include <map>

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

  // The three events push_click sends, through the filter.
  static void mouse_click(int x, int y)
  {
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.x = x;
    event.motion.y = y;
    offer_menu_event(event);
    event = {};
    event.type = SDL_MOUSEBUTTONDOWN;
    event.button.button = SDL_BUTTON_LEFT;
    event.button.x = x;
    event.button.y = y;
    offer_menu_event(event);
    event.type = SDL_MOUSEBUTTONUP;
    offer_menu_event(event);
  }

  // "ui click #id": the frames until the menu clicks, and the click coming back through the event queue.
  std::pair<int, int> click_id(const std::string& id)
  {
    {
      std::lock_guard lock(shared().click_mutex);
      shared().pending_click_id = id;
    }
    s_clicks.clear();
    for (int i = 0; i < 10 && s_clicks.empty(); ++i)
      frame();
    EXPECT_EQ(s_clicks.size(), 1u) << id;
    if (s_clicks.empty())
      return {-1, -1};
    const std::pair<int, int> at = s_clicks.front();
    mouse_click(at.first, at.second);
    frame();
    frame();
    frame();
    return at;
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
  const std::pair<int, int> at = click_id("swap_players");
  const Rect& panel = m_controller.registry().panel();
  EXPECT_TRUE(panel.contains(float(at.first), float(at.second))) << at.first << "," << at.second;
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

// Every control in view lies inside the panel and overlaps no other control and no text; none reaches past the
// panel's sides even when scrolled out of view.
void expect_fits(const WidgetRegistry& registry, const std::string& where)
{
  const Rect& panel = registry.panel();
  EXPECT_GE(panel.x, 0.0f) << where;
  EXPECT_LE(panel.right(), 640.0f) << where;
  EXPECT_LE(panel.bottom(), 480.0f) << where;
  const std::vector<Widget>& widgets = registry.widgets();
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
  // A failed save of graphics.cfg, made from the bottom of the page.
  open_tab(2);
  fs::create_directory(path("graphics.cfg.tmp"));
  while (focus() != "refresh")
    press(SDL_SCANCODE_TAB, SDLK_TAB, KMOD_LSHIFT);
  press(SDL_SCANCODE_LEFT, SDLK_LEFT);
  frame();
  EXPECT_NE(shown("Could not save graphics.cfg"), nullptr) << model("graphics_model").text("save_error");
  press(SDL_SCANCODE_UP, SDLK_UP);
  press_n(8, SDL_SCANCODE_UP, SDLK_UP);
  ASSERT_EQ(focus(), "gfx_preset");
  EXPECT_NE(shown("Could not save graphics.cfg"), nullptr) << "at the page's top as well";
  fs::remove(path("graphics.cfg.tmp"));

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

TEST_F(MenuInUse, TheFallbackFaceDrawsWhatLatoLacks)
{
  easel::UiContextScope scope(m_controller.context());
  const ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
  for (const ImWchar glyph : {ImWchar(0x00E9), ImWchar(0x0416), ImWchar(0x03A9), ImWchar(0x2192), ImWchar(0x2713)})
    EXPECT_NE(font->FindGlyphNoFallback(glyph), nullptr) << std::hex << glyph;
}

} // namespace
} // namespace vesk::ui::test
