// The developer harness's services that start-up uses: ride options and the crash symbol table.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::ride
{

// True for exactly "1/30" (step mode); otherwise false with the reason "step-unsupported-value".
bool set_step_option(std::string_view value);
bool step_mode();
void set_live(bool live);
// Remember a recording or playback file; false with the reason kept for last_error.
bool start_recording(const std::filesystem::path& path);
bool start_playback(const std::filesystem::path& path);
std::string last_error();
void reset();

} // namespace vesk::ride

namespace vesk::crash
{

// Remembers the folder for crash.log and sorts the symbol table.
void install(const std::filesystem::path& settings_folder);
const std::filesystem::path& crash_folder();
void add_game_function(const void* host_function, std::uint32_t game_address);
void sort_game_functions();
// {host function, game address} pairs, sorted by host address after sort_game_functions.
std::vector<std::pair<const void*, std::uint32_t>> game_functions();
void reset();

} // namespace vesk::crash
