// Game registration, the runtime's base folder, the stored (verified) copies of the game ROMs, game
// selection from the runtime's own arguments, the project version and the selected save type.
#pragma once

#include "xrt/runtime_config.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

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

// Size and modification time of a ROM file; an image read under one stamp stands for the file while the
// stamp holds.
struct RomFileStamp
{
  std::uintmax_t size = 0;
  std::int64_t time = 0;
  bool valid = false;
  bool operator==(const RomFileStamp&) const = default;
};
RomFileStamp rom_file_stamp(const std::filesystem::path& path);

// Whole-file reads and XXH3 hashes of ROM images done by this module (offered files and stored copies).
struct RomFileCounts
{
  unsigned reads = 0;
  unsigned hashes = 0;
};
RomFileCounts rom_file_counts();

// The ROM check hands over the big-endian image it read from path (under stamp, taken before the read) and
// its XXH3-64, so that select_rom on the same unchanged file neither reads nor hashes it again.
void remember_offered_rom(const std::filesystem::path& path, const RomFileStamp& stamp, std::vector<std::uint8_t> image,
                          std::uint64_t hash);

// A stored copy checked this launch is read again only when the file has changed since. A copy read whole that no
// longer matches its game is deleted: the answer names those deleted.
std::vector<std::filesystem::path> verify_stored_roms();
bool is_rom_valid(const std::string& game_id);
// Reads, checks and hands the stored ROM to the ROM store (the copy that an earlier check this launch kept).
bool load_stored_rom(const std::string& game_id);
// Stores an accepted ROM; a stored copy that already holds the same image is left untouched.
int select_rom(const std::filesystem::path& path, const std::string& game_id);

void parse_game_arguments(int count, char** arguments);

void set_project_version(Version version);
Version get_project_version();

// The selected game's save type, kept at game start.
void set_save_type(std::uint32_t type);
std::uint32_t get_save_type();

} // namespace xrt
