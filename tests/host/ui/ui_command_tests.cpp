// The "ui" command's grammar and replies, the requests it leaves for the draw hook, and its state line.
#include "host/ui/menu_state.h"
#include "host/ui/ui.h"

#include <gtest/gtest.h>
#include <regex>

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
      {"click", "ok ui click"},
      {"click 100", "ok ui click"},
      {"click #missing", "ok ui click #missing"},
      {"tab", "ok ui tab"},
      {"pad x", "ok ui pad x"},
      {"pad select", "err ui pad back|start|up|down|left|right|a|b|x|y|lb|rb"},
      {"key return", "ok ui key return"},
      {"key escape", "err ui key up|down|left|right|return|tab|space|backspace|f1"},
      {"bindstatus", "ok ui bindstatus -"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ctl_ui_command(c.args), c.reply) << '"' << c.args << '"';
}

TEST_F(UiCommand, LeavesClickAndTabRequestsForTheNextFrame)
{
  ctl_ui_command("click #first");
  ctl_ui_command("click #tab_cheats");
  {
    std::lock_guard lock(shared().click_mutex);
    EXPECT_EQ(shared().pending_click_id, "tab_cheats") << "a second request replaces the first";
  }
  struct Case
  {
    const char* args;
    int pending;
  };
  const Case cases[] = {{"tab 2", 2}, {"tab", 0}, {"tab x", 0}, {"tab -1", -1}, {"tab 9", 9}};
  for (const Case& c : cases)
  {
    shared().pending_tab = 5;
    ctl_ui_command(c.args);
    EXPECT_EQ(shared().pending_tab, c.pending) << c.args;
  }
}

TEST_F(UiCommand, PadGoesStraightThroughTheFilter)
{
  EXPECT_EQ(ctl_ui_command("pad b"), "ok ui pad b");
  EXPECT_FALSE(menu_open()) << "B with the menu closed changes nothing";
  ctl_ui_command("pad back");
  EXPECT_TRUE(menu_open());
  ctl_ui_command("pad down");
  // The release of the Back that opened the menu, then the press and release of down, wait for the menu.
  EXPECT_EQ(take_events().size(), 3u);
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
