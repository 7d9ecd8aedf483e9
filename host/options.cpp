#include "host/options.h"

#include "common/console.h"
#include "common/output_files.h"
#include "common/platform.h"
#include "host/cheats.h"
#include "host/core/general_settings.h"
#include "host/core/host_state.h"
#include "host/core/version.h"
#include "host/gfx/passes/hfr.h"
#include "host/harness/harness.h"
#include "host/input/input.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace vesk
{
namespace
{

struct ButtonName
{
  std::string_view name;
  std::uint16_t mask;
  int axis; // 0 none, 1 x, 2 y
  float deflection;
};

constexpr ButtonName s_button_names[] = {
    {"A", 0x8000, 0, 0.0f},  {"B", 0x4000, 0, 0.0f},    {"Z", 0x2000, 0, 0.0f},    {"START", 0x1000, 0, 0.0f},
    {"UP", 0x0800, 0, 0.0f}, {"DOWN", 0x0400, 0, 0.0f}, {"LEFT", 0x0200, 0, 0.0f}, {"RIGHT", 0x0100, 0, 0.0f},
    {"L", 0x0020, 0, 0.0f},  {"R", 0x0010, 0, 0.0f},    {"CU", 0x0008, 0, 0.0f},   {"CD", 0x0004, 0, 0.0f},
    {"CL", 0x0002, 0, 0.0f}, {"CR", 0x0001, 0, 0.0f},   {"SUP", 0, 2, 1.0f},       {"SDOWN", 0, 2, -1.0f},
    {"SLEFT", 0, 1, -1.0f},  {"SRIGHT", 0, 1, 1.0f},
};

// Options that add a pending graphics setting: {option, key}.
constexpr std::pair<std::string_view, std::string_view> s_graphics_options[] = {
    {"--aspect", "aspect"},
    {"--window", "window"},
    {"--res-scale", "res_scale"},
    {"--msaa", "msaa"},
    {"--refresh", "refresh"},
    {"--hud", "hud"},
    {"--split", "split"},
    {"--preset", "preset"},
    {"--border", "border"},
    {"--fog", "fog"},
    {"--draw-distance", "draw_distance"},
    {"--dd-buffers", "dd_buffers"},
};

bool schedule_press_option(const char* text)
{
  const std::string_view arg = text;
  const std::size_t first = arg.find(':');
  const std::size_t last = arg.rfind(':');
  if (first == std::string_view::npos || first == last)
    return false;
  const double start = std::atof(std::string(arg.substr(0, first)).c_str());
  const double duration = std::atof(std::string(arg.substr(last + 1)).c_str());
  float stick_x = 0.0f;
  float stick_y = 0.0f;
  const std::uint16_t mask = parse_button_names(std::string(arg.substr(first + 1, last - first - 1)), stick_x, stick_y);
  input::schedule_press(start, duration, mask, stick_x, stick_y);
  return true;
}

} // namespace

std::uint16_t parse_button_names(const std::string& text, float& stick_x, float& stick_y)
{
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
    if (name == std::end(s_button_names))
      std::fprintf(stderr, "[vesk] unknown button %.*s\n", static_cast<int>(piece.size()), piece.data());
    else if (name->axis == 1)
      stick_x = name->deflection;
    else if (name->axis == 2)
      stick_y = name->deflection;
    else
      mask |= name->mask;
    begin = end + 1;
  }
  return mask;
}

std::string graphics_option_name(std::string_view key)
{
  const auto* option = std::find_if(std::begin(s_graphics_options), std::end(s_graphics_options),
                                    [&](const auto& g) { return g.second == key; });
  return option != std::end(s_graphics_options) ? std::string(option->first) : "--" + std::string(key);
}

std::uint16_t parse_buttons(const std::string& text, float& stick_x, float& stick_y)
{
  return parse_button_names(text, stick_x, stick_y);
}

