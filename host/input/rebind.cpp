/*
 * Edits the live bindings one input at a time. A binding given to one input is moved away from
 * other inputs of the same class. rebind sets or clears one slot of an input's keyboard or
 * controller column. reset_bindings restores an input's base-layout defaults and hands its extra
 * bindings to the inputs that lose a default. Both edit under the bindings mutex and rename the
 * preset to fit the result, then back up and save the controls file after the lock is released.
 */
#include "host/input/rebind.h"

#include "common/console.h"
#include "host/core/settings_file.h"
#include "host/input/binding_descriptions.h"

#include <algorithm>
#include <cstdio>

namespace vesk::input
{
namespace
{

// Keys form the keyboard column; every other binding kind belongs to the controller column.
bool in_column(const Binding& binding, bool keyboard_column)
{
  return (binding.kind == binding_key) == keyboard_column;
}

BindingList::iterator find_in(BindingList& list, const Binding& binding)
{
  return std::find(list.begin(), list.end(), binding);
}

bool holds(const BindingList& list, const Binding& binding)
{
  return std::find(list.begin(), list.end(), binding) != list.end();
}

// The place after the column's last binding, or the end of the list for an empty column.
BindingList::iterator column_end(BindingList& list, const std::vector<std::size_t>& positions)
{
  // Positions {0, 2} give index 3, just after the column's last entry, even when bindings of the
  // other column follow it.
  return positions.empty() ? list.end() : list.begin() + static_cast<std::ptrdiff_t>(positions.back() + 1);
}

std::string join(const std::vector<std::string>& parts, const char* separator, const char* empty)
{
  if (parts.empty())
    return empty;
  std::string text = parts.front();
  for (std::size_t i = 1; i < parts.size(); ++i)
    text += separator + parts[i];
  return text;
}

std::string with_notes(std::string detail, const std::vector<std::string>& notes)
{
  if (!notes.empty())
    detail += " (" + join(notes, "; ", "") + ")";
  return detail;
}

// The preset name the live set deserves; the base layout stays.
void rename_preset_locked(BindingsState& state)
{
  // The live set is compared against both built-in layouts. state.base_layout is never touched,
  // and bindings_changed runs under the caller's lock.
  if (bindings_equal(state.current, fill_xbox_layout()))
    state.preset = "vesk-xbox";
  else if (bindings_equal(state.current, fill_n64_layout()))
    state.preset = "n64";
  else
    state.preset = "custom";
  bindings_changed();
}

void log_edit(const std::string& message)
{
  // Skips the three-character "ok " prefix that both callers' messages start with.
  print_flush("[vesk] input: %s\n", message.c_str() + 3);
}

} // namespace

bool is_menu_input(int input)
{
  // Inputs 0 and 1 form the menu class. A binding may sit on a menu input and a non-menu input at
  // the same time.
  return input < 2;
}

bool menu_class_differs(int first, int second)
{
  return is_menu_input(first) != is_menu_input(second);
}

bool same_binding(const Binding& first, const Binding& second)
{
  return first == second;
}

// Indexes in list order, so slot k of a column is list[positions[k]].
std::vector<std::size_t> column_positions(const BindingList& list, bool keyboard_column)
{
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < list.size(); ++i)
  {
    if (in_column(list[i], keyboard_column))
      positions.push_back(i);
  }
  return positions;
}

