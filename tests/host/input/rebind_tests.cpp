// Editing the bindings: rebinding one slot, resetting one input, and the words the menu shows for
// bindings.
#include "host/core/host_state.h"
#include "host/input/binding_descriptions.h"
#include "host/input/rebind.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/test_files.h"

#include <SDL.h>
#include <gtest/gtest.h>

namespace vesk::input
{
namespace
{

namespace fs = std::filesystem;
using test::read_file;

// Indices of inputs in the bindings store, named after the N64 inputs they carry. Index 18 is used
// below as the first index past the end, since input_count() is 18.
enum : std::uint32_t
{
  a = 0,
  start = 5,
  c_up = 6,
  c_down = 7,
  c_left = 8,
};

// rebind and the text helpers take a bool that picks the column: true for keyboard bindings and
// false for controller bindings. Messages print these as "key" and "pad".
constexpr bool keyboard = true;
constexpr bool pad = false;

// Shorthand that keeps the expected BindingLists in the tables short.
Binding key(SDL_Scancode scancode)
{
  return Binding::key(scancode);
}

// Fixture that gives each test a temp folder whose controls.cfg holds the vesk-xbox layout. It
// also keeps the global host options from leaking between tests.
class Rebind : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // g_host_options is process-wide, so it is copied here and restored in TearDown.
    m_saved = g_host_options;
    fresh();
  }

  // The vesk-xbox layout in memory and in a new controls.cfg.
  void fresh()
  {
    // Clearing the store and deleting controls.cfg makes load_controls fall back to the defaults
    // and write a new file, so every case starts from the same bytes on disk.
    reset_bindings_store();
    fs::remove(cfg());
    // load_controls prints a line when it writes the defaults. It is captured and dropped so that
    // edit() sees only the edit's own log.
    testing::internal::CaptureStdout();
    load_controls(m_folder.path());
    testing::internal::GetCapturedStdout();
  }
  void TearDown() override
  {
    g_host_options = m_saved;
    // Leaves the store empty for whatever test runs next.
    reset_bindings_store();
  }

  fs::path cfg() const { return m_folder / "controls.cfg"; }

  // Plants a list straight into the store under its mutex, then calls bindings_changed(). This
  // bypasses rebind, so there is no message, no swap and no save, and a case can start from a
  // layout rebind would not produce by itself.
  void set_list(std::uint32_t input, BindingList list)
  {
    BindingsState& state = bindings_state();
    std::lock_guard lock(state.mutex);
    state.current[input] = std::move(list);
    bindings_changed();
  }

  // The edit with its log line.
  EditResult edit(const std::function<EditResult()>& call, std::string* log = nullptr)
  {
    testing::internal::CaptureStdout();
    EditResult result = call();
    const std::string out = testing::internal::GetCapturedStdout();
    if (log)
      *log = out;
    return result;
  }

  test::TempFolder m_folder;
  HostOptions m_saved;
};

// A refused edit returns ok=false with an empty detail, logs nothing, leaves the file and the
// in-memory layout as they were, and makes no backup.
TEST_F(Rebind, RefusedEditsChangeNothing)
{
  struct Case
  {
    std::uint32_t input;
    bool column;
    std::uint32_t slot;
    const char* field;
    const char* message;
  };
  // The cases, in order: an input past the end; slot 2 of the keyboard column; an unknown field
  // kind; a controller button in the keyboard column; a key in the controller column.
  const Case cases[] = {
      {18, keyboard, 0, "key:A", "err rebind: no such input or slot"},
      {a, keyboard, 2, "key:A", "err rebind: no such input or slot"},
      {a, keyboard, 0, "pedal:7", "err rebind: bad field pedal:7"},
      {a, keyboard, 0, "button:a", "err rebind: button:a is not a key"},
      {a, pad, 0, "key:Space", "err rebind: key:Space is not a controller input"},
  };
  const std::string before = read_file(cfg());
  for (const Case& c : cases)
  {
    std::string log;
    const EditResult r = edit([&] { return rebind(c.input, c.column, c.slot, c.field); }, &log);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.detail, "");
    EXPECT_EQ(log, "");
  }
  const EditResult r = edit([] { return reset_bindings(18); });
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "err reset: no such input");
  EXPECT_EQ(read_file(cfg()), before);
  // The refusals must also leave memory untouched, not just the file.
  EXPECT_TRUE(bindings_equal(bindings_state().current, fill_xbox_layout()));
  EXPECT_FALSE(fs::exists(m_folder / "controls.cfg.bak"));
}

