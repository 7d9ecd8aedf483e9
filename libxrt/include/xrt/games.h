// The registered games and the selected one, guarded by the games mutex.
#pragma once

#include "xrt/runtime_config.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace xrt
{

struct GameTable
{
  std::mutex mutex;
  std::unordered_map<std::string, GameRegistration> games;
  std::optional<std::string> current_game_id;
  std::string latest_game_mode;
};

GameTable& game_table();

// Copy of the current game id; empty when no game is selected (an exit request clears it at any time).
std::optional<std::string> current_game_id();
// Copy of the selected game's registration; empty when no game is selected or its id is not registered.
std::optional<GameRegistration> selected_game();

bool is_game_started();

// Runs a game thread's entry function on a fresh context (stack pointer and argument set).
void run_thread_entry(std::uint8_t* rdram, std::uint32_t entry, std::uint32_t sp, std::uint32_t arg);

} // namespace xrt
