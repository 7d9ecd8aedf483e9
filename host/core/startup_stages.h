// When each start-up stage ended on the program's clock (process start = 0), for the stage line printed once the
// first game frame is presented.
#pragma once

#include <cstddef>
#include <string>

namespace vesk::stages
{

enum class Stage
{
  settings_read,
  window_shown,
  renderer_set_up,
  game_started,
  first_task_submitted,
  first_task_done,
  first_frame_presented,
  Count
};

// Seconds since the process started, on the clock of every "t=" the program prints.
double seconds_since_start();

// Keeps the current time for the stage on its first call; later calls change nothing. Any thread.
void mark(Stage stage);

// "settings=0.012 window=0.105 ..." in seconds, in the order of the enum; a stage not reached shows "-".
std::string line();

// No stage reached, for tests.
void reset();

} // namespace vesk::stages
