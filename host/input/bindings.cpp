/*
 * Keeps the process-wide controller bindings for the 18 inputs, turns them to and from the FIELD
 * text of controls.cfg, and reads, writes, backs up and migrates that file. One static
 * BindingsState holds the current set, the preset name and the base layout under its mutex. Each
 * writer changes the store, calls bindings_changed to move the generation, and releases the lock
 * before any file work; save_controls then copies the set and writes it while holding save_mutex.
 * load_controls parses the file through settings_file::load with a per-line callback, picks the
 * preset by comparing the result against the built-in layouts, and may move an old generated
 * layout to vesk-xbox after taking a backup. Other threads read through bindings_of, which copies
 * the set again only when the generation has moved.
 */
#include "host/input/bindings.h"

#include "common/console.h"
#include "common/file_copies.h"
#include "common/own_files.h"
#include "common/platform.h"
#include "common/regular_files.h"
#include "host/core/host_state.h"
#include "host/core/settings_file.h"

#include <SDL.h>
#include <algorithm>
#include <cstdio>
#include <system_error>

namespace vesk::input
{
namespace
{

namespace fs = std::filesystem;

// One row of the input table: the controls.cfg key, the input's bit in the N64 button word (0 for
// the four stick directions, which have no bit), and the text shown in the menu.
struct InputInfo
{
  const char* key;
  std::uint16_t mask;
  const char* label;
};

// The row order is the input index used everywhere: BindingSet slots, the InputIndex values and
// the rows of fill_xbox_layout all follow it, and file_text writes the lines in this order.
constexpr InputInfo s_inputs[] = {
    {"a", 0x8000, "Ollie + menu accept (N64 A)"},
    {"b", 0x4000, "Flip + menu back (N64 B)"},
    {"z", 0x2000, "Z (unused)"},
    {"l", 0x0020, "Spin left / nollie (L)"},
    {"r", 0x0010, "Spin right / switch / revert (R)"},
    {"start", 0x1000, "Pause (Start)"},
    {"c_up", 0x0008, "Grind (C-up)"},
    {"c_down", 0x0004, "Ollie (C-down)"},
    {"c_left", 0x0002, "Flip trick (C-left)"},
    {"c_right", 0x0001, "Grab trick (C-right)"},
    {"dpad_up", 0x0800, "D-pad up"},
    {"dpad_down", 0x0400, "D-pad down"},
    {"dpad_left", 0x0200, "D-pad left"},
    {"dpad_right", 0x0100, "D-pad right"},
    {"stick_left", 0, "Stick left"},
    {"stick_right", 0, "Stick right"},
    {"stick_up", 0, "Stick up"},
    {"stick_down", 0, "Stick down"},
};
// Keeps the table and the BindingSet size in step, so adding an input needs both changed.
static_assert(std::size(s_inputs) == input_total);

// Old generated layouts that a file without a preset line is moved away from.
struct OldLayout
{
  const char* name;
  int layout;
};
// load_controls checks a file without a preset line against each entry and takes the first that
// matches.
constexpr OldLayout s_old_layouts[] = {{"pre-Q19 N64 layout (Q17/Q18 builds)", 1}};

// Starts every file this program writes. is_generated compares whole texts, so a file whose header
// differs from this text is not recognised as generated.
constexpr const char* s_header =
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

// The single store that bindings_state hands out.
BindingsState s_state;

// Short names so each layout row reads as one line per input.
Binding key(SDL_Scancode scancode)
{
  return Binding::key(scancode);
}

Binding button(SDL_GameControllerButton b)
{
  return Binding::button(b);
}

Binding axis(SDL_GameControllerAxis a, bool positive)
{
  return Binding::axis(a, positive);
}

// Drops leading spaces and trailing spaces and carriage returns, so a file saved with CRLF line
// ends still parses.
std::string_view trim_field(std::string_view text)
{
  while (!text.empty() && text.front() == ' ')
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// substr clamps to the text's length, so a text shorter than the prefix compares unequal instead
// of throwing.
bool starts_with(std::string_view text, std::string_view prefix)
{
  return text.substr(0, prefix.size()) == prefix;
}

// Builds the whole file: the header, the preset line, a base line only for custom, then one "key =
// FIELD, FIELD" line per input. An input with no bindings gives "key =" with nothing after it,
// which load_controls reads back as an empty list.
std::string file_text(const BindingSet& set, const std::string& preset, int base)
{
  std::string text = s_header;
  text += "preset = " + preset + "\n";
  if (preset == "custom")
    text += "base = " + layout_name(base) + "\n";
  for (int i = 0; i < input_total; ++i)
  {
    text += s_inputs[i].key;
    text += " =";
    bool first = true;
    for (const Binding& b : set[static_cast<std::size_t>(i)])
    {
      text += first ? " " : ", ";
      text += binding_to_field(b);
      first = false;
    }
    text += "\n";
  }
  return text;
}

// Linear lookup of a controls.cfg key; -1 for preset, base and unknown keys, which the load
// callback handles on its own.
int find_input(std::string_view key)
{
  for (int i = 0; i < input_total; ++i)
  {
    if (key == s_inputs[i].key)
      return i;
  }
  return -1;
}

std::string shown(const fs::path& path)
{
  return platform::path_to_utf8(path);
}

// The whole file as text; nullopt when read_file fails, which the callers treat as nothing to
// compare.
std::optional<std::string> file_contents(const fs::path& path)
{
  std::vector<std::uint8_t> bytes;
  if (!read_file(path, bytes))
    return std::nullopt;
  return std::string(bytes.begin(), bytes.end());
}

// Records controls.cfg as this program last read or wrote it.
void remember_controls_text()
{
  // The read happens before the lock is taken, so writers of the set never wait on disk I/O; a
  // failed read stores nullopt.
  std::optional<std::string> text = file_contents(s_state.path);
  std::lock_guard lock(s_state.mutex);
  s_state.known_text = std::move(text);
}

} // namespace

// Checks every b binding against the c_right list. Example: in vesk-xbox, b has button B and
// c_right has button B too, so overlap is true; in n64, b has button X and c_right has button B,
// so it is false.
void bindings_changed()
{
  const BindingList& b_list = s_state.current[input_b];
  const BindingList& c_right = s_state.current[input_c_right];
  const bool shared = std::any_of(b_list.begin(), b_list.end(),
                                  [&c_right](const Binding& b)
                                  { return std::find(c_right.begin(), c_right.end(), b) != c_right.end(); });
  s_state.overlap.store(shared);
  // Moving the generation makes every thread in bindings_of copy the set again; the caller holds
  // the mutex, so the overlap and the generation match the set they were computed from.
  s_state.generation.fetch_add(1);
}

BindingsState& bindings_state()
{
  return s_state;
}

void reset_bindings_store()
{
  std::lock_guard lock(s_state.mutex);
  // Back to the same defaults BindingsState starts with, with no path, so save_controls refuses
  // until load_controls runs again.
  s_state.current = fill_xbox_layout();
  s_state.preset = "vesk-xbox";
  s_state.base_layout = 0;
  s_state.file_unreadable = false;
  s_state.backup_taken = false;
  s_state.path.clear();
  s_state.known_text.reset();
  s_state.between_copy_and_write = nullptr;
  bindings_changed();
}

int input_count()
{
  return input_total;
}

std::string input_key(int input)
{
  // Out-of-range inputs give empty text rather than reading past the table.
  return input >= 0 && input < input_total ? s_inputs[input].key : "";
}

std::string input_label(int input)
{
  return input >= 0 && input < input_total ? s_inputs[input].label : "";
}

// Returns "?" for a bad input and otherwise a pointer into the static table, so it stays valid for
// the whole run.
const char* input_label_text(int input)
{
  return input >= 0 && input < input_total ? s_inputs[input].label : "?";
}

std::uint16_t input_mask(int input)
{
  return input >= 0 && input < input_total ? s_inputs[input].mask : 0;
}

// Rows follow the s_inputs order. Example: c_down (index 7) has K and Space, button A and the
// right stick down, so Space and button A drive both the a input and c_down.
BindingSet fill_xbox_layout()
{
  constexpr bool plus = true;
  constexpr bool minus = false;
  return BindingSet{{
      {key(SDL_SCANCODE_SPACE), button(SDL_CONTROLLER_BUTTON_A)},
      {key(SDL_SCANCODE_D), button(SDL_CONTROLLER_BUTTON_B)},
      {key(SDL_SCANCODE_S), axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, plus)},
      {key(SDL_SCANCODE_Q), button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER)},
      {key(SDL_SCANCODE_E), button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER), axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, plus)},
      {key(SDL_SCANCODE_RETURN), key(SDL_SCANCODE_KP_ENTER), button(SDL_CONTROLLER_BUTTON_START)},
      {key(SDL_SCANCODE_I), button(SDL_CONTROLLER_BUTTON_Y), axis(SDL_CONTROLLER_AXIS_RIGHTY, minus)},
      {key(SDL_SCANCODE_K), key(SDL_SCANCODE_SPACE), button(SDL_CONTROLLER_BUTTON_A),
       axis(SDL_CONTROLLER_AXIS_RIGHTY, plus)},
      {key(SDL_SCANCODE_J), button(SDL_CONTROLLER_BUTTON_X), axis(SDL_CONTROLLER_AXIS_RIGHTX, minus)},
      {key(SDL_SCANCODE_L), button(SDL_CONTROLLER_BUTTON_B), axis(SDL_CONTROLLER_AXIS_RIGHTX, plus)},
      {button(SDL_CONTROLLER_BUTTON_DPAD_UP)},
      {button(SDL_CONTROLLER_BUTTON_DPAD_DOWN)},
      {button(SDL_CONTROLLER_BUTTON_DPAD_LEFT)},
      {button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT)},
      {key(SDL_SCANCODE_LEFT), axis(SDL_CONTROLLER_AXIS_LEFTX, minus)},
      {key(SDL_SCANCODE_RIGHT), axis(SDL_CONTROLLER_AXIS_LEFTX, plus)},
      {key(SDL_SCANCODE_UP), axis(SDL_CONTROLLER_AXIS_LEFTY, minus)},
      {key(SDL_SCANCODE_DOWN), axis(SDL_CONTROLLER_AXIS_LEFTY, plus)},
  }};
}