std::optional<int> prescan_ride_step(int argc, char** argv)
{
  for (int i = 1; i < argc; ++i)
  {
    if (std::strcmp(argv[i], "--ride-step") != 0)
      continue;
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
  HostOptions& o = g_host_options;
  for (int i = 1; i < argc; ++i)
  {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    // A value option matches only with a following argument; then value() consumes it. Without one it is
    // refused below as missing its value.
    bool missing_value = false;
    auto takes = [&](std::string_view name)
    {
      missing_value = missing_value || (!has_value && arg == name);
      return has_value && arg == name;
    };
    auto value = [&]() -> const char* { return argv[++i]; };

    if (takes("--seconds"))
      g_host_state.seconds_limit = std::atof(value());
    else if (takes("--config"))
    {
      args.config = value();
      args.has_config = true;
      if (args.config.empty())
      {
        std::fprintf(stderr, "bad --config \"\" (an empty path names no folder)\n");
        return 2;
      }
    }
    else if (takes("--rom"))
      args.rom_path = value();
    else if (takes("--check-rom"))
    {
      args.check_rom = value();
      args.has_check_rom = true;
    }
    else if (takes("--prepare-draw-state"))
    {
      args.prepare_draw_state = value();
      args.has_prepare_draw_state = true;
    }
    else if (takes("--blob-hash"))
    {
      args.blob_hash = value();
      args.has_blob_hash = true;
    }
    else if (takes("--dump-blob"))
    {
      args.dump_blob = value();
      args.has_dump_blob = true;
    }
    else if (takes("--version"))
    {
      args.version_id = value();
      args.has_version = true;
    }
    else if (takes("--game-lib"))
      args.game_lib = value();
    else if (arg == "--build-game")
      args.build_game = true;
    else if (arg == "--rebuild-game")
      args.rebuild_game = true;
    else if (arg == "--keep-game-work")
      args.keep_game_work = true;
    else if (arg == "--live-game")
      args.live_game = true;
    else if (arg == "--no-ui")
      args.no_ui = true;
    else if (arg == "--no-launcher" || arg == "--launcher")
    {
    }
    else if (arg == "--hidden")
      o.hidden = true;
    else if (arg == "--developer")
      o.developer = true;
    else if (arg == "--control")
      o.control = true;
    else if (arg == "--verbose")
      o.verbose = true;
    else if (arg == "--features")
    {
      print_flush("frontend=0\nmenu=1\nride_step=%s\n", "unsupported");
      return 0;
    }
    else if (arg == "--fullscreen")
      args.graphics_options.emplace_back("fullscreen", "1");
    else if (arg == "--windowed")
      args.graphics_options.emplace_back("fullscreen", "0");
    else if (auto graphics = std::find_if(std::begin(s_graphics_options), std::end(s_graphics_options),
                                          [&](const auto& g) { return takes(g.first); });
             graphics != std::end(s_graphics_options))
    {
      args.graphics_options.emplace_back(std::string(graphics->second), value());
      o.window_given = o.window_given || graphics->second == "window";
    }
    else if (takes("--api"))
    {
      const std::string_view api = value();
      if (api != "auto" && api != "d3d12" && api != "vulkan" && api != "metal")
      {
        std::fprintf(stderr, "bad --api %s (auto|d3d12|vulkan|metal)\n", argv[i]);
        return 2;
      }
      o.api = api;
    }
    else if (takes("--tv"))
    {
      const std::string_view tv = value();
      if (tv == "pal")
        set_tv_override(0);
      else if (tv == "ntsc")
        set_tv_override(1);
      else if (tv == "mpal")
        set_tv_override(2);
      else
      {
        std::fprintf(stderr, "bad --tv %s (pal|ntsc|mpal)\n", argv[i]);
        return 2;
      }
    }
    else if (arg == "--skip-intro")
      general_settings::skip_intro_override.store(1);
    else if (arg == "--no-skip-intro")
      general_settings::skip_intro_override.store(0);
    else if (arg == "--show-fps")
      general_settings::show_fps_override.store(1);
    else if (arg == "--no-show-fps")
      general_settings::show_fps_override.store(0);
    else if (takes("--volume"))
    {
      const std::string_view text = value();
      int volume = -1;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), volume);
      if (error != std::errc() || end != text.data() + text.size() || volume < 0 || volume > 100)
      {
        std::fprintf(stderr, "bad --volume %s (0..100)\n", argv[i]);
        return 2;
      }
      general_settings::volume_override.store(volume);
    }
    else if (takes("--controls-preset"))
    {
      args.controls_preset = value();
      args.has_controls_preset = true;
    }
    else if (takes("--press"))
    {
      if (!schedule_press_option(value()))
      {
        std::fprintf(stderr, "bad --press %s\n", argv[i]);
        return 2;
      }
    }
    else if (arg == "--no-keyboard")
      o.no_keyboard = true;
    else if (arg == "--keyboard")
      o.no_keyboard = false;
    else if (arg == "--no-pads")
      o.no_pads = true;
    else if (arg == "--no-pak")
      o.no_pak = true;
    else if (arg == "--rumble-pak")
      o.rumble_pak = true;
    else if (arg == "--si-requeue")
      o.si_requeue = true;
    else if (takes("--save-dir"))
      o.save_dir = platform::path_from_utf8(value());
    else if (arg == "--mute")
      o.mute = true;
    else if (arg == "--null-audio")
      o.null_audio = true;
    else if (takes("--audio-fifo"))
      o.audio_fifo = std::atoi(value());
    else if (takes("--wav"))
    {
      o.wav_path = platform::path_from_utf8(value());
      // Refused here, as the other outputs are, rather than found out once the game runs.
      if (o.wav_path.empty())
      {
        std::fprintf(stderr, "bad --wav \"\" (an empty path names no file)\n");
        return 2;
      }
      if (std::string reason; !check_output_path(o.wav_path, &reason))
      {
        std::fprintf(stderr, "[vesk] audio: --wav: can't write %s (%s)\n", argv[i], reason.c_str());
        return 2;
      }
    }
    else if (takes("--dl-log"))
      o.dl_log = std::atoi(value());
    else if (takes("--dl-every"))
      o.dl_every = std::atoi(value());
    else if (takes("--dl-trace"))
      o.dl_trace = std::atoi(value());
    else if (takes("--dump-dir"))
      o.dump_dir = platform::path_from_utf8(value());
    else if (takes("--dump-frames"))
      o.dump_frames = value();
    else if (takes("--dump-every"))
      o.dump_every = std::atoi(value());
    else if (takes("--kiln-dump-every"))
      o.kiln_dump_every = std::atoi(value());
    else if (takes("--kiln-dump-frames"))
      o.kiln_dump_frames = value();
    else if (takes("--present-dump-every"))
      o.present_dump_every = std::atoi(value());
    else if (takes("--present-size"))
    {
      const std::string_view size = value();
      const std::size_t x = size.find('x');
      o.present_width = x == std::string_view::npos ? 0 : std::atoi(std::string(size.substr(0, x)).c_str());
      o.present_height = x == std::string_view::npos ? 0 : std::atoi(std::string(size.substr(x + 1)).c_str());
    }
    else if (arg == "--present-pair")
      o.present_pair = true;
    else if (arg == "--always-present")
      o.always_present = true;
    else if (arg == "--no-edge-fix")
      o.edge_fix = false;
    else if (takes("--cull-extra"))
      o.cull_extra = static_cast<float>(std::atof(value()));
    else if (takes("--ride-step"))
      ++i; // handled by prescan_ride_step
    else if (takes("--ride-record"))
    {
      if (!ride::start_recording(platform::path_from_utf8(value())))
      {
        std::fprintf(stderr, "[vesk] ride: --ride-record: can't write %s (%s)\n", argv[i],
                     ride::refusal_reason().c_str());
        return 2;
      }
    }
    else if (takes("--ride-play"))
    {
      if (!ride::start_playback(platform::path_from_utf8(value())))
      {
        std::fprintf(stderr, "[vesk] ride: can't read %s (%s)\n", argv[i], ride::last_error().c_str());
        return 2;
      }
    }
    else if (missing_value)
    {
      std::fprintf(stderr, "bad %s (no value follows it)\n", argv[i]);
      return 2;
    }
    else if (!hfr::parse_option(argc, argv, i) && !cheats::parse_option(arg))
    {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  return std::nullopt;
}

} // namespace vesk
