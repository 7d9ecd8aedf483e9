// Live state of the draw distance that the graphics settings drive, with its buffer pools.
#pragma once

#include <string>
#include <string_view>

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