// Starts from vesk-xbox and replaces only b (1), r (4) and the four C inputs (6 to 9); the indices
// are positions in s_inputs.
BindingSet fill_n64_layout()
{
  BindingSet set = fill_xbox_layout();
  set[1] = {key(SDL_SCANCODE_D), button(SDL_CONTROLLER_BUTTON_X)};
  set[4] = {key(SDL_SCANCODE_E), axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, true)};
  set[6] = {key(SDL_SCANCODE_I), axis(SDL_CONTROLLER_AXIS_RIGHTY, false), button(SDL_CONTROLLER_BUTTON_RIGHTSTICK)};
  set[7] = {key(SDL_SCANCODE_K), axis(SDL_CONTROLLER_AXIS_RIGHTY, true), button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER)};
  set[8] = {key(SDL_SCANCODE_J), axis(SDL_CONTROLLER_AXIS_RIGHTX, false), button(SDL_CONTROLLER_BUTTON_Y)};
  set[9] = {key(SDL_SCANCODE_L), axis(SDL_CONTROLLER_AXIS_RIGHTX, true), button(SDL_CONTROLLER_BUTTON_B)};
  return set;
}

BindingSet fill_layout(int layout)
{
  // Any number other than 1 gives vesk-xbox, so an unknown base value falls back to it.
  return layout == 1 ? fill_n64_layout() : fill_xbox_layout();
}