EditResult rebind(std::uint32_t input, bool keyboard_column, std::uint32_t slot, std::string_view field)
{
  EditResult result;
  if (input >= static_cast<std::uint32_t>(input_total) || slot > 1)
  {
    result.message = "err rebind: no such input or slot";
    return result;
  }
  const std::optional<Binding> parsed = parse_field(field);
  if (!parsed)
  {
    result.message = "err rebind: bad field " + std::string(field);
    return result;
  }
  const Binding n = *parsed;
  // A key can go only in the keyboard column, and anything else only in the controller column.
  // None is allowed in either and means clear.
  if (!n.is_none() && !in_column(n, keyboard_column))
  {
    result.message =
        "err rebind: " + std::string(field) + " is not a " + (keyboard_column ? "key" : "controller input");
    return result;
  }
  const int i = static_cast<int>(input);
  const std::string slot_name = input_key(i) + (keyboard_column ? " key " : " pad ") + std::to_string(slot);
  const std::string label = input_label_text(i);

  BindingsState& state = bindings_state();
  std::vector<std::string> swapped;
  bool first_change = false;
  {
    std::lock_guard lock(state.mutex);
    BindingList& list = state.current[static_cast<std::size_t>(i)];
    const std::vector<std::size_t> positions = column_positions(list, keyboard_column);
    // A slot past the column's end is empty. With one key bound, slot 1 is unoccupied, so the new
    // key is appended after it.
    const bool occupied = slot < positions.size();
    const Binding old = occupied ? list[positions[slot]] : Binding{};

    // An unchanged binding returns before any preset rename, backup or save.
    if (!n.is_none() && !old.is_none() && n == old)
    {
      result.ok = true;
      result.message = "ok rebind " + slot_name + " " + binding_to_field(n) + " unchanged";
      result.detail = label + ": " + describe_binding(n) + " (unchanged)";
      return result;
    }

    if (n.is_none())
    {
      if (occupied)
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(positions[slot]));
      result.detail =
          label + ": " + (keyboard_column ? "key " : "controller button ") + std::to_string(slot + 1) + " cleared";
    }
    else if (const auto here = find_in(list, n); here != list.end())
    {
      // If n is already on this input, an occupied slot trades places with it; otherwise n moves
      // to the column's end. Either way the list never holds n twice.
      if (occupied)
      {
        *here = old;
        list[positions[slot]] = n;
      }
      else
      {
        list.erase(here);
        list.insert(column_end(list, column_positions(list, keyboard_column)), n);
      }
      result.detail = label + ": " + describe_binding(n);
    }
    else
    {
      std::vector<std::string> notes;
      for (int x = 0; x < input_total; ++x)
      {
        BindingList& other = state.current[static_cast<std::size_t>(x)];
        // The edited input is skipped, since n was not found in its list.
        const auto at = x == i ? other.end() : find_in(other, n);
        if (at == other.end())
          continue;
        // Across the menu class line both inputs keep n, and only a note is added.
        if (menu_class_differs(i, x))
        {
          notes.push_back(std::string("also ") + input_label_text(x));
          continue;
        }
        // The other input takes the displaced old binding unless it already holds it; otherwise it
        // just loses n.
        if (!old.is_none() && !holds(other, old))
        {
          *at = old;
          notes.push_back(std::string(input_label_text(x)) + " is now " + describe_binding(old));
        }
        else
        {
          other.erase(at);
          notes.push_back(std::string(input_label_text(x)) + " lost it");
        }
        swapped.push_back(input_key(x));
      }
      if (occupied)
        list[positions[slot]] = n;
      else
        list.insert(column_end(list, positions), n);
      result.detail = with_notes(label + ": " + describe_binding(n), notes);
    }
    rename_preset_locked(state);
    // backup_taken makes first_change true only for the first edit of the run that reaches this
    // point.
    first_change = !state.backup_taken;
    state.backup_taken = true;
  }
  // The first change of the run, and any change after the user edited the file, keep the old file.
  if (first_change || controls_changed_on_disk())
    result.backup = backup_controls(settings_file::with_suffix(controls_path(), ".bak"), true);
  // save_controls runs outside the mutex and may fill result.save_error.
  const bool saved = save_controls(&result.save_error);
  result.ok = true;
  result.saved = saved;
  // swapped lists the keys of the inputs that lost or traded n, or "-" when none did.
  result.message = "ok rebind " + slot_name + " " + (n.is_none() ? std::string("none") : binding_to_field(n)) +
                   " swapped=" + join(swapped, ",", "-") + " preset=" + preset_name() + " saved=" + (saved ? "1" : "0");
  log_edit(result.message);
  return result;
}

