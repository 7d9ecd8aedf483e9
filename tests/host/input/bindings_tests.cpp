// The bindings store: FIELD texts, the layouts and presets, and controls.cfg as it is read, written
// and migrated, with its .bak and .pre-xbox.bak copies.
#include "host/core/host_state.h"
#include "host/core/settings_file.h"
#include "host/input/bindings.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/test_files.h"

#include <SDL.h>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace vesk::input
{
namespace
{

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Every generated controls.cfg starts with exactly this block, and the tests compare whole files
// byte for byte. A change to the header the store writes must be made here too, or every file
// comparison fails.
const std::string s_header =
    "# VESK3 xrt controls: INPUT = FIELD, FIELD ... (keyboard fields count on port 1 only)\n"
    "# FIELD: key:NAME (SDL key name: Space, Return, Left, A ..), button:NAME (a b x y back start\n"
    "# leftstick rightstick leftshoulder rightshoulder dpup dpdown dpleft dpright), axis:NAME+ or\n"
    "# axis:NAME- (leftx lefty rightx righty lefttrigger righttrigger), none. a/b/x/y = south/east/west/north.\n"
    "# preset: vesk-xbox (tricks on the face buttons, the default), n64 (C buttons on the right stick) or custom.\n"
    "# base (custom only): the layout the bindings were changed from; Default and Reset all in the Controls tab go "
    "back to it.\n"
    "# Change it in the settings menu (Esc > Controls) or with --controls-preset NAME; a file without this line that "
    "still has the old generated N64\n"
    "# layout is moved to vesk-xbox once (the old file is kept as controls.cfg.pre-xbox.bak).\n";

// The vesk-xbox layout as a save spells and orders it. A default file is s_header, then "preset =
// vesk-xbox", then these lines. Here c_down shares Space and button a with a, and c_right shares
// button b with b. The tests expect b_cright_overlap to be true for this layout and false for n64.
const std::string s_xbox_lines = "a = key:Space, button:a\n"
                                 "b = key:D, button:b\n"
                                 "z = key:S, axis:lefttrigger+\n"
                                 "l = key:Q, button:leftshoulder\n"
                                 "r = key:E, button:rightshoulder, axis:righttrigger+\n"
                                 "start = key:Return, key:Keypad Enter, button:start\n"
                                 "c_up = key:I, button:y, axis:righty-\n"
                                 "c_down = key:K, key:Space, button:a, axis:righty+\n"
                                 "c_left = key:J, button:x, axis:rightx-\n"
                                 "c_right = key:L, button:b, axis:rightx+\n"
                                 "dpad_up = button:dpup\n"
                                 "dpad_down = button:dpdown\n"
                                 "dpad_left = button:dpleft\n"
                                 "dpad_right = button:dpright\n"
                                 "stick_left = key:Left, axis:leftx-\n"
                                 "stick_right = key:Right, axis:leftx+\n"
                                 "stick_up = key:Up, axis:lefty-\n"
                                 "stick_down = key:Down, axis:lefty+\n";

// The n64 layout in its written form. With no preset line above it, this same text is what the
// migration test treats as the old generated layout to be moved to vesk-xbox.
const std::string s_n64_lines = "a = key:Space, button:a\n"
                                "b = key:D, button:x\n"
                                "z = key:S, axis:lefttrigger+\n"
                                "l = key:Q, button:leftshoulder\n"
                                "r = key:E, axis:righttrigger+\n"
                                "start = key:Return, key:Keypad Enter, button:start\n"
                                "c_up = key:I, axis:righty-, button:rightstick\n"
                                "c_down = key:K, axis:righty+, button:rightshoulder\n"
                                "c_left = key:J, axis:rightx-, button:y\n"
                                "c_right = key:L, axis:rightx+, button:b\n"
                                "dpad_up = button:dpup\n"
                                "dpad_down = button:dpdown\n"
                                "dpad_left = button:dpleft\n"
                                "dpad_right = button:dpright\n"
                                "stick_left = key:Left, axis:leftx-\n"
                                "stick_right = key:Right, axis:leftx+\n"
                                "stick_up = key:Up, axis:lefty-\n"
                                "stick_down = key:Down, axis:lefty+\n";

// Returns text with the first occurrence of from replaced by to; passing an empty to deletes a
// whole line. A missing from is a non-fatal failure that returns the text unchanged, so the case
// still runs and shows its own errors.
std::string replace_line(std::string text, const std::string& from, const std::string& to)
{
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos)
    text.replace(at, from.size(), to);
  return text;
}

// Each test gets its own temporary folder. The global bindings store is reset on both sides, so no
// preset, current bindings or backup state from one test reaches the next.
class Bindings : public ::testing::Test
{
protected:
  void SetUp() override
  {
    m_saved = g_host_options;
    // A verbose load prints a count of binding lines to stdout. That would break every test that
    // expects stdout to be empty or to hold one exact message.
    g_host_options.verbose = false;
    reset_bindings_store();
  }
  void TearDown() override
  {
    g_host_options = m_saved;
    reset_bindings_store();
  }

  fs::path cfg() const { return m_folder / "controls.cfg"; }

  struct Output
  {
    std::string out;
    std::string err;
  };
  // Both streams are captured so tests can match exact text. stdout carries the "wrote defaults"
  // and migration notes; stderr carries problems and failed writes.
  Output load()
  {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    load_controls(m_folder.path());
    Output o;
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    return o;
  }
  // Writes text first, replacing any file an earlier case left, then loads it.
  Output load(const std::string& text)
  {
    write_file(cfg(), text);
    return load();
  }

  test::TempFolder m_folder;
  HostOptions m_saved;
};

TEST(BindingFields, ParseAndNameTable)
{
  struct Case
  {
    const char* text;
    bool ok;
    Binding binding;
    const char* field; // binding_to_field of the result
  };
  // Spaces and a carriage return around a field are trimmed, but a tab is not. Key names match in
  // any case but come back in SDL's spelling. Empty or blank text means none.
  const Case cases[] = {
      {"key:Space", true, Binding::key(SDL_SCANCODE_SPACE), "key:Space"},
      {"  key:Keypad Enter \r", true, Binding::key(SDL_SCANCODE_KP_ENTER), "key:Keypad Enter"},
      {"key:space", true, Binding::key(SDL_SCANCODE_SPACE), "key:Space"},
      {"key:NoSuchKey", false, {}, ""},
      {"key:", false, {}, ""},
      {"button:a", true, Binding::button(SDL_CONTROLLER_BUTTON_A), "button:a"},
      {"button:leftshoulder", true, Binding::button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER), "button:leftshoulder"},
      {"button:", false, {}, ""},
      {"button:foo", false, {}, ""},
      {"axis:lefttrigger+", true, Binding::axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, true), "axis:lefttrigger+"},
      {"axis:righty-", true, Binding::axis(SDL_CONTROLLER_AXIS_RIGHTY, false), "axis:righty-"},
      {"axis:righty", false, {}, ""},
      {"axis:pedal+", false, {}, ""},
      {"axis:+", false, {}, ""},
      {"none", true, {}, "none"},
      {"", true, {}, "none"},
      {"   ", true, {}, "none"},
      {"\tnone", false, {}, ""},
      {"abc", false, {}, ""},
      {"pedal:7", false, {}, ""},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.text);
    // A field that fails to parse has no value. A field that parses must turn back into its
    // canonical text through binding_to_field.
    const std::optional<Binding> b = parse_field(c.text);
    ASSERT_EQ(b.has_value(), c.ok);
    if (!c.ok)
      continue;
    EXPECT_EQ(b->kind, c.binding.kind);
    EXPECT_EQ(b->code, c.binding.code);
    EXPECT_EQ(binding_to_field(*b), c.field);
  }
  // Every binding SDL can name comes back from its FIELD text.
  for (int sc = 1; sc < SDL_NUM_SCANCODES; ++sc)
  {
    // Only scancodes whose SDL name is non-empty and maps back to the same scancode are checked; a
    // shared or missing name cannot round-trip.
    const Binding b = Binding::key(sc);
    if (*SDL_GetScancodeName(static_cast<SDL_Scancode>(sc)) != 0 &&
        SDL_GetScancodeFromName(SDL_GetScancodeName(static_cast<SDL_Scancode>(sc))) == sc)
    {
      EXPECT_EQ(parse_field(binding_to_field(b)), b) << sc;
    }
  }
  // Every controller button, and both directions of every axis, must come back unchanged from
  // their own FIELD text.
  for (int button = 0; button < SDL_CONTROLLER_BUTTON_MAX; ++button)
    EXPECT_EQ(parse_field(binding_to_field(Binding::button(button))), Binding::button(button)) << button;
  for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a)
  {
    EXPECT_EQ(parse_field(binding_to_field(Binding::axis(a, true))), Binding::axis(a, true)) << a;
    EXPECT_EQ(parse_field(binding_to_field(Binding::axis(a, false))), Binding::axis(a, false)) << a;
  }
}

