// Live state of the game render enhancements that the graphics settings drive: fog mode, draw
// distance with its buffer pools, and HUD placement.
#pragma once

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

namespace vesk::dd
{

bool is_valid_mode(std::string_view mode);
void set_mode(std::string_view mode);
std::string mode();
float far_plane_factor();
bool is_full();

bool is_valid_buffers(std::string_view buffers);
void set_buffers(std::string_view buffers);
std::string buffers_name();

bool is_supported();

// Back to the start-up state (mode "full", buffers "bigger", nothing logged), for tests.
void reset();

} // namespace vesk::dd

namespace vesk::hud
{

bool is_supported();
bool placement_on();
bool widescreen_on();
void set_mode(bool placement, bool widescreen);

} // namespace vesk::hud