std::string layout_name(int layout)
{
  // Any number other than 1 is named vesk-xbox, matching fill_layout.
  return layout == 1 ? "n64" : "vesk-xbox";
}

std::string unknown_preset_reply(std::string_view name)
{
  return "err preset '" + std::string(name) + "': vesk-xbox | n64";
}

std::optional<int> parse_preset_name(std::string_view name)
{
  // Aliases are accepted but only 0 or 1 comes back, and layout_name turns them into the saved
  // names, so "xbox" is stored as "vesk-xbox".
  if (name == "vesk-xbox" || name == "vesk" || name == "xbox")
    return 0;
  if (name == "n64" || name == "raw")
    return 1;
  return std::nullopt;
}

// Each input compares by size and by each of first's bindings being found in second, so order
// inside a list does not matter: {key Q, button LB} equals {button LB, key Q}. With a mask only
// the selected inputs count, which lets load_controls ignore inputs the file never named.
bool bindings_equal(const BindingSet& first, const BindingSet& second, const InputMask* mask)
{
  for (std::size_t i = 0; i < first.size(); ++i)
  {
    if (mask && !(*mask)[i])
      continue;
    if (first[i].size() != second[i].size())
      return false;
    for (const Binding& b : first[i])
    {
      if (std::find(second[i].begin(), second[i].end(), b) == second[i].end())
        return false;
    }
  }
  return true;
}