TEST(BindingFields, PresetNamesAndLayouts)
{
  // The aliases vesk and xbox give layout 0 and raw gives layout 1. Names are case-sensitive, and
  // custom is not a preset that can be asked for. layout_name falls back to vesk-xbox for any
  // other index, as 7 shows.
  EXPECT_EQ(parse_preset_name("vesk-xbox"), 0);
  EXPECT_EQ(parse_preset_name("vesk"), 0);
  EXPECT_EQ(parse_preset_name("xbox"), 0);
  EXPECT_EQ(parse_preset_name("n64"), 1);
  EXPECT_EQ(parse_preset_name("raw"), 1);
  EXPECT_EQ(parse_preset_name("N64"), std::nullopt);
  EXPECT_EQ(parse_preset_name("custom"), std::nullopt);
  EXPECT_EQ(layout_name(1), "n64");
  EXPECT_EQ(layout_name(0), "vesk-xbox");
  EXPECT_EQ(layout_name(7), "vesk-xbox");
  // Sets are compared per input, ignoring order within a list, as the swapped pair shows. An
  // optional mask limits which inputs count, so an all-false mask makes any two sets equal.
  EXPECT_FALSE(bindings_equal(fill_xbox_layout(), fill_n64_layout()));
  InputMask only_a{};
  only_a[input_a] = true;
  EXPECT_TRUE(bindings_equal(fill_xbox_layout(), fill_n64_layout(), &only_a));
  const InputMask nothing{};
  BindingSet reordered = fill_xbox_layout();
  std::swap(reordered[input_a][0], reordered[input_a][1]);
  EXPECT_TRUE(bindings_equal(fill_xbox_layout(), reordered));
  EXPECT_TRUE(bindings_equal(fill_xbox_layout(), BindingSet{}, &nothing));
}

