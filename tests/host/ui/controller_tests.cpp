// The menu's present-thread controller with ImGui's null back end and an injected clock: opening, tab requests,
// pad and keyboard navigation with key repeat, clicks by id (and the real click they turn into), bound rows, the
// slider click and drag, and the hint's schedule and visibility.
#include "easel/imgui/UiLock.h"
#include "host/ui/menu_controller.h"
#include "host/ui/menu_state.h"
#include "tests/host/ui/menu_click.h"
#include "tests/support/test_files.h"

#include <SDL.h>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <imgui.h>
#include <map>
#include <optional>
#include <utility>

namespace
{

using namespace vesk::ui;

std::int64_t s_now = 0;
std::int64_t fake_clock()
{
  return s_now;
}

constexpr std::int64_t s_ms = 1'000'000;

class MenuControllerTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    reset_shared();
    s_now = 1000 * s_ms;
    m_controller.pages().set_row_binder(
        [this](std::string_view model, std::string_view variable) -> RowBinding
        {
          // No graphics rows, and no command line that sets a row for the run.
          if (model == "graphics_model" || variable.starts_with("saved_"))
            return {};
          const std::string key = std::string(model) + "." + std::string(variable);
          return {[this, key]() -> const std::string& { return m_values[key]; },
                  [this, key](const std::string& value)
                  {
                    m_values[key] = value;
                    m_writes.push_back(key + "=" + value);
                  }};
        });
    m_values["general_model.skip_intro"] = "Off";
    m_values["sound_model.main_volume"] = "40";
    m_controller.pages().bind();
    m_controller.load_fonts(m_folder.path()); // no fonts there: ImGui's own
  }

  void TearDown() override { reset_shared(); }

  // One frame at 1280x720 pixels in a 640x360-point window.
  bool frame() { return m_controller.frame(1280, 720, {640, 360, 1280, 720}, m_copy); }

  void open()
  {
    shared().open_flag = true;
    frame();
  }

  static void queue(const SDL_Event& event) { shared().events.push(event); }

  static void pad(int button, bool down)
  {
    SDL_Event event{};
    event.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
    event.cbutton.button = static_cast<Uint8>(button);
    queue(event);
  }

  static void key(SDL_Keycode code, Uint16 mod = 0)
  {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.sym = code;
    event.key.keysym.mod = mod;
    queue(event);
  }

  // A motion to (x, y) window points, or a left press or release there.
  static void mouse(Uint32 type, int x, int y)
  {
    SDL_Event event{};
    event.type = type;
    if (type == SDL_MOUSEMOTION)
    {
      event.motion.x = x;
      event.motion.y = y;
    }
    else
    {
      event.button.button = SDL_BUTTON_LEFT;
      event.button.x = x;
      event.button.y = y;
    }
    queue(event);
  }

  // A mouse click at (x, y) window points: move, press, release.
  static void mouse_click(int x, int y)
  {
    mouse(SDL_MOUSEMOTION, x, y);
    mouse(SDL_MOUSEBUTTONDOWN, x, y);
    mouse(SDL_MOUSEBUTTONUP, x, y);
  }

  // "ui click #id" through the frames until the menu answers it.
  SharedState::ClickLookup click_id(const std::string& id)
  {
    return test::click_by_id(id, [this] { frame(); });
  }

  vesk::test::TempFolder m_folder;
  std::map<std::string, std::string> m_values;
  std::vector<std::string> m_writes;
  MenuController m_controller{fake_clock};
  easel::ImGuiDrawCopy m_copy;
};

