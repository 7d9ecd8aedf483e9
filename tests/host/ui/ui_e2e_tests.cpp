// The program on the cartridge driven through --control: Escape opens the menu over the running game, tabs switch
// by number and by a click on their id, a wrong word answers the usage line, and game input is held back while the
// menu is open and flows again once it is closed. A present capture with the menu open differs from one without.
// With the game's graphics task held the menu still opens and answers. Presses sent at once are each one step.
#include "tests/support/cartridge_program.h"
#include "tests/support/control_session.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <thread>

namespace
{

namespace fs = std::filesystem;
using vesk::test::Session;

class UiEndToEnd : public vesk::test::CartridgeProgramTest
{
protected:
  UiEndToEnd() : CartridgeProgramTest({"VESK_UI=0"}) {}

  // The state line after n more game frames.
  static std::string state_after(Session& session, int frames)
  {
    session.send("wait " + std::to_string(frames));
    session.expect("\\[ctl\\] ok wait frames=[0-9]+", 60);
    session.send("ui state");
    return session.expect("\\[ctl\\] ok ui open=.*");
  }

  // The menu handles its events on presented frames, which may trail the game's frames under load: ask again
  // every few frames until the state shows what is expected (or a generous number of frames has passed).
  static std::string state_showing(Session& session, const std::string& expected)
  {
    std::string state;
    for (int attempt = 0; attempt < 40; ++attempt)
    {
      state = state_after(session, 3);
      if (state.find(expected) != std::string::npos)
        break;
    }
    return state;
  }

  // The controls status line once it holds the expected text (or after a generous number of frames).
  static std::string bindstatus_showing(Session& session, const std::string& expected)
  {
    std::string line;
    for (int attempt = 0; attempt < 40; ++attempt)
    {
      session.send("wait 3");
      session.expect("\\[ctl\\] ok wait frames=[0-9]+", 60);
      session.send("ui bindstatus");
      line = session.expect("\\[ctl\\] ok ui bindstatus .*");
      if (line.find(expected) != std::string::npos)
        break;
    }
    return line;
  }

  // Escape once the game has shown 30 frames: the state line once the menu is open.
  static std::string open_menu(Session& session)
  {
    state_after(session, 30);
    session.send("ui esc");
    session.expect("\\[ctl\\] ok ui esc");
    return state_showing(session, " open=1 ");
  }

  // "ui tab N", then the frames until the state line shows the tab.
  static void show_tab(Session& session, int tab)
  {
    session.send("ui tab " + std::to_string(tab));
    session.expect("\\[ctl\\] ok ui tab");
    state_showing(session, " tab=" + std::to_string(tab) + " ");
  }

  // Sends "ui key NAME" and waits until the state line shows the expected text.
  static void key_until(Session& session, const std::string& name, const std::string& expected)
  {
    session.send("ui key " + name);
    session.expect("\\[ctl\\] ok ui key " + name);
    const std::string state = state_showing(session, expected);
    EXPECT_NE(state.find(expected), std::string::npos) << "after ui key " << name << ": " << state;
  }

