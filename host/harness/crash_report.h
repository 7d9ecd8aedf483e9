// Crash reports: on a fault or an abort, a report on standard error and appended to crash.log in the
// settings folder, naming every stack frame that lies in a translated game function by its N64 address.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::crash
{

// Sorts the symbol table, prepares the report paths and installs the handlers (Linux: SIGSEGV, SIGBUS,
// SIGILL, SIGFPE and SIGABRT on an alternate stack).
void install(const std::filesystem::path& settings_folder);
const std::filesystem::path& crash_folder();
void add_game_function(const void* host_function, std::uint32_t game_address);
void sort_game_functions();
// The game address of the translated function that starts at host_function; 0 when none does.
std::uint32_t find_game_function(const void* host_function);
// {host function, game address} pairs, sorted by host address after sort_game_functions.
std::vector<std::pair<const void*, std::uint32_t>> game_functions();
// The cheat status line of the report header (empty: no cheat on); kept in a fixed buffer.
void set_cheat_line(std::string_view line);
// Back to the start state; installed handlers stay (tests).
void reset();

} // namespace vesk::crash
