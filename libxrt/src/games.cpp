/*
 * Keeps the registered games and the selected game id in one process-wide table, guarded by the
 * table's mutex, and readers take copies under that lock. run_thread_entry starts a game thread
 * from a zeroed context, lets the game's callback adjust it, then calls the translated entry
 * function.
 */
#include "xrt/games.h"

#include "libxrt/src/reset_private.h"
#include "ultraos/status.h"
#include "ultraos/threads.h"
#include "xrt/arguments.h"
#include "xrt/rdram.h"

#include <cstring>

namespace xrt
{

GameTable& game_table()
{
  // Never destroyed: runtime threads use it until the process ends.
  static GameTable* s_table = new GameTable;
  return *s_table;
}

void reset_games()
{
  GameTable& table = game_table();
  std::lock_guard lock(table.mutex);
  table.games.clear();
  table.current_game_id.reset();
  table.latest_game_mode.clear();
}

std::optional<std::string> current_game_id()
{
  std::lock_guard lock(game_table().mutex);
  return game_table().current_game_id;
}

std::optional<GameRegistration> selected_game()
{
  GameTable& table = game_table();
  std::lock_guard lock(table.mutex);
  if (!table.current_game_id)
    return std::nullopt;
  // An unset id and an id with no registration both give nullopt.
  const auto it = table.games.find(*table.current_game_id);
  if (it == table.games.end())
    return std::nullopt;
  // Returns a copy, so nothing points into the map after the lock is released.
  return it->second;
}

bool is_game_started()
{
  return ultraos::is_game_started();
}

void run_thread_entry(std::uint8_t* rdram, std::uint32_t entry, std::uint32_t sp, std::uint32_t arg)
{
  // A thread started while the run exits finds no game and ends at once.
  const std::optional<GameRegistration> game = selected_game();
  if (!game)
    throw ultraos::thread_terminated();
  xrt_context ctx;
  std::memset(&ctx, 0, sizeof(ctx));
  ctx.r29 = sign_extend32(sp);
  ctx.r4 = sign_extend32(arg);
  // With status zeroed, FR is clear, so odd float registers are the upper halves of the even ones,
  // as cop0_status_write sets them.
  ctx.f_odd = &ctx.f0.u32l + 1;
  if (game->thread_create_callback)
  {
    game->thread_create_callback(rdram, &ctx);
  }
  get_function(static_cast<std::int32_t>(entry))(rdram, &ctx);
}

} // namespace xrt
