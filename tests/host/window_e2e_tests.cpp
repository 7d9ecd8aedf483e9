// The program on the cartridge as a player starts it: keys and clicks through a real X keyboard and mouse (xdotool
// under Xvfb; Escape over the inspector's list of picked draw calls among them), the start with glibc's checking
// allocator and no session bus, a display that does not answer or refuses the user, a ramsave while the inspector's
// debugger pauses the game, save folders that cannot be written, a Controller Pak save that fails while the game runs
// (told in the title and over the picture), and Ctrl+C or SIGTERM while the game runs.
#include "tests/support/cartridge_program.h"
#include "tests/support/control_session.h"
#include "tests/support/present_capture.h"
#include "tests/support/read_only_folder.h"
#include "tests/support/virtual_display.h"
#include "tests/support/window_geometry.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <string>

namespace
{
namespace fs = std::filesystem;
using vesk::test::capture_present;
using vesk::test::Present;
using vesk::test::Session;

class WindowEndToEnd : public vesk::test::CartridgeProgramTest
{
protected:
  // A run under its own Xvfb whose first line on standard error names the display and its authority file; before
  // the program (after the display's start), `before` words such as "/usr/bin/env VAR=value".
  std::vector<std::string> on_display(const std::vector<std::string>& args, const std::vector<std::string>& before = {},
                                      const std::string& server_args = vesk::test::xvfb_server_args) const
  {
    std::vector<std::string> line = command(args);
    const auto program = std::find(line.begin(), line.end(), (m_build / "vesk3").string());
    std::vector<std::string> wrapper = {vesk::test::xvfb_run,
                                        "-a",
                                        "-s",
                                        server_args,
                                        "/bin/sh",
                                        "-c",
                                        "echo \"display $DISPLAY $XAUTHORITY\" >&2; exec \"$@\"",
                                        "sh"};
    wrapper.insert(wrapper.end(), before.begin(), before.end());
    line.insert(program, wrapper.begin(), wrapper.end());
    return line;
  }

  // xdotool on the run's display; its exit status.
  int xdotool(const std::string& words) const
  {
    std::smatch display;
    const std::string first = vesk::test::read_file(m_folder.path() / "err.txt");
    if (!std::regex_search(first, display, std::regex("display (:[0-9]+) ([^\n]*)\n")))
    {
      ADD_FAILURE() << "no display line: " << first;
      return -1;
    }
    const std::string line =
        "DISPLAY=" + display[1].str() + " XAUTHORITY='" + display[2].str() + "' /usr/bin/xdotool " + words;
    return std::system(line.c_str());
  }

  // The game window's place on the run's display, as xdotool tells it; empty (a failure added) when it cannot.
  std::optional<vesk::test::WindowGeometry> window_geometry() const
  {
    const fs::path geometry = m_folder.path() / "geometry.txt";
    if (xdotool("search --name 'Vesk Curbline 3' getwindowgeometry --shell > '" + geometry.string() + "'") != 0)
    {
      ADD_FAILURE() << "xdotool found no window";
      return std::nullopt;
    }
    const std::string text = vesk::test::read_file(geometry);
    const std::optional<vesk::test::WindowGeometry> window = vesk::test::read_window_geometry(text);
    if (!window)
      ADD_FAILURE() << "no geometry in: " << text;
    return window;
  }