// With no file, the defaults are written in full and no controls.cfg.tmp is left behind. The alias
// raw then saves the n64 layout under its real name.
TEST_F(Bindings, MissingFileGetsTheDefaultsInTheirExactText)
{
  const Output o = load();
  EXPECT_EQ(o.out, "[vesk] input: wrote default bindings (preset vesk-xbox) to " + cfg().string() + "\n");
  EXPECT_EQ(read_file(cfg()), s_header + "preset = vesk-xbox\n" + s_xbox_lines);
  EXPECT_FALSE(fs::exists(m_folder / "controls.cfg.tmp"));
  EXPECT_EQ(preset_name(), "vesk-xbox");
  EXPECT_TRUE(b_cright_overlap());

  EXPECT_EQ(apply_preset("raw"), "ok preset n64 saved=1");
  EXPECT_EQ(read_file(cfg()), s_header + "preset = n64\n" + s_n64_lines);
  EXPECT_FALSE(b_cright_overlap());
}

// base is the layout index a later save names on its base line (0 vesk-xbox, 1 n64). It is
// expected only when the loaded preset turns out to be custom.
TEST_F(Bindings, FilesAreReadAsTheirLinesSay)
{
  struct Case
  {
    const char* what;
    std::string text;
    const char* preset;
    int base;
    std::string err;
    bool rewritten;
  };
  const std::string xbox = "preset = vesk-xbox\n" + s_xbox_lines;
  const std::string file = "[vesk] " + cfg().string() + ": ";
  // Reading the cases: an input missing from the file takes its vesk-xbox default. That no longer
  // matches n64, so the n64 file reads as custom with base n64. An unknown preset name also gives
  // custom, with base vesk-xbox unless a base line names another. A bad piece is dropped and the
  // rest of its line kept, which changes the binding and so makes it custom.
  const Case cases[] = {
      {"the default file", s_header + xbox, "vesk-xbox", 0, "", false},
      {"n64 named raw", "preset = raw\n" + s_n64_lines, "n64", 1, "", false},
      {"a byte-order mark before the first line", "\xEF\xBB\xBFpreset = n64\n" + s_n64_lines, "n64", 1, "", false},
      {"n64 without c_up: its default comes from vesk-xbox",
       "preset = n64\n" + replace_line(s_n64_lines, "c_up = key:I, axis:righty-, button:rightstick\n", ""), "custom", 1,
       "", false},
      {"an unknown preset with a base", "preset = fancy\nbase = n64\n" + s_xbox_lines, "custom", 1, "", false},
      {"an unknown preset without a base", "preset = fancy\n" + s_xbox_lines, "custom", 0, "", false},
      {"lines ignored: indented, capitals, no equals sign; a lone carriage return is a blank line",
       xbox + " a = key:Q\nA = key:Q\n\r\nnonsense\n", "vesk-xbox", 0,
       file + "ignoring ' a = key:Q'\n" + file + "ignoring 'A = key:Q'\n" + file + "ignoring 'nonsense'\n", false},
      {"a bad piece is reported without its blanks and the rest of the line kept",
       replace_line(xbox, "z = key:S, axis:lefttrigger+\n", "z = key:S, pedal:7\n"), "custom", 0,
       file + "bad binding 'pedal:7' for z\n", false},
      {"the last line for an input wins", xbox + "z = none\nz = key:S, axis:lefttrigger+\n", "vesk-xbox", 0, "", false},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    reset_bindings_store();
    const Output o = load(c.text);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(preset_name(), c.preset);
    // Loading never rewrites a file that needs no migration. Only the explicit save below produces
    // the text that is checked for a base line.
    EXPECT_EQ(read_file(cfg()), c.text) << "a file that needs no migration is not rewritten";
    EXPECT_FALSE(fs::exists(m_folder / "controls.cfg.pre-xbox.bak"));
    // The base shows in a save.
    save_controls();
    const std::string saved = read_file(cfg());
    const std::string base_line = std::string("base = ") + (c.base == 1 ? "n64" : "vesk-xbox") + "\n";
    if (std::string(c.preset) == "custom")
      EXPECT_NE(saved.find("preset = custom\n" + base_line), std::string::npos) << saved;
    else
      EXPECT_EQ(saved.find("base = "), std::string::npos) << saved;
  }
}