// Successful slot edits. Each case checks the message, the menu detail, the log line, the affected
// lists and the preset line saved to controls.cfg.
TEST_F(Rebind, SlotEditsTable)
{
  // Each case starts from the vesk-xbox layout.
  struct Case
  {
    const char* what;
    std::uint32_t input;
    bool column;
    std::uint32_t slot;
    const char* field;
    const char* message;
    const char* detail;
    // Only the inputs a case is about; other inputs are not checked.
    std::vector<std::pair<std::uint32_t, BindingList>> lists; // lists afterwards
  };
  const Binding y = Binding::button(SDL_CONTROLLER_BUTTON_Y);
  const Binding righty_minus = Binding::axis(SDL_CONTROLLER_AXIS_RIGHTY, false);
  const Binding righty_plus = Binding::axis(SDL_CONTROLLER_AXIS_RIGHTY, true);
  const Binding button_a = Binding::button(SDL_CONTROLLER_BUTTON_A);
  const Binding button_x = Binding::button(SDL_CONTROLLER_BUTTON_X);
  const Binding rightx_minus = Binding::axis(SDL_CONTROLLER_AXIS_RIGHTX, false);
  const Binding start_button = Binding::button(SDL_CONTROLLER_BUTTON_START);
  const Case cases[] = {
      {"taken from a same-class input that trades its old binding, kept by a menu input",
       c_up,
       keyboard,
       0,
       "key:Space",
       "ok rebind c_up key 0 key:Space swapped=c_down preset=custom saved=1",
       "Grind (C-up): Space (also Ollie + menu accept (N64 A); Ollie (C-down) is now I)",
       {{c_up, {key(SDL_SCANCODE_SPACE), y, righty_minus}},
        {c_down, {key(SDL_SCANCODE_K), key(SDL_SCANCODE_I), button_a, righty_plus}},
        {a, {key(SDL_SCANCODE_SPACE), button_a}}}},
      {"into an empty slot: the other input loses it and the binding goes after the column",
       c_up,
       keyboard,
       1,
       "key:K",
       "ok rebind c_up key 1 key:K swapped=c_down preset=custom saved=1",
       "Grind (C-up): K (Ollie (C-down) lost it)",
       {{c_up, {key(SDL_SCANCODE_I), key(SDL_SCANCODE_K), y, righty_minus}},
        {c_down, {key(SDL_SCANCODE_SPACE), button_a, righty_plus}}}},
      {"trading with another input",
       c_up,
       keyboard,
       0,
       "key:J",
       "ok rebind c_up key 0 key:J swapped=c_left preset=custom saved=1",
       "Grind (C-up): J (Flip trick (C-left) is now I)",
       {{c_up, {key(SDL_SCANCODE_J), y, righty_minus}}, {c_left, {key(SDL_SCANCODE_I), button_x, rightx_minus}}}},
      {"onto a menu input: the other class keeps it",
       a,
       keyboard,
       1,
       "key:K",
       "ok rebind a key 1 key:K swapped=- preset=custom saved=1",
       "Ollie + menu accept (N64 A): K (also Ollie (C-down))",
       {{a, {key(SDL_SCANCODE_SPACE), key(SDL_SCANCODE_K), button_a}},
        {c_down, {key(SDL_SCANCODE_K), key(SDL_SCANCODE_SPACE), button_a, righty_plus}}}},
      {"two slots of one input trade; the set still equals the defaults",
       start,
       keyboard,
       0,
       "key:Keypad Enter",
       "ok rebind start key 0 key:Keypad Enter swapped=- preset=vesk-xbox saved=1",
       "Pause (Start): Keypad Enter",
       {{start, {key(SDL_SCANCODE_KP_ENTER), key(SDL_SCANCODE_RETURN), start_button}}}},
      {"clearing an occupied slot moves the next one up",
       start,
       keyboard,
       0,
       "none",
       "ok rebind start key 0 none swapped=- preset=custom saved=1",
       "Pause (Start): key 1 cleared",
       {{start, {key(SDL_SCANCODE_KP_ENTER), start_button}}}},
      {"clearing an empty slot changes nothing but is saved",
       c_up,
       pad,
       1,
       "none",
       "ok rebind c_up pad 1 none swapped=- preset=custom saved=1",
       "Grind (C-up): controller button 2 cleared",
       {{c_up, {key(SDL_SCANCODE_I), y}}}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    fresh();
    // This case needs c_up with only one controller binding, so that controller slot 1 is empty
    // before the clear.
    if (std::string(c.what).rfind("clearing an empty", 0) == 0)
      set_list(c_up, {key(SDL_SCANCODE_I), y});
    std::string log;
    const EditResult r = edit([&] { return rebind(c.input, c.column, c.slot, c.field); }, &log);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.detail, c.detail);
    // The log line is the message without its leading "ok ", behind the "[vesk] input: " prefix.
    EXPECT_EQ(log, "[vesk] input: " + std::string(c.message).substr(3) + "\n");
    for (const auto& [input, list] : c.lists)
      EXPECT_EQ(bindings_of(static_cast<int>(input)), list) << input_key(static_cast<int>(input));
    const std::string text = read_file(cfg());
    // The preset name written to the file must match the one the store reports after the edit.
    EXPECT_NE(text.find("preset = " + preset_name() + "\n"), std::string::npos) << text;
  }
}

