// The controls page's model: layout preset, binding and pad rows, the status line, "reset all" with its
// two-press confirmation, and the rebind, per-row reset and player events. Present thread.
#pragma once

#include <cstdint>
#include <string>

namespace vesk::ui
{

class DataModel;

// Binds the controls model's variables and events, fills the rows and sets the first status line.
void bind_controls_model(DataModel& model);

void set_controls_preset(const std::string& value);
void begin_capture(std::int32_t input, bool keyboard, std::int32_t slot);
void reset_all();
void reset_row(std::int32_t input);
void set_player(std::int32_t pad, std::int32_t player);
void swap_players();

} // namespace vesk::ui