TEST_F(Bindings, EmptyListsAndInnerSpacesSurviveASaveAndAReload)
{
  // z is input 2 in the file's line order. Setting it to none empties its list, and since that
  // differs from the layout the preset becomes custom.
  load(s_header + "preset = vesk-xbox\n" + replace_line(s_xbox_lines, "z = key:S, axis:lefttrigger+\n", "z = none\n"));
  EXPECT_TRUE(bindings_of(2).empty());
  EXPECT_EQ(preset_name(), "custom");
  ASSERT_TRUE(save_controls());
  const std::string text = read_file(cfg());
  // An empty list is saved as "z =" with nothing after the equals sign. Reloading reads that back
  // as empty, and the file is left exactly as saved.
  EXPECT_NE(text.find("\nz =\n"), std::string::npos) << text;
  EXPECT_NE(text.find("start = key:Return, key:Keypad Enter, button:start\n"), std::string::npos);
  reset_bindings_store();
  load();
  EXPECT_TRUE(bindings_of(2).empty());
  EXPECT_EQ(bindings_of(5), fill_xbox_layout()[5]);
  EXPECT_EQ(read_file(cfg()), text);
}

// The other thread's change and save, started by the first save between its copy and its write.
struct SaveBetween
{
  std::mutex mutex;
  std::condition_variable changed;
  BindingList change; // input 3's bindings after the other thread's change
  bool saved_or_waiting = false;
  std::thread thread;
  int calls = 0;
};
// The hook is a plain function pointer with no context argument, so it reaches its state through
// this global.
SaveBetween* s_between = nullptr;

