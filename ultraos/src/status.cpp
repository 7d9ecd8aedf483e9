#include "ultraos/status.h"

#include "common/console.h"

#include <cstdio>
#include <cstdlib>

namespace ultraos
{

namespace
{
ErrorCallbacks s_error_callbacks;
} // namespace

RuntimeStatus& runtime_status()
{
  // Never destroyed: runtime threads use it until the process ends.
  static RuntimeStatus* s_status = new RuntimeStatus;
  return *s_status;
}

void set_game_status(GameStatus status)
{
  runtime_status().game.store(status);
  runtime_status().game.notify_all();
}

GameStatus wait_for_game_status_change(GameStatus status)
{
  runtime_status().game.wait(status);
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
  s_error_callbacks = callbacks;
}

void show_error_message(const char* text)
{
  vesk::print_error_flush("%s\n", text);
  if (s_error_callbacks.message_box)
  {
    s_error_callbacks.message_box(text);
  }
}

void fatal_exit(const char* file, int line, const char* function, int status)
{
  vesk::print_error_flush("Exiting with exit status '%i'. Function %s, at file %s:%i\n", status, function, file, line);
  std::quick_exit(status);
}

} // namespace ultraos
