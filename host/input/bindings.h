// The bindings store: the 18 bindable N64 inputs, the two built-in layouts, controls.cfg and the
// FIELD text of one binding.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::input
{

constexpr int binding_none = 0;
constexpr int binding_key = 1;
constexpr int binding_button = 2;
constexpr int binding_axis = 3;

struct Binding
{
  std::int32_t kind = binding_none;
  // Key: SDL scancode. Button: SDL game-controller button. Axis: axis number + 1, negated for the
  // negative direction.
  std::int32_t code = 0;

  static Binding key(int scancode) { return {binding_key, scancode}; }
  static Binding button(int button) { return {binding_button, button}; }
  static Binding axis(int axis, bool positive) { return {binding_axis, positive ? axis + 1 : -(axis + 1)}; }
  bool is_none() const { return kind < binding_key || kind > binding_axis; }
  bool operator==(const Binding&) const = default;
};

constexpr int input_total = 18;
using BindingList = std::vector<Binding>;
using BindingSet = std::array<BindingList, input_total>;
using InputMask = std::array<bool, input_total>;

// Index of each input in the input table.
enum InputIndex : int
{
  input_a = 0,
  input_b = 1,
  input_c_right = 9,
  input_stick_left = 14,
  input_stick_right = 15,
  input_stick_up = 16,
  input_stick_down = 17,
};

int input_count();
std::string input_key(int input);
std::string input_label(int input);
const char* input_label_text(int input);
// The input's bit in the N64 button word; 0 for the stick inputs.
std::uint16_t input_mask(int input);

BindingSet fill_xbox_layout();
BindingSet fill_n64_layout();
BindingSet fill_layout(int layout);
std::string layout_name(int layout);
std::optional<int> parse_preset_name(std::string_view name);
// apply_preset's reply to a name that parse_preset_name does not know.
std::string unknown_preset_reply(std::string_view name);

// Input by input (or only the inputs the mask selects): same length, and every binding of the first
// list somewhere in the second.
bool bindings_equal(const BindingSet& first, const BindingSet& second, const InputMask* mask = nullptr);

// A binding of kind none for "none" and empty text; nothing for text that names no binding.
std::optional<Binding> parse_field(std::string_view text);
std::string binding_to_field(const Binding& binding);

// Reads controls.cfg of the settings folder, or writes the defaults when it does not exist.
void load_controls(const std::filesystem::path& settings_folder);
// Writes controls.cfg through its ".tmp" sibling; true when the new file is in place, else false with the reason
// (when given).
bool save_controls(std::string* reason = nullptr);
// True when controls.cfg holds other text than this program last read or wrote: the user edited it during the run.
bool controls_changed_on_disk();
// Copies controls.cfg to the backup path; the path of the copy, empty when none was made (no controls.cfg,
// the backup holds the same text, or the copy failed). A user-written backup is never lost: a file this
// program generated for a preset does not replace it, and another user file is copied to the first free
// numbered name beside it (backup + ".1", ".2", ...), as is one that overwrite false would not copy.
std::filesystem::path backup_controls(const std::filesystem::path& backup, bool overwrite);
const std::filesystem::path& controls_path();

// The command channel's reply ("ok preset NAME saved=0|1" or "err ..."), and where the change kept the old
// controls.cfg (empty when it kept none: nothing changed, the old file was a generated one or the copy failed).
struct PresetResult
{
  std::string reply;
  std::filesystem::path backup;
  // Why controls.cfg was not written (saved=0).
  std::string save_error;
};
PresetResult apply_preset_keeping_backup(std::string_view name);
std::string apply_preset(std::string_view name);
std::string preset_name();
std::uint64_t bindings_generation();
// The input's bindings as this thread last copied the set (again after each change); valid until the thread's next
// call.
const BindingList& bindings_of(int input);
// True while inputs b and c_right share a binding.
bool b_cright_overlap();

// The store behind the operations above. Writers hold the mutex, change the set, call
// bindings_changed and release before any file work.
struct BindingsState
{
  std::mutex mutex;
  // Held over a save's copy and write (taken before mutex): saves reach the file in the order they copied.
  std::mutex save_mutex;
  BindingSet current = fill_xbox_layout();
  std::string preset = "vesk-xbox";
  int base_layout = 0;
  // controls.cfg exists but could not be read: it is never replaced.
  bool file_unreadable = false;
  bool backup_taken = false;             // the first changing rebind of the run copied controls.cfg
  std::optional<std::string> known_text; // controls.cfg as last read or written; nothing before
  std::filesystem::path path;
  std::atomic<bool> overlap{true};
  std::atomic<std::uint64_t> generation{0};
  // Tests: called by a save between its copy of the set and its write.
  void (*between_copy_and_write)() = nullptr;
};

BindingsState& bindings_state();
// Recomputes the B / C-right overlap and moves the generation; the caller holds the mutex.
void bindings_changed();
// Back to the start-up state (tests).
void reset_bindings_store();

} // namespace vesk::input