// The first save, between its copy and its write, has another thread change a binding and save, and waits until that
// save has written, or waits for the first one's write (the save lock is held).
void other_save_between_copy_and_write()
{
  // Only the first call, from the main thread's save, starts the other thread. The other thread's
  // own save runs the hook too and returns here, so calls ends at 2.
  if (s_between->calls++ != 0)
    return;
  const auto note = []
  {
    std::lock_guard lock(s_between->mutex);
    s_between->saved_or_waiting = true;
    s_between->changed.notify_all();
  };
  // The other thread changes input 3 under the bindings mutex and marks the change, so the main
  // thread's copy, already taken, is out of date.
  s_between->thread = std::thread(
      [note]
      {
        {
          std::lock_guard lock(bindings_state().mutex);
          bindings_state().current[3] = s_between->change;
          bindings_changed();
        }
        // try_lock only probes the save lock. If the first save holds it, this thread's save would
        // wait for that save while the first save waits in this hook. So the main thread is woken
        // first, and this save follows once the first has written.
        if (bindings_state().save_mutex.try_lock())
          bindings_state().save_mutex.unlock();
        else
          note();
        save_controls();
        note();
      });
  // The main thread's save stays between copy and write until the other thread has either saved or
  // found it must wait.
  std::unique_lock lock(s_between->mutex);
  s_between->changed.wait(lock, [] { return s_between->saved_or_waiting; });
}

// The menu (present thread) and the command channel (main thread) change bindings and save at once: the file ends
// with the bindings held, never with a copy one save took before the other's change.
TEST_F(Bindings, SavesFromTwoThreadsLeaveTheFileWithTheBindingsHeld)
{
  // Input 0 is set to input 1's list on the main thread, and input 3 to input 4's list on the
  // other. The file reloaded at the end must hold both changes.
  load();
  SaveBetween between;
  between.change = bindings_of(4);
  s_between = &between;
  bindings_state().between_copy_and_write = &other_save_between_copy_and_write;
  const BindingList first = bindings_of(1);
  {
    std::lock_guard lock(bindings_state().mutex);
    bindings_state().current[0] = first;
    bindings_changed();
  }
  save_controls();
  between.thread.join();
  bindings_state().between_copy_and_write = nullptr;
  s_between = nullptr;
  ASSERT_EQ(between.calls, 2);
  const BindingSet held = bindings_state().current;
  // Confirms the other thread's change really landed, so the final comparison tests something.
  EXPECT_NE(held[3], fill_xbox_layout()[3]);
  reset_bindings_store();
  load();
  EXPECT_TRUE(bindings_equal(bindings_state().current, held)) << read_file(cfg());
}

