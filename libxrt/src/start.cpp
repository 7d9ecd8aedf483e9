#include "xrt/start.h"

#include "V64Orevad/mips_decoder.h"
#include "common/own_files.h"
#include "common/platform.h"
#include "common/refusals.h"
#include "libxrt/src/mods/mods.h"
#include "libxrt/src/reset_private.h"
#include "ultraos/mesgqueue.h"
#include "ultraos/runtime.h"
#include "ultraos/status.h"
#include "ultraos/threads.h"
#include "ultraos/time.h"
#include "xrt/games.h"
#include "xrt/heap.h"
#include "xrt/overlays.h"
#include "xrt/pi.h"
#include "xrt/rdram.h"
#include "xrt/rdram_reservation.h"
#include "xrt/registration.h"
#include "xrt/rsp.h"
#include "xrt/saves.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace xrt
{

namespace
{

// Low RDRAM words the boot fills (game addresses).
constexpr std::uint32_t tv_type_word = 0x80000300u;
constexpr std::uint32_t rom_base_word = 0x80000308u;
constexpr std::uint32_t mem_size_word = 0x80000318u;

bool has_window(const vesk::platform::NativeWindow& window)
{
#if defined(_WIN32)
  return window != nullptr;
#else
  return window.display != nullptr;
#endif
}

void game_start_thread(std::uint8_t* rdram, ultraos::WindowHandle window)
{
  vesk::platform::set_thread_name("Game Start Thread");
  ultraos::init_runtime(rdram, window);
  xrt_context ctx;
  std::memset(&ctx, 0, sizeof(ctx));
  while (!run_game(rdram, &ctx))
  {
  }
}

// Loads the game's mods; on errors shows the report and gives false.
bool load_game_mods(const GameRegistration& game, std::uint8_t* rdram, std::uint32_t& ram_used)
{
  std::string game_mode;
  {
    std::lock_guard lock(game_table().mutex);
    game_mode = game_table().latest_game_mode;
  }
  std::vector<mods::ModLoadErrorDetails> errors;
  {
    std::lock_guard lock(mods::mod_mutex);
    errors =
        mods::mod_registry().load_mods(game, game_mode, rdram, static_cast<std::int32_t>(default_heap_start), ram_used);
  }
  if (errors.empty())
    return true;
  const std::string report = mods::build_load_error_report(errors,
                                                           [](const std::string& mod_id) -> std::optional<std::string>
                                                           {
                                                             const auto details = mods::get_mod_details(mod_id);
                                                             if (!details)
                                                               return std::nullopt;
                                                             return details->display_name;
                                                           });
  ultraos::show_error_message(report.c_str());
  return false;
}

} // namespace

bool init_mod_config()
{
  V64Orevad::configure_disassembler();
  std::string in_the_way;
  if (mods::init_mod_config(get_config_path(), get_project_version(), in_the_way))
    return true;
  std::fprintf(stderr, "[xrt] mods: %s; running without mods\n", in_the_way.c_str());
  std::fflush(stderr);
  return false;
}

std::filesystem::path mods_list_path()
{
  return get_config_path() / mods::mods_list_name;
}

namespace
{

const vesk::OwnFiles
    s_own_files([](const vesk::OwnFolders& folders)
                { return std::vector<std::filesystem::path>{folders.settings / mods::mods_list_name}; });

// Each mod's options: the names ending in ".json" in the folder init_mod_config gives them.
const vesk::OwnFiles s_mod_options(
    [](const vesk::OwnFolders& folders)
    { return std::vector<std::filesystem::path>{folders.settings / mods::mod_options_folder_name / ".json"}; },
    vesk::OwnFiles::Names::Ending);

} // namespace

void open_mods()
{
  mods::open_mods(get_config_path());
}

void finish_mod_saves()
{
  mods::shutdown_mods();
}

void start_game(const std::string& game_id, const std::string& game_mode)
{
  std::lock_guard lock(game_table().mutex);
  game_table().latest_game_mode = game_mode;
  game_table().current_game_id = game_id;
  ultraos::set_game_status(ultraos::GameStatus::Running);
  mods::set_latest_game_mode(game_mode);
}

void request_exit()
{
  ultraos::runtime_status().exiting.store(true);
  ultraos::replace_game_status(ultraos::GameStatus::NotStarted, ultraos::GameStatus::Stopped);
  std::lock_guard lock(game_table().mutex);
  game_table().current_game_id.reset();
}

void load_entry_code(std::uint8_t* rdram, xrt_context* ctx, std::int64_t entry)
{
  const std::uint32_t entry_address = static_cast<std::uint32_t>(entry);
  overlays::init_overlays();
  overlays::load_overlays(entry_code_rom, entry_address, entry_code_size);
  do_rom_read(rdram, entry, pi_rom_base + entry_code_rom, entry_code_size);
  overlays::read_patch_data(rdram, patch_data_address);
  ctx->f_odd = &ctx->f0.u32l + 1;
  ctx->fr_mode = 0;
  store_u32(rdram, tv_type_word, 1);
  store_u32(rdram, rom_base_word, 0xB0000000u);
  store_u32(rdram, mem_size_word, 0x800000u);
}

bool run_game(std::uint8_t* rdram, xrt_context* ctx)
{
  if (ultraos::wait_for_game_status_change(ultraos::GameStatus::NotStarted) != ultraos::GameStatus::Running)
  {
    return true;
  }
  // An exit request may come at any step of the boot: it clears the game id and ends the boot at the next
  // check, so the main thread's join does not wait on a game that is still starting.
  const std::optional<GameRegistration> game = selected_game();
  if (ultraos::exit_requested())
  {
    return true;
  }
  if (!game || !load_stored_rom(game->game_id))
  {
    // Nothing may boot from an empty ROM store; the game cannot start without its ROM.
    ultraos::show_error_message("Error opening stored ROM! Please restart this program.");
    ultraos::fatal_exit("runtime/libxrt/src/start", __LINE__, "run_game", 1);
  }
  load_entry_code(rdram, ctx, game->entrypoint_address);
  if (game->on_init)
  {
    game->on_init(rdram, ctx);
  }
  // Mods load only for a game registered with a mod game id; the heap starts after the RAM they take.
  std::uint32_t mod_ram_used = 0;
  if (!ultraos::exit_requested() && !game->mod_game_id.empty() && !load_game_mods(*game, rdram, mod_ram_used))
  {
    // Back to not started for another try, unless the run is exiting: request_exit only stops a game that
    // is not started, and it may have come while this one was.
    ultraos::set_game_status(ultraos::GameStatus::NotStarted);
    return ultraos::exit_requested();
  }
  if (ultraos::exit_requested())
  {
    return true;
  }
  init_heap(rdram, default_heap_start + mod_ram_used);
  set_save_type(game->save_type);
  init_saving(rdram);
  if (ultraos::exit_requested())
  {
    return true;
  }
  try
  {
    game->entrypoint(rdram, ctx);
  }
  catch (const ultraos::thread_terminated&)
  {
  }
  return true;
}

void reset_runtime()
{
  // The saving thread ends at the exit flag; ultraos::reset_runtime clears the flag again.
  ultraos::runtime_status().exiting.store(true);
  reset_saves();
  ultraos::reset_runtime();
  reset_games();
  overlays::reset_overlays();
  reset_pi();
  reset_registration();
  reset_heap();
  rsp::reset_rsp();
  // Also empties the hook and event tables.
  std::lock_guard lock(mods::mod_mutex);
  mods::mod_registry().unload_mods();
}

bool start(const RuntimeConfig& config, std::string* refused)
{
  set_project_version(config.project_version);
  verify_stored_roms();
  rsp::set_callbacks(config.rsp);
  ultraos::set_thread_entry_runner(&run_thread_entry);
  ultraos::set_callbacks(ultraos::RspCallbacks{rsp::init, rsp::run_task}, config.renderer, config.audio, config.input,
                         config.events, config.error, config.threads);
  void* gfx_data = config.gfx.create_gfx ? config.gfx.create_gfx() : nullptr;
  ultraos::WindowHandle window = config.window_handle;
  if (config.gfx.create_window && window.thread_id == 0xFFFFFFFFu && !has_window(window.window))
  {
    window = config.gfx.create_window(gfx_data);
  }
  const auto& flags = config.event_requeue_flags;
  ultraos::set_event_requeue_flags(flags[0], flags[1], flags[2], flags[3], flags[4], flags[5], flags[6]);

  // The game runs without mods when their folders cannot be made.
  if (init_mod_config())
    open_mods();

  // Owned for the life of the process: game threads are never joined.
  static RdramReservation s_rdram;
  if (std::string reason; !s_rdram.reserve(&reason))
  {
    // A caller that takes the reason says it itself, once.
    if (refused)
      *refused = reason;
    else
      ultraos::show_error_message(("Failed to allocate memory! " + reason).c_str());
    return false;
  }
  std::uint8_t* rdram = s_rdram.base();
  register_heap_exports();
  mods::register_config_exports();
  mods::register_hook_exports();

  std::thread game_start = vesk::start_thread("Game Start Thread", game_start_thread, rdram, window);
  parse_game_arguments(config.game_argument_count, config.game_arguments);

  while (!ultraos::exit_requested())
  {
    ultraos::sleep_milliseconds(1);
    if (config.gfx.update_gfx)
    {
      config.gfx.update_gfx(gfx_data);
    }
  }

  ultraos::main_loop_semaphore().signal();
  game_start.join();
  ultraos::join_event_threads();
  ultraos::join_thread_cleaner();
  join_saving_thread();
  mods::shutdown_mods();
  if (!s_rdram.release())
  {
    std::printf("Failed to free rdram\n");
  }
  return true;
}

} // namespace xrt