// Rebinding a slot to the binding it already holds returns "unchanged" with no log, no save and no
// backup. The first real edit copies the original file to controls.cfg.bak, and later edits leave
// that backup alone.
TEST_F(Rebind, UnchangedSlotIsNotSavedAndTheBackupIsTakenOnce)
{
  const std::string original = read_file(cfg());
  std::string log;
  EditResult r = edit([] { return rebind(a, keyboard, 0, "key:Space"); }, &log);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.message, "ok rebind a key 0 key:Space unchanged");
  EXPECT_EQ(r.detail, "Ollie + menu accept (N64 A): Space (unchanged)");
  EXPECT_EQ(log, "");
  EXPECT_FALSE(fs::exists(m_folder / "controls.cfg.bak"));

  edit([] { return rebind(c_up, keyboard, 0, "key:Space"); });
  EXPECT_EQ(read_file(m_folder / "controls.cfg.bak"), original);
  const std::string after_first = read_file(cfg());
  EXPECT_NE(after_first, original);
  edit([] { return rebind(c_up, keyboard, 0, "key:U"); });
  EXPECT_EQ(read_file(m_folder / "controls.cfg.bak"), original);
  EXPECT_NE(read_file(cfg()), after_first);

  // Reset makes no backup either; a failed save shows as saved=0 while the edit stays.
  fs::remove(m_folder / "controls.cfg.bak");
  edit([] { return reset_bindings(c_up); });
  EXPECT_FALSE(fs::exists(m_folder / "controls.cfg.bak"));
  // While this limit is active, writes to controls.cfg fail with "File too large". The edit still
  // lands in memory, reported as saved=0 for rebind and saved=false for reset.
  const vesk::test::FileSizeLimit full(0);
  r = edit([] { return rebind(c_up, keyboard, 0, "key:O"); });
  EXPECT_EQ(r.message, "ok rebind c_up key 0 key:O swapped=- preset=custom saved=0");
  EXPECT_EQ(r.save_error, "File too large");
  EXPECT_EQ(bindings_of(c_up)[0], key(SDL_SCANCODE_O));
  r = edit([] { return reset_bindings(c_up); });
  EXPECT_FALSE(r.saved);
  EXPECT_EQ(r.save_error, "File too large");
}

TEST_F(Rebind, PresetNameFollowsTheLayoutTheSetEquals)
{
  apply_preset("n64");
  EditResult r = edit([] { return rebind(c_up, keyboard, 0, "key:U"); });
  EXPECT_EQ(r.message, "ok rebind c_up key 0 key:U swapped=- preset=custom saved=1");
  r = edit([] { return rebind(c_up, keyboard, 0, "key:I"); });
  EXPECT_EQ(r.message, "ok rebind c_up key 0 key:I swapped=- preset=n64 saved=1");
  EXPECT_EQ(base_preset_name(), "n64");
  EXPECT_EQ(default_binding_texts(c_up, pad), (std::vector<std::string>{"axis:righty-", "button:rightstick"}));
  EXPECT_EQ(default_binding_texts(c_up, keyboard), (std::vector<std::string>{"key:I"}));
  // Out-of-range inputs have no defaults and give an empty list rather than an error.
  EXPECT_TRUE(default_binding_texts(18, keyboard).empty());
}