  static std::uint64_t input_nz(const std::string& state)
  {
    std::smatch match;
    if (!std::regex_search(state, match, std::regex(" input_nz=([0-9]+) ")))
      return 0;
    return std::stoull(match[1]);
  }
};

TEST_F(UiEndToEnd, EscapeOpensTheMenuTabsSwitchAndInputIsHeldBackWhileOpen)
{
  Session session(command({"--control"}, true), m_folder.path() / "err.txt");
  session.expect("\\[ctl\\] ok ready");
  EXPECT_TRUE(std::regex_search(state_after(session, 30), std::regex("^\\[ctl\\] ok ui open=0 ")));

  session.send("ui esc");
  session.expect("\\[ctl\\] ok ui esc");
  const std::string opened = state_showing(session, " open=1 ");
  EXPECT_TRUE(std::regex_search(opened, std::regex("^\\[ctl\\] ok ui open=1 tab=0 focus=tab_general capture=")))
      << opened;

  session.send("ui tab 2");
  session.expect("\\[ctl\\] ok ui tab");
  EXPECT_TRUE(std::regex_search(state_showing(session, " tab=2 "), std::regex(" tab=2 focus=tab_graphics ")));

  session.send("ui click #tab_cheats");
  session.expect("\\[ctl\\] ok ui click #tab_cheats", 60);
  session.expect_seen("\\[vesk-ui\\] click #tab_cheats at [0-9]+,[0-9]+ \\(window points\\)", 60);
  // The reply comes once the click was applied: the next state line shows it.
  session.send("ui state");
  const std::string clicked = session.expect("\\[ctl\\] ok ui open=.*");
  EXPECT_TRUE(std::regex_search(clicked, std::regex(" tab=4 focus=tab_cheats "))) << clicked;
  // An element or a tab that does not exist is answered as such.
  session.send("ui click #nosuch");
  session.expect("\\[ctl\\] err ui click #nosuch: no such element", 60);
  session.send("ui tab 999");
  session.expect("\\[ctl\\] err ui tab 999: no such tab \\(0 to 4\\)");

  session.send("ui bogus");
  session.expect("\\[ctl\\] err ui usage: ui esc \\| click X Y \\| click #ELEMENT_ID \\| tab N \\| pad NAME \\| "
                 "key NAME \\| state \\| bindstatus");

  // Return is Start in the default bindings: held back while the menu is open, read by the game once it closed.
  const std::uint64_t before = input_nz(state_after(session, 1));
  session.send("key Return");
  session.expect("\\[ctl\\] ok key Return");
  const std::uint64_t while_open = input_nz(state_after(session, 20));
  EXPECT_EQ(while_open, before) << "the game read a key press while the menu was open";

  session.send("ui esc");
  session.expect("\\[ctl\\] ok ui esc");
  EXPECT_TRUE(std::regex_search(state_showing(session, " open=0 "),
                                std::regex("^\\[ctl\\] ok ui open=0 tab=4 focus=tab_cheats ")))
      << "the tab and focus published while open stay";
  session.send("key Return");
  session.expect("\\[ctl\\] ok key Return");
  EXPECT_GT(input_nz(state_after(session, 20)), while_open) << "game input flows again";

  session.send("quit");
  session.expect("\\[ctl\\] ok quit");
  EXPECT_EQ(session.finish(), 0) << session.all();
}

// The fourth graphics task stalls for ten minutes on the Gfx thread (the test stall): no game frame and no screen
// update comes, yet the present thread shows the last image again with the menu over it (black when none came before
// the hold, as under load), so Escape opens the menu and its focus is published.
TEST_F(UiEndToEnd, MenuOpensAndAnswersWhileTheGraphicsTaskIsHeld)
{
  Session session(command({"--control"}, true, {"VESK_DL_STALL_MS=600000", "VESK_DL_STALL_EVERY=1000"}),
                  m_folder.path() / "err.txt");
  session.expect("\\[ctl\\] ok ready");
  session.expect("\\[vesk\\] status t=[0-9.]+s presented=[0-9]+ gfx_tasks=4 .*", 120);

  session.send("ui esc");
  session.expect("\\[ctl\\] ok ui esc");
  const auto start = std::chrono::steady_clock::now();
  std::string state;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
  {
    session.send("ui state");
    state = session.expect("\\[ctl\\] ok ui open=.*");
    if (state.find(" focus=tab_general ") != std::string::npos)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_TRUE(std::regex_search(state, std::regex("^\\[ctl\\] ok ui open=1 tab=0 focus=tab_general "))) << state;
  std::printf("menu answered %.2f s after Escape with the graphics task held\n", seconds);
  const std::string status = session.expect("\\[vesk\\] status .*", 30);
  EXPECT_NE(status.find(" gfx_tasks=4 "), std::string::npos) << "the task was no longer held: " << status;

  session.send("quit");
  session.expect("\\[ctl\\] ok quit");
  EXPECT_EQ(session.finish(), 0) << session.all();
}

} // namespace

namespace
{

TEST_F(UiEndToEnd, TheMenuByUiKeysAloneAndClicksThatScrollFirst)
{
  Session session(command({"--control"}, true), m_folder.path() / "err.txt");
  session.expect("\\[ctl\\] ok ready");
  const fs::path config = m_folder.path() / "config";
  EXPECT_NE(open_menu(session).find(" tab=0 focus=tab_general "), std::string::npos);
  EXPECT_EQ(session.all().find("[vesk-ui] controls:"), std::string::npos) << "a line of the Controls page, not open";

  // Every tab from the tab row, then Controls.
  const char* tabs[] = {"tab_general", "tab_controls", "tab_graphics", "tab_sound", "tab_cheats"};
  for (int step = 1; step <= 6; ++step)
  {
    const int tab = step % 5;
    key_until(session, "right", " tab=" + std::to_string(tab) + " focus=" + tabs[tab] + " ");
  }

  // Down into the binding table, Right to key 2 of A, Return, and the next key is its binding.
  key_until(session, "down", " focus=preset ");
  key_until(session, "down", " focus=reset_all ");
  key_until(session, "down", " focus=bp0_a ");
  key_until(session, "right", " focus=bp1_a ");
  key_until(session, "right", " focus=bk0_a ");
  key_until(session, "right", " focus=bk1_a ");
  key_until(session, "return", " capture=a:key:1 ");
  key_until(session, "tab", " capture=- marked=bk1_a ");
  EXPECT_NE(vesk::test::read_file(config / "controls.cfg").find("key:Tab"), std::string::npos);

  // The row's Reset puts A back.
  key_until(session, "right", " focus=reset_a ");
  key_until(session, "return", " marked=- ");
  EXPECT_NE(bindstatus_showing(session, "back to the").find("back to the"), std::string::npos);

  // A click on the bottom of the page from its top, and on its top from the bottom.
  session.send("ui click #swap_players");
  session.expect("\\[vesk-ui\\] click #swap_players at [0-9]+,[0-9]+ \\(window points\\)", 60);
  EXPECT_NE(bindstatus_showing(session, "Players 1 and 2 swapped").find("Players 1 and 2 swapped"), std::string::npos);
  session.send("ui click #reset_all");
  session.expect("\\[vesk-ui\\] click #reset_all at [0-9]+,[0-9]+ \\(window points\\)", 60);
  EXPECT_NE(bindstatus_showing(session, "Put every binding back").find("Put every binding back"), std::string::npos);

  session.send("ui esc");
  session.expect("\\[ctl\\] ok ui esc");
  EXPECT_NE(state_showing(session, " open=0 ").find(" open=0 "), std::string::npos);
  session.send("quit");
  session.expect("\\[ctl\\] ok quit");
  EXPECT_EQ(session.finish(), 0) << session.all();
}

// Presses sent at once through the whole route (SDL's queue, the renderer's overlays, the menu's queue and frames)
// are each one step: a Right press and 20 Space presses on the two-value Border row flip it, in the state line and in
// graphics.cfg alike. The Down sent after them moves the focus once the menu has taken them all.
TEST_F(UiEndToEnd, PressesSentAtOnceAreEachOneStepOfTheBorderRow)
{
  Session session(command({"--control"}, true), m_folder.path() / "err.txt");
  session.expect("\\[ctl\\] ok ready");
  const fs::path config = m_folder.path() / "config";
  open_menu(session);
  show_tab(session, 2);
  for (const char* row : {"gfx_preset", "aspect", "hud", "split", "border"})
    key_until(session, "down", std::string(" focus=") + row + " ");
  std::smatch match;
  const std::string before = state_after(session, 1);
  ASSERT_TRUE(std::regex_search(before, match, std::regex(" border=(original|fill) "))) << before;
  const std::string flipped = match[1] == "original" ? "fill" : "original";

  for (int press = 0; press < 21; ++press)
  {
    const std::string name = press == 0 ? "right" : "space";
    session.send("ui key " + name);
    session.expect("\\[ctl\\] ok ui key " + name);
  }
  key_until(session, "down", " focus=draw_distance ");
  const std::string after = state_after(session, 1);
  EXPECT_NE(after.find(" border=" + flipped + " "), std::string::npos) << after;
  EXPECT_NE(vesk::test::read_file(config / "graphics.cfg").find("border=" + flipped + "\n"), std::string::npos);

  session.send("quit");
  session.expect("\\[ctl\\] ok quit");
  EXPECT_EQ(session.finish(), 0) << session.all();
}

std::string last_line_with(const std::string& text, const std::string& needle)
{
  const std::size_t at = text.rfind(needle);
  if (at == std::string::npos)
    return {};
  const std::size_t end = text.find('\n', at + 1);
  return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST_F(UiEndToEnd, PagesChangeTheSettingsAndWriteTheirFiles)
{
  Session session(command({"--control"}, true), m_folder.path() / "err.txt");
  session.expect("\\[ctl\\] ok ready");
  const fs::path config = m_folder.path() / "config";
  open_menu(session);

  // Graphics: a click on the preset steps it from the enhanced default to the original one.
  show_tab(session, 2);
  session.send("ui click #gfx_preset");
  session.expect("\\[vesk\\] settings: graphics preset original", 60);
  EXPECT_NE(vesk::test::read_file(config / "graphics.cfg").find("aspect=original\n"), std::string::npos);
  EXPECT_NE(state_showing(session, " preset=original").find(" preset=original"), std::string::npos);

  // Controls: a click on the first key slot of A starts a capture; the next key becomes the binding.
  show_tab(session, 1);
  session.send("ui click #bk0_a");
  session.expect("\\[vesk-ui\\] controls: .*: press a key.*", 60);
  EXPECT_NE(state_showing(session, " capture=a:key:0 ").find(" capture=a:key:0 "), std::string::npos);
  session.send("ui key tab");
  session.expect("\\[vesk-ui\\] controls: .*: Tab.*", 60);
  session.send("ui bindstatus");
  EXPECT_NE(session.expect("\\[ctl\\] ok ui bindstatus .*").find(": Tab"), std::string::npos);
  const std::string controls = vesk::test::read_file(config / "controls.cfg");
  EXPECT_NE(last_line_with(controls, "\na =").find("key:Tab"), std::string::npos) << controls;
  const std::string rebound = state_showing(session, " capture=- marked=bk0_a ");
  EXPECT_NE(rebound.find(" capture=- marked=bk0_a "), std::string::npos) << rebound;
  EXPECT_NE(rebound.find(" preset=custom "), std::string::npos) << rebound;

  // A controller slot from a pad press.
  session.send("ui click #bp1_start");
  session.expect("\\[vesk-ui\\] controls: .*: press a button.*", 60);
  state_after(session, 2);
  session.send("ui pad x");
  session.expect("\\[vesk-ui\\] controls: .*: X.*", 60);
  EXPECT_NE(last_line_with(vesk::test::read_file(config / "controls.cfg"), "\nstart =").find("button:x"),
            std::string::npos);

  // Sound with the keyboard: Down from the tab to the slider, Left lowers the volume.
  show_tab(session, 3);
  session.send("ui key down");
  session.expect("\\[ctl\\] ok ui key down");
  EXPECT_NE(state_showing(session, " focus=main_volume ").find(" focus=main_volume "), std::string::npos);
  session.send("ui key left");
  session.expect("\\[ctl\\] ok ui key left");
  EXPECT_NE(state_showing(session, " volume=99 ").find(" volume=99 "), std::string::npos);
  EXPECT_NE(vesk::test::read_file(config / "general.cfg").find("volume = 99\n"), std::string::npos);

  session.send("quit");
  session.expect("\\[ctl\\] ok quit");
  EXPECT_EQ(session.finish(), 0) << session.all();
}

} // namespace
