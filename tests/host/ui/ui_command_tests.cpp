// The "ui" command's grammar and replies, the requests it leaves for the draw hook, and its state line.
#include "host/ui/menu_state.h"
#include "host/ui/ui.h"
#include "tests/host/ui/menu_fixture.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

namespace
{

using namespace vesk::ui;

class UiCommand : public ::testing::Test
{
protected:
  void SetUp() override { reset_shared(); }
  void TearDown() override
  {
    reset_shared();
    set_state_texts({});
  }
};

class UiCommandOnMenu : public test::MenuFixture
{
protected:
  void SetUp() override
  {
    MenuFixture::SetUp();
    m_controller.load_fonts(m_folder.path()); // no fonts there: ImGui's own
  }
  void frame() { m_controller.frame(640, 480, {640, 480, 640, 480}, m_copy); }
  void press_escape()
  {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
    event.key.keysym.sym = SDLK_ESCAPE;
    offer_menu_event(event);
    event.type = SDL_KEYUP;
    offer_menu_event(event);
    frame();
  }

  easel::ImGuiDrawCopy m_copy;
};

TEST_F(UiCommand, RepliesToEachForm)
{
  const std::string usage =
      "err ui usage: ui esc | click X Y | click #ELEMENT_ID | tab N | pad NAME | key NAME | state | bindstatus";
  struct Case
  {
    const char* args;
    const char* reply;
  };
  const Case cases[] = {
      {"", usage.c_str()},
      {"Esc", usage.c_str()},
      {"clicks", usage.c_str()},
      {"bogus", usage.c_str()},
      {"esc", "ok ui esc"},
      {"click", "err ui click: no position or element (ui click X Y | ui click #ELEMENT_ID)"},
      {"click 100", "err ui click 100: Y is missing"},
      {"click x 5", "err ui click x 5: X is not a whole number"},
      {"click 5 99999999999", "err ui click 5 99999999999: Y is not a whole number"},
      {"click 100 20", "ok ui click"},
      {"click #tab_general", "err ui click #tab_general: the menu drew no frame"},
      {"tab 0", "ok ui tab"},
      {"tab 4", "ok ui tab"},
      {"tab", "err ui tab : no such tab (0 to 4)"},
      {"tab 5", "err ui tab 5: no such tab (0 to 4)"},
      {"tab 999", "err ui tab 999: no such tab (0 to 4)"},
      {"tab -1", "err ui tab -1: no such tab (0 to 4)"},
      {"tab 2x", "err ui tab 2x: no such tab (0 to 4)"},
      {"tab 99999999999", "err ui tab 99999999999: no such tab (0 to 4)"},
      {"pad x", "ok ui pad x"},
      {"pad select", "err ui pad back|start|up|down|left|right|a|b|x|y|lb|rb"},
      {"key return", "ok ui key return"},
      {"key escape", "err ui key up|down|left|right|return|tab|space|backspace|f1"},
      {"bindstatus", "ok ui bindstatus -"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ctl_ui_command(c.args), c.reply) << '"' << c.args << '"';
}

// A tab that exists is left for the next frame; one that does not changes nothing.
TEST_F(UiCommand, LeavesTabRequestsForTheNextFrame)
{
  struct Case
  {
    const char* args;
    int pending;
  };
  const Case cases[] = {{"tab 2", 2}, {"tab 0", 0}, {"tab x", 5}, {"tab -1", 5}, {"tab 9", 5}};
  for (const Case& c : cases)
  {
    shared().pending_tab = 5;
    ctl_ui_command(c.args);
    EXPECT_EQ(shared().pending_tab, c.pending) << c.args;
  }
}

std::vector<std::string> s_replies;

void record_reply(std::string_view text)
{
  s_replies.emplace_back(text);
}

// A click by id is answered once the control has acted on the press, however long the menu's frames take to come:
// the command itself returns at once, and the state line read right after the answer shows the click. An element
// that does not exist, or a menu that is not open, is answered as such and nothing is clicked.
TEST_F(UiCommandOnMenu, ClickByIdIsAnsweredOnceThePressWasApplied)
{
  press_escape();
  ASSERT_TRUE(shared().open_flag.load());
  s_replies.clear();
  set_click_reply(&record_reply);
  struct Case
  {
    const char* args;
    const char* reply;
    const char* state; // a part of the state line right after the reply
  };
  const Case cases[] = {
      {"click #tab_cheats", "ok ui click #tab_cheats", " open=1 tab=4 focus=tab_cheats "},
      {"click #nosuch", "err ui click #nosuch: no such element", " open=1 tab=4 focus=tab_cheats "},
      {"click #", "err ui click #: no such element", " tab=4 "},
      {"click #tab_general", "ok ui click #tab_general", " open=1 tab=0 focus=tab_general "},
      {"click #close_menu", "ok ui click #close_menu", " open=0 "},
      {"click #tab_cheats", "err ui click #tab_cheats: the menu is not open", " open=0 tab=0 "},
  };
  for (const Case& c : cases)
  {
    std::string reply = ctl_ui_command(c.args);
    // The menu's frames come after the command has returned, as they do on a loaded machine.
    for (int i = 0; i < 20 && reply.empty(); ++i)
    {
      frame();
      if (!s_replies.empty())
        reply = s_replies.front();
    }
    s_replies.clear();
    EXPECT_EQ(reply, c.reply);
    const std::string state = ctl_ui_command("state");
    EXPECT_NE(state.find(c.state), std::string::npos) << c.args << ": " << state;
  }

  // One click at a time: another before the first is applied is refused, and the first is answered once.
  press_escape();
  EXPECT_EQ(ctl_ui_command("click #tab_sound"), "");
  EXPECT_EQ(ctl_ui_command("click #tab_cheats"),
            "err ui click #tab_cheats: the click on #tab_sound is not applied yet");
  for (int i = 0; i < 20; ++i)
    frame();
  EXPECT_EQ(s_replies, std::vector<std::string>{"ok ui click #tab_sound"});
  set_click_reply(nullptr);
}

TEST_F(UiCommand, PadGoesStraightThroughTheFilter)
{
  EXPECT_EQ(ctl_ui_command("pad b"), "ok ui pad b");
  EXPECT_FALSE(menu_open()) << "B with the menu closed changes nothing";
  ctl_ui_command("pad back");
  EXPECT_TRUE(menu_open());
  ctl_ui_command("pad down");
  // The release of the Back that opened the menu, then the press and release of down, wait for the menu.
  std::vector<SDL_Event> events;
  take_events(events);
  EXPECT_EQ(events.size(), 3u);
  ctl_ui_command("pad back");
  EXPECT_FALSE(menu_open());
}

TEST_F(UiCommand, StateLineReportsTheMenuAndTheSettings)
{
  set_state_texts(
      {[] { return std::string("aspect=16:9"); }, [] { return std::string("slow_motion skip_to_restart"); }});
  shared().active_tab = 2;
  {
    std::lock_guard lock(shared().state_mutex);
    shared().focus_id = "tab_graphics";
    shared().bind_status_copy = "Press a key for A";
  }
  shared().hint_scheduled = true;
  const std::string line = ctl_ui_command("state");
  const std::regex format("ok ui open=0 tab=2 focus=tab_graphics capture= marked= pads=[0-9]+ hint=0 "
                          "hint_scheduled=1 input_nz=[0-9]+ skip_intro=[01] show_fps=[01] volume=[0-9]+ preset=[a-z-]+ "
                          "cheats=slow_motionskip_to_restart gfx: aspect=16:9");
  EXPECT_TRUE(std::regex_match(line, format)) << line;
  EXPECT_EQ(ctl_ui_command("bindstatus"), "ok ui bindstatus Press a key for A");

  set_state_texts({});
  {
    std::lock_guard lock(shared().state_mutex);
    shared().focus_id.clear();
  }
  EXPECT_NE(ctl_ui_command("state").find(" focus=- "), std::string::npos);
  EXPECT_NE(ctl_ui_command("state").find(" cheats=- gfx: "), std::string::npos);
}

} // namespace
