// The command line: the option pass over the arguments and the --press button-list parser.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk
{

// What the option pass keeps for main besides HostOptions and the other process-wide records.
struct StartupArgs
{
  std::vector<std::pair<std::string, std::string>> graphics_options; // {key, value} in command-line order
  std::string controls_preset;
  std::string rom_path;
  std::string check_rom;
  std::string config;
  std::string blob_hash;
  std::string dump_blob;
  std::string game_lib;
  std::string version_id;
  std::string prepare_draw_state;
  bool has_config = false;
  bool has_check_rom = false;
  bool has_prepare_draw_state = false;
  bool has_blob_hash = false;
  bool has_dump_blob = false;
  bool has_version = false;
  bool has_controls_preset = false;
  bool no_ui = false;
  bool build_game = false;
  bool rebuild_game = false;
  bool keep_game_work = false;
  bool live_game = false;
};

// Looks at every --ride-step before anything else; an exit code when start-up must end.
std::optional<int> prescan_ride_step(int argc, char** argv);

// One pass over argv[1..]; fills HostOptions, the run state, the general-settings overrides, the TV
// override, the cheat flags and args. An exit code when start-up must end (2 for failures, 0 for
// --features).
std::optional<int> parse_options(int argc, char** argv, StartupArgs& args);

// The N64 button mask of a "+"-joined list of names; stick names set stick_x / stick_y. A name it does not know is
// printed and skipped, or, with unknown, stored there (the mask is then 0).
std::uint16_t parse_button_names(const std::string& text, float& stick_x, float& stick_y,
                                 std::optional<std::string>* unknown = nullptr);
std::uint16_t parse_buttons(const std::string& text, float& stick_x, float& stick_y);

} // namespace vesk
