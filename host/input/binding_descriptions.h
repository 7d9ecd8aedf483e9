// Bindings in words, for the settings menu's rows, the rebind messages and the controller list.
#pragma once

#include "host/input/bindings.h"

#include <string>
#include <string_view>
#include <vector>

struct _SDL_GameController;

namespace vesk::input
{

// FIELD texts of one column of an input (true: the keyboard column), in list order.
std::vector<std::string> binding_texts(int input, bool keyboard_column);
// "Space", "LB", "L-stick left"; empty for a binding of kind none.
std::string describe_binding(const Binding& binding);
// The words for a FIELD text; text that does not parse comes back unchanged.
std::string describe_field(std::string_view field);
// The buttons and axis directions the controller holds, joined with " + ".
std::string describe_held(_SDL_GameController* controller);

} // namespace vesk::input