std::optional<Binding> parse_field(std::string_view text)
{
  const std::string_view field = trim_field(text);
  // Empty text and "none" both give a kind-none binding, which load_controls drops, so "a = none"
  // leaves input a with no bindings.
  if (field.empty() || field == "none")
    return Binding{};
  // The shortest prefix, "key:", has four characters, so three or fewer cannot name a binding.
  if (field.size() <= 3)
    return std::nullopt;
  if (starts_with(field, "key:"))
  {
    const SDL_Scancode scancode = SDL_GetScancodeFromName(std::string(field.substr(4)).c_str());
    // SDL gives SDL_SCANCODE_UNKNOWN for a name it does not know, and that is rejected instead of
    // bound.
    if (scancode == SDL_SCANCODE_UNKNOWN)
      return std::nullopt;
    return Binding::key(scancode);
  }
  if (field.size() >= 7 && starts_with(field, "button:"))
  {
    const SDL_GameControllerButton b = SDL_GameControllerGetButtonFromString(std::string(field.substr(7)).c_str());
    if (b == SDL_CONTROLLER_BUTTON_INVALID)
      return std::nullopt;
    return Binding::button(b);
  }
  // Example: "axis:leftx-" has 11 characters; the name is substr(5, 5) = "leftx" and the last
  // character makes the direction negative.
  if (field.size() >= 7 && starts_with(field, "axis:") && (field.back() == '+' || field.back() == '-'))
  {
    const std::string name(field.substr(5, field.size() - 6));
    const SDL_GameControllerAxis a = SDL_GameControllerGetAxisFromString(name.c_str());
    if (a == SDL_CONTROLLER_AXIS_INVALID)
      return std::nullopt;
    return Binding::axis(a, field.back() == '+');
  }
  return std::nullopt;
}

std::string binding_to_field(const Binding& binding)
{
  switch (binding.kind)
  {
  case binding_key:
    return std::string("key:") + SDL_GetScancodeName(static_cast<SDL_Scancode>(binding.code));
  case binding_button:
  {
    const char* name = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(binding.code));
    return std::string("button:") + (name ? name : "");
  }
  case binding_axis:
  {
    // Undoes the +1 and the sign of Binding::axis. Example: axis LEFTX (0) in the negative
    // direction is stored as -1; here |-1| - 1 = 0, which gives "axis:leftx-".
    const int number = (binding.code < 0 ? -binding.code : binding.code) - 1;
    const char* name = SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(number));
    return std::string("axis:") + (name ? name : "") + (binding.code > 0 ? "+" : "-");
  }
  default:
    // Kind none and any unknown kind write "none", which parse_field reads back as a dropped
    // binding.
    return "none";
  }
}

const fs::path& controls_path()
{
  return s_state.path;
}

namespace
{

fs::path file_path(const fs::path& settings_folder)
{
  return settings_folder / "controls.cfg";
}

// Where load_controls keeps the file of an old layout that it moves to vesk-xbox.
fs::path pre_xbox_backup_path(const fs::path& controls)
{
  return settings_file::with_suffix(controls, ".pre-xbox.bak");
}

const OwnFiles s_own_files(
    [](const OwnFolders& folders)
    {
      const fs::path controls = file_path(folders.settings);
      // The two paths under the settings folder that belong to this module: controls.cfg and its
      // pre-xbox backup.
      return std::vector<fs::path>{controls, pre_xbox_backup_path(controls)};
    });

} // namespace

