// Live state of the game render enhancements that the graphics settings drive: fog mode and HUD placement
// (the draw distance keeps its own state in draw_distance.h).
#pragma once

#include "host/gfx/draw_distance.h"

#include <string>
#include <string_view>

namespace vesk::fog
{

bool is_valid_mode(std::string_view mode);
// "off" 2, "soft" 1, anything else 0 (the game's own fog); 0 < start < 1 also sets the soft-fog start.
void set_mode(std::string_view mode, float start);
std::string mode_name();
float soft_start();

} // namespace vesk::fog

namespace vesk::hud
{

bool is_supported();
bool placement_on();
bool widescreen_on();
void set_mode(bool placement, bool widescreen);

} // namespace vesk::hud
