// The start-up sequence of main, one function per step so later parts slot in where they belong.
#pragma once

#include "host/options.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vesk
{

struct VersionInfo;

namespace startup
{

struct Context
{
  std::vector<std::string> arguments; // UTF-8
  std::vector<char*> argv;            // C strings over arguments, null-terminated
  StartupArgs args;
  std::filesystem::path settings_folder;
  std::filesystem::path resources_folder;
  std::filesystem::path game_library;
  bool live = false;
  std::vector<const VersionInfo*> runnable; // versions registered with the runtime
};

// VESK_UI when it is set and not empty: true exactly when it begins with "1".
std::optional<bool> ui_switch();

// Connects the host parts that cannot call each other directly: the version table's payload check and
// crash registration, the program's host function table for the game-library loader. Idempotent.
void connect_host_parts();
// The whole host back to its process-start state, for tests: the bottom records (reset_host_core), every
// host part (render enhancements, controllers and audio, harness) and the start-up target's own modules
// (cheats, graphics settings, intro skip, boot hooks). The runtime has its own reset (xrt::reset_runtime).
void reset_host();

// Passes the loaded game library's values to the parts that use them (the audio task's entry).
void connect_loaded_library();

// Whole start-up: the exit code of a "return" ending; immediate endings do not come back.
int run(int argc, char** argv);

// Steps (an exit code when start-up must end there).
std::optional<int> parse_command_line(Context& ctx);
void apply_derived_defaults();
void read_environment(Context& ctx);
// What the first-run builder reads of the version table and the options.
void connect_first_run_services();
std::optional<int> collect_registrations(Context& ctx);
// --check-rom and --blob-hash (with --dump-blob): each ends the process, before anything is written in the settings
// folder; nothing happens without them.
void run_checks(const Context& ctx);
// A refused option writes nothing: this ends the start before the settings folder is made.
std::optional<int> check_version_option(const Context& ctx);
std::optional<int> settle_settings_folder(Context& ctx);
std::optional<int> prepare_folders(Context& ctx);
// The first-run builder's renderer step, which works in the settings folder.
void connect_renderer_preparation(const Context& ctx);
void load_settings_files(Context& ctx);
void apply_controls_preset(const Context& ctx);
void print_start_line(const Context& ctx);
std::optional<int> register_games(const Context& ctx);
// --prepare-draw-state: ends the process.
std::optional<int> run_tool_modes(const Context& ctx);
// The game's memory, tried before anything else takes room: a memory limit without room for it ends the start here
// (a page, exit code 8) rather than after the first-run build, or inside the graphics driver that runs out of room
// beside it.
void check_game_memory(const Context& ctx);
std::optional<int> run_first_run_flow(Context& ctx);

// Fills the runtime configuration and runs the runtime; the process ends from its main loop, or with the page of
// check_game_memory when the game's memory is refused there.
[[noreturn]] void run_game(const Context& ctx);

} // namespace startup
} // namespace vesk