bool save_controls(std::string* reason)
{
  // save_mutex is taken first and held through the write, so two saves reach the file in the order
  // they copied the set; mutex is held only while copying, following the store's lock order.
  std::lock_guard saving(s_state.save_mutex);
  BindingSet set;
  std::string preset;
  int base = 0;
  {
    std::lock_guard lock(s_state.mutex);
    // An unreadable file is never replaced, and an empty path means load_controls has not run
    // since start-up or reset, so there is nothing to write to.
    if (s_state.file_unreadable || s_state.path.empty())
    {
      if (reason)
        *reason = settings_file::left_alone_text;
      return false;
    }
    set = s_state.current;
    preset = s_state.preset;
    base = s_state.base_layout;
  }
  // Test hook between the copy of the set and the write.
  if (s_state.between_copy_and_write)
    s_state.between_copy_and_write();
  if (!settings_file::write_and_replace(s_state.path, file_text(set, preset, base), reason))
    return false;
  // Records the written text so controls_changed_on_disk does not count this program's own save as
  // a user edit.
  remember_controls_text();
  return true;
}

bool controls_changed_on_disk()
{
  if (s_state.path.empty())
    return false;
  // Holding save_mutex keeps this check from landing between a save's write and its
  // remember_controls_text, when the file would already differ from known_text.
  std::lock_guard saving(s_state.save_mutex);
  const std::optional<std::string> text = file_contents(s_state.path);
  std::lock_guard lock(s_state.mutex);
  // A missing or unreadable file gives nullopt and counts as unchanged.
  return text && text != s_state.known_text;
}

namespace
{

// A file this program writes for a named preset holds nothing of the user's own.
bool is_generated(const std::string& text)
{
  // Rebuilds the exact text for both built-in layouts, preset line included, and compares whole
  // strings, so any edit at all makes it a user file.
  for (const int layout : {0, 1})
  {
    if (text == file_text(fill_layout(layout), layout_name(layout), layout))
      return true;
  }
  return false;
}

// The first of backup + ".1", ".2", ... (numbered_backup_path) that does not exist yet, or one that holds text
// already.
fs::path numbered_backup(const fs::path& backup, const std::string& text)
{
  std::error_code ec;
  for (int n = 1;; ++n)
  {
    fs::path path = numbered_backup_path(backup, n);
    // Reuses a numbered file that already holds the same text, so backing up the same file again
    // adds no new copy.
    if (!fs::exists(path, ec) || file_contents(path) == text)
      return path;
  }
}

} // namespace

fs::path backup_controls(const fs::path& backup, bool overwrite)
{
  std::error_code ec;
  // No controls.cfg, or a path that is not a regular file: nothing is copied and the result is
  // empty.
  if (s_state.path.empty() || !fs::is_regular_file(s_state.path, ec))
    return {};
  fs::path target = backup;
  if (fs::exists(backup, ec))
  {
    // The backup may hold the user's own lines: a generated file never replaces it, and a user's file that
    // would replace it (or that overwrite false keeps from it) goes to a numbered copy beside it.
    const std::optional<std::string> current = file_contents(s_state.path);
    const std::optional<std::string> kept = file_contents(backup);
    // No copy when the current file cannot be read, equals the backup already there, or is a
    // generated file.
    if (!current || current == kept || is_generated(*current))
      return {};
    // Example: with overwrite true and a generated backup, target stays the plain backup and is
    // replaced; with overwrite false, or a backup the user wrote, the copy goes to the first free
    // or matching numbered name.
    if (!overwrite || !kept || !is_generated(*kept))
      target = numbered_backup(backup, *current);
  }
  std::string reason;
  // An empty path signals a failed copy; the reason text is not passed on.
  return copy_whole_file(s_state.path, target, reason, CopyTarget::Replacing) ? target : fs::path();
}

