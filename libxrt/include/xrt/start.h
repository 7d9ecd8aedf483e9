// The runtime's entry from the host's main, the start of the game and the boot of its entry code.
#pragma once

#include "xrt/recomp.h"
#include "xrt/runtime_config.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace xrt
{

// Entry code copied at boot: ROM offset 0x1000, 1 MiB, to the entry address.
constexpr std::uint32_t entry_code_rom = 0x1000;
constexpr std::uint32_t entry_code_size = 0x100000;
constexpr std::uint32_t default_heap_start = 0x81000000u;
constexpr std::uint32_t patch_data_address = 0x80801000u;

// Runs the whole runtime on the calling (main) thread; returns after shutdown (true) or when RDRAM could not be
// reserved (false; refused, when given, then says why, as RdramReservation::reserve does, and nothing is shown;
// without it the error message is).
bool start(const RuntimeConfig& config, std::string* refused = nullptr);
// The mod folders below the base folder (false, with a line on standard error naming what is in the way, when
// they cannot be created), then every mod in them.
bool init_mod_config();
void open_mods();
// The list of mods and their order (mods.json) in the base folder.
std::filesystem::path mods_list_path();
// Writes the mod files still waiting for their quiet second and ends the mod save thread; for an
// immediate exit of the process.
void finish_mod_saves();

// Back to the process-start state, for tests: the records of every module of xrt (games, sections and
// overlays, cartridge ROM, registration, saves, heap, RSP) and of ultraos (ultraos::reset_runtime) made
// anew. Sets the exit flag and ends the saving thread; the other runtime threads must have ended first (the
// event threads and the cleaner joined, as xrt::start and the test harness do).
void reset_runtime();
void start_game(const std::string& game_id, const std::string& game_mode);
void request_exit();

// The boot copy of the entry code and the boot words of low RDRAM.
void load_entry_code(std::uint8_t* rdram, xrt_context* ctx, std::int64_t entry);
// One attempt to boot the selected game; true when the Game Start Thread is done.
bool run_game(std::uint8_t* rdram, xrt_context* ctx);

} // namespace xrt
