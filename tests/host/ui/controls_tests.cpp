// The controls page: the binding and pad rows, the rebinding capture (keys, buttons, triggers and sticks,
// cancel, time-out on a test clock, the comma rule), and the controls model's preset, reset and player
// events.
#include "host/input/binding_descriptions.h"
#include "host/input/input.h"
#include "host/input/input_commands.h"
#include "host/ui/controls_model.h"
#include "host/ui/menu_controller.h"
#include "host/ui/menu_pages.h"
#include "tests/host/ui/menu_fixture.h"
#include "tests/support/file_size_limit.h"

#include <SDL.h>
#include <functional>

namespace vesk::ui::test
{
namespace
{

namespace fs = std::filesystem;

// Index of the first input in the list used by rebind, reset_row and binding_texts; its row has
// the id "a".
constexpr std::int32_t input_a = 0;
// A second input index, used where a test needs a row other than the first.
constexpr std::int32_t input_start = 5;

// Builds a key-down event. The keycode is filled in from the scancode so that code reading the
// key's name sees the matching key. A repeat marks an auto-repeat, which a capture must ignore.
SDL_Event key_down(SDL_Scancode scancode, bool repeat = false)
{
  SDL_Event event{};
  event.type = SDL_KEYDOWN;
  event.key.keysym.scancode = scancode;
  event.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
  event.key.repeat = repeat ? 1 : 0;
  return event;
}

// Builds a pressed controller-button event. Only the button and state are set, so the event
// carries joystick instance 0.
SDL_Event button_down(SDL_GameControllerButton button)
{
  SDL_Event event{};
  event.type = SDL_CONTROLLERBUTTONDOWN;
  event.cbutton.button = static_cast<Uint8>(button);
  event.cbutton.state = SDL_PRESSED;
  return event;
}

// Builds a controller-axis event. The value is cast to Sint16, so callers must pass values from
// -32768 to 32767.
SDL_Event axis_motion(SDL_GameControllerAxis axis, int value)
{
  SDL_Event event{};
  event.type = SDL_CONTROLLERAXISMOTION;
  event.caxis.axis = static_cast<Uint8>(axis);
  event.caxis.value = static_cast<Sint16>(value);
  return event;
}

// Builds an event with only its type set and every other field zeroed, for events whose payload
// the capture does not read.
SDL_Event of_type(Uint32 type)
{
  SDL_Event event{};
  event.type = type;
  return event;
}

// Fixture for the controls page. It finds the "controls_model" data model that the menu fixture
// created and keeps a pointer to it for firing events and reading texts.
class Controls : public MenuFixture
{
protected:
  void SetUp() override
  {
    MenuFixture::SetUp();
    m_controls = &model("controls_model");
  }

  // Reads an input's bindings from the input module itself rather than from the page's rows, so
  // tests can compare what the page shows with what is really bound.
  std::vector<std::string> slot(std::int32_t input, bool keyboard) const
  {
    return input::binding_texts(input, keyboard);
  }
  std::string status() { return m_controls->text("bind_status"); }