// Bindings this input holds that are not among its defaults become surplus. Each default held by
// another same-class input is taken back, and that input gets a surplus binding from the same
// column instead.
EditResult reset_bindings(std::uint32_t input)
{
  EditResult result;
  if (input >= static_cast<std::uint32_t>(input_total))
  {
    result.message = "err reset: no such input";
    return result;
  }
  const int i = static_cast<int>(input);
  BindingsState& state = bindings_state();
  std::vector<std::string> swapped;
  std::vector<std::string> notes;
  std::string base;
  {
    std::lock_guard lock(state.mutex);
    base = layout_name(state.base_layout);
    const BindingSet defaults = fill_layout(state.base_layout);
    BindingList& list = state.current[static_cast<std::size_t>(i)];
    const BindingList& wanted = defaults[static_cast<std::size_t>(i)];
    BindingList surplus;
    for (const Binding& b : list)
    {
      if (!holds(wanted, b))
        surplus.push_back(b);
    }
    for (const Binding& p : wanted)
    {
      if (holds(list, p))
        continue;
      for (int x = 0; x < input_total; ++x)
      {
        BindingList& other = state.current[static_cast<std::size_t>(x)];
        // Inputs across the menu class line keep p.
        const auto at = x == i || menu_class_differs(i, x) ? other.end() : find_in(other, p);
        if (at == other.end())
          continue;
        const BindingList& other_defaults = defaults[static_cast<std::size_t>(x)];
        auto replacement = surplus.end();
        for (auto c = surplus.begin(); c != surplus.end(); ++c)
        {
          // A candidate must be in p's column and not already on the other input. The first fit is
          // kept, unless a later one belongs to that input's own defaults, which wins.
          if ((c->kind == binding_key) != (p.kind == binding_key) || holds(other, *c))
            continue;
          if (replacement == surplus.end())
            replacement = c;
          if (holds(other_defaults, *c))
          {
            replacement = c;
            break;
          }
        }
        if (replacement != surplus.end())
        {
          *at = *replacement;
          notes.push_back(std::string(input_label_text(x)) + " is now " + describe_binding(*replacement));
          surplus.erase(replacement);
        }
        else
        {
          // With no candidate left, the other input just loses p.
          other.erase(at);
          notes.push_back(std::string(input_label_text(x)) + " lost " + describe_binding(p));
        }
        swapped.push_back(input_key(x));
      }
    }
    // Surplus bindings not handed out are dropped.
    list = wanted;
    rename_preset_locked(state);
  }
  // Unlike rebind, no first-change backup is made here; a backup is made only when the file
  // changed on disk.
  if (controls_changed_on_disk())
    result.backup = backup_controls(settings_file::with_suffix(controls_path(), ".bak"), true);
  result.saved = save_controls(&result.save_error);
  result.ok = true;
  // The reply has no saved= field; result.saved carries it.
  result.message =
      "ok reset " + input_key(i) + " to " + base + " swapped=" + join(swapped, ",", "-") + " preset=" + preset_name();
  result.detail = with_notes(std::string(input_label_text(i)) + ": back to the " +
                                 (base == "n64" ? "N64 layout" : "face-button layout"),
                             notes);
  log_edit(result.message);
  return result;
}

// Returns the base layout's default fields for one column, in layout order, rather than the live
// bindings. An out-of-range input gives an empty list.
std::vector<std::string> default_binding_texts(std::uint32_t input, bool keyboard_column)
{
  std::vector<std::string> texts;
  if (input >= static_cast<std::uint32_t>(input_total))
    return texts;
  BindingsState& state = bindings_state();
  std::lock_guard lock(state.mutex);
  const BindingSet defaults = fill_layout(state.base_layout);
  for (const Binding& b : defaults[input])
  {
    if (in_column(b, keyboard_column))
      texts.push_back(binding_to_field(b));
  }
  return texts;
}

// The base layout's name, which can differ from preset_name() once edits make the live set custom.
std::string base_preset_name()
{
  BindingsState& state = bindings_state();
  std::lock_guard lock(state.mutex);
  return layout_name(state.base_layout);
}

} // namespace vesk::input
