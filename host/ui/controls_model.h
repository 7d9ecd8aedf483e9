// The controls page's model: layout preset, binding and pad rows, the status line, "reset all" with its
// two-press confirmation, and the rebind, per-row reset and player events. Present thread.
#pragma once

#include <cstdint>
#include <string>

namespace vesk::ui
{

class DataModel;
struct ControlsState;

// Binds the controls model's variables and events over the controls state, fills the rows and sets the first
// status line.
void bind_controls_model(DataModel& model, ControlsState& controls);

void set_controls_preset(ControlsState& controls, const std::string& value);
void begin_capture(ControlsState& controls, std::int32_t input, bool keyboard, std::int32_t slot);
void reset_all(ControlsState& controls);
void reset_row(ControlsState& controls, std::int32_t input);
void set_player(ControlsState& controls, std::int32_t pad, std::int32_t player);
void swap_players(ControlsState& controls);

} // namespace vesk::ui