  DataModel* m_controls = nullptr;
};

// A fresh model has 18 rows, whose first cells match the input module's default bindings, plus the
// idle status line, an unarmed reset button and the default preset.
TEST_F(Controls, TheModelStartsWithTheRowsAndTheFirstStatus)
{
  EXPECT_EQ(controls().rows.size(), 18u);
  EXPECT_EQ(controls().rows[0].id, "a");
  EXPECT_EQ(controls().rows[0].label, input::input_label(0));
  EXPECT_EQ(controls().rows[0].key[0].words, input::describe_field(slot(input_a, true)[0]));
  EXPECT_EQ(controls().rows[10].key[0].words, "-") << "the D-pad has no key by default";
  EXPECT_EQ(status(), "Choose a slot, then press the new button or key.");
  EXPECT_EQ(m_controls->text("reset_all_label"), "Reset all to default");
  EXPECT_EQ(m_controls->text("preset"), "vesk-xbox");
  EXPECT_EQ(published(&SharedState::marked_text), "-");
  EXPECT_EQ(published(&SharedState::capture_text), "-");
}

TEST_F(Controls, CaptureCountsDownAndTimesOutOnTheClock)
{
  // Rebind parameters are the input index, 1 for the keyboard list or 0 for the pad list, and the
  // slot within that list.
  m_controls->fire("rebind", {input_a, 1, 0});
  EXPECT_EQ(status(), input::input_label(0) + ": press a key (Esc cancels, Backspace empties the slot)");
  EXPECT_TRUE(capturing());
  EXPECT_EQ(published(&SharedState::capture_text), "a:key:0");
  EXPECT_EQ(controls().rows[0].key[0].words, "Press a key (5)");
  EXPECT_EQ(controls().rows[0].captured, 3);

  // The countdown is driven only by the fixture clock s_now, in nanoseconds. One nanosecond in,
  // the cell still shows 5. Each further whole second then lowers it by one, down to 1.
  const std::vector<std::string> before = slot(input_a, true);
  s_now += 1;
  run_capture_countdown(controls());
  EXPECT_EQ(controls().rows[0].key[0].words, "Press a key (5)");
  for (int shown = 4; shown >= 1; --shown)
  {
    s_now += 1'000'000'000;
    run_capture_countdown(controls());
    EXPECT_EQ(controls().rows[0].key[0].words, "Press a key (" + std::to_string(shown) + ")");
  }
  // Elapsed time is now 1 + 4 × 1,000,000,000 + 999,999,998 = 4,999,999,999 ns, one short of the 5
  // s limit. The next nanosecond reaches exactly 5 s and ends the capture.
  s_now += 999'999'998;
  run_capture_countdown(controls());
  EXPECT_TRUE(capturing()) << "one nanosecond is left";
  s_now += 1;
  run_capture_countdown(controls());
  EXPECT_FALSE(capturing());
  EXPECT_EQ(status(), "No input in 5 seconds: unchanged");
  EXPECT_EQ(published(&SharedState::bind_status_copy), "No input in 5 seconds: unchanged");
  EXPECT_EQ(published(&SharedState::capture_text), "-");
  EXPECT_EQ(controls().rows[0].captured, 0);
  // A time-out leaves the binding exactly as it was and logs the status line.
  EXPECT_EQ(slot(input_a, true), before);
  EXPECT_NE(output().find("[vesk-ui] controls: No input in 5 seconds: unchanged\n"), std::string::npos);
}

TEST_F(Controls, WhatEachEventDoesToACapture)
{
  // One row of the event table. consumed is what capture_from_event returns, and still_running is
  // whether the capture continues afterwards.
  struct Case
  {
    const char* what;
    bool keyboard;
    SDL_Event event;
    bool consumed;
    bool still_running;
    const char* bound;  // the captured slot's FIELD text afterwards, or null when it is unchanged
    const char* status; // or null when the status line is still the capture's prompt
  };
  // The axis cases mark the thresholds. A trigger binds at 16384 but not at 16383. A stick binds
  // at -24576 and at full travel, but 24575 falls short. Esc, Back, the B button during a key
  // capture and a mouse click cancel. Backspace and Delete empty the slot. Mouse motion alone is
  // not consumed.
  const Case cases[] = {
      {"key", true, key_down(SDL_SCANCODE_G), true, false, "key:G", nullptr},
      {"key repeat", true, key_down(SDL_SCANCODE_G, true), true, true, nullptr, nullptr},
      {"escape", true, key_down(SDL_SCANCODE_ESCAPE), true, false, nullptr, "Cancelled: unchanged"},
      {"escape in a pad capture", false, key_down(SDL_SCANCODE_ESCAPE), true, false, nullptr, "Cancelled: unchanged"},
      {"comma key", true, key_down(SDL_SCANCODE_COMMA), true, false, nullptr,
       "That key can't be bound (its name has a comma): unchanged"},
      {"unnamed key", true, key_down(static_cast<SDL_Scancode>(0)), true, false, nullptr,
       "That key can't be bound (its name has a comma): unchanged"},
      {"backspace", true, key_down(SDL_SCANCODE_BACKSPACE), true, false, "", nullptr},
      {"delete in a pad capture", false, key_down(SDL_SCANCODE_DELETE), true, false, "", nullptr},
      {"key in a pad capture", false, key_down(SDL_SCANCODE_G), true, true, nullptr, nullptr},
      {"B in a key capture", true, button_down(SDL_CONTROLLER_BUTTON_B), true, false, nullptr, "Cancelled: unchanged"},
      {"B in a pad capture", false, button_down(SDL_CONTROLLER_BUTTON_B), true, false, "button:b", nullptr},
      {"Back", false, button_down(SDL_CONTROLLER_BUTTON_BACK), true, false, nullptr, "Cancelled: unchanged"},
      {"X in a key capture", true, button_down(SDL_CONTROLLER_BUTTON_X), true, true, nullptr, nullptr},
      {"X", false, button_down(SDL_CONTROLLER_BUTTON_X), true, false, "button:x", nullptr},
      {"trigger below half", false, axis_motion(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 16383), true, true, nullptr, nullptr},
      {"trigger at half", false, axis_motion(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 16384), true, false, "axis:lefttrigger+",
       nullptr},
      {"stick up", false, axis_motion(SDL_CONTROLLER_AXIS_LEFTY, -24576), true, false, "axis:lefty-", nullptr},
      {"stick all the way", false, axis_motion(SDL_CONTROLLER_AXIS_RIGHTX, -32768), true, false, "axis:rightx-",
       nullptr},
      {"stick short of the threshold", false, axis_motion(SDL_CONTROLLER_AXIS_LEFTX, 24575), true, true, nullptr,
       nullptr},
      {"stick in a key capture", true, axis_motion(SDL_CONTROLLER_AXIS_LEFTX, 32767), true, true, nullptr, nullptr},
      {"mouse motion", true, of_type(SDL_MOUSEMOTION), false, true, nullptr, nullptr},
      {"mouse button", false, of_type(SDL_MOUSEBUTTONDOWN), true, false, nullptr, "Cancelled: unchanged"},
      {"key up", true, of_type(SDL_KEYUP), true, true, nullptr, nullptr},
      {"wheel", false, of_type(SDL_MOUSEWHEEL), true, true, nullptr, nullptr},
  };
  // Every case starts from the default preset and a new capture on slot 0 of the same input, so
  // earlier cases cannot change what the next one sees.
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    input::apply_preset("vesk-xbox");
    const std::vector<std::string> before = slot(input_start, c.keyboard);
    m_controls->fire("rebind", {input_start, c.keyboard ? 1 : 0, 0});
    // Saved so that a case that keeps running can check the prompt was left untouched.
    const std::string prompt = status();
    EXPECT_EQ(capture_from_event(controls(), c.event), c.consumed);
    EXPECT_EQ(capturing(), c.still_running);
    const std::vector<std::string> after = slot(input_start, c.keyboard);
    // A null bound means the slot list is unchanged. An empty bound means the list lost one entry.
    // Otherwise the list's first entry is the new field text.
    if (!c.bound)
      EXPECT_EQ(after, before);
    else if (!*c.bound)
      EXPECT_EQ(after.size(), before.size() - 1) << "the slot was emptied";
    else
      EXPECT_EQ(after.at(0), c.bound);
    if (c.status)
    {
      EXPECT_EQ(status(), c.status);
    }
    else if (c.still_running)
    {
      EXPECT_EQ(status(), prompt);
    }
    // Ends any capture still running with the cancel text, so the next case's rebind starts from
    // an idle state.
    end_capture(controls(), "Cancelled: unchanged");
  }
  // With no capture running, the event falls through and is reported as not consumed.
  EXPECT_FALSE(capture_from_event(controls(), key_down(SDL_SCANCODE_G))) << "no capture runs";
}

// Binding slot 1 of the first row's keys shows the key's name there and flags the cell as changed.
// The published marker "bk1_a" names that slot and row. The change is written to controls.cfg, and
// the preset becomes custom.
TEST_F(Controls, ABoundSlotShowsInItsRowAndIsMarked)
{
  m_controls->fire("rebind", {input_a, 1, 1});
  capture_from_event(controls(), key_down(SDL_SCANCODE_G));
  EXPECT_EQ(controls().rows[0].key[1].words, "G");
  EXPECT_TRUE(controls().rows[0].key[1].changed);
  EXPECT_EQ(published(&SharedState::marked_text), "bk1_a");
  EXPECT_NE(file("controls.cfg").find("key:G"), std::string::npos);
  EXPECT_EQ(m_controls->text("preset"), "custom");
  EXPECT_TRUE(m_controls->flag("preset_is_custom"));
}

// The file gives "a" three pad bindings and one key. Pad cell 0 shows button:a. Pad cell 1 shows
// button:x followed by "+1" for the one further pad binding, button:y, that has no cell of its
// own.
TEST_F(Controls, ASecondSlotWithMoreBindingsShowsTheirCount)
{
  fs::remove(path("controls.cfg"));
  vesk::test::write_file(path("controls.cfg"), "preset=custom\na=button:a,button:x,button:y,key:space\n");
  input::load_controls(m_folder.path());
  // Loading the file changes only the input module; the refresh copies the new bindings into the
  // page's rows.
  refresh_controls_model(controls());
  EXPECT_EQ(controls().rows[0].pad[0].words, input::describe_field("button:a"));
  EXPECT_EQ(controls().rows[0].pad[1].words, input::describe_field("button:x") + " +1");
}

TEST_F(Controls, BadEventsDoNothing)
{
  const std::string first = status();
  // Each event is malformed or out of range: input 18 with only 18 rows, slot 2, a negative input,
  // a missing slot, reset_row with no input, player 1 for pad 0 when no pad row has been added, a
  // missing player, and an unknown name. None may start a capture or change the status.
  const std::vector<std::pair<const char*, std::vector<std::int32_t>>> events = {
      {"rebind", {18, 1, 0}}, {"rebind", {0, 1, 2}},  {"rebind", {-1, 0, 0}}, {"rebind", {0, 1}},
      {"reset_row", {}},      {"set_player", {0, 1}}, {"set_player", {0}},    {"unknown", {}},
  };
  for (const auto& [event, parameters] : events)
    m_controls->fire(event, parameters);
  EXPECT_EQ(status(), first);
  EXPECT_FALSE(capturing());
}

TEST_F(Controls, ResetAllNeedsTwoPressesAndAnythingElseDisarmsIt)
{
  m_controls->fire("rebind", {input_a, 1, 0});
  capture_from_event(controls(), key_down(SDL_SCANCODE_G));
  // Drains the log so the later searches only see lines written by this test's own steps.
  output();

  m_controls->fire("reset_all", {});
  EXPECT_EQ(m_controls->text("reset_all_label"), "Confirm: reset all");
  EXPECT_EQ(status(), "Put every binding back to the face-button layout? Choose Confirm to do it; anything else "
                      "cancels.");
  // The first press only arms the reset and replaces the status with the question.
  EXPECT_EQ(slot(input_a, true)[0], "key:G") << "the first press changes no binding";

  // A preset change disarms; the next press only arms again.
  m_controls->set("preset", std::string("nonsense"));
  EXPECT_EQ(m_controls->text("reset_all_label"), "Reset all to default");
  EXPECT_NE(output().find("[vesk] settings: controls preset nonsense -> err preset 'nonsense': vesk-xbox | n64\n"),
            std::string::npos);
  // Because the earlier press was disarmed, this press only arms the reset again and does not
  // confirm it.
  m_controls->fire("reset_all", {});
  EXPECT_EQ(m_controls->text("reset_all_label"), "Confirm: reset all");

  m_controls->fire("reset_all", {});
  EXPECT_EQ(m_controls->text("reset_all_label"), "Reset all to default");
  // The confirming press restores the defaults and backs up the old file, which still held key:G,
  // as controls.cfg.bak.
  EXPECT_EQ(status(), "Every binding is back to the face-button layout (controls.cfg.bak keeps the old file)");
  EXPECT_NE(output().find("[vesk] settings: controls reset all -> ok preset vesk-xbox saved=1\n"), std::string::npos);
  EXPECT_NE(slot(input_a, true)[0], "key:G");
  EXPECT_NE(vesk::test::read_file(path("controls.cfg.bak")).find("key:G"), std::string::npos);
  EXPECT_EQ(m_controls->text("preset"), "vesk-xbox");

  // The N64 layout as the base.
  m_controls->set("preset", std::string("n64"));
  m_controls->fire("reset_all", {});
  m_controls->fire("reset_all", {});
  EXPECT_EQ(status(), "Every binding is back to the N64 layout") << "nothing changed, so no backup was made";

  // Other events disarm as well.
  const std::vector<std::pair<const char*, std::vector<std::int32_t>>> others = {
      {"rebind", {0, 0, 0}}, {"reset_row", {0}}, {"swap_players", {}}};
  for (const auto& [event, parameters] : others)
  {
    m_controls->fire("reset_all", {});
    m_controls->fire(event, parameters);
    EXPECT_FALSE(controls().reset_all_armed) << event;
    end_capture(controls(), "Cancelled: unchanged");
  }
}

TEST_F(Controls, StatusLinesNameTheBackupActuallyWritten)
{
  // The player's own controls.cfg and an older backup of theirs: neither is a file this program generated, so
  // each change keeps the old file under the next numbered name.
  fs::remove(path("controls.cfg"));
  // A hand-written controls.cfg and a hand-written controls.cfg.bak. The first backup cannot take
  // the .bak name, so it goes to .bak.1 and the next one to .bak.2. The original .bak is never
  // touched.
  vesk::test::write_file(path("controls.cfg"), "preset=custom\na=key:H\n");
  vesk::test::write_file(path("controls.cfg.bak"), "preset=custom\na=key:J\n");
  input::load_controls(m_folder.path());
  refresh_controls_model(controls());

  m_controls->fire("rebind", {input_a, 1, 1});
  capture_from_event(controls(), key_down(SDL_SCANCODE_G));
  EXPECT_NE(status().find(" (controls.cfg.bak.1 keeps the old file)"), std::string::npos) << status();
  EXPECT_EQ(file("controls.cfg.bak.1"), "preset=custom\na=key:H\n");
  EXPECT_EQ(file("controls.cfg.bak"), "preset=custom\na=key:J\n");

  m_controls->fire("reset_all", {});
  m_controls->fire("reset_all", {});
  EXPECT_EQ(status(), "Every binding is back to the face-button layout (controls.cfg.bak.2 keeps the old file)");
  EXPECT_NE(file("controls.cfg.bak.2").find("key:G"), std::string::npos);
  EXPECT_EQ(file("controls.cfg.bak"), "preset=custom\na=key:J\n");
}

TEST_F(Controls, LeavingCustomBindingsAsksOnceAndNamesTheLayoutAndTheBackup)
{
  // Binding a second key slot makes the preset custom, which is the state where choosing a layout
  // must ask first.
  m_controls->fire("rebind", {input_a, 1, 1});
  capture_from_event(controls(), key_down(SDL_SCANCODE_G));
  ASSERT_EQ(m_controls->text("preset"), "custom");
  output();

  // The first choice only asks; another layout asks about that one instead; anything else cancels.
  m_controls->set("preset", std::string("vesk-xbox"));
  EXPECT_EQ(status(), "Replace your custom bindings with the face-button layout? Choose it again to do it; anything "
                      "else cancels.");
  // A different layout while a question is open replaces the question, and still applies nothing.
  m_controls->set("preset", std::string("n64"));
  EXPECT_EQ(status(),
            "Replace your custom bindings with the N64 layout? Choose it again to do it; anything else cancels.");
  EXPECT_EQ(m_controls->text("preset"), "custom");
  EXPECT_EQ(slot(input_a, true).at(1), "key:G");
  EXPECT_EQ(output().find("[vesk] settings: controls preset"), std::string::npos) << "nothing applied";
  // swap_players withdraws the question, so the n64 choice that follows only asks again and the
  // preset stays custom.
  m_controls->fire("swap_players", {});
  m_controls->set("preset", std::string("n64"));
  EXPECT_EQ(m_controls->text("preset"), "custom") << "the swap cancelled the question";

  // Choosing the same layout a second time in a row confirms it. The old custom file goes to
  // controls.cfg.bak, and the change is logged with saved=1.
  m_controls->set("preset", std::string("n64"));
  EXPECT_EQ(m_controls->text("preset"), "n64");
  EXPECT_EQ(status(), "Switched to the N64 layout (controls.cfg.bak keeps the old file)");
  EXPECT_NE(file("controls.cfg.bak").find("key:G"), std::string::npos);
  EXPECT_NE(output().find("[vesk] settings: controls preset n64 -> ok preset n64 saved=1\n"), std::string::npos);

  // Between the named layouts nothing is lost: no question.
  m_controls->set("preset", std::string("vesk-xbox"));
  EXPECT_EQ(m_controls->text("preset"), "vesk-xbox");
  EXPECT_EQ(status(), "Switched to the face-button layout");
}

TEST_F(Controls, AControlsFileEditedDuringTheRunIsKeptBeforeTheNextChange)
{
  // The first rebind of the run takes its backup; the user then edits controls.cfg by hand.
  m_controls->fire("rebind", {input_a, 1, 1});
  capture_from_event(controls(), key_down(SDL_SCANCODE_G));
  // The hand edit appends a note and a binding, so the file no longer matches anything the page
  // wrote.
  const std::string edited = file("controls.cfg") + "# my notes\nb=key:K\n";
  vesk::test::write_file(path("controls.cfg"), edited);

  struct Change
  {
    const char* what;
    std::function<void()> make;
  };
  const Change changes[] = {
      {"rebind",
       [&]
       {
         m_controls->fire("rebind", {input_start, 1, 1});
         capture_from_event(controls(), key_down(SDL_SCANCODE_H));
       }},
      {"row reset", [&] { m_controls->fire("reset_row", {input_a}); }},
  };
  // For each change, the file as it stood just before must end up in one of the first three backup
  // names, and the status must say a backup keeps it.
  for (const Change& change : changes)
  {
    SCOPED_TRACE(change.what);
    const std::string before = file("controls.cfg");
    change.make();
    bool kept = false;
    for (const char* backup : {"controls.cfg.bak", "controls.cfg.bak.1", "controls.cfg.bak.2"})
      kept = kept || (fs::exists(path(backup)) && file(backup) == before);
    EXPECT_TRUE(kept) << status();
    EXPECT_NE(status().find(" keeps the old file)"), std::string::npos) << status();
    // Edits the file again, so the next change also meets a file the page did not write.
    vesk::test::write_file(path("controls.cfg"), file("controls.cfg") + "# again\n");
  }
}

TEST_F(Controls, ResetAllAndResetRowEndARunningCapture)
{
  // Starts a pad capture for the first input.
  m_controls->fire("rebind", {input_a, 0, 0});
  output();
  // reset_all ends the running capture with the cancel status and logs it, even though this press
  // only arms the reset.
  m_controls->fire("reset_all", {});
  EXPECT_FALSE(capturing());
  EXPECT_NE(output().find("[vesk-ui] controls: Cancelled: unchanged\n"), std::string::npos);

  m_controls->fire("rebind", {input_a, 0, 0});
  // reset_row also ends the capture, and then reports the row as restored to the default layout.
  m_controls->fire("reset_row", {input_a});
  EXPECT_FALSE(capturing());
  EXPECT_NE(status().find(": back to the face-button layout"), std::string::npos) << status();

  // An input index past the rows is rejected with an error status.
  m_controls->fire("reset_row", {40});
  EXPECT_EQ(status(), "err reset: no such input");
}

TEST_F(Controls, PlayerEventsReportAndLeaveACaptureAlone)
{
  m_controls->fire("rebind", {input_a, 1, 0});
  // Swapping players reports in the status line but leaves the capture running.
  m_controls->fire("swap_players", {});
  EXPECT_EQ(status(), "Players 1 and 2 swapped");
  EXPECT_TRUE(capturing());

  // Adds one pad row by hand, so set_player has a pad at index 0.
  controls().pads.push_back({"Pad One", "No player yet", "-", 0, false, 7});
  // Player 3 is rejected and the status keeps its last text. Player 2 is accepted and named in the
  // status.
  m_controls->fire("set_player", {0, 3});
  EXPECT_EQ(status(), "Players 1 and 2 swapped");
  m_controls->fire("set_player", {0, 2});
  EXPECT_EQ(status(), "Pad One is player 2");
  EXPECT_TRUE(capturing());
}

// Pads come and go through a virtual controller, as the input poll publishes them.
class ControlsPads : public Controls
{
protected:
  // The dummy video driver lets SDL start its video and controller subsystems without a display,
  // once for the whole suite.
  static void SetUpTestSuite()
  {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  }
  static void TearDownTestSuite() { SDL_Quit(); }

