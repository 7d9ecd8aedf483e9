/*
 * Reads the command line into HostOptions, the host state, the general-setting overrides, the TV
 * override, the cheat flags and StartupArgs, driven by the s_options table. parse_options looks
 * each argument up by exact name and passes unknown names to cheats::parse_option. When the option
 * takes a value, it reads the next argument and checks it for WholeNumber and Number kinds, then
 * calls the entry's setter. A setter returns go_on to continue or an exit code that ends the pass
 * at once, so the options after a failing one are never read. prescan_ride_step checks --ride-step
 * on its own before the pass. parse_button_names turns "+"-joined names into a button mask and
 * stick deflections for --press.
 */
#include "host/options.h"

#include "common/console.h"
#include "common/output_files.h"
#include "common/platform.h"
#include "host/cheats.h"
#include "host/core/general_settings.h"
#include "host/core/host_state.h"
#include "host/core/settings_file.h"
#include "host/core/version.h"
#include "host/gfx/passes/hud.h"
#include "host/gfx_settings.h"
#include "host/harness/harness.h"
#include "host/input/bindings.h"
#include "host/input/input.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace vesk
{
namespace
{

// One name parse_button_names accepts: a button whose bit is mask, or, when axis is 1 or 2, a
// stick direction whose deflection is written to stick_x or stick_y.
struct ButtonName
{
  std::string_view name;
  std::uint16_t mask;
  int axis; // 0 none, 1 x, 2 y
  float deflection;
};

// Stick entries carry mask 0, so they add no bit; for example "A+SUP" yields mask 0x8000 and
// stick_y 1.0.
constexpr ButtonName s_button_names[] = {
    {"A", 0x8000, 0, 0.0f},  {"B", 0x4000, 0, 0.0f},    {"Z", 0x2000, 0, 0.0f},    {"START", 0x1000, 0, 0.0f},
    {"UP", 0x0800, 0, 0.0f}, {"DOWN", 0x0400, 0, 0.0f}, {"LEFT", 0x0200, 0, 0.0f}, {"RIGHT", 0x0100, 0, 0.0f},
    {"L", 0x0020, 0, 0.0f},  {"R", 0x0010, 0, 0.0f},    {"CU", 0x0008, 0, 0.0f},   {"CD", 0x0004, 0, 0.0f},
    {"CL", 0x0002, 0, 0.0f}, {"CR", 0x0001, 0, 0.0f},   {"SUP", 0, 2, 1.0f},       {"SDOWN", 0, 2, -1.0f},
    {"SLEFT", 0, 1, -1.0f},  {"SRIGHT", 0, 1, 1.0f},
};

// False with what is wrong, when there is more to say than the argument.
bool schedule_press_option(const char* text, std::string& wrong)
{
  // The text is START:BUTTONS:DURATION, split at the first and the last colon; "1.5:A+B:0.25"
  // gives start 1.5, mask 0xC000 and duration 0.25.
  const std::string_view arg = text;
  const std::size_t first = arg.find(':');
  const std::size_t last = arg.rfind(':');
  // With no colon or a single one, wrong stays empty, so press prints its plain "bad --press"
  // line.
  if (first == std::string_view::npos || first == last)
    return false;
  const std::optional<double> start = settings_file::parse_number(arg.substr(0, first));
  const std::optional<double> duration = settings_file::parse_number(arg.substr(last + 1));
  if (!start || !duration)
    return false;
  float stick_x = 0.0f;
  float stick_y = 0.0f;
  std::optional<std::string> unknown;
  // Passing unknown makes an unknown name end the parse and come back here, instead of being
  // printed and skipped.
  const std::uint16_t mask =
      parse_button_names(std::string(arg.substr(first + 1, last - first - 1)), stick_x, stick_y, &unknown);
  if (unknown)
  {
    wrong = "unknown button " + *unknown;
    return false;
  }
  // The press is scheduled only once every part has parsed; an earlier failure schedules nothing.
  input::schedule_press(*start, *duration, mask, stick_x, stick_y);
  return true;
}

// What an option takes after it.
enum class Takes
{
  Nothing,
  Text,
  WholeNumber, // read as the settings files read numbers, within the option's range
  Number,      // a number with a point for its fraction, within a float's range
};

// An option as the pass found it.
struct Given
{
  std::string_view name;
  const char* text = nullptr; // the argument after it
  int number = 0;             // that argument as a whole number
  float real = 0.0f;          // that argument as a number
};

// Sets what an option sets; an exit code when start-up must end.
using Setter = std::optional<int> (*)(const Given& given, StartupArgs& args);

struct Option
{
  std::string_view name;
  Takes takes;
  Setter set;
  int low = 0; // the whole numbers taken: a count unless the option gives another range
  int high = INT_MAX;
};

// A setter's result: empty lets parse_options go on; 2 is the exit code for a refused option.
constexpr std::optional<int> go_on;
constexpr std::optional<int> failed = 2;

// "bad NAME TEXT (EXPECTED)", exit code 2.
std::optional<int> refuse(const Given& given, std::string_view expected)
{
  // %.* prints each string_view by its length, since a view need not end in a null character;
  // given.text is a C string from argv.
  std::fprintf(stderr, "bad %.*s %s (%.*s)\n", static_cast<int>(given.name.size()), given.name.data(), given.text,
               static_cast<int>(expected.size()), expected.data());
  return failed;
}

// The text as a number that a float holds.
std::optional<float> float_number(std::string_view text)
{
  // Magnitudes beyond float's largest finite value are refused rather than cast: 1e39 is refused,
  // while 1e38 passes.
  const std::optional<double> number = settings_file::parse_number(text);
  if (!number || std::abs(*number) > double(std::numeric_limits<float>::max()))
    return std::nullopt;
  return static_cast<float>(*number);
}

std::optional<int> nothing(const Given&, StartupArgs&)
{
  return go_on;
}

// Templating on member pointers gives each table entry its own plain function, which the Setter
// function pointer can hold.
template <bool HostOptions::*field, bool value> std::optional<int> host_flag(const Given&, StartupArgs&)
{
  g_host_options.*field = value;
  return go_on;
}

template <int HostOptions::*field> std::optional<int> host_number(const Given& given, StartupArgs&)
{
  g_host_options.*field = given.number;
  return go_on;
}

// A number into a field of one of HostOptions' groups ("--hfr-cut-angle" sets hfr.cut_angle); a whole number into a
// flag sets it when it is not 0.
template <auto group, auto field> std::optional<int> group_number(const Given& given, StartupArgs&)
{
  // The pointer-to-member operators bind left to right: group selects the group inside
  // g_host_options, and field selects the member inside that group.
  auto& target = g_host_options.*group.*field;
  using Field = std::remove_reference_t<decltype(target)>;
  // The choice is made at compile time from the field's type: a floating-point field takes
  // given.real, any other field takes given.number cast to its type.
  if constexpr (std::is_floating_point_v<Field>)
    target = given.real;
  else
    target = static_cast<Field>(given.number);
  return go_on;
}

// A switch of the interpolation ids: on for "1", "true" or "on", off for "0", "false" or "off".
template <bool IdsSettings::*field> std::optional<int> ids_switch(const Given& given, StartupArgs&)
{
  const std::string_view word = given.text;
  const bool on = word == "1" || word == "true" || word == "on";
  // The words are compared exactly, so "ON" or "yes" is refused.
  if (!on && word != "0" && word != "false" && word != "off")
    return refuse(given, "1|true|on|0|false|off");
  g_host_options.ids.*field = on;
  return go_on;
}

template <std::string HostOptions::*field> std::optional<int> host_text(const Given& given, StartupArgs&)
{
  g_host_options.*field = given.text;
  return go_on;
}

template <std::filesystem::path HostOptions::*field> std::optional<int> host_path(const Given& given, StartupArgs&)
{
  g_host_options.*field = platform::path_from_utf8(given.text);
  return go_on;
}

template <bool StartupArgs::*field> std::optional<int> args_flag(const Given&, StartupArgs& args)
{
  args.*field = true;
  return go_on;
}

// The text, and the flag saying it was given.
template <std::string StartupArgs::*field, bool StartupArgs::*given_flag = nullptr>
std::optional<int> args_text(const Given& given, StartupArgs& args)
{
  args.*field = given.text;
  // given_flag defaults to nullptr, so entries without a flag compile without this assignment.
  if constexpr (given_flag != nullptr)
    args.*given_flag = true;
  return go_on;
}

template <std::atomic<std::int32_t>* override_value, std::int32_t value>
std::optional<int> general_override(const Given&, StartupArgs&)
{
  // Stores the fixed value chosen by the table entry: 1 or 0 for the skip-intro and show-fps
  // pairs.
  override_value->store(value);
  return go_on;
}

// A graphics setting for graphics.cfg: "--res-scale" sets res_scale. Refused here, before the settings folder is
// made.
std::optional<int> graphics(const Given& given, StartupArgs& args)
{
  // The key is the option name without its leading "--", with dashes turned into underscores:
  // "--draw-distance" becomes "draw_distance".
  std::string key(given.name.substr(2));
  std::replace(key.begin(), key.end(), '-', '_');
  // Only checked here; the pair is kept in args.graphics_options in command-line order, so a
  // repeated option appears twice with the later one last.
  if (!gfx_settings::takes(key, given.text))
    return refuse(given, gfx_settings::allowed_values(key));
  // Once any accepted --window has set window_given, it stays true.
  g_host_options.window_given = g_host_options.window_given || key == "window";
  args.graphics_options.emplace_back(std::move(key), given.text);
  return go_on;
}

template <bool on> std::optional<int> fullscreen(const Given&, StartupArgs& args)
{
  // The value is queued without a check; with both --fullscreen and --windowed, the later one
  // comes last in graphics_options.
  args.graphics_options.emplace_back("fullscreen", on ? "1" : "0");
  return go_on;
}

std::optional<int> seconds(const Given& given, StartupArgs&)
{
  // Any number the settings-file parser accepts is stored, with no range applied.
  const std::optional<double> limit = settings_file::parse_number(given.text);
  if (!limit)
    return refuse(given, "a number of seconds");
  g_host_state.seconds_limit = *limit;
  return go_on;
}

std::optional<int> config(const Given& given, StartupArgs& args)
{
  // has_config is set even for an empty path, before that path is refused below.
  args.config = given.text;
  args.has_config = true;
  if (!args.config.empty())
    return go_on;
  std::fprintf(stderr, "bad --config \"\" (an empty path names no folder)\n");
  return failed;
}

std::optional<int> features(const Given&, StartupArgs&)
{
  // Returning 0 ends start-up with a success code after the feature lines are printed.
  print_flush("frontend=0\nmenu=1\nride_step=%s\n", "unsupported");
  return 0;
}

std::optional<int> api(const Given& given, StartupArgs&)
{
  const std::string_view name = given.text;
  // Only these exact names are accepted, and the accepted name is stored as given.
  if (name != "auto" && name != "d3d12" && name != "vulkan" && name != "metal")
    return refuse(given, "auto|d3d12|vulkan|metal");
  g_host_options.api = name;
  return go_on;
}

std::optional<int> tv(const Given& given, StartupArgs&)
{
  // The name's position in names is the value passed to set_tv_override: pal 0, ntsc 1, mpal 2.
  constexpr std::string_view names[] = {"pal", "ntsc", "mpal"};
  const auto* name = std::find(std::begin(names), std::end(names), given.text);
  if (name == std::end(names))
    return refuse(given, "pal|ntsc|mpal");
  set_tv_override(static_cast<int>(name - std::begin(names)));
  return go_on;
}

std::optional<int> volume(const Given& given, StartupArgs&)
{
  // parse_options has already checked the 0..100 range against the table entry's low and high.
  general_settings::volume_override.store(given.number);
  return go_on;
}

std::optional<int> press(const Given& given, StartupArgs&)
{
  std::string wrong;
  // A failure with a reason, such as an unknown button, goes through refuse; a text of the wrong
  // shape prints only the argument.
  if (schedule_press_option(given.text, wrong))
    return go_on;
  if (!wrong.empty())
    return refuse(given, wrong);
  std::fprintf(stderr, "bad --press %s\n", given.text);
  return failed;
}

std::optional<int> wav(const Given& given, StartupArgs&)
{
  g_host_options.wav_path = platform::path_from_utf8(given.text);
  // Refused here, as the other outputs are, rather than found out once the game runs.
  if (g_host_options.wav_path.empty())
  {
    std::fprintf(stderr, "bad --wav \"\" (an empty path names no file)\n");
    return failed;
  }
  // check_output_path fills reason, a string that exists only inside this if.
  if (std::string reason; !check_output_path(g_host_options.wav_path, &reason))
  {
    std::fprintf(stderr, "[vesk] audio: --wav: can't write %s (%s)\n", given.text, reason.c_str());
    return failed;
  }
  return go_on;
}

std::optional<int> present_size(const Given& given, StartupArgs&)
{
  const std::optional<std::pair<int, int>> size = settings_file::parse_size(given.text);
  if (!size)
    return refuse(given, settings_file::size_text);
  g_host_options.present_width = size->first;
  g_host_options.present_height = size->second;
  return go_on;
}

std::optional<int> cull_extra(const Given& given, StartupArgs&)
{
  // given.real has already passed float_number's range check.
  g_host_options.cull_extra = given.real;
  return go_on;
}

// FACTOR, or FACTOR:MINIMUM.
std::optional<int> hfr_cut_jump(const Given& given, StartupArgs&)
{
  // Without a colon, substr(0, npos) takes the whole text as the factor and cut_min keeps its
  // value: "2" sets only cut_jump, while "2:0.5" sets both.
  const std::string_view text = given.text;
  const std::size_t colon = text.find(':');
  const std::optional<float> jump = float_number(text.substr(0, colon));
  const std::optional<float> minimum =
      colon == std::string_view::npos ? g_host_options.hfr.cut_min : float_number(text.substr(colon + 1));
  // Both parts must parse before either field is written, so a bad minimum leaves cut_jump
  // unchanged as well.
  if (!jump || !minimum)
    return refuse(given, "a number, or NUMBER:NUMBER");
  g_host_options.hfr.cut_jump = *jump;
  g_host_options.hfr.cut_min = *minimum;
  return go_on;
}

std::optional<int> hud_force(const Given& given, StartupArgs&)
{
  // side_named's result is stored before it is checked; a negative value means the name was not
  // one of the three sides.
  g_host_options.hud.force = hud::side_named(given.text);
  if (g_host_options.hud.force < 0)
    return refuse(given, "centre|left|right");
  return go_on;
}

// Refused here, before the settings folder is made, with the line that applying it later prints.
std::optional<int> controls_preset(const Given& given, StartupArgs& args)
{
  // The reply goes through print_flush rather than stderr as refuse's line does, with exit code 2.
  if (!input::parse_preset_name(given.text))
  {
    print_flush("[vesk] input: --controls-preset %s: %s\n", given.text,
                input::unknown_preset_reply(given.text).c_str());
    return failed;
  }
  args.controls_preset = given.text;
  args.has_controls_preset = true;
  return go_on;
}

std::optional<int> ride_record(const Given& given, StartupArgs&)
{
  // Recording starts while the pass is still running, so it has already begun even when a later
  // option fails.
  if (ride::start_recording(platform::path_from_utf8(given.text)))
    return go_on;
  std::fprintf(stderr, "[vesk] ride: --ride-record: can't write %s (%s)\n", given.text, ride::refusal_reason().c_str());
  return failed;
}

std::optional<int> ride_play(const Given& given, StartupArgs&)
{
  if (ride::start_playback(platform::path_from_utf8(given.text)))
    return go_on;
  std::fprintf(stderr, "[vesk] ride: can't read %s (%s)\n", given.text, ride::last_error().c_str());
  return failed;
}

using Host = HostOptions;
using Args = StartupArgs;

// The options of parse_options; the cheats' own come after them.
constexpr Option s_options[] = {
    {"--seconds", Takes::Text, seconds},
    {"--config", Takes::Text, config},
    {"--rom", Takes::Text, args_text<&Args::rom_path>},
    {"--check-rom", Takes::Text, args_text<&Args::check_rom, &Args::has_check_rom>},
    {"--prepare-draw-state", Takes::Text, args_text<&Args::prepare_draw_state, &Args::has_prepare_draw_state>},
    {"--blob-hash", Takes::Text, args_text<&Args::blob_hash, &Args::has_blob_hash>},
    {"--dump-blob", Takes::Text, args_text<&Args::dump_blob, &Args::has_dump_blob>},
    {"--version", Takes::Text, args_text<&Args::version_id, &Args::has_version>},
    {"--game-lib", Takes::Text, args_text<&Args::game_lib>},
    {"--build-game", Takes::Nothing, args_flag<&Args::build_game>},
    {"--rebuild-game", Takes::Nothing, args_flag<&Args::rebuild_game>},
    {"--keep-game-work", Takes::Nothing, args_flag<&Args::keep_game_work>},
    {"--live-game", Takes::Nothing, args_flag<&Args::live_game>},
    {"--no-ui", Takes::Nothing, args_flag<&Args::no_ui>},
    {"--no-launcher", Takes::Nothing, nothing},
    {"--launcher", Takes::Nothing, nothing},
    {"--hidden", Takes::Nothing, host_flag<&Host::hidden, true>},
    {"--developer", Takes::Nothing, host_flag<&Host::developer, true>},
    {"--control", Takes::Nothing, host_flag<&Host::control, true>},
    {"--verbose", Takes::Nothing, host_flag<&Host::verbose, true>},
    {"--features", Takes::Nothing, features},
    {"--fullscreen", Takes::Nothing, fullscreen<true>},
    {"--windowed", Takes::Nothing, fullscreen<false>},
    {"--aspect", Takes::Text, graphics},
    {"--window", Takes::Text, graphics},
    {"--res-scale", Takes::Text, graphics},
    {"--msaa", Takes::Text, graphics},
    {"--refresh", Takes::Text, graphics},
    {"--hud", Takes::Text, graphics},
    {"--split", Takes::Text, graphics},
    {"--preset", Takes::Text, graphics},
    {"--border", Takes::Text, graphics},
    {"--fog", Takes::Text, graphics},
    {"--draw-distance", Takes::Text, graphics},
    {"--dd-buffers", Takes::Text, graphics},
    {"--api", Takes::Text, api},
    {"--tv", Takes::Text, tv},
    {"--skip-intro", Takes::Nothing, general_override<&general_settings::skip_intro_override, 1>},
    {"--no-skip-intro", Takes::Nothing, general_override<&general_settings::skip_intro_override, 0>},
    {"--show-fps", Takes::Nothing, general_override<&general_settings::show_fps_override, 1>},
    {"--no-show-fps", Takes::Nothing, general_override<&general_settings::show_fps_override, 0>},
    {"--volume", Takes::WholeNumber, volume, 0, 100},
    {"--controls-preset", Takes::Text, controls_preset},
    {"--press", Takes::Text, press},
    {"--no-keyboard", Takes::Nothing, host_flag<&Host::no_keyboard, true>},
    {"--keyboard", Takes::Nothing, host_flag<&Host::no_keyboard, false>},
    {"--no-pads", Takes::Nothing, host_flag<&Host::no_pads, true>},
    {"--no-pak", Takes::Nothing, host_flag<&Host::no_pak, true>},
    {"--rumble-pak", Takes::Nothing, host_flag<&Host::rumble_pak, true>},
    {"--si-requeue", Takes::Nothing, host_flag<&Host::si_requeue, true>},
    {"--save-dir", Takes::Text, host_path<&Host::save_dir>},
    {"--mute", Takes::Nothing, host_flag<&Host::mute, true>},
    {"--null-audio", Takes::Nothing, host_flag<&Host::null_audio, true>},
    {"--audio-fifo", Takes::WholeNumber, host_number<&Host::audio_fifo>, -1}, // -1: never full
    {"--wav", Takes::Text, wav},
    {"--dl-log", Takes::WholeNumber, host_number<&Host::dl_log>, -1},     // -1: as when not given
    {"--dl-every", Takes::WholeNumber, host_number<&Host::dl_every>, -1}, // -1: as when not given
    {"--dl-trace", Takes::WholeNumber, host_number<&Host::dl_trace>, -2}, // -1: none; -2: the dumped tasks
    {"--dump-dir", Takes::Text, host_path<&Host::dump_dir>},
    {"--dump-frames", Takes::Text, host_text<&Host::dump_frames>},
    {"--dump-every", Takes::WholeNumber, host_number<&Host::dump_every>},
    {"--kiln-dump-every", Takes::WholeNumber, host_number<&Host::kiln_dump_every>},
    {"--kiln-dump-frames", Takes::Text, host_text<&Host::kiln_dump_frames>},
    {"--present-dump-every", Takes::WholeNumber, host_number<&Host::present_dump_every>},
    {"--present-size", Takes::Text, present_size},
    {"--present-pair", Takes::Nothing, host_flag<&Host::present_pair, true>},
    {"--always-present", Takes::Nothing, host_flag<&Host::always_present, true>},
    {"--no-edge-fix", Takes::Nothing, host_flag<&Host::edge_fix, false>},
    {"--cull-extra", Takes::Number, cull_extra},
    {"--ride-step", Takes::Text, nothing}, // read by prescan_ride_step
    {"--ride-record", Takes::Text, ride_record},
    {"--ride-play", Takes::Text, ride_play},
    {"--hfr-tags", Takes::WholeNumber, group_number<&Host::hfr, &HfrSettings::tags>, 0, 1},
    {"--hfr-cut-jump", Takes::Text, hfr_cut_jump},
    {"--hfr-proj-ids", Takes::WholeNumber, group_number<&Host::hfr, &HfrSettings::proj_ids>, 0, 1},
    {"--hfr-vp-split", Takes::WholeNumber, group_number<&Host::hfr, &HfrSettings::vp_split>, 0, 1},
    {"--hfr-cut-angle", Takes::Number, group_number<&Host::hfr, &HfrSettings::cut_angle>},
    {"--interp-ids", Takes::Text, ids_switch<&IdsSettings::interp_ids>},
    {"--ids-tier2", Takes::Text, ids_switch<&IdsSettings::tier2>},
    {"--ids-max-step", Takes::Number, group_number<&Host::ids, &IdsSettings::max_step>},
    {"--hud-debug", Takes::WholeNumber, group_number<&Host::hud, &HudSettings::debug>},
    {"--hud-rects", Takes::WholeNumber, group_number<&Host::hud, &HudSettings::rects>},
    {"--hud-force", Takes::Text, hud_force},
};

} // namespace

// Each piece between '+' signs is looked up by exact, case-sensitive name; a stick name overwrites
// its axis, so in "SUP+SDOWN" the later one wins and stick_y ends at -1.0.
std::uint16_t parse_button_names(const std::string& text, float& stick_x, float& stick_y,
                                 std::optional<std::string>* unknown)
{
  // An empty text never enters the loop and yields mask 0, leaving both sticks as they were.
  std::uint16_t mask = 0;
  std::size_t begin = 0;
  while (begin < text.size())
  {
    std::size_t end = text.find('+', begin);
    if (end == std::string::npos)
      end = text.size();
    const std::string_view piece = std::string_view(text).substr(begin, end - begin);
    const auto* name = std::find_if(std::begin(s_button_names), std::end(s_button_names),
                                    [&](const ButtonName& b) { return b.name == piece; });
    // The first unknown name returns 0 and discards the bits already gathered, while stick values
    // written earlier stay written.
    if (name == std::end(s_button_names) && unknown)
    {
      *unknown = std::string(piece);
      return 0;
    }
    if (name == std::end(s_button_names))
      std::fprintf(stderr, "[vesk] unknown button %.*s\n", static_cast<int>(piece.size()), piece.data());
    else if (name->axis == 1)
      stick_x = name->deflection;
    else if (name->axis == 2)
      stick_y = name->deflection;
    else
      mask |= name->mask;
    // An empty piece, as in "A++B", is looked up and counts as unknown; a trailing "+" ends the
    // loop because begin moves past the size.
    begin = end + 1;
  }
  return mask;
}

// Calls parse_button_names without the unknown out-parameter, so unknown names are printed and
// skipped.
std::uint16_t parse_buttons(const std::string& text, float& stick_x, float& stick_y)
{
  return parse_button_names(text, stick_x, stick_y);
}

std::optional<int> prescan_ride_step(int argc, char** argv)
{
  // Every --ride-step is checked, not only the first, and each value must be accepted by
  // ride::set_step_option.
  for (int i = 1; i < argc; ++i)
  {
    if (std::strcmp(argv[i], "--ride-step") != 0)
      continue;
    // A missing value and a refused value give the same message and exit code 2.
    if (i + 1 >= argc || !ride::set_step_option(argv[i + 1]))
    {
      std::fprintf(stderr, "[vesk] ride: --ride-step supports only 1/30\n");
      return 2;
    }
  }
  return std::nullopt;
}

std::optional<int> parse_options(int argc, char** argv, StartupArgs& args)
{
  // Arguments are handled left to right; a repeated option runs its setter again, so for a plain
  // field the last value wins.
  for (int i = 1; i < argc; ++i)
  {
    const std::string_view arg = argv[i];
    // Lookup uses the exact name in table order; an "--option=value" form never matches and is
    // passed to the cheats.
    const auto* option =
        std::find_if(std::begin(s_options), std::end(s_options), [&](const Option& o) { return o.name == arg; });
    if (option == std::end(s_options))
    {
      // The cheats' options are tried only for names the table lacks, so a cheat option cannot
      // share a name with a table option.
      if (!cheats::parse_option(arg))
      {
        std::fprintf(stderr, "unknown argument %s\n", argv[i]);
        return 2;
      }
      continue;
    }
    Given given{option->name};
    if (option->takes != Takes::Nothing)
    {
      if (i + 1 >= argc)
      {
        std::fprintf(stderr, "bad %s (no value follows it)\n", argv[i]);
        return 2;
      }
      // The next argument is taken even when it starts with "--": "--rom --no-ui" takes "--no-ui"
      // as the path.
      given.text = argv[++i];
    }
    if (option->takes == Takes::WholeNumber)
    {
      // The range is the entry's low..high: --volume 150 is refused with "0..100", and
      // --audio-fifo takes -1 up to INT_MAX.
      const std::optional<int> number = settings_file::parse_int(given.text);
      if (!number || *number < option->low || *number > option->high)
        return refuse(given, std::to_string(option->low) + ".." + std::to_string(option->high));
      given.number = *number;
    }
    if (option->takes == Takes::Number)
    {
      const std::optional<float> number = float_number(given.text);
      if (!number)
        return refuse(given, "a number");
      given.real = *number;
    }
    // Any exit code, including 0 from --features, stops the pass and goes back to the caller.
    if (const std::optional<int> code = option->set(given, args))
      return code;
  }
  // An empty result means every argument was taken and start-up goes on.
  return std::nullopt;
}

} // namespace vesk