// The menu's ImGui clipboard is the system's, read back through SDL (under a display).
TEST_F(MenuControllerTest, ClipboardIsTheSystems)
{
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
    GTEST_SKIP() << "no display: " << SDL_GetError();
  {
    easel::UiContextScope scope(m_controller.context());
    ImGui::SetClipboardText("copied in the menu");
    char* text = SDL_GetClipboardText();
    EXPECT_STREQ(text, "copied in the menu");
    SDL_free(text);
    SDL_SetClipboardText("from the desktop");
    EXPECT_STREQ(ImGui::GetClipboardText(), "from the desktop");
  }
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

TEST_F(MenuControllerTest, ClosedWithoutHintLaysOutNothing)
{
  EXPECT_FALSE(frame());
  EXPECT_FALSE(shared().overlay_shown);
}

TEST_F(MenuControllerTest, OpeningShowsTheFirstTabAndPublishesFocusAndTab)
{
  shared().active_tab = 3;
  open();
  EXPECT_FALSE(m_copy.empty());
  EXPECT_TRUE(shared().overlay_shown);
  EXPECT_EQ(shared().active_tab, 0);
  {
    std::lock_guard lock(shared().state_mutex);
    EXPECT_EQ(shared().focus_id, "tab_general");
  }
  for (const char* id : {"tab_general", "tab_controls", "tab_graphics", "tab_sound", "tab_cheats", "close_menu",
                         "skip_intro", "show_fps"})
    EXPECT_NE(m_controller.registry().find(id), nullptr) << id;
}

TEST_F(MenuControllerTest, TabRequestsAndShouldersSwitchTabs)
{
  open();
  struct Step
  {
    int pending_tab;
    int shoulder;
    int tab;
    const char* focus;
  };
  const Step steps[] = {
      {2, -1, 2, "tab_graphics"},
      {7, -1, 2, "tab_graphics"}, // beyond the tab count: nothing
      {-1, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 3, "tab_sound"},
      {0, -1, 0, "tab_general"},
      {-1, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 4, "tab_cheats"},
  };
  for (const Step& step : steps)
  {
    shared().pending_tab = step.pending_tab;
    if (step.shoulder >= 0)
    {
      pad(step.shoulder, true);
      pad(step.shoulder, false);
    }
    frame();
    EXPECT_EQ(m_controller.active_tab(), step.tab);
    EXPECT_EQ(m_controller.focus(), step.focus);
    EXPECT_EQ(shared().pending_tab, -1);
  }
}

TEST_F(MenuControllerTest, DpadMovesFocusAndRepeatsAfterHalfASecondEvery50ms)
{
  open();
  pad(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
  frame();
  EXPECT_EQ(m_controller.focus(), "skip_intro");
  EXPECT_EQ(m_controller.held_key(), SDLK_DOWN);
  s_now += 499 * s_ms;
  frame();
  EXPECT_EQ(m_controller.focus(), "skip_intro");
  s_now += 1 * s_ms;
  frame();
  EXPECT_EQ(m_controller.focus(), "show_fps") << "the first repeat at 500 ms";
  pad(SDL_CONTROLLER_BUTTON_DPAD_UP, true); // another direction takes over the held key
  frame();
  EXPECT_EQ(m_controller.focus(), "skip_intro");
  pad(SDL_CONTROLLER_BUTTON_DPAD_DOWN, false); // not the held key: ignored
  frame();
  EXPECT_EQ(m_controller.held_key(), SDLK_UP);
  pad(SDL_CONTROLLER_BUTTON_DPAD_UP, false);
  frame();
  EXPECT_EQ(m_controller.held_key(), 0);
}

TEST_F(MenuControllerTest, StickKeepsNavigatingInsideItsHysteresis)
{
  open();
  auto axis = [](int value)
  {
    SDL_Event event{};
    event.type = SDL_CONTROLLERAXISMOTION;
    event.caxis.axis = SDL_CONTROLLER_AXIS_LEFTY;
    event.caxis.value = static_cast<Sint16>(value);
    queue(event);
  };
  axis(20000);
  frame();
  EXPECT_EQ(m_controller.focus(), "skip_intro");
  axis(12000);
  s_now += 500 * s_ms;
  frame();
  EXPECT_EQ(m_controller.focus(), "show_fps") << "still held at 12000: the key repeats";
  axis(5000);
  frame();
  EXPECT_EQ(m_controller.held_key(), 0);
}

TEST_F(MenuControllerTest, KeyboardUpDownMoveFocusUnlessCtrlIsHeld)
{
  open();
  key(SDLK_DOWN, KMOD_LCTRL);
  frame();
  EXPECT_EQ(m_controller.focus(), "tab_general");
  key(SDLK_DOWN, KMOD_LSHIFT);
  frame();
  EXPECT_EQ(m_controller.focus(), "skip_intro");
  key(SDLK_UP);
  key(SDLK_UP); // nothing above the tab row
  frame();
  EXPECT_EQ(m_controller.focus(), "close_menu") << "the header control straight above the row's control";
}

// A key pressed and released between two frames, as the main thread's event route hands both to the menu, moves the
// focus once.
TEST_F(MenuControllerTest, KeyTapShorterThanAFrameMovesOnce)
{
  open();
  ASSERT_EQ(m_controller.focus(), "tab_general");
  SDL_Event down{};
  down.type = SDL_KEYDOWN;
  down.key.keysym.sym = SDLK_DOWN;
  down.key.keysym.scancode = SDL_SCANCODE_DOWN;
  SDL_Event up = down;
  up.type = SDL_KEYUP;
  EXPECT_TRUE(offer_menu_event(down));
  EXPECT_TRUE(offer_menu_event(up));
  frame();
  EXPECT_EQ(m_controller.focus(), "skip_intro");
  frame();
  EXPECT_EQ(m_controller.focus(), "skip_intro") << "the tap is seen once";
}

// The menu's ImGui takes SDL's right button as its right button and the middle one as its middle one.
TEST_F(MenuControllerTest, MouseButtonsReachImGuiAsTheirOwn)
{
  open();
  const std::pair<Uint8, int> buttons[] = {{SDL_BUTTON_RIGHT, ImGuiMouseButton_Right},
                                           {SDL_BUTTON_MIDDLE, ImGuiMouseButton_Middle},
                                           {SDL_BUTTON_LEFT, ImGuiMouseButton_Left}};
  for (const auto& [sdl, imgui] : buttons)
  {
    SDL_Event event{};
    event.type = SDL_MOUSEBUTTONDOWN;
    event.button.button = sdl;
    event.button.x = 5;
    event.button.y = 5;
    queue(event);
    // A frame moves the pointer there, the next presses.
    for (int i = 0; i < 4 && shared().events.size() > 0; i++)
      frame();
    {
      easel::UiContextScope scope(m_controller.context());
      for (int i = 0; i < 3; i++)
        EXPECT_EQ(ImGui::GetIO().MouseDown[i], i == imgui) << "SDL button " << int(sdl) << ", ImGui button " << i;
    }
    event.type = SDL_MOUSEBUTTONUP;
    queue(event);
    frame();
  }
}

TEST_F(MenuControllerTest, ActivationTogglesTheFocusedRowAndSelectsTabs)
{
  open();
  key(SDLK_DOWN);
  frame();
  key(SDLK_RETURN);
  frame();
  EXPECT_EQ(m_values["general_model.skip_intro"], "On");
  pad(SDL_CONTROLLER_BUTTON_A, true);
  frame();
  EXPECT_EQ(m_values["general_model.skip_intro"], "Off");
  EXPECT_EQ(m_writes.size(), 2u);
}

// A click by id is answered once the control has acted on it: the tab is switched and focused when the answer comes;
// it is printed at the control's centre in window points; a missing control, or a menu that is not open, is not
// clicked.
TEST_F(MenuControllerTest, ClickByIdIsAnsweredOnceTheControlActedOnIt)
{
  open();
  const Widget* cheats = m_controller.registry().find("tab_cheats");
  ASSERT_NE(cheats, nullptr);
  const int x = int((cheats->rect.x + cheats->rect.width * 0.5f) / 2.0f);
  const int y = int((cheats->rect.y + cheats->rect.height * 0.5f) / 2.0f);
  testing::internal::CaptureStdout();
  EXPECT_EQ(click_id("tab_cheats"), SharedState::ClickLookup::Applied);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[vesk-ui] click #tab_cheats at " + std::to_string(x) + "," + std::to_string(y) + " (window points)\n")
      << "pixels are twice the points";
  EXPECT_EQ(m_controller.active_tab(), 4);
  EXPECT_EQ(m_controller.focus(), "tab_cheats");

  // A toggle flips once per click.
  shared().pending_tab = 0;
  frame();
  EXPECT_EQ(click_id("skip_intro"), SharedState::ClickLookup::Applied);
  EXPECT_EQ(m_values["general_model.skip_intro"], "On");
  EXPECT_EQ(m_writes, std::vector<std::string>{"general_model.skip_intro=On"});

  testing::internal::CaptureStdout();
  EXPECT_EQ(click_id("missing"), SharedState::ClickLookup::Missing);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[vesk-ui] click: no element #missing\n");

  // Close is pressed like any control: the menu is closed when the answer comes; then nothing more is clicked.
  EXPECT_EQ(click_id("close_menu"), SharedState::ClickLookup::Applied);
  EXPECT_FALSE(shared().open_flag.load());
  frame();
  EXPECT_EQ(click_id("skip_intro"), SharedState::ClickLookup::NotOpen);
  EXPECT_EQ(m_values["general_model.skip_intro"], "On");
}

TEST_F(MenuControllerTest, SliderClickSetsTheValueAtTheTrackPositionOnce)
{
  open();
  shared().pending_tab = 3;
  frame();
  const Widget* slider = m_controller.registry().find("main_volume");
  ASSERT_NE(slider, nullptr);
  ASSERT_EQ(slider->kind, WidgetKind::Slider);
  const float x = slider->track.x + slider->track.width * 0.75f;
  const float y = slider->track.y + slider->track.height * 0.5f;
  mouse_click(int(x / 2.0f), int(y / 2.0f));
  frame();
  frame();
  frame();
  EXPECT_EQ(m_values["sound_model.main_volume"], std::to_string(slider_value_at(*slider, float(int(x / 2.0f) * 2))));
  const std::size_t writes = m_writes.size();
  EXPECT_EQ(writes, 1u);
  mouse_click(int(x / 2.0f), int(y / 2.0f));
  frame();
  frame();
  frame();
  EXPECT_EQ(m_writes.size(), writes) << "a click on the current value changes nothing";
  // Left and Right step the focused slider; Return does not activate it.
  m_values["sound_model.main_volume"] = "40";
  key(SDLK_RETURN);
  key(SDLK_RIGHT);
  frame();
  EXPECT_EQ(m_values["sound_model.main_volume"], "41");
}

TEST_F(MenuControllerTest, SliderFollowsThePointerWhileItsPressIsHeld)
{
  open();
  shared().pending_tab = 3;
  frame();
  const Widget* found = m_controller.registry().find("main_volume");
  ASSERT_NE(found, nullptr);
  const Widget slider = *found;
  // Window points at a share of the track (the window is half the framebuffer's size).
  const auto point_x = [&](float share) { return int((slider.track.x + slider.track.width * share) / 2.0f); };
  const int y = int((slider.track.y + slider.track.height * 0.5f) / 2.0f);
  const auto value_at = [&](int x) { return std::to_string(slider_value_at(slider, float(x * 2))); };
  mouse(SDL_MOUSEMOTION, point_x(0.25f), y);
  mouse(SDL_MOUSEBUTTONDOWN, point_x(0.25f), y);
  frame();
  frame();
  EXPECT_EQ(m_values["sound_model.main_volume"], value_at(point_x(0.25f)));
  mouse(SDL_MOUSEMOTION, point_x(0.75f), y);
  frame();
  EXPECT_EQ(m_values["sound_model.main_volume"], value_at(point_x(0.75f))) << "the held press drags the value";
  mouse(SDL_MOUSEMOTION, point_x(1.5f), y - 40);
  frame();
  EXPECT_EQ(m_values["sound_model.main_volume"], "100") << "past the track's end the value stops at the maximum";
  mouse(SDL_MOUSEBUTTONUP, point_x(1.5f), y - 40);
  mouse(SDL_MOUSEMOTION, point_x(0.25f), y);
  frame();
  frame();
  frame();
  EXPECT_EQ(m_values["sound_model.main_volume"], "100") << "a released slider no longer follows the pointer";
  EXPECT_EQ(m_writes.size(), 3u);
}

TEST_F(MenuControllerTest, UnboundRowsShowButChangeNothing)
{
  open();
  shared().pending_tab = 2;
  frame();
  ASSERT_NE(m_controller.registry().find("aspect"), nullptr);
  key(SDLK_DOWN);
  frame();
  EXPECT_EQ(m_controller.focus(), "gfx_preset");
  key(SDLK_RETURN);
  key(SDLK_RIGHT);
  frame();
  EXPECT_TRUE(m_writes.empty());
}

TEST_F(MenuControllerTest, HintShowsInsideItsWindowAndOpeningTheMenuEndsItForGood)
{
  m_controller.set_hint({s_now + 3000 * s_ms, s_now + 15000 * s_ms});
  EXPECT_TRUE(shared().hint_scheduled);
  EXPECT_FALSE(frame());
  s_now += 3000 * s_ms;
  EXPECT_TRUE(frame());
  EXPECT_TRUE(shared().hint_shown);
  open();
  EXPECT_FALSE(shared().hint_shown);
  EXPECT_EQ(shared().hint_hide_ns, 0);
  shared().open_flag = false;
  EXPECT_FALSE(frame());
  EXPECT_FALSE(shared().hint_shown);
}

// The notice of a failed save: over the game while the menu is closed, from the frame that sees a new failure for
// notice_shown_frames game frames, again for each failure (the same text too), at once gone when a save succeeds. Its
// line is drawn in the status line's error colour near the top, inside the display however long it is.
TEST_F(MenuControllerTest, SaveNoticeShowsForItsTimeAfterEachFailureWhileTheMenuIsClosed)
{
  Notice notice;
  m_controller.set_notice_source([&notice] { return notice; });
  // The corners of the vertices in the status line's error colour, or nothing.
  const auto error_area = [this]() -> std::optional<std::pair<ImVec2, ImVec2>>
  {
    constexpr ImU32 error_colour = IM_COL32(255, 110, 100, 255);
    std::optional<std::pair<ImVec2, ImVec2>> area;
    for (const easel::ImGuiDrawCopy::List& list : m_copy.lists)
    {
      for (std::size_t at = 0; at + sizeof(ImDrawVert) <= list.vertices.size(); at += sizeof(ImDrawVert))
      {
        ImDrawVert vertex;
        std::memcpy(&vertex, list.vertices.data() + at, sizeof(vertex));
        if (vertex.col != error_colour)
          continue;
        if (!area)
          area.emplace(vertex.pos, vertex.pos);
        area->first = ImVec2(std::min(area->first.x, vertex.pos.x), std::min(area->first.y, vertex.pos.y));
        area->second = ImVec2(std::max(area->second.x, vertex.pos.x), std::max(area->second.y, vertex.pos.y));
      }
    }
    return area;
  };

  EXPECT_FALSE(frame());
  notice = {1, "The game could not be saved (vesk3_pak1.mpk: No space left on device); the last save is kept", 50};
  ASSERT_TRUE(frame());
  EXPECT_TRUE(shared().overlay_shown);
  // ImGui sizes a new window on its first frame and draws it from the next.
  ASSERT_TRUE(frame());
  const auto area = error_area();
  ASSERT_TRUE(area);
  EXPECT_GE(area->first.x, 0.0f);
  EXPECT_LE(area->second.x, 1280.0f);
  EXPECT_LT(area->second.y, 360.0f) << "near the top";
  notice.game_frame += notice_shown_frames - 1;
  EXPECT_TRUE(frame());
  ++notice.game_frame;
  EXPECT_FALSE(frame());
  EXPECT_FALSE(shared().overlay_shown);
  EXPECT_FALSE(frame()) << "the same failure is not shown again";

  // A second failure with the same text shows again; the open menu covers it while its time runs out.
  notice.count = 2;
  EXPECT_TRUE(frame());
  open();
  notice.game_frame += notice_shown_frames;
  shared().open_flag = false;
  EXPECT_FALSE(frame());

  // A save that succeeds ends the notice at once.
  notice.count = 3;
  EXPECT_TRUE(frame());
  notice.text.clear();
  EXPECT_FALSE(frame());

  // A line longer than the display wraps inside it.
  notice = {4, std::string(400, 'x') + " " + std::string(400, 'y'), notice.game_frame};
  ASSERT_TRUE(frame());
  ASSERT_TRUE(frame());
  const auto wrapped = error_area();
  ASSERT_TRUE(wrapped);
  EXPECT_GE(wrapped->first.x, 0.0f);
  EXPECT_LE(wrapped->second.x, 1280.0f);
}

TEST_F(MenuControllerTest, HintScheduleFollowsTheSwitchAndTheMarker)
{
  const std::filesystem::path marker = m_folder.path() / "ui-hint-shown";
  struct Case
  {
    const char* what;
    const char* value;
    bool marker_before;
    bool scheduled;
    bool marker_after;
  };
  const Case cases[] = {
      {"unset, first start", nullptr, false, true, true},
      {"unset, later start", nullptr, true, false, true},
      {"1 always shows and writes nothing", "1", false, true, false},
      {"1 ignores the marker", "1yes", true, true, true},
      {"empty reads the marker", "", true, false, true},
      {"empty without marker writes none", "", false, true, false},
      {"other values read the marker", "0", false, true, false},
  };
  for (const Case& c : cases)
  {
    std::filesystem::remove(marker);
    if (c.marker_before)
      std::ofstream(marker) << "1\n";
    const HintTimes times = schedule_hint(m_folder.path(), c.value, 5 * s_ms);
    EXPECT_EQ(times.show_at != 0, c.scheduled) << c.what;
    if (c.scheduled)
    {
      EXPECT_EQ(times.show_at, 5 * s_ms + hint_show_after_ns) << c.what;
      EXPECT_EQ(times.hide_at, 5 * s_ms + hint_hide_after_ns) << c.what;
    }
    EXPECT_EQ(std::filesystem::exists(marker), c.marker_after) << c.what;
  }
  std::filesystem::remove(marker);
  schedule_hint(m_folder.path(), nullptr, 0);
  EXPECT_EQ(vesk::test::read_file(marker), "1\n");
}

TEST_F(MenuControllerTest, ListenerSeesOpeningClosingAndEventsFirst)
{
  std::vector<std::string> seen;
  m_controller.set_listener({[&](bool open) { seen.push_back(open ? "open" : "close"); },
                             [&](const SDL_Event& event)
                             {
                               // A capture takes the pad's B; everything else goes on to the navigation.
                               const bool take = event.type == SDL_CONTROLLERBUTTONDOWN &&
                                                 event.cbutton.button == SDL_CONTROLLER_BUTTON_DPAD_DOWN;
                               if (take)
                                 seen.push_back("taken");
                               return take;
                             },
                             [&] { seen.push_back("frame"); }});
  open();
  pad(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
  frame();
  EXPECT_EQ(m_controller.focus(), "tab_general") << "the listener took the press";
  shared().open_flag = false;
  frame();
  frame();
  EXPECT_EQ(seen, (std::vector<std::string>{"open", "frame", "taken", "frame", "close"}));
}

} // namespace