  void SetUp() override
  {
    Controls::SetUp();
    // Starts the input module and clears its device list, so each test begins with no pads.
    input::init();
    input::reset_devices();
  }
  void TearDown() override
  {
    // Detaching the virtual pad and polling lets the removal be handled before the device list is
    // cleared.
    input::ctl_vpad("detach", 0);
    poll();
    input::reset_devices();
    Controls::TearDown();
  }

  // One main-loop iteration of the input side.
  void poll()
  {
    SDL_Event event;
    while (SDL_PollEvent(&event))
      input::on_device_event(event);
    input::update(0.0);
    output();
  }
  // Whether refreshing the pad rows dirtied "pads".
  bool refresh_dirties()
  {
    m_controls->get("pads");
    refresh_pad_rows(controls());
    return m_controls->is_dirty("pads");
  }
};

TEST_F(ControlsPads, PadRowsChangeOnlyWhenAControllerDoes)
{
  // With no controller attached, the refresh finds nothing to change.
  EXPECT_FALSE(refresh_dirties());
  EXPECT_TRUE(controls().pads.empty());

  // The control reply must start with "ok"; rfind at position 0 tests only the prefix.
  ASSERT_EQ(input::ctl_vpad("attach", 0).rfind("ok", 0), 0u);
  poll();
  ASSERT_TRUE(refresh_dirties());
  ASSERT_EQ(controls().pads.size(), 1u);
  EXPECT_EQ(controls().pads[0].player_text, "No player yet");
  EXPECT_EQ(controls().pads[0].pressed, "-");
  EXPECT_FALSE(refresh_dirties()) << "an unchanged list dirties nothing";

  // Pressing A on the virtual pad changes the row's pressed text and flag, so the refresh dirties
  // "pads" again.
  input::ctl_vpad("button a 1", 0);
  poll();
  EXPECT_TRUE(refresh_dirties());
  EXPECT_TRUE(controls().pads[0].pressing);
  EXPECT_NE(controls().pads[0].pressed, "-");

  m_controls->fire("set_player", {0, 1});
  EXPECT_EQ(status(), controls().pads[0].name + " is player 1");

  // Detaching removes the row on the next poll and refresh.
  input::ctl_vpad("detach", 0);
  poll();
  EXPECT_TRUE(refresh_dirties());
  EXPECT_TRUE(controls().pads.empty());
}

// A write that fails says why; the change holds for the run.
TEST_F(Controls, AFailedWriteNamesTheReason)
{
  // With a file size limit of zero, writing controls.cfg fails with the system's "File too large"
  // reason. The status names that reason, and the new binding still takes effect in memory.
  const vesk::test::FileSizeLimit full(0);
  m_controls->fire("rebind", {input_a, 1, 0});
  capture_from_event(controls(), key_down(SDL_SCANCODE_G));
  EXPECT_NE(status().find(" (controls.cfg could not be written: File too large; the change holds for this run)"),
            std::string::npos)
      << status();
  EXPECT_EQ(slot(input_a, true)[0], "key:G");

  // A confirmed reset and a layout switch both say the change holds only for this run and that the
  // file keeps the old bindings.
  m_controls->fire("reset_all", {});
  m_controls->fire("reset_all", {});
  EXPECT_EQ(status(), "Every binding is back to the face-button layout for this run; controls.cfg could not be "
                      "written (File too large) and keeps the old bindings");
  m_controls->set("preset", std::string("n64"));
  EXPECT_EQ(status(), "Switched to the N64 layout for this run; controls.cfg could not be written (File too large) "
                      "and keeps the old bindings");
}

TEST_F(Controls, ADamagedControlsFileIsNotOverwrittenByThePage)
{
  // A folder where controls.cfg should be: it cannot be read, and must stay as it is.
  fs::remove(path("controls.cfg"));
  fs::create_directory(path("controls.cfg"));
  vesk::test::write_file(path("controls.cfg") / "keep", "mine");
  input::load_controls(m_folder.path());
  output();

  refresh_controls_model(controls());
  refresh_pad_rows(controls());
  m_controls->fire("rebind", {input_a, 1, 0});
  capture_from_event(controls(), key_down(SDL_SCANCODE_G));
  // Text that rebind and reset_row both put in the status when the file was unreadable at start.
  const std::string unread = "(controls.cfg could not be written: it could not be read at start; the change holds "
                             "for this run)";
  EXPECT_NE(status().find(unread), std::string::npos) << status();
  m_controls->fire("reset_row", {input_a});
  EXPECT_NE(status().find(unread), std::string::npos) << status();
  m_controls->fire("reset_all", {});
  m_controls->fire("reset_all", {});
  EXPECT_NE(status().find("controls.cfg could not be written (it could not be read at start) and keeps the old "
                          "bindings"),
            std::string::npos)
      << status();
  // The directory and its contents are intact, and no backup was created.
  EXPECT_TRUE(fs::is_directory(path("controls.cfg")));
  EXPECT_EQ(vesk::test::read_file(path("controls.cfg") / "keep"), "mine");
  EXPECT_FALSE(fs::exists(path("controls.cfg.bak")));
}

} // namespace
} // namespace vesk::ui::test