// copy is the suffix added to controls.cfg for the backup the message names. found is the phrase
// the message uses for what the file held.
TEST_F(Bindings, OldGeneratedLayoutIsMovedToVeskXboxOnce)
{
  struct Case
  {
    const char* what;
    std::string text;
    const char* earlier_backup; // controls.cfg.pre-xbox.bak before the load; null: none
    const char* message;
    const char* copy;  // where the file is kept
    const char* found; // what the message says the file had
  };
  // Only the lines present are compared with the old layout, so two matching lines are enough to
  // count as the old generated file.
  const std::string partial = "b = key:D, button:x\nr = key:E, axis:righttrigger+\n";
  const char* n64 = "the generated pre-Q19 N64 layout (Q17/Q18 builds)";
  const char* nothing = "no preset line and no binding lines";
  const Case cases[] = {
      {"all n64 lines, no preset line", s_n64_lines, nullptr, "saved as ", ".pre-xbox.bak", n64},
      {"only some n64 lines: the missing ones are not compared", partial, nullptr, "saved as ", ".pre-xbox.bak", n64},
      {"only comments", "# mine\n", nullptr, "saved as ", ".pre-xbox.bak", nothing},
      {"junk",
       std::string("\x7F"
                   "ELF\x01\n\x00\xFF junk\n",
                   14),
       nullptr, "saved as ", ".pre-xbox.bak", nothing},
      // A backup from an earlier migration stays, and the file met now is kept beside it.
      {"another file backed up earlier", partial, "older\n", "saved as ", ".pre-xbox.bak.1", n64},
      {"the same file backed up earlier", s_n64_lines, s_n64_lines.c_str(), "already backed up as ", ".pre-xbox.bak",
       n64},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    reset_bindings_store();
    fs::remove(m_folder / "controls.cfg.pre-xbox.bak");
    fs::remove(m_folder / "controls.cfg.pre-xbox.bak.1");
    if (c.earlier_backup)
      write_file(m_folder / "controls.cfg.pre-xbox.bak", c.earlier_backup);
    const Output o = load(c.text);
    const std::string backup = (m_folder / "controls.cfg").string() + c.copy;
    EXPECT_EQ(o.out, "[vesk] input: controls.cfg had " + std::string(c.found) +
                         "; moved to preset vesk-xbox (A = ollie + accept, B = grab + back, X = flip, Y = grind); old "
                         "file " +
                         c.message + backup + "\n");
    EXPECT_EQ(read_file(backup), c.text);
    if (c.earlier_backup)
    {
      EXPECT_EQ(read_file(m_folder / "controls.cfg.pre-xbox.bak"), c.earlier_backup);
    }
    EXPECT_EQ(read_file(cfg()), s_header + "preset = vesk-xbox\n" + s_xbox_lines);
    EXPECT_EQ(preset_name(), "vesk-xbox");
  }
  // A file that says which preset it wants is never migrated, and one without n64 lines neither.
  reset_bindings_store();
  fs::remove(m_folder / "controls.cfg.pre-xbox.bak");
  load("preset = n64\n" + s_n64_lines);
  EXPECT_EQ(preset_name(), "n64");
  reset_bindings_store();
  load("a = key:Q\n");
  EXPECT_EQ(preset_name(), "custom");
  EXPECT_FALSE(fs::exists(m_folder / "controls.cfg.pre-xbox.bak"));
}

TEST_F(Bindings, PresetsBackUpCustomBindingsAndReportTheSave)
{
  // A user's custom file, differing from vesk-xbox only in z, so the first real switch must back
  // it up.
  load(s_header + "preset = custom\nbase = vesk-xbox\n" +
       replace_line(s_xbox_lines, "z = key:S, axis:lefttrigger+\n", "z = key:X\n"));
  const std::string custom = read_file(cfg());
  struct Case
  {
    const char* name;
    const char* reply;
    bool backup_written; // controls.cfg.bak holds the file from before the call
  };
  // controls.cfg.bak is removed before each case. Asking for the preset already in force leaves
  // none; an unknown name is refused with the valid names and leaves the generation as it was.
  const Case cases[] = {
      {"xbox", "ok preset vesk-xbox saved=1", true},
      {"vesk", "ok preset vesk-xbox saved=1", false},
      {"Xbox", "err preset 'Xbox': vesk-xbox | n64", false},
      {"n64", "ok preset n64 saved=1", true},
  };
  std::string before = custom;
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    fs::remove(m_folder / "controls.cfg.bak");
    const std::uint64_t generation = bindings_generation();
    EXPECT_EQ(apply_preset(c.name), c.reply);
    EXPECT_EQ(fs::exists(m_folder / "controls.cfg.bak"), c.backup_written);
    if (c.backup_written)
    {
      EXPECT_EQ(read_file(m_folder / "controls.cfg.bak"), before);
    }
    // The generation counter rises only when the reply starts with ok.
    EXPECT_EQ(bindings_generation() > generation, std::string(c.reply).rfind("ok", 0) == 0);
    before = read_file(cfg());
  }
  EXPECT_EQ(preset_name(), "n64");

  // A save that cannot replace controls.cfg says so, even though a controls.cfg is still there.
  {
    // A zero size limit makes every write fail. The preset still changes in memory, but the reply
    // reports saved=0 and controls.cfg keeps the n64 text.
    const vesk::test::FileSizeLimit full(0);
    EXPECT_EQ(apply_preset("vesk-xbox"), "ok preset vesk-xbox saved=0");
  }
  EXPECT_EQ(read_file(cfg()), s_header + "preset = n64\n" + s_n64_lines);
  EXPECT_EQ(preset_name(), "vesk-xbox");
}

