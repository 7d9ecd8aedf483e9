// Keyboard and game controllers as the game's pads, under SDL's dummy video driver with virtual
// controllers and key events pushed into SDL's queue: ports, pad reads through the runtime's
// controller calls, the input commands and the controller list.
#include "host/core/host_state.h"
#include "host/input/binding_descriptions.h"
#include "host/input/controller_list.h"
#include "host/input/input.h"
#include "host/input/input_commands.h"
#include "host/runtime_callbacks.h"
#include "tests/support/guest_memory.h"
#include "tests/support/test_files.h"
#include "ultraos/controllers.h"

#include <SDL.h>
#include <cstdlib>
#include <gtest/gtest.h>

namespace vesk::input
{
namespace
{

constexpr std::uint16_t n64_a = 0x8000;
constexpr std::uint16_t n64_b = 0x4000;
constexpr std::uint16_t n64_start = 0x1000;
constexpr std::uint16_t n64_z = 0x2000;
constexpr std::uint16_t n64_c_down = 0x0004;
constexpr std::uint16_t n64_c_right = 0x0001;

class Devices : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  }
  static void TearDownTestSuite() { SDL_Quit(); }

  void SetUp() override
  {
    m_saved = g_host_options;
    g_host_options.verbose = false;
    g_host_options.no_keyboard = false;
    g_host_options.no_pads = false;
    reset_bindings_store();
    testing::internal::CaptureStdout();
    load_controls(m_folder.path());
    init();
    testing::internal::GetCapturedStdout();
    reset_devices();
    ultraos::set_input_callbacks({poll_input, get_input, set_rumble, get_connected_device_info});
    ultraos::init_controllers(m_mem.rdram(), 0x80001000, 0x80001010);
  }
  void TearDown() override
  {
    detach_virtual_controllers();
    pump();
    reset_devices();
    ultraos::set_input_callbacks({});
    reset_bindings_store();
    g_host_options = m_saved;
  }

  // One main-loop iteration: the event pump, then the update; returns what it printed.
  std::string iterate()
  {
    testing::internal::CaptureStdout();
    pump();
    update(0.0);
    return testing::internal::GetCapturedStdout();
  }
  static void pump()
  {
    SDL_Event event;
    while (SDL_PollEvent(&event))
      on_device_event(event);
  }
  static std::string command(const std::string& line)
  {
    const std::size_t space = line.find(' ');
    const std::string word = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (word == "vpad" || word == "vpad2")
      return ctl_vpad(rest, word == "vpad" ? 0 : 1);
    if (word == "key")
      return ctl_key(rest);
    if (word == "ports")
      return ctl_ports(rest);
    return ctl_bind(rest);
  }

  // The game's read of all four pads, as osContGetReadData gets it.
  std::array<ultraos::ContPad, 4> game_read()
  {
    std::array<ultraos::ContPad, 4> pads{};
    ultraos::get_controller_read_data(pads.data());
    return pads;
  }

  test::TempFolder m_folder;
  test::GuestMemory m_mem;
  HostOptions m_saved;
};

TEST_F(Devices, VirtualControllerTakesPort1OnItsFirstPressAndReachesTheGame)
{
  EXPECT_EQ(command("vpad attach"), "ok vpad attach index=0 gamecontroller=1");
  std::string out = iterate();
  EXPECT_NE(out.find("[vesk] input: controller connected: "), std::string::npos) << out;
  EXPECT_EQ(list_controllers().size(), 1u);
  EXPECT_EQ(list_controllers()[0].port, 0) << "plugged in but idle: the keyboard alone drives port 1";
  EXPECT_EQ(game_read()[0].button, 0);

  EXPECT_EQ(command("vpad button a 1"), "ok vpad button a 1");
  out = iterate();
  EXPECT_NE(out.find(" takes port 1\n"), std::string::npos) << out;
  std::array<ultraos::ContPad, 4> pads = game_read();
  EXPECT_EQ(pads[0].errno_, 0);
  EXPECT_EQ(pads[0].button, n64_a | n64_c_down) << "button a drives A and C-down in the vesk-xbox layout";
  EXPECT_EQ(pads[2].errno_, 8);

  command("vpad button a 0");
  command("vpad axis leftx 32767");
  command("vpad axis lefty -32768");
  iterate();
  pads = game_read();
  EXPECT_EQ(pads[0].button, 0);
  EXPECT_EQ(pads[0].stick_x, 69);
  EXPECT_EQ(pads[0].stick_y, 69);
  EXPECT_EQ(command("ports"), "ok ports n=1 p1=0 p2=- pad0=Virtual_Controller#" +
                                  std::to_string(list_controllers()[0].id) + ":p1:L-stick_right_+_L-stick_up");
}