void load_controls(const fs::path& settings_folder)
{
  // The path is set first because save_controls and backup_controls, called below, use it.
  s_state.path = file_path(settings_folder);
  // Inputs without a line in the file keep their vesk-xbox bindings; seen marks the inputs the
  // file did name.
  BindingSet working = fill_xbox_layout();
  InputMask seen{};
  std::string preset_value;
  std::string base_value;
  int binding_lines = 0;
  // Returns false for keys that are neither an input nor preset or base. A later line for the same
  // input clears and replaces the earlier list.
  const auto take = [&](const std::string& key, std::string_view value, settings_file::ProblemReport& problems)
  {
    const int input = find_input(key);
    if (input < 0)
    {
      if (key != "preset" && key != "base")
        return false;
      (key == "preset" ? preset_value : base_value) = std::string(trim_field(value));
      return true;
    }
    BindingList& list = working[static_cast<std::size_t>(input)];
    list.clear();
    seen[static_cast<std::size_t>(input)] = true;
    std::size_t start = 0;
    // The loop runs while start <= size, so the text after the last comma is parsed as well.
    // Example: "key:Q, button:leftshoulder" gives "key:Q" and " button:leftshoulder" (parse_field
    // trims it); "key:Q," gives an empty last piece, which turns into none and is dropped.
    while (start <= value.size())
    {
      const std::size_t comma = std::min(value.find(',', start), value.size());
      const std::string_view piece = value.substr(start, comma - start);
      const std::optional<Binding> b = parse_field(piece);
      if (!b)
        problems.add("bad binding '" + settings_file::excerpt(trim_field(piece)) + "' for " + key);
      else if (!b->is_none())
        list.push_back(*b);
      start = comma + 1;
    }
    ++binding_lines;
    return true;
  };
  const settings_file::Lines file = settings_file::load(s_state.path, take, settings_file::Shown::Quoted);
  // known_text is recorded only when the file was actually read.
  if (file.status == settings_file::ReadStatus::Read)
    remember_controls_text();
  // Defaults in memory with file_unreadable set, so no later save replaces the file that could not
  // be read.
  if (settings_file::is_left_alone(file.status))
  {
    std::lock_guard lock(s_state.mutex);
    s_state.file_unreadable = true;
    s_state.current = fill_xbox_layout();
    s_state.preset = "vesk-xbox";
    s_state.base_layout = 0;
    bindings_changed();
    return;
  }
  // The preset is set to vesk-xbox and the current set is written as the new file; a failed write
  // is only logged.
  if (file.status == settings_file::ReadStatus::Missing)
  {
    {
      std::lock_guard lock(s_state.mutex);
      s_state.preset = "vesk-xbox";
      bindings_changed();
    }
    if (std::string reason; save_controls(&reason))
    {
      print_flush("[vesk] input: wrote default bindings (preset vesk-xbox) to %s\n", shown(s_state.path).c_str());
    }
    else
    {
      print_error_flush("[vesk] input: can't write %s (%s); using the default bindings (preset vesk-xbox)\n",
                        shown(s_state.path).c_str(), reason.c_str());
    }
    return;
  }

  const OldLayout* migrate_from = nullptr;
  // Only a file without a preset line is compared against the old layouts; a file with one is
  // never moved.
  if (preset_value.empty())
  {
    for (const OldLayout& old : s_old_layouts)
    {
      if (!migrate_from && bindings_equal(working, fill_layout(old.layout), &seen))
        migrate_from = &old;
    }
  }

  int base = 0;
  std::string preset;
  // Examples: "preset = n64" with the n64 bindings gives n64 and base 1; the same file with one
  // binding changed gives custom with base 1. An unknown preset text gives custom with base from
  // the base line (0 when absent). No preset line gives vesk-xbox only if the whole set equals it.
  if (const std::optional<int> named = parse_preset_name(preset_value))
  {
    base = *named;
    preset = bindings_equal(working, fill_layout(base)) ? layout_name(base) : "custom";
  }
  else
  {
    base = parse_preset_name(base_value).value_or(0);
    if (!preset_value.empty())
      preset = "custom";
    else
      preset = bindings_equal(working, fill_xbox_layout()) ? "vesk-xbox" : "custom";
  }

  if (migrate_from)
  {
    // When backup_controls copies nothing (the same text or a generated file is there, or the copy
    // fails), backup stays at the plain name, which the message reports as already backed up.
    fs::path backup = pre_xbox_backup_path(s_state.path);
    const fs::path copy = backup_controls(backup, false);
    const bool copied = !copy.empty();
    if (copied)
      backup = copy;
    {
      std::lock_guard lock(s_state.mutex);
      s_state.current = fill_xbox_layout();
      s_state.preset = "vesk-xbox";
      s_state.base_layout = 0;
      bindings_changed();
    }
    // The new file is written here; a failed write is not reported.
    save_controls();
    // A file without any binding line matches every old layout: say so rather than name one.
    const std::string found =
        binding_lines == 0 ? "no preset line and no binding lines" : std::string("the generated ") + migrate_from->name;
    std::printf("[vesk] input: controls.cfg had %s; moved to preset vesk-xbox (A = ollie + accept, B = grab + back, X "
                "= flip, Y = grind); old file %s %s\n",
                found.c_str(), copied ? "saved as" : "already backed up as", shown(backup).c_str());
  }
  else
  {
    std::lock_guard lock(s_state.mutex);
    // The parsed set goes into the store without a save, so a readable file stays as the user
    // wrote it.
    s_state.current = working;
    s_state.preset = preset;
    s_state.base_layout = base;
    bindings_changed();
  }
  if (g_host_options.verbose)
    print_flush("[vesk] input: %d binding line(s) from %s\n", binding_lines, shown(s_state.path).c_str());
}