// Whatever the order of preset switches, edits by hand and migrations, every file the user wrote is kept in
// a backup: a generated file never replaces one, and another user file is numbered beside it.
TEST_F(Bindings, TheUsersOwnFilesSurviveAnySequenceOfSwitches)
{
  // Switching between generated presets must never push the user's file out of controls.cfg.bak.
  // The second switch here would otherwise overwrite it with the generated n64 file.
  const std::string mine = s_header + "preset = custom\nbase = vesk-xbox\n" +
                           replace_line(s_xbox_lines, "z = key:S, axis:lefttrigger+\n", "z = key:X\n");
  const std::string edited = "# by hand\na = key:M\n";
  load(mine);
  EXPECT_EQ(apply_preset("n64"), "ok preset n64 saved=1");
  EXPECT_EQ(apply_preset("xbox"), "ok preset vesk-xbox saved=1");
  EXPECT_EQ(apply_preset("n64"), "ok preset n64 saved=1");
  EXPECT_EQ(read_file(m_folder / "controls.cfg.bak"), mine) << "the second switch kept the user's file";
  reset_bindings_store();
  // A different user file is kept as controls.cfg.bak.1 beside the first backup, rather than
  // replacing it.
  load(edited);
  EXPECT_EQ(apply_preset("xbox"), "ok preset vesk-xbox saved=1");
  EXPECT_EQ(apply_preset("n64"), "ok preset n64 saved=1");
  EXPECT_EQ(read_file(m_folder / "controls.cfg.bak"), mine);
  EXPECT_EQ(read_file(m_folder / "controls.cfg.bak.1"), edited);
  // The same user file again adds no copy.
  reset_bindings_store();
  load(edited);
  EXPECT_EQ(apply_preset("xbox"), "ok preset vesk-xbox saved=1");
  EXPECT_FALSE(fs::exists(m_folder / "controls.cfg.bak.2"));
  // A backup that only held a generated file is simply replaced.
  write_file(m_folder / "controls.cfg.bak", read_file(cfg()));
  fs::remove(m_folder / "controls.cfg.bak.1");
  reset_bindings_store();
  load(edited);
  EXPECT_EQ(apply_preset("n64"), "ok preset n64 saved=1");
  EXPECT_EQ(read_file(m_folder / "controls.cfg.bak"), edited);
  EXPECT_FALSE(fs::exists(m_folder / "controls.cfg.bak.1"));
}

