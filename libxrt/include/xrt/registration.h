// Game registration, the runtime's base folder, the stored (verified) copies of the game ROMs, game
// selection from the runtime's own arguments, the project version and the selected save type.
#pragma once

#include "xrt/runtime_config.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace xrt
{

// Result codes of select_rom.
enum class SelectRomResult : int
{
  Stored = 0,
  Unreadable = 1,
  NotAnN64Rom = 2,
  OtherGame = 3,
  OtherVersion = 5,
  NotRegistered = 6,
  // The stored copy could not be written; an earlier copy is kept.
  WriteFailed = 7,
};

bool register_game(const GameRegistration& registration);

void set_config_path(const std::filesystem::path& path);
std::filesystem::path get_config_path();
// Base folder / (game id + ".z64").
std::filesystem::path stored_rom_path(const std::string& game_id);

void verify_stored_roms();
bool is_rom_valid(const std::string& game_id);
// Reads, checks and hands the stored ROM to the ROM store.
bool load_stored_rom(const std::string& game_id);
int select_rom(const std::filesystem::path& path, const std::string& game_id);

void parse_game_arguments(int count, char** arguments);

void set_project_version(Version version);
Version get_project_version();

// The selected game's save type, kept at game start.
void set_save_type(std::uint32_t type);
std::uint32_t get_save_type();

} // namespace xrt
