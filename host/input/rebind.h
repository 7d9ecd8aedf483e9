// Editing the bindings from the settings menu: one slot of one input, or one input back to the
// defaults of the layout the bindings came from.
#pragma once

#include "host/input/bindings.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::input
{

struct EditResult
{
  bool ok = false;
  std::string message;          // "ok ..." or "err ..."
  std::string detail;           // the sentence for the menu, on success
  bool saved = true;            // false when a change could not be written to controls.cfg
  std::string save_error;       // why, when it could not
  std::filesystem::path backup; // where this change kept the old controls.cfg; empty when it kept none
};

// Inputs a and b also drive the game's menus; a binding may be shared across that line.
bool is_menu_input(int input);
bool menu_class_differs(int first, int second);
bool same_binding(const Binding& first, const Binding& second);
// List indexes of the bindings of one column (true: keyboard) in list order.
std::vector<std::size_t> column_positions(const BindingList& list, bool keyboard_column);

EditResult rebind(std::uint32_t input, bool keyboard_column, std::uint32_t slot, std::string_view field);
EditResult reset_bindings(std::uint32_t input);
std::vector<std::string> default_binding_texts(std::uint32_t input, bool keyboard_column);
std::string base_preset_name();

} // namespace vesk::input