// A huge controls.cfg is not read and kept as it is; the problems of a long damaged one are shown up to a
// bound, then counted.
TEST_F(Bindings, LargeAndDamagedFilesAreBounded)
{
  // One byte over the settings file bound: the file is not read and defaults are used. Later saves
  // report saved=0 and leave both the file and the backup folder untouched.
  const std::string huge(vesk::settings_file::max_file_bytes + 1, 'x');
  Output o = load(huge);
  EXPECT_EQ(o.err, "[vesk] " + cfg().string() +
                       ": cannot be read; left as it is, defaults used for this run (too large for a settings file)\n");
  EXPECT_EQ(preset_name(), "vesk-xbox");
  EXPECT_EQ(apply_preset("n64"), "ok preset n64 saved=0");
  EXPECT_EQ(read_file(cfg()), huge);
  EXPECT_FALSE(fs::exists(m_folder / "controls.cfg.bak"));

  reset_bindings_store();
  std::string junk;
  // Each pair of lines gives one ignored line and one bad key, 60 problems in all. The first
  // max_shown_problems are printed in file order, as max_shown_problems / 2 pairs, and the rest
  // are only counted.
  for (int i = 0; i < 30; ++i)
    junk += "junk " + std::to_string(i) + "\na = key:Nowhere" + std::to_string(i) + "\n";
  o = load(junk);
  std::string expected;
  for (int i = 0; i < vesk::settings_file::max_shown_problems / 2; ++i)
    expected += "[vesk] " + cfg().string() + ": ignoring 'junk " + std::to_string(i) + "'\n[vesk] " + cfg().string() +
                ": bad binding 'key:Nowhere" + std::to_string(i) + "' for a\n";
  expected += "[vesk] " + cfg().string() + ": " + std::to_string(60 - vesk::settings_file::max_shown_problems) +
              " more problem(s) not shown\n";
  EXPECT_EQ(o.err, expected);
}

TEST_F(Bindings, UnreadableFileIsLeftAloneAndDefaultsAreUsed)
{
  // A folder or a pipe where controls.cfg should be: it exists, is never opened (a pipe would block)
  // and never replaced; later changes stay in memory.
  for (const bool pipe : {false, true})
  {
    SCOPED_TRACE(pipe ? "pipe" : "folder");
    reset_bindings_store();
    // Clears the folder or pipe the previous iteration left at the path.
    fs::remove_all(cfg());
    if (pipe)
    {
      ASSERT_EQ(::mkfifo(cfg().c_str(), 0600), 0);
    }
    else
    {
      fs::create_directory(cfg());
      write_file(cfg() / "inside", "keep me\n");
    }
    // The path exists but is not a regular file, so it is neither opened nor replaced. Defaults
    // are used, and a preset switch changes only memory.
    const Output o = load();
    EXPECT_EQ(o.err, "[vesk] " + cfg().string() +
                         ": cannot be read; left as it is, defaults used for this run (not a regular file)\n");
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(preset_name(), "vesk-xbox");
    EXPECT_EQ(bindings_of(0), fill_xbox_layout()[0]);
    EXPECT_EQ(apply_preset("n64"), "ok preset n64 saved=0");
    EXPECT_EQ(preset_name(), "n64");
    EXPECT_EQ(fs::status(cfg()).type(), pipe ? fs::file_type::fifo : fs::file_type::directory);
    EXPECT_FALSE(fs::exists(m_folder / "controls.cfg.bak"));
  }
}

TEST_F(Bindings, DefaultsThatCannotBeWrittenAreNotReportedAsWrittenAndSayWhy)
{
  // Room for the captured output, not for controls.cfg.
  const vesk::test::FileSizeLimit full(1024);
  // The 1024-byte limit leaves room for the captured output but not for controls.cfg. The failure
  // is reported with its reason, the defaults are still used, and no partial file is left.
  const Output o = load();
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "[vesk] input: can't write " + cfg().string() +
                       " (File too large); using the default bindings (preset vesk-xbox)\n");
  EXPECT_FALSE(fs::exists(cfg()));
  EXPECT_EQ(preset_name(), "vesk-xbox");
}

TEST_F(Bindings, VerboseLoadCountsTheBindingLines)
{
  g_host_options.verbose = true;
  // Only the binding lines are counted: a and z. The preset line and the comment are not, and "z =
  // none" still counts.
  const Output o = load("preset = vesk-xbox\na = key:Space, button:a\nz = none\n# c\n");
  EXPECT_EQ(o.out, "[vesk] input: 2 binding line(s) from " + cfg().string() + "\n");
}

} // namespace
} // namespace vesk::input