// reset_bindings puts c_up's defaults back. The input that held one of those defaults gets a key
// c_up no longer needs, or simply loses the default when there is none to give.
TEST_F(Rebind, ResetHandsDefaultsBackAndGivesTheOthersWhatIsLeft)
{
  const Binding y = Binding::button(SDL_CONTROLLER_BUTTON_Y);
  const Binding righty_minus = Binding::axis(SDL_CONTROLLER_AXIS_RIGHTY, false);
  const Binding righty_plus = Binding::axis(SDL_CONTROLLER_AXIS_RIGHTY, true);
  const Binding button_a = Binding::button(SDL_CONTROLLER_BUTTON_A);
  struct Case
  {
    const char* what;
    BindingList c_up_list;
    BindingList c_down_list;
    const char* message;
    const char* detail;
    BindingList c_down_after;
  };
  const Case cases[] = {
      {"already the defaults", fill_xbox_layout()[c_up], fill_xbox_layout()[c_down],
       "ok reset c_up to vesk-xbox swapped=- preset=vesk-xbox", "Grind (C-up): back to the face-button layout",
       fill_xbox_layout()[c_down]},
      {"the surplus key goes to the input that held the default",
       {key(SDL_SCANCODE_SPACE), y, righty_minus},
       {key(SDL_SCANCODE_K), key(SDL_SCANCODE_I), button_a, righty_plus},
       "ok reset c_up to vesk-xbox swapped=c_down preset=vesk-xbox",
       "Grind (C-up): back to the face-button layout (Ollie (C-down) is now Space)",
       {key(SDL_SCANCODE_K), key(SDL_SCANCODE_SPACE), button_a, righty_plus}},
      {"of two surplus keys, one of the other input's own defaults is preferred",
       {key(SDL_SCANCODE_J), key(SDL_SCANCODE_K), y, righty_minus},
       {key(SDL_SCANCODE_I), button_a, righty_plus},
       "ok reset c_up to vesk-xbox swapped=c_down preset=custom",
       "Grind (C-up): back to the face-button layout (Ollie (C-down) is now K)",
       {key(SDL_SCANCODE_K), button_a, righty_plus}},
      {"without a surplus key the other input loses the default",
       {y, righty_minus},
       {key(SDL_SCANCODE_K), key(SDL_SCANCODE_SPACE), key(SDL_SCANCODE_I), button_a, righty_plus},
       "ok reset c_up to vesk-xbox swapped=c_down preset=vesk-xbox",
       "Grind (C-up): back to the face-button layout (Ollie (C-down) lost I)",
       fill_xbox_layout()[c_down]},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    fresh();
    set_list(c_up, c.c_up_list);
    set_list(c_down, c.c_down_list);
    std::string log;
    // A reset logs the same way as a rebind: the message minus "ok ".
    const EditResult r = edit([] { return reset_bindings(c_up); }, &log);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.detail, c.detail);
    EXPECT_EQ(log, "[vesk] input: " + std::string(c.message).substr(3) + "\n");
    // Whatever c_up held before, it ends as the vesk-xbox list.
    EXPECT_EQ(bindings_of(c_up), fill_xbox_layout()[c_up]);
    EXPECT_EQ(bindings_of(c_down), c.c_down_after);
    EXPECT_NE(read_file(cfg()).find("preset = " + preset_name() + "\n"), std::string::npos);
  }
}

// The words the menu shows. Known bindings get short names; unknown field text is echoed back as
// it is, and "none" becomes empty.
TEST(BindingWords, DescriptionsTable)
{
  struct Case
  {
    const char* field;
    const char* words;
  };
  const Case fields[] = {
      {"button:leftshoulder", "LB"},
      {"axis:lefttrigger+", "LT"},
      {"none", ""},
      {"bogus", "bogus"},
      {"key:Space", "Space"},
      {"axis:leftx-", "L-stick left"},
      {"button:touchpad", "Touchpad"},
  };
  for (const Case& c : fields)
    EXPECT_EQ(describe_field(c.field), c.words) << c.field;
  // Raw bindings with no known name fall back to "axis N", "button N" or "key N", with N printed
  // as stored. A binding kind outside the known ones gives an empty string.
  EXPECT_EQ(describe_binding({binding_axis, -5}), "LT (released)");
  EXPECT_EQ(describe_binding({binding_axis, 4}), "R-stick down");
  EXPECT_EQ(describe_binding({binding_axis, 9}), "axis 9");
  EXPECT_EQ(describe_binding({binding_axis, -9}), "axis -9");
  EXPECT_EQ(describe_binding({binding_axis, 0}), "axis 0");
  EXPECT_EQ(describe_binding({binding_button, 25}), "button 25");
  EXPECT_EQ(describe_binding({binding_key, 0}), "key 0");
  EXPECT_EQ(describe_binding({7, 1}), "");

  // The store has been reset with no load_controls, and binding_texts still returns the vesk-xbox
  // lists, keyboard and controller columns alike.
  reset_bindings_store();
  EXPECT_EQ(binding_texts(c_down, keyboard), (std::vector<std::string>{"key:K", "key:Space"}));
  EXPECT_EQ(binding_texts(c_down, pad), (std::vector<std::string>{"button:a", "axis:righty+"}));
  EXPECT_TRUE(binding_texts(18, keyboard).empty());
  // An input past the end has the label "?", while input_key and input_label return empty strings
  // for bad indices.
  EXPECT_STREQ(input_label_text(18), "?");
  EXPECT_EQ(input_key(18), "");
  EXPECT_EQ(input_label(-1), "");
  EXPECT_EQ(input_count(), 18);
}

} // namespace
} // namespace vesk::input