namespace vesk::ui::test
{
namespace
{

// The controls page inside the menu's frames (ImGui's null back end): opening, closing and the queued events.
class ControlsInMenu : public Controls
{
protected:
  // Loads fonts from the test folder so the menu can draw real frames.
  void SetUp() override
  {
    Controls::SetUp();
    m_controller.load_fonts(m_folder.path());
  }
  // One menu frame at 640 × 360, drawn into m_copy.
  void frame() { m_controller.frame(640, 360, {640, 360, 640, 360}, m_copy); }
  // Sets the open flag and runs one frame, so the menu handles the open or close in that frame.
  void set_open(bool open)
  {
    shared().open_flag = open;
    frame();
  }
  // Pushes an event onto the shared queue that the next frame drains.
  static void queue(const SDL_Event& event) { shared().events.push(event); }

  easel::ImGuiDrawCopy m_copy;
};

TEST_F(ControlsInMenu, OpeningDisarmsResetAllAndQueuedEventsReachTheCaptureFirst)
{
  // Arms reset_all while the menu is closed. Opening the menu must disarm it.
  m_controls->fire("reset_all", {});
  set_open(true);
  EXPECT_FALSE(controls().reset_all_armed);

  // Requests tab 1. After the frames that follow, the registry holds the page's slot and reset
  // widgets.
  shared().pending_tab = 1;
  frame();
  frame();
  EXPECT_NE(m_controller.registry().find("bk0_a"), nullptr);
  EXPECT_NE(m_controller.registry().find("reset_all"), nullptr);

  m_controls->fire("rebind", {input_a, 1, 0});
  // Tab would normally move between widgets, but a running capture takes it first and binds it.
  queue(key_down(SDL_SCANCODE_TAB));
  frame();
  EXPECT_EQ(slot(input_a, true).at(0), "key:Tab");
  EXPECT_FALSE(capturing());

  // The countdown runs in the open frames.
  m_controls->fire("rebind", {input_a, 1, 1});
  // Advancing the clock by the full capture time lets a single open frame run the countdown to its
  // time-out.
  s_now += capture_time_ns;
  frame();
  EXPECT_EQ(status(), "No input in 5 seconds: unchanged");

  // Closing the menu ends a capture.
  m_controls->fire("rebind", {input_a, 0, 0});
  set_open(false);
  EXPECT_FALSE(capturing());
  EXPECT_EQ(status(), "Cancelled: unchanged");
}

// A question left open when the menu closes is withdrawn: after reopening the status line no longer asks, and the
// next press asks again.
TEST_F(ControlsInMenu, ClosingTheMenuWithdrawsAPendingQuestion)
{
  // Makes the preset custom, so choosing a layout asks a question.
  m_controls->fire("rebind", {input_a, 1, 1});
  capture_from_event(controls(), key_down(SDL_SCANCODE_G));
  ASSERT_EQ(m_controls->text("preset"), "custom");
  struct Case
  {
    const char* name;
    std::function<void()> ask;
    const char* question;
  };
  const Case cases[] = {
      {"reset all", [this] { m_controls->fire("reset_all", {}); }, "Put every binding back"},
      {"layout over custom bindings", [this] { m_controls->set("preset", std::string("n64")); },
       "Replace your custom bindings"},
  };
  // Each question must start the status line. Closing the menu replaces it with the cancel text,
  // both in the model and in the published copy. After reopening, the question is gone, reset is
  // disarmed, and the next press asks from the start instead of confirming.
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    set_open(true);
    c.ask();
    ASSERT_EQ(status().rfind(c.question, 0), 0u) << status();
    set_open(false);
    EXPECT_EQ(status(), "Cancelled: unchanged");
    EXPECT_EQ(published(&SharedState::bind_status_copy), "Cancelled: unchanged");
    set_open(true);
    EXPECT_EQ(status(), "Cancelled: unchanged");
    EXPECT_EQ(m_controls->text("reset_all_label"), "Reset all to default");
    c.ask();
    EXPECT_EQ(status().rfind(c.question, 0), 0u) << "the next press asks again: " << status();
    EXPECT_EQ(m_controls->text("preset"), "custom") << "nothing was replaced";
    EXPECT_EQ(slot(input_a, true).at(1), "key:G");
    set_open(false);
  }
  // Closing with no question leaves the status line alone.
  set_open(true);
  m_controls->fire("swap_players", {});
  set_open(false);
  EXPECT_EQ(status(), "Players 1 and 2 swapped");
}

TEST_F(ControlsInMenu, TableRowsShowTheModelsAndBindingsChangedElsewhereShowOnTheNextFrame)
{
  set_open(true);
  // Tab 2 shows the graphics page, so the controls page is not the one being drawn.
  shared().pending_tab = 2;
  frame();
  EXPECT_NE(m_controller.registry().find("gfx_preset"), nullptr);

  EXPECT_EQ(m_controls->text("preset"), "vesk-xbox");
  // Changes the bindings outside the page. The next frame must pick them up: the preset text, the
  // bindings generation the model has seen, and the first row's cell text all follow the input
  // module.
  input::apply_preset("n64");
  frame();
  EXPECT_EQ(m_controls->text("preset"), "n64");
  EXPECT_EQ(controls().bindings_seen, static_cast<std::int64_t>(input::bindings_generation()));
  EXPECT_EQ(controls().rows[0].key[0].words, binding_cell_text(slot(input_a, true), 0));
}

} // namespace
} // namespace vesk::ui::test