TEST_F(Devices, TwoControllersAreTwoPlayersAndAReturningPlayerGetsTheFreePort)
{
  command("vpad attach");
  command("vpad2 attach");
  iterate();
  // A second controller makes port 2 present from the moment it is plugged in.
  EXPECT_TRUE(controller_present(1));
  command("vpad button a 1");
  iterate();
  command("vpad button a 0");
  command("vpad2 button start 1");
  std::string out = iterate();
  EXPECT_NE(out.find(" takes port 2\n"), std::string::npos) << out;
  std::array<ultraos::ContPad, 4> pads = game_read();
  EXPECT_EQ(pads[0].button, 0);
  EXPECT_EQ(pads[1].errno_, 0);
  EXPECT_EQ(pads[1].button, n64_start);

  // The keyboard only ever drives port 1.
  command("key Return");
  iterate();
  pads = game_read();
  EXPECT_EQ(pads[0].button, n64_start);
  EXPECT_EQ(pads[1].button, n64_start);
  command("vpad2 button start 0");
  iterate();
  EXPECT_EQ(game_read()[1].button, 0);

  // Player 2 leaves and comes back: port 1 stays with player 1, the newcomer takes port 2 again.
  EXPECT_EQ(command("vpad2 detach"), "ok vpad2 detach");
  out = iterate();
  EXPECT_NE(out.find("[vesk] input: controller disconnected: "), std::string::npos) << out;
  EXPECT_FALSE(controller_present(1));
  command("vpad2 attach");
  command("vpad2 button b 1");
  iterate();
  out = iterate();
  const std::vector<ControllerInfo> list = list_controllers();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].port, 1);
  EXPECT_EQ(list[1].port, 2);
  EXPECT_EQ(list[1].held, "B");

  // Player 1 leaves: player 2 becomes player 1.
  command("vpad detach");
  out = iterate();
  EXPECT_NE(out.find(" is player 1 now (player 1's controller was disconnected)\n"), std::string::npos) << out;
  ASSERT_EQ(list_controllers().size(), 1u);
  EXPECT_EQ(list_controllers()[0].port, 1);
}

TEST_F(Devices, KeyTapsMovePort1UntilTheGameHasReadThem)
{
  EXPECT_EQ(command("key Right"), "ok key Right");
  EXPECT_EQ(command("key Up"), "ok key Up");
  // Down and up within one iteration, and no game read for two polls: the tap holds in both.
  iterate();
  iterate();
  std::uint16_t buttons = 0;
  float x = 0.0f;
  float y = 0.0f;
  ASSERT_TRUE(read_pad(0, &buttons, &x, &y));
  EXPECT_FLOAT_EQ(x, 0.7071f) << "both keys of one poll: the diagonal";
  EXPECT_FLOAT_EQ(y, 0.7071f);
  // The game has read port 1 since: the next poll lets the tap go.
  iterate();
  EXPECT_EQ(game_read()[0].stick_x, 0);

  command("key Right");
  iterate();
  EXPECT_EQ(game_read()[0].stick_x, 82);
  EXPECT_EQ(game_read()[0].stick_y, 0);

  // Outside a run port 2 answers with port 1's pad: reading it is not the game reading port 1.
  command("key Right");
  iterate();
  ASSERT_TRUE(read_pad(1, &buttons, &x, &y));
  EXPECT_GT(x, 0.0f);
  iterate();
  EXPECT_EQ(game_read()[0].stick_x, 82) << "the tap waits for a read of port 1";

  EXPECT_EQ(command("key NoSuchKey"), "err key NoSuchKey");
  EXPECT_EQ(command("key Left Shift"), "ok key Left Shift");

  g_host_options.no_keyboard = true;
  command("key Return");
  iterate();
  EXPECT_EQ(game_read()[0].button, 0);
}

TEST_F(Devices, OpenMenuGivesNeutralPadsAndSwallowsKeys)
{
  static bool s_open;
  s_open = true;
  set_menu_open_query([] { return s_open; });
  command("vpad attach");
  command("vpad button x 1");
  command("key Return");
  iterate();
  EXPECT_EQ(game_read()[0].button, 0);
  EXPECT_EQ(game_read()[0].errno_, 0);
  s_open = false;
  iterate();
  EXPECT_EQ(game_read()[0].button, 0x0002) << "the controller's held X counts again, the key tap is gone";
}

