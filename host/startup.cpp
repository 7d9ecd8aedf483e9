#include "host/startup.h"

#include "host/cheats.h"
#include "host/firstrun/first_run.h"
#include "host/firstrun/recipes.h"
#include "host/firstrun/services.h"
#include "host/general_settings.h"
#include "host/gfx_settings.h"
#include "host/harness/harness.h"
#include "host/host_state.h"
#include "host/input/input.h"
#include "host/platform/platform.h"
#include "host/ui/ui.h"
#include "host/version.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace vesk::startup
{
namespace
{

constexpr const char* s_settings_folder_name = "VESK3-64Darive";

bool env_begins_with_1(const char* name)
{
  const char* value = std::getenv(name);
  return value && value[0] == '1';
}

} // namespace

std::optional<bool> ui_switch()
{
  const char* value = std::getenv("VESK_UI");
  if (!value || !*value)
    return std::nullopt;
  return value[0] == '1';
}

void end_immediately(int code)
{
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

std::optional<int> parse_command_line(Context& ctx)
{
  if (auto code = prescan_ride_step(static_cast<int>(ctx.arguments.size()), ctx.argv.data()))
    return code;
  return parse_options(static_cast<int>(ctx.arguments.size()), ctx.argv.data(), ctx.args);
}

void apply_derived_defaults()
{
  HostOptions& o = g_host_options;
  if (o.dl_log < 0)
    o.dl_log = o.verbose ? 8 : 0;
  if (o.dl_every < 0)
    o.dl_every = o.verbose ? 60 : 0;
}

std::optional<int> settle_settings_folder(Context& ctx)
{
  std::filesystem::path folder = ctx.args.has_config ? platform::path_from_utf8(ctx.args.config)
                                                     : platform::app_data_folder(ctx.argv[0], s_settings_folder_name);
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
  if (ec)
  {
    std::fprintf(stderr, "[vesk] absolute %s: %s\n", platform::path_to_utf8(folder).c_str(), ec.message().c_str());
    return 2;
  }
  ctx.settings_folder = absolute;
  std::filesystem::create_directories(absolute, ec);
  if (ec)
  {
    const std::string text = "The folder where the app keeps its settings, saves and game cannot be created:\n  " +
                             platform::path_to_utf8(absolute) + "\n(" + ec.message() +
                             ")\n\nMake sure you may write there, or start the app with --config FOLDER to use "
                             "another place.";
    const bool window = ui_switch().value_or(!ctx.args.no_ui && !g_host_options.control);
    std::fflush(stdout);
    end_immediately(
        firstrun::show_fatal_error("The settings folder cannot be created", text, window, g_host_options.hidden, 7));
  }
  return std::nullopt;
}

std::optional<int> prepare_folders(Context& ctx)
{
  crash::install(ctx.settings_folder);
  HostOptions& o = g_host_options;
  if (o.save_dir.empty())
    o.save_dir = ctx.settings_folder / "saves";
  if (!o.dump_dir.empty())
  {
    std::error_code ec;
    std::filesystem::create_directories(o.dump_dir, ec);
    if (ec)
    {
      std::fprintf(stderr, "[vesk] create_directories %s: %s\n", platform::path_to_utf8(o.dump_dir).c_str(),
                   ec.message().c_str());
      return 2;
    }
  }
  return std::nullopt;
}

void read_environment(Context& ctx)
{
  ctx.game_library = platform::path_from_utf8(ctx.args.game_lib);
  if (const char* lib = std::getenv("VESK_GAME_LIB"); lib && *lib && ctx.args.game_lib.empty())
    ctx.game_library = platform::path_from_utf8(lib);
  ctx.live = ctx.args.live_game || env_begins_with_1("VESK_LIVE");
  ride::set_live(ctx.live);
  ctx.resources_folder = platform::resources_folder(ctx.argv[0]);
  firstrun::set_resources_root(ctx.resources_folder, !ctx.game_library.empty());
  connect_first_run_services();
}

void connect_first_run_services()
{
  firstrun::Services& services = firstrun::services();
  services.versions = []
  {
    std::vector<firstrun::GameVersion> versions;
    for (const VersionInfo* v = version_table_begin(); v != version_table_end(); ++v)
      versions.push_back(
          {v->short_id, v->version_id, v->display_name, v->code_class, v->rom_hash, v->no_payload != 0, v});
    return versions;
  };
  services.list_runnable_versions = [] { return list_runnable_versions(); };
  services.verbose = [] { return g_host_options.verbose; };
}

std::optional<int> collect_registrations(Context& ctx)
{
  ctx.runnable.clear();
  for (const VersionInfo* version = version_table_begin(); version != version_table_end(); ++version)
  {
    if (version->has_payload())
      ctx.runnable.push_back(version);
  }
  if (ctx.runnable.empty())
  {
    std::fprintf(stderr, "[vesk] this build has no runnable ROM version (generate a payload: tools/gen.sh)\n");
    return 1;
  }
  return std::nullopt;
}

std::optional<int> load_settings_files(Context& ctx)
{
  input::load_controls(ctx.settings_folder);
  general_settings::load(ctx.settings_folder);

  const std::filesystem::path graphics = ctx.settings_folder / "graphics.cfg";
  gfx_settings::load(graphics);
  for (const auto& [key, value] : ctx.args.graphics_options)
  {
    if (!gfx_settings::set_option(key, value))
    {
      std::fprintf(stderr, "bad --%s %s\n", key.c_str(), value.c_str());
      return 2;
    }
  }
  std::error_code ec;
  const bool exists = std::filesystem::exists(graphics, ec);
  // A graphics.cfg that could not be read is never replaced.
  if (!gfx_settings::last_load_unreadable() && (!ctx.args.graphics_options.empty() || !exists))
    gfx_settings::save(graphics);
  return std::nullopt;
}

std::optional<int> apply_controls_preset(const Context& ctx)
{
  if (!ctx.args.has_controls_preset)
    return std::nullopt;
  const std::string result = input::apply_preset(ctx.args.controls_preset);
  std::printf("[vesk] input: --controls-preset %s: %s\n", ctx.args.controls_preset.c_str(), result.c_str());
  std::fflush(stdout);
  if (result.rfind("err", 0) == 0)
    return 2;
  return std::nullopt;
}

void print_start_line(const Context& ctx)
{
  std::printf("[vesk] start: seconds=%.1f config=%s gfx: %s skip_intro=%d show_fps=%d volume=%.0f%% %s\n",
              g_host_state.seconds_limit, platform::path_to_utf8(ctx.settings_folder).c_str(),
              gfx_settings::describe().c_str(), general_settings::skip_intro() ? 1 : 0,
              general_settings::show_fps() ? 1 : 0, static_cast<double>(general_settings::volume()) * 100.0,
              gfx_settings::describe_live().c_str());
  std::fflush(stdout);
}

std::optional<int> run_tool_modes(const Context& ctx)
{
  // ROM checks and the code-blob tools come with the ROM identification; until then they end here.
  if (ctx.args.has_check_rom || ctx.args.has_blob_hash)
  {
    std::fprintf(stderr, "[vesk] %s: ROM checks are not part of this build yet\n",
                 ctx.args.has_check_rom ? "--check-rom" : "--blob-hash");
    end_immediately(3);
  }
  return std::nullopt;
}

std::optional<int> check_version_option(const Context& ctx)
{
  if (!ctx.args.has_version)
    return std::nullopt;
  const VersionInfo* version = find_version(ctx.args.version_id);
  g_host_state.chosen_version = version;
  if (!version || !version->has_payload())
  {
    std::fprintf(stderr, "[vesk] --version %s: not a version this build runs. Runnable:%s\n",
                 ctx.args.version_id.c_str(), list_runnable_versions().c_str());
    return 2;
  }
  return std::nullopt;
}

std::optional<int> run_first_run_flow(Context& ctx)
{
  firstrun::Params params;
  params.settings_dir = ctx.settings_folder;
  params.rom_path = platform::path_from_utf8(ctx.args.rom_path);
  params.version_id = ctx.args.version_id;
  params.options.rebuild = ctx.args.rebuild_game;
  params.options.keep_work = ctx.args.keep_game_work;
  params.options.game_lib = ctx.game_library;
  params.options.live = ctx.live;
  params.ui = ui_switch().value_or(!g_host_options.control && !ctx.args.no_ui && !ctx.args.build_game);
  params.hidden = g_host_options.hidden;

  g_host_state.chosen_version = nullptr;
  const VersionInfo* chosen = nullptr;
  const int code = firstrun::run_first_run(params, chosen);
  g_host_state.chosen_version = chosen;
  if (code != 0 || !chosen)
    end_immediately(code != 0 ? code : 1);
  return std::nullopt;
}

int run(int argc, char** argv)
{
  platform::init_process();
  Context ctx;
  ctx.arguments = platform::utf8_arguments(argc, argv);
  for (std::string& argument : ctx.arguments)
    ctx.argv.push_back(argument.data());
  ctx.argv.push_back(nullptr);

  if (auto code = parse_command_line(ctx))
    return *code;
  apply_derived_defaults();
  if (auto code = settle_settings_folder(ctx))
    return *code;
  if (auto code = prepare_folders(ctx))
    return *code;
  // The runtime's base folder (xrt::set_config_path) is handed over here once the runtime is linked.
  read_environment(ctx);
  if (auto code = collect_registrations(ctx))
    return *code;
  if (auto code = load_settings_files(ctx))
    return *code;
  ui::set_ui_folders(ctx.resources_folder / "ui", ctx.settings_folder);
  if (auto code = apply_controls_preset(ctx))
    return *code;
  print_start_line(ctx);
  cheats::load(ctx.settings_folder);
  // Registration with the runtime (xrt::register_game) belongs here once the runtime is linked.
  if (auto code = run_tool_modes(ctx))
    return *code;
  if (auto code = check_version_option(ctx))
    return *code;
  if (auto code = run_first_run_flow(ctx))
    return *code;
  if (ctx.args.build_game)
  {
    std::printf("[vesk] game library ready\n");
    std::fflush(stdout);
    return 0;
  }
  g_host_state.chosen_version->activate();
  const VersionInfo& version = *g_host_state.chosen_version;
  std::printf("[vesk] version: %s (%s), code class %s, osTvType %d\n", version.display_name, version.short_id,
              version.code_class, static_cast<int>(tv_type()));
  std::fflush(stdout);
  // The command channel, the runtime configuration and xrt::start follow here once they are linked.
  std::fprintf(stderr, "[vesk] the game runtime is not part of this build yet; stopping before the game starts\n");
  return 1;
}

} // namespace vesk::startup
