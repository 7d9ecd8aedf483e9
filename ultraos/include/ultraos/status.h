// Process-wide runtime states (game status, exit flag) and the two error paths.
#pragma once

#include <atomic>
#include <cstdint>

namespace ultraos
{

enum class GameStatus : std::uint32_t
{
  NotStarted = 0,
  Running = 1,
  Stopped = 2,
};

struct ErrorCallbacks
{
  // Shows a message to the user; called from any thread.
  void (*message_box)(const char* text) = nullptr;
};

// `game` is read anywhere but changed only through set_game_status and replace_game_status, which wake every
// waiter of wait_for_game_status_change.
struct RuntimeStatus
{
  std::atomic<GameStatus> game{GameStatus::NotStarted};
  std::atomic<bool> exiting{false};
};

RuntimeStatus& runtime_status();

// Stores the status and wakes every waiter.
void set_game_status(GameStatus status);
// Stores `status` when the status is `expected` (then wakes every waiter); false when it is not.
bool replace_game_status(GameStatus expected, GameStatus status);
// Blocks while the status equals `status`; returns the new one.
GameStatus wait_for_game_status_change(GameStatus status);
bool exit_requested();
// The game has been started (its status is no longer NotStarted).
bool is_game_started();

void set_error_callbacks(const ErrorCallbacks& callbacks);
// Prints the text and a newline on standard error, then hands it to the message callback when set.
void show_error_message(const char* text);
// Prints the exit line and ends the process at once (end_process).
[[noreturn]] void fatal_exit(const char* file, int line, const char* function, int status);
// Ends the process at once with the status (quick_exit): no exit handlers, no destructors.
[[noreturn]] void end_process(int status);

} // namespace ultraos