// A bound key typed into an overlay (an inspector text field) never reaches the game: neither its event nor the held
// state SDL keeps for it, until it is released. The dummy video driver has no keyboard, so the held state is written
// where SDL keeps it.
TEST_F(Devices, AKeyAnOverlayTookStaysAwayFromTheGameUntilReleased)
{
  Uint8* keys = const_cast<Uint8*>(SDL_GetKeyboardState(nullptr));
  SDL_Event event{};
  event.type = SDL_KEYDOWN;
  event.key.keysym.scancode = SDL_SCANCODE_RETURN;
  keys[SDL_SCANCODE_RETURN] = 1;
  on_overlay_event(event);
  iterate();
  iterate();
  EXPECT_EQ(game_read()[0].button, 0) << "Return is Start: held in the overlay, not the game's";

  // Released, then held again (its press went to the game): the held state is the game's again.
  event.type = SDL_KEYUP;
  keys[SDL_SCANCODE_RETURN] = 0;
  on_device_event(event);
  keys[SDL_SCANCODE_RETURN] = 1;
  iterate();
  EXPECT_NE(game_read()[0].button, 0);
  keys[SDL_SCANCODE_RETURN] = 0;
}

// A click an overlay took holds no key. Where a key event keeps its scancode, a click keeps its button, state and
// clicks: 65793 for a left click, no valid scancode (clang's undefined-behaviour check stops a read of it as one).
TEST_F(Devices, AClickAnOverlayTookHoldsNoKey)
{
  Uint8* keys = const_cast<Uint8*>(SDL_GetKeyboardState(nullptr));
  SDL_Event event{};
  event.button.button = SDL_BUTTON_LEFT;
  event.button.state = SDL_PRESSED;
  event.button.clicks = 1;
  for (const Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP})
  {
    event.type = type;
    on_overlay_event(event);
  }
  keys[SDL_SCANCODE_RETURN] = 1;
  iterate();
  EXPECT_NE(game_read()[0].button, 0) << "Return held after the click is the game's";
  keys[SDL_SCANCODE_RETURN] = 0;
}

TEST_F(Devices, AnalogBindingsDeadZoneAndTriggers)
{
  struct Case
  {
    float in;
    float out;
  };
  for (const Case c : {Case{0.1f, 0.0f}, Case{0.575f, 0.5f}, Case{1.0f, 1.0f}, Case{-0.575f, -0.5f}})
    EXPECT_NEAR(apply_dead_zone(c.in), c.out, 1e-6f) << c.in;

  command("vpad attach");
  command("vpad button a 1");
  iterate();
  command("vpad button a 0");
  // A trigger bound as an axis presses its button input from half travel (16,384) on. SDL maps the
  // virtual joystick's full axis range onto the trigger's 0..32767: raw 0 is 16,383, raw 1 is 16,384.
  command("vpad axis lefttrigger 0");
  iterate();
  EXPECT_EQ(game_read()[0].button & n64_z, 0);
  command("vpad axis lefttrigger 1");
  iterate();
  EXPECT_EQ(game_read()[0].button & n64_z, n64_z);
  EXPECT_EQ(list_controllers()[0].held, "") << "a trigger at half travel is not yet held";
  command("vpad axis lefttrigger -32768");

  // The keyboard's Right and the stick pushed fully left cancel out.
  command("vpad axis leftx -32768");
  command("key Right");
  iterate();
  std::uint16_t buttons = 0;
  float x = 1.0f;
  float y = 1.0f;
  read_pad(0, &buttons, &x, &y);
  EXPECT_NEAR(x, 0.0f, 1e-4f);
}

TEST_F(Devices, BAndCRightShareAButtonUntilTheRunDecides)
{
  command("vpad attach");
  command("vpad button b 1");
  iterate();
  iterate();
  // Outside a run the controller's B is the menu's back button: C-right is dropped.
  std::uint16_t buttons = 0;
  float x = 0.0f;
  float y = 0.0f;
  ASSERT_TRUE(read_pad(0, &buttons, &x, &y));
  EXPECT_EQ(buttons, n64_b);
  EXPECT_EQ(describe_state(), "in3d=0 in_control=0 b_dropped=0 cr_dropped=1 last=0x4000 last2=0x0000");
  // Port 2 without a controller answers with port 1's pad outside a run.
  ASSERT_TRUE(read_pad(1, &buttons, &x, &y));
  EXPECT_EQ(buttons, n64_b);
  EXPECT_EQ(describe_state(), "in3d=0 in_control=0 b_dropped=0 cr_dropped=2 last=0x4000 last2=0x4000");
  EXPECT_FALSE(read_pad(2, &buttons, &x, &y));

  // Without a shared binding both bits pass.
  EXPECT_EQ(command("bind c_right key:L"), "ok bind c_right saved=1");
  EXPECT_FALSE(b_cright_overlap());
  command("vpad button b 0");
  iterate();
  command("key L");
  command("vpad button b 1");
  iterate();
  read_pad(0, &buttons, &x, &y);
  EXPECT_EQ(buttons, n64_b | n64_c_right);
}

