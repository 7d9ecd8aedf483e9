// Cartridge save memory (EEPROM, SRAM or Flash) as one buffer, written to a file by the saving thread
// shortly after the game stops writing, through a temporary file and with a backup of the last file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace xrt
{

enum class SaveType : std::uint32_t
{
  none = 0,
  eeprom_4k = 1,
  eeprom_16k = 2,
  sram = 3,
  flash = 4,
  all = 5,
};

// Buffer size of a save type; 0 for values outside the table.
std::uint32_t save_size(std::uint32_t type);
bool save_type_allows_sram(std::uint32_t type);

// Sizes the buffer by the selected game's save type, reads the file and starts the saving thread.
void init_saving(std::uint8_t* rdram);
// Base folder / "saves" [/ subfolder] / name + ".bin".
std::filesystem::path save_file_path(std::string_view subfolder, std::string_view name);
// The save file from now on: save_file_path(subfolder, name).
void set_save_file_path(std::string_view subfolder, std::string_view name);
std::filesystem::path get_save_file_path();
// Creates the folder (std::filesystem::filesystem_error when it cannot); zeros when the file cannot
// be opened; a short file fills only its length.
void read_save_file();
// Writes the buffer through path + ".temp", keeping the previous file as path + ".bak". False (and the
// message shown) when the new file could not be written whole or put in place; the old file is kept.
bool write_save_file();
void change_save_file(std::string_view subfolder, std::string_view name);
void join_saving_thread();

void save_write_rdram(std::uint8_t* rdram, std::uint32_t game_address, std::uint32_t offset, std::uint32_t count);
void save_read_rdram(std::uint8_t* rdram, std::uint32_t game_address, std::uint32_t offset, std::uint32_t count);
void save_write_bytes(const std::uint8_t* bytes, std::uint32_t offset, std::uint32_t count);
void save_clear(std::uint32_t offset, std::uint32_t count, std::uint8_t fill);

// True when the saving thread has taken every change signalled so far and finished the write they called for
// (tests and tools).
bool saving_idle();
// Copy of the buffer (tests and tools).
std::uint32_t save_buffer_size();
std::uint8_t save_buffer_byte(std::uint32_t offset);

} // namespace xrt
