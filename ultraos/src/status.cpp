#include "ultraos/status.h"

#include "common/console.h"
#include "ultraos/src/reset_private.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace ultraos
{

namespace
{

// The module's state: the game's status and the host's error callbacks. The game status changes under
// game_mutex and waiters sleep on game_changed: mingw-w64's libstdc++ 12 has no futex for std::atomic wait, and
// its fallback can miss a notify that comes between a waiter's check and its sleep.
struct StatusState
{
  RuntimeStatus status;
  std::mutex game_mutex;
  std::condition_variable game_changed;
  ErrorCallbacks error_callbacks;
};

StatusState& state()
{
  // Never destroyed: runtime threads use it until the process ends.
  static StatusState* s_state = new StatusState;
  return *s_state;
}

} // namespace

RuntimeStatus& runtime_status()
{
  return state().status;
}

void reset_status()
{
  // In place: threads of an earlier run may still wait on the status.
  state().status.exiting.store(false);
  set_game_status(GameStatus::NotStarted);
  state().error_callbacks = {};
}

void set_game_status(GameStatus status)
{
  {
    std::lock_guard lock(state().game_mutex);
    runtime_status().game.store(status);
  }
  state().game_changed.notify_all();
}

bool replace_game_status(GameStatus expected, GameStatus status)
{
  {
    std::lock_guard lock(state().game_mutex);
    if (!runtime_status().game.compare_exchange_strong(expected, status))
      return false;
  }
  state().game_changed.notify_all();
  return true;
}

GameStatus wait_for_game_status_change(GameStatus status)
{
  std::unique_lock lock(state().game_mutex);
  state().game_changed.wait(lock, [status] { return runtime_status().game.load() != status; });
  return runtime_status().game.load();
}

bool exit_requested()
{
  return runtime_status().exiting.load();
}

bool is_game_started()
{
  return runtime_status().game.load() != GameStatus::NotStarted;
}

void set_error_callbacks(const ErrorCallbacks& callbacks)
{
  state().error_callbacks = callbacks;
}

void show_error_message(const char* text)
{
  vesk::print_error_flush("%s\n", text);
  if (state().error_callbacks.message_box)
  {
    state().error_callbacks.message_box(text);
  }
}

void fatal_exit(const char* file, int line, const char* function, int status)
{
  vesk::print_error_flush("Exiting with exit status '%i'. Function %s, at file %s:%i\n", status, function, file, line);
  end_process(status);
}

void end_process(int status)
{
#if defined(_WIN32) && !defined(_MSC_VER) && !defined(_UCRT)
  // mingw-w64's msvcrt.dll has no quick_exit; nothing is registered with at_quick_exit, so _Exit ends it the same way.
  std::_Exit(status);
#else
  std::quick_exit(status);
#endif
}

} // namespace ultraos