TEST_F(Devices, PressScheduleAddsToPort1)
{
  schedule_press(1.0, 0.5, n64_a, 0.0f, 0.5f);
  schedule_press(1.2, 1.0, n64_start, -1.0f, 0.0f);
  struct Case
  {
    double t;
    std::uint16_t buttons;
    float x;
    float y;
  };
  const Case cases[] = {{0.9, 0, 0, 0},
                        {1.0, n64_a, 0, 0.5f},
                        {1.3, n64_a | n64_start, -1.0f, 0.5f},
                        {1.5, n64_start, -1.0f, 0},
                        {2.2, 0, 0, 0}};
  for (const Case& c : cases)
  {
    update(c.t);
    std::uint16_t buttons = 0;
    float x = 0.0f;
    float y = 0.0f;
    read_pad(0, &buttons, &x, &y);
    EXPECT_EQ(buttons, c.buttons) << c.t;
    EXPECT_EQ(x, c.x) << c.t;
    EXPECT_EQ(y, c.y) << c.t;
  }
}

TEST_F(Devices, RumbleIsSentWhenTheGamesRequestChanges)
{
  static std::vector<std::pair<Uint16, Uint16>> s_rumbles;
  s_rumbles.clear();
  SDL_VirtualJoystickDesc desc{};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = 6;
  desc.nbuttons = 21;
  desc.Rumble = [](void*, Uint16 low, Uint16 high)
  {
    s_rumbles.emplace_back(low, high);
    return 0;
  };
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  ASSERT_GE(index, 0) << SDL_GetError();
  SDL_Joystick* joystick = SDL_JoystickOpen(index);
  ASSERT_NE(joystick, nullptr);

  // A request made while the port has no controller waits for one.
  set_rumble(0, true);
  iterate();
  EXPECT_TRUE(s_rumbles.empty());
  SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, SDL_PRESSED);
  iterate();
  ASSERT_EQ(s_rumbles.size(), 1u);
  EXPECT_EQ(s_rumbles[0], std::make_pair(Uint16{0xC000}, Uint16{0xC000}));
  set_rumble(0, true);
  iterate();
  EXPECT_EQ(s_rumbles.size(), 1u) << "the same request again sends nothing";
  set_rumble(0, false);
  iterate();
  ASSERT_EQ(s_rumbles.size(), 2u);
  EXPECT_EQ(s_rumbles[1], std::make_pair(Uint16{0}, Uint16{0}));

  SDL_JoystickClose(joystick);
  SDL_JoystickDetachVirtual(SDL_NumJoysticks() - 1);
}