PresetResult apply_preset_keeping_backup(std::string_view name)
{
  // An unknown name changes nothing and only returns the error reply.
  const std::optional<int> layout = parse_preset_name(name);
  if (!layout)
    return {unknown_preset_reply(name), {}, {}};
  const BindingSet set = fill_layout(*layout);
  PresetResult result;
  {
    std::lock_guard lock(s_state.mutex);
    // A backup is taken only when the preset really changes the bindings and the file is readable;
    // overwrite true lets a generated .bak be replaced while a user's .bak is kept by a numbered
    // copy.
    if (!bindings_equal(s_state.current, set) && !s_state.file_unreadable)
      result.backup = backup_controls(settings_file::with_suffix(s_state.path, ".bak"), true);
    s_state.current = set;
    s_state.preset = layout_name(*layout);
    s_state.base_layout = *layout;
    bindings_changed();
  }
  // Saved after the mutex is released, as the store requires; saved=0 goes with save_error.
  const bool saved = save_controls(&result.save_error);
  result.reply = "ok preset " + layout_name(*layout) + " saved=" + (saved ? "1" : "0");
  return result;
}

std::string apply_preset(std::string_view name)
{
  return apply_preset_keeping_backup(name).reply;
}

std::string preset_name()
{
  std::lock_guard lock(s_state.mutex);
  return s_state.preset;
}

std::uint64_t bindings_generation()
{
  return s_state.generation.load();
}

const BindingList& bindings_of(int input)
{
  static const BindingList none;
  // The thread's copy of the set, taken again only after a change: polling allocates nothing.
  thread_local BindingSet copy;
  // All ones is a value the generation (starting at 0) does not hold at first, so the first call
  // on each thread always copies.
  thread_local std::uint64_t copied = ~std::uint64_t(0);
  if (input < 0 || input >= input_total)
    return none;
  if (s_state.generation.load() != copied)
  {
    std::lock_guard lock(s_state.mutex);
    copy = s_state.current;
    copied = s_state.generation.load();
  }
  // A reference into this thread's copy; a later call that sees a new generation overwrites it.
  return copy[static_cast<std::size_t>(input)];
}

bool b_cright_overlap()
{
  // Read without the mutex; bindings_changed stores it as the set changes.
  return s_state.overlap.load();
}

} // namespace vesk::input