  // Runs the program to its end (no display); its exit code and output.
  std::pair<int, std::string> run_to_end(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
  {
    const fs::path log = m_folder.path() / "run.log";
    const int code = vesk::platform::run_process(command(args, false, env), log);
    return {code, vesk::test::read_file(log)};
  }

  // Once the game shows its frames, the game window takes the keyboard's focus; false when xdotool could not give it.
  bool focus_game_window(Session& session) const
  {
    session.expect("\\[ctl\\] ok ready", 120);
    session.stats_until("gfx", 1);
    session.wait_frames(5);
    return xdotool("search --name 'Vesk Curbline 3' windowfocus --sync") == 0;
  }

  // Waits until a graphics task of the game draws the course (with matrices; the front-end screens before it draw
  // none), then 10 frames more for the renderer to show it; false when the course never comes.
  static bool wait_for_course(Session& session)
  {
    const std::regex course(".* mtx_max=[1-9][0-9]*");
    for (int task = 0; task < 600; task++)
    {
      session.send("dl 1");
      const std::string line = session.expect("\\[ctl\\] (ok|err) dl .*", 120);
      if (line.empty())
        return false;
      if (std::regex_match(line, course))
      {
        session.wait_frames(10);
        return true;
      }
    }
    return false;
  }

  // Waits, frame by frame, until an overlay holds the keyboard (a popup of the inspector is shown) or no longer does;
  // false when that never comes.
  static bool overlay_holds_keys(Session& session, bool held)
  {
    const std::string wanted = held ? "ok overlay keys=1" : "ok overlay keys=0";
    for (int frame = 0; frame < 600; frame++)
    {
      session.send("overlay");
      if (session.expect("\\[ctl\\] (ok|err) overlay.*").find(wanted) != std::string::npos)
        return true;
      session.wait_frames(1);
    }
    return false;
  }

  static std::string input_state(Session& session)
  {
    session.send("inputstate");
    return session.expect("\\[ctl\\] ok inputstate .*");
  }
};

// Alt+Enter switches to full screen and back; its Return is not the game's Start while it is held, even once Alt is
// let go. Return alone is.
TEST_F(WindowEndToEnd, AltEnterSwitchesTheScreenWithoutPressingStart)
{
  if (!fs::exists("/usr/bin/xdotool"))
    GTEST_SKIP() << "xdotool is missing";
  Session session(on_display({"--control", "--skip-intro"}), m_folder.path() / "err.txt");
  ASSERT_TRUE(focus_game_window(session));

  ASSERT_EQ(xdotool("keydown alt+Return"), 0);
  session.wait_frames(10);
  EXPECT_NE(input_state(session).find(" last=0x0000 "), std::string::npos) << "Alt+Return held";
  ASSERT_EQ(xdotool("keyup alt"), 0);
  session.wait_frames(10);
  EXPECT_NE(input_state(session).find(" last=0x0000 "), std::string::npos) << "Return still held after Alt";
  ASSERT_EQ(xdotool("keyup Return"), 0);
  session.wait_frames(5);

  ASSERT_EQ(xdotool("keydown Return"), 0);
  session.wait_frames(10);
  EXPECT_NE(input_state(session).find(" last=0x1000 "), std::string::npos) << "Return alone is Start";
  ASSERT_EQ(xdotool("keyup Return"), 0);
  session.send("quit");
  session.expect("\\[ctl\\] ok quit");
  EXPECT_EQ(session.finish(), 0) << session.all();
}

// With --developer at 640x480 and 1280x720, a right click on the game lists the draw calls under it in a popup that
// is not modal; Escape over it, from the X keyboard, closes the list and leaves the settings menu shut, three times
// over (once the first Escape's release went astray, every popup after it closed itself and the next Escape reached
// the menu).
TEST_F(WindowEndToEnd, EscapeOverThePickedDrawCallsOpensNoMenu)
{
  if (!fs::exists("/usr/bin/xdotool"))
    GTEST_SKIP() << "xdotool is missing";
  for (const auto& [width, height] : {std::pair{640, 480}, std::pair{1280, 720}})
  {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    SCOPED_TRACE(size);
    Session session(on_display({"--control", "--developer", "--skip-intro", "--window", size}),
                    m_folder.path() / "err.txt");
    ASSERT_TRUE(focus_game_window(session));
    // A person picks draw calls of the course they see: under load the front-end screens may still show.
    ASSERT_TRUE(wait_for_course(session));
    ASSERT_EQ(xdotool("key F1"), 0);
    session.wait_frames(10);
    // Right of the Game editor and below the draw-call library's collapsed title bar: the game.
    const std::string point = std::to_string(width * 4 / 5) + " " + std::to_string(height * 3 / 5);
    for (int round = 0; round < 3; round++)
    {
      SCOPED_TRACE("round " + std::to_string(round));
      ASSERT_EQ(xdotool("search --name 'Vesk Curbline 3' mousemove --window %1 " + point + " click 3"), 0);
      // A person presses Escape once the list is on screen: the editor frame that opens it may come many game
      // frames after the click while the renderer is slow.
      ASSERT_TRUE(overlay_holds_keys(session, true)) << "no list opened under the pointer";
      ASSERT_EQ(xdotool("key Escape"), 0);
      EXPECT_TRUE(overlay_holds_keys(session, false)) << "Escape left the list open";
      session.wait_frames(10);
      session.send("ui state");
      const std::string state = session.expect("\\[ctl\\] ok ui .*");
      EXPECT_NE(state.find("ok ui open=0 "), std::string::npos) << "Escape opened the settings menu: " << state;
    }
    session.send("quit");
    session.expect("\\[ctl\\] ok quit");
    EXPECT_EQ(session.finish(), 0) << session.all();
  }
}

// The inspector's Debugger tab (its place at 1280x720 in a fresh data folder's layout) and F4 on it pause the game: its
// input polls stand still. A ramsave meanwhile is taken and answered at once, with the whole of RDRAM, while the game
// stays paused; F4 resumes it.
TEST_F(WindowEndToEnd, ARamsaveWhileTheDebuggerPausesTheGameIsAnswered)
{
  if (!fs::exists("/usr/bin/xdotool"))
    GTEST_SKIP() << "xdotool is missing";
  Session session(on_display({"--control", "--developer", "--window", "1280x720"}), m_folder.path() / "err.txt");
  ASSERT_TRUE(focus_game_window(session));
  ASSERT_EQ(xdotool("key F1"), 0);
  session.wait_frames(10);
  ASSERT_EQ(xdotool("search --name 'Vesk Curbline 3' mousemove --window %1 220 44 click 1"), 0);
  session.wait_frames(5);
  ASSERT_EQ(xdotool("key F4"), 0);
  const auto polls = [&session]
  {
    session.send("stats");
    std::smatch match;
    const std::string line = session.expect("\\[ctl\\] ok stats .*");
    return std::regex_search(line, match, std::regex(" polls=([0-9]+)")) ? match[1].str() : std::string();
  };
  // Paused once the polls stand still across two of the once-a-second statistics lines.
  std::string before = polls();
  bool paused = false;
  for (int look = 0; look < 60 && !paused && !before.empty(); look++)
  {
    session.expect("\\[vesk\\] perf .*");
    session.expect("\\[vesk\\] perf .*");
    const std::string now = polls();
    paused = now == before;
    before = now;
  }
  ASSERT_TRUE(paused) << "F4 on the Debugger tab did not pause the game:\n" << session.all();

  const fs::path saved = m_folder.path() / "paused.bin";
  session.send("ramsave " + saved.string());
  session.expect("\\[ctl\\] ok ramsave frame=[0-9]+ path=" + saved.string(), 120);
  EXPECT_EQ(fs::exists(saved) ? fs::file_size(saved) : 0, 8u << 20);
  EXPECT_EQ(polls(), before) << "the game ran on before the answer";

  ASSERT_EQ(xdotool("key F4"), 0);
  session.wait_frames(5);
  session.send("quit");
  session.expect("\\[ctl\\] ok quit");
  EXPECT_EQ(session.finish(), 0) << session.all();
}

// On a screen smaller than the default window, the window takes 90 % of it with the game's aspect, whole on the
// screen: none of the picture (the HUD at its edges) is cut off.
TEST_F(WindowEndToEnd, TheDefaultWindowFitsASmallScreen)
{
  if (!fs::exists("/usr/bin/xdotool"))
    GTEST_SKIP() << "xdotool is missing";
  struct Case
  {
    int screen_width, screen_height;
    int width, height;
  };
  const Case cases[] = {{640, 480, 576, 324}, {800, 600, 720, 405}};
  for (const Case& c : cases)
  {
    const std::string screen = std::to_string(c.screen_width) + "x" + std::to_string(c.screen_height);
    Session session(on_display({"--control", "--verbose"}, {}, "-screen 0 " + screen + "x24 -noreset"),
                    m_folder.path() / "err.txt");
    session.expect("\\[ctl\\] ok ready", 120);
    session.expect_seen("\\[vesk\\] window " + std::to_string(c.width) + "x" + std::to_string(c.height) +
                        " \\(default size, display scaling 1\\.00\\)");
    session.stats_until("gfx", 1);
    const std::optional<vesk::test::WindowGeometry> window = window_geometry();
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(window->width, c.width) << screen;
    EXPECT_EQ(window->height, c.height) << screen;
    EXPECT_TRUE(window->within(c.screen_width, c.screen_height)) << screen << ": " << *window;
    session.send("quit");
    session.expect("\\[ctl\\] ok quit");
    EXPECT_EQ(session.finish(), 0) << session.all();
  }
}

// On a small screen whose desktop keeps its top rows for a panel, the window lands whole in the rest, centred there:
// the default size and a size saved on a bigger screen are fitted into it, and a size given with --window is kept.
TEST_F(WindowEndToEnd, TheWindowLandsInASmallScreensUsableArea)
{
  if (!fs::exists("/usr/bin/xdotool") || !fs::exists("/usr/bin/xprop"))
    GTEST_SKIP() << "xdotool or xprop is missing";
  const fs::path graphics = m_folder.path() / "config" / "graphics.cfg";
  std::string saved = vesk::test::read_file(graphics);
  const std::string::size_type line = saved.find("window=auto\n");
  ASSERT_NE(line, std::string::npos) << saved;
  saved.replace(line, 12, "window=1920x1080\n");
  struct Case
  {
    std::vector<std::string> args;
    std::string cfg;
    const char* size;
    vesk::test::WindowGeometry place;
  };
  const Case cases[] = {
      {{}, "", "720x405 \\(default size", {40, 113, 720, 405}},
      {{}, saved, "720x405 \\(set size", {40, 113, 720, 405}},
      {{"--window", "800x500"}, "", "800x500 \\(set size", {0, 66, 800, 500}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.size);
    if (!c.cfg.empty())
      vesk::test::write_file(graphics, c.cfg);
    std::vector<std::string> args = {"--control", "--verbose"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Session session(
        on_display(args,
                   {"/bin/sh", "-c",
                    "xprop -root -f _NET_WORKAREA 32c -set _NET_WORKAREA '0, 32, 800, 568' && exec \"$@\"", "sh"},
                   "-screen 0 800x600x24 -noreset"),
        m_folder.path() / "err.txt");
    session.expect("\\[ctl\\] ok ready", 120);
    session.expect_seen(std::string("\\[vesk\\] window ") + c.size + ", display scaling .*\\)");
    session.stats_until("gfx", 1);
    const std::optional<vesk::test::WindowGeometry> window = window_geometry();
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(window->x, c.place.x) << *window;
    EXPECT_EQ(window->y, c.place.y) << *window;
    EXPECT_EQ(window->width, c.place.width) << *window;
    EXPECT_EQ(window->height, c.place.height) << *window;
    session.send("quit");
    session.expect("\\[ctl\\] ok quit");
    EXPECT_EQ(session.finish(), 0) << session.all();
  }
}

// SDL's start forks D-Bus's bus launcher when there is no session bus: with an allocator whose locks a fork leaves
// taken (glibc's checking allocator here, as ASan's and other preloaded ones do), a fork after the renderer's threads
// started left the child waiting for good, and the start with it.
TEST_F(WindowEndToEnd, StartsWithTheCheckingAllocatorAndNoSessionBus)
{
  const std::string allocator = "/usr/lib/x86_64-linux-gnu/libc_malloc_debug.so.0";
  if (!fs::exists(allocator))
    GTEST_SKIP() << allocator << " is missing";
  // The command's environment holds no DBUS_SESSION_BUS_ADDRESS.
  Session session(on_display({"--control", "--hidden"}, {"/usr/bin/env", "LD_PRELOAD=" + allocator, "MALLOC_CHECK_=3"}),
                  m_folder.path() / "err.txt");
  session.expect("\\[ctl\\] ok ready", 120);
  session.stats_until("gfx", 1, 240);
  session.wait_frames(1);
  session.send("quit");
  session.expect("\\[ctl\\] ok quit");
  EXPECT_EQ(session.finish(), 0) << session.all() << vesk::test::read_file(m_folder.path() / "err.txt");
}

// DISPLAY naming a display that cannot be used: the line names it and the reason. Where no server runs, the
// connection's error; where the server refuses the user (a key in its authority file the user does not hold: another
// user's desktop, or a run under sudo), the refusal and the usual mend.
TEST_F(WindowEndToEnd, ADisplayThatCannotBeUsedIsNamedWithTheReason)
{
  int free_number = 4317;
  while (fs::exists("/tmp/.X11-unix/X" + std::to_string(free_number)))
    ++free_number;
  const fs::path authority = m_folder.path() / "server.auth";
  ASSERT_EQ(vesk::platform::run_process(
                {"/usr/bin/xauth", "-f", authority.string(), "add", ":0", ".", "0123456789abcdef0123456789abcdef"},
                m_folder.path() / "xauth.log"),
            0)
      << vesk::test::read_file(m_folder.path() / "xauth.log");
  vesk::test::OwnDisplay refusing("1280x720x24", authority.string());
  ASSERT_FALSE(refusing.name().empty());
  struct Case
  {
    const char* what;
    std::string display;
    std::string reason;
  };
  const Case cases[] = {
      {"no server", ":" + std::to_string(free_number),
       "does not answer \\((Connection refused|No such file or directory)\\)"},
      {"a server that refuses the user", refusing.name(),
       "refused the connection, as an X server does to a user without its authorisation \\(start the app as the "
       "desktop's user, or set XAUTHORITY to that user's authority file\\)"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    const auto [code, output] = run_to_end({"--no-ui"}, {"DISPLAY=" + c.display});
    EXPECT_EQ(code, 3) << output;
    EXPECT_TRUE(
        std::regex_search(output, std::regex("\\[vesk\\] no display for the game's window \\(SDL's video driver is "
                                             "\"offscreen\"\\): the display \"" +
                                             c.display + "\" that DISPLAY names " + c.reason +
                                             "; start the game on a desktop, or set DISPLAY to one that runs\n")))
        << output;
  }
}

// SDL_VIDEODRIVER naming a driver that cannot run here: the line says to unset it, and comes before the first run's
// renderer step (the steps would run to their end for a game whose window cannot open).
TEST_F(WindowEndToEnd, AVideoDriverThatCannotRunIsNamedWithTheWayBack)
{
  const auto [code, output] = run_to_end(
      {"--no-ui"}, {"SDL_VIDEODRIVER=wayland", "WAYLAND_DISPLAY=vesk-no-such-display", "VESK_SKIP_RENDERER_STEP=0"});
  EXPECT_EQ(code, 2) << output;
  EXPECT_TRUE(std::regex_search(output, std::regex("\\[vesk\\] SDL_Init failed: [^\n]+ \\(SDL_VIDEODRIVER is "
                                                   "\"wayland\": unset it to let SDL choose the video driver\\)\n")))
      << output;
  EXPECT_EQ(output.find("Preparing the renderer"), std::string::npos) << output;
}

// A save folder the program cannot write in is refused at the start, named with the reason: the one --save-dir
// names (exit 2) and the settings folder's own (exit 7, as for a settings folder that cannot be made).
TEST_F(WindowEndToEnd, SaveFoldersThatCannotBeWrittenAreRefusedAtTheStart)
{
  const fs::path chosen = m_folder.path() / "chosen saves";
  const fs::path own = m_folder.path() / "config" / "saves";
  fs::create_directories(chosen);
  fs::create_directories(own);
  {
    const vesk::test::ReadOnlyFolder read_only(chosen);
    if (!read_only.holds())
      GTEST_SKIP() << "this file system lets writes into a read-only folder through";
    const auto [code, output] = run_to_end({"--no-ui", "--save-dir", chosen.string()});
    EXPECT_EQ(code, 2) << output;
    EXPECT_TRUE(std::regex_search(output, std::regex("bad --save-dir " + chosen.string() +
                                                     " \\((Operation not permitted|Permission denied)\\)\n")))
        << output;
  }
  {
    const vesk::test::ReadOnlyFolder read_only(own);
    const auto [code, output] = run_to_end({"--no-ui"});
    EXPECT_EQ(code, 7) << output;
    EXPECT_NE(output.find("[vesk] The saves folder cannot be written: The folder where the app keeps the game's saves "
                          "cannot be written:\n  " +
                          own.string() + "\n("),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("start the app with --save-dir FOLDER"), std::string::npos) << output;
  }
  EXPECT_TRUE(fs::is_empty(chosen)) << "the probe leaves nothing";
}

// The cartridge saves its note when START reaches it: with the save folder read-only by then, the window's title
// tells the player, and so does a line over the picture near its top, in the colour of the menu's error lines (a
// full-screen window or a desktop without a window manager shows no title). The last saved file stays.
TEST_F(WindowEndToEnd, APakSaveThatFailsIsShownInTheWindowTitleAndInThePicture)
{
  if (!fs::exists("/usr/bin/xdotool"))
    GTEST_SKIP() << "xdotool is missing";
  Session session(on_display({"--control", "--skip-intro"}), m_folder.path() / "err.txt");
  session.expect("\\[ctl\\] ok ready", 120);
  // The game's first port-1 read: it runs, and its pak was loaded and saved.
  session.send("watch @gRunActive 0");
  session.expect("\\[ctl\\] ok watch @gRunActive=0 poll=[0-9]+", 120);
  const fs::path saves = m_folder.path() / "config" / "saves";
  const std::string before = vesk::test::read_file(saves / "vesk3_pak1.mpk");
  ASSERT_EQ(before.size(), 32768u);
  // Pixels of the top quarter in the menu's error colour (255, 110, 100), give or take the composite's rounding.
  const auto error_pixels = [](const Present& present)
  {
    int count = 0;
    for (int y = 0; y < present.height / 4; ++y)
    {
      for (int x = 0; x < present.width; ++x)
      {
        const Present::Rgb c = present.at(x, y);
        count += std::abs(c.r - 255) <= 6 && std::abs(c.g - 110) <= 6 && std::abs(c.b - 100) <= 6 ? 1 : 0;
      }
    }
    return count;
  };
  // The renderer reaches the channel with the first graphics task.
  session.stats_until("gfx", 2);
  const int before_failure = error_pixels(capture_present(session, m_folder.path() / "before"));
  const vesk::test::ReadOnlyFolder read_only(saves);
  if (!read_only.holds())
    GTEST_SKIP() << "this file system lets writes into a read-only folder through";
  session.send("vpad attach");
  session.expect("\\[ctl\\] ok vpad attach index=[0-9]+ gamecontroller=1");
  // The main thread applies a pad line and reads the pads between its own frames, which the game's frames do not
  // wait for: a press and its release applied in one of its pauses (the menu's set-up can make one) never reach the
  // game. So the pad takes port 1 first, and START is held until the save has failed.
  session.send("vpad button leftshoulder 1");
  session.expect_seen("\\[vesk\\] input: Virtual Controller takes port 1", 120);
  session.send("vpad button leftshoulder 0");
  session.expect_seen("\\[ctl\\] ok vpad button leftshoulder 0");
  session.send("vpad button start 1");
  session.expect_seen("\\[ctl\\] ok vpad button start 1");
  // The save comes some frames after START, as the game gets to it: the title is read every 5 frames until it says
  // so, for 300 frames at most.
  const fs::path title = m_folder.path() / "title.txt";
  const std::regex failed(
      "Vesk Curbline 3 \\(N64 xrt\\)  -  The game could not be saved "
      "\\(vesk3_pak1\\.mpk: (Operation not permitted|Permission denied)\\); the last save is kept\n");
  bool shown = false;
  for (int frames = 0; frames < 300 && !shown; frames += 5)
  {
    session.wait_frames(5);
    ASSERT_EQ(xdotool("search --name 'Vesk Curbline 3' getwindowname > '" + title.string() + "'"), 0);
    shown = std::regex_match(vesk::test::read_file(title), failed);
  }
  EXPECT_TRUE(shown) << vesk::test::read_file(title) << session.all()
                     << vesk::test::read_file(m_folder.path() / "err.txt");
  // The line shows for some hundred game frames after the failure; the capture takes a few.
  const int after_failure = error_pixels(capture_present(session, m_folder.path() / "after"));
  EXPECT_EQ(before_failure, 0);
  EXPECT_GT(after_failure, 100) << "no line in the error colour over the picture";
  session.send("vpad button start 0");
  EXPECT_EQ(vesk::test::read_file(saves / "vesk3_pak1.mpk"), before);
  session.send("quit");
  session.expect("\\[ctl\\] ok quit");
  EXPECT_EQ(session.finish(), 0) << session.all();
}

// Ctrl+C in the terminal, or SIGTERM, quits the game as a close of its window does: the audio capture is finished,
// the saves and settings stay as they were, and the line names the signal; SIGTERM ends with exit code 143.
TEST_F(WindowEndToEnd, AnInterruptQuitsTheGameAsACloseOfTheWindowDoes)
{
  struct Case
  {
    int signal;
    const char* name;
    int code;
  };
  const fs::path config = m_folder.path() / "config";
  const fs::path pak = config / "saves" / "vesk3_pak1.mpk";
  const fs::path wav = m_folder.path() / "capture.wav";
  for (const Case& c : {Case{SIGINT, "Ctrl+C", 0}, Case{SIGTERM, "SIGTERM", 143}})
  {
    SCOPED_TRACE(c.name);
    vesk::test::OwnDisplay display;
    ASSERT_FALSE(display.name().empty());
    const fs::path err = m_folder.path() / "err.txt";
    Session session(command({"--control", "--skip-intro", "--wav", wav.string()}, false, {"DISPLAY=" + display.name()}),
                    err);
    session.expect("\\[ctl\\] ok ready", 120);
    // The game's first port-1 read: it runs, and its pak was loaded and saved.
    session.send("watch @gRunActive 0");
    session.expect("\\[ctl\\] ok watch @gRunActive=0 poll=[0-9]+", 120);
    session.stats_until("gfx", 1);
    std::map<fs::path, std::string> kept;
    for (const fs::path& file : {pak, config / "general.cfg", config / "graphics.cfg", config / "controls.cfg"})
      kept[file] = vesk::test::read_file(file);
    ASSERT_EQ(kept[pak].size(), 32768u);
    session.signal(c.signal);
    EXPECT_EQ(session.finish(), c.code) << session.all();
    const std::string errors = vesk::test::read_file(err);
    EXPECT_NE(errors.find(std::string("[vesk] quitting (") + c.name + ") as on a close of the window\n"),
              std::string::npos)
        << errors;
    EXPECT_NE(session.all().find("[vesk] audio: wrote "), std::string::npos) << session.all();
    for (const auto& [file, text] : kept)
      EXPECT_EQ(vesk::test::read_file(file), text) << file;
  }
}

} // namespace