TEST_F(Devices, VirtualPadCommands)
{
  struct Case
  {
    const char* line;
    const char* reply;
  };
  const Case cases[] = {
      {"vpad button a 1", "err vpad: not attached"},
      {"vpad2 detach", "err vpad2: not attached"},
      {"vpad attach", "ok vpad attach index=0 gamecontroller=1"},
      {"vpad attach", "ok vpad attach (already)"},
      {"vpad2 attach", "ok vpad2 attach index=1 gamecontroller=1"},
      {"vpad axis leftx 40000", "ok vpad axis leftx 40000"},
      {"vpad axis rightx", "ok vpad axis rightx 0"},
      {"vpad button foo 1", "err vpad button foo"},
      {"vpad axis pedal 1", "err vpad axis pedal"},
      {"vpad button start x", "ok vpad button start 0"},
      {"vpad jump", "err vpad usage: vpad attach|detach|button NAME 0|1|axis NAME VALUE"},
      {"vpad", "err vpad usage: vpad attach|detach|button NAME 0|1|axis NAME VALUE"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(command(c.line), c.reply) << c.line;
  pump();
  SDL_GameController* first = SDL_GameControllerFromInstanceID(SDL_JoystickGetDeviceInstanceID(0));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(SDL_GameControllerGetAxis(first, SDL_CONTROLLER_AXIS_LEFTX), 32767);

  // Detaching the first device moves the second one's index; detach still finds the right device.
  EXPECT_EQ(SDL_NumJoysticks(), 2);
  EXPECT_EQ(command("vpad detach"), "ok vpad detach");
  EXPECT_EQ(command("vpad2 detach"), "ok vpad2 detach");
  EXPECT_EQ(SDL_NumJoysticks(), 0);
  EXPECT_EQ(command("vpad attach"), "ok vpad attach index=0 gamecontroller=1");
}

TEST_F(Devices, BindCommand)
{
  struct Case
  {
    const char* line;
    const char* reply;
    const char* preset;
  };
  const Case cases[] = {
      {"bind q key:Space", "err bind usage: bind INPUT FIELD[,FIELD..]", "vesk-xbox"},
      {"bind a key:Space,foo", "err bind field foo", "vesk-xbox"},
      {"bind a key:Space, bad", "err bind field  bad", "vesk-xbox"},
      {"bind z none", "ok bind z saved=1", "custom"},
      {"bind c_up key:I, button:y, axis:righty-", "ok bind c_up saved=1", "custom"},
  };
  for (const Case& c : cases)
  {
    EXPECT_EQ(command(c.line), c.reply) << c.line;
    EXPECT_EQ(preset_name(), c.preset) << c.line;
  }
  EXPECT_TRUE(bindings_of(2).empty());
  EXPECT_EQ(bindings_of(6), fill_xbox_layout()[6]);
  EXPECT_NE(test::read_file(m_folder / "controls.cfg").find("\nz =\nl ="), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(m_folder / "controls.cfg.bak"));
}

TEST_F(Devices, PortsCommand)
{
  struct Case
  {
    const char* line;
    const char* reply;
  };
  const Case without[] = {
      {"ports", "ok ports n=0 p1=- p2=-"},
      {"ports assign 0 1", "err ports usage: ports assign INDEX 1|2 (INDEX in 0..0)"},
      {"ports list", "err ports usage: ports | ports swap | ports assign INDEX 1|2"},
  };
  for (const Case& c : without)
    EXPECT_EQ(command(c.line), c.reply) << c.line;

  // A named controller through SDL's own virtual joystick description.
  SDL_VirtualJoystickDesc desc{};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = 6;
  desc.nbuttons = 21;
  desc.name = "My Pad";
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  ASSERT_GE(index, 0) << SDL_GetError();
  SDL_Joystick* joystick = SDL_JoystickOpen(index);
  ASSERT_NE(joystick, nullptr);
  const std::string id = std::to_string(SDL_JoystickInstanceID(joystick));
  iterate();
  EXPECT_EQ(command("ports"), "ok ports n=1 p1=- p2=- pad0=My_Pad#" + id + ":p0:-");
  SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, SDL_PRESSED);
  SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_B, SDL_PRESSED);
  iterate();
  const Case with[] = {
      {"ports", "ok ports n=1 p1=0 p2=- pad0=My_Pad#ID:p1:A_+_B"},
      {"ports assign 1 1", "err ports usage: ports assign INDEX 1|2 (INDEX in 0..1)"},
      {"ports assign -1 1", "err ports usage: ports assign INDEX 1|2 (INDEX in 0..1)"},
      {"ports assign x 1", "err ports usage: ports assign INDEX 1|2 (INDEX in 0..1)"},
      {"ports assign 0 3", "err ports usage: ports assign INDEX 1|2 (INDEX in 0..1)"},
      {"ports assign 0", "err ports usage: ports assign INDEX 1|2 (INDEX in 0..1)"},
      {"ports assign 0 2", "ok ports n=1 p1=- p2=0 pad0=My_Pad#ID:p2:A_+_B"},
      {"ports assign 0 1 extra", "ok ports n=1 p1=0 p2=- pad0=My_Pad#ID:p1:A_+_B"},
      {"ports swap", "ok ports n=1 p1=- p2=0 pad0=My_Pad#ID:p2:A_+_B"},
  };
  for (const Case& c : with)
  {
    std::string reply = c.reply;
    if (const std::size_t at = reply.find("#ID"); at != std::string::npos)
      reply.replace(at, 3, "#" + id);
    testing::internal::CaptureStdout();
    EXPECT_EQ(command(c.line), reply) << c.line;
    testing::internal::GetCapturedStdout();
  }
  SDL_JoystickClose(joystick);
  SDL_JoystickDetachVirtual(SDL_NumJoysticks() - 1);
}

} // namespace
} // namespace vesk::input
