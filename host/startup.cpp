/*
 * Takes the host from its command line to a running game: run calls each step in a fixed order,
 * and a step's optional exit code, when set, ends run with that code. Some steps instead end the
 * process through platform::exit_now or the refuse_ functions, which show a page saying why.
 * Context carries the arguments, folders and runnable versions from step to step, while
 * g_host_options and g_host_state hold what other parts read. Folders are checked before any is
 * made, and the memory trial and SDL's start come before the first-run flow, which picks the
 * version run_game starts.
 */
#include "host/startup.h"

#include "common/output_files.h"
#include "common/platform.h"
#include "common/refusals.h"
#include "host/boot_hooks.h"
#include "host/cheats.h"
#include "host/core/general_settings.h"
#include "host/core/host_state.h"
#include "host/core/run_stats.h"
#include "host/core/settings_file.h"
#include "host/core/startup_stages.h"
#include "host/core/version.h"
#include "host/first_run_adapter.h"
#include "host/firstrun/first_run.h"
#include "host/firstrun/game_library.h"
#include "host/firstrun/recipes.h"
#include "host/firstrun/services.h"
#include "host/gfx/bridge.h"
#include "host/gfx_settings.h"
#include "host/harness/command_channel.h"
#include "host/harness/crash_report.h"
#include "host/harness/harness.h"
#include "host/host_catalog.h"
#include "host/host_functions.h"
#include "host/input/audio_output.h"
#include "host/input/audio_task.h"
#include "host/input/bindings.h"
#include "host/input/controller_list.h"
#include "host/input/input.h"
#include "host/input/input_commands.h"
#include "host/options.h"
#include "host/render_context.h"
#include "host/renderer_preparation.h"
#include "host/rom/code_blob.h"
#include "host/runtime_callbacks.h"
#include "host/skip_intro.h"
#include "host/ui/menu_state.h"
#include "host/ui/ui.h"
#include "xrt/rdram_reservation.h"
#include "xrt/registration.h"
#include "xrt/start.h"

#include <SDL.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace vesk::startup
{
namespace
{

// The folder name passed to app_data_folder when no --config is given.
constexpr const char* s_settings_folder_name = "VESK3-64Darive";

bool env_begins_with_1(const char* name)
{
  const char* value = std::getenv(name);
  // A variable that is unset or starts with any other character counts as off: "1" and "10" are
  // on, "true" is off.
  return value && value[0] == '1';
}

// A one-shot audio request of the channel: the number (default 0) clamped to 0..limit, stored, read back.
void set_audio_request(std::istream& args, const char* word, std::atomic<std::int32_t>& request, std::int32_t limit,
                       const char* reply)
{
  long long value = 0;
  // When read_number fails, nothing is stored and no reply is sent.
  if (!ctl::read_number(args, word, value))
    return;
  // Example: "audiogap 300" stores 256, a negative number stores 0; the reply reads the stored
  // value back, so it shows the clamped number.
  request.store(static_cast<std::int32_t>(std::clamp<long long>(value, 0, limit)));
  ctl::reply(reply + std::to_string(request.load()));
}

// The input side of the command channel: the device and bindings words run on the main thread, the
// state report and the audio requests on the reader thread.
void connect_input_commands()
{
  // Both pad words share one handler and differ only in the pad index, 0 or 1.
  ctl::register_main_thread_command("vpad", [](std::string_view args) { return input::ctl_vpad(args, 0); });
  ctl::register_main_thread_command("vpad2", [](std::string_view args) { return input::ctl_vpad(args, 1); });
  ctl::register_main_thread_command("key", &input::ctl_key);
  ctl::register_main_thread_command("bind", &input::ctl_bind);
  ctl::register_main_thread_command("preset", &input::apply_preset);
  ctl::register_main_thread_command("ports", &input::ctl_ports);
  ctl::register_main_thread_command("ui", &ui::ctl_ui_command);
  ui::set_click_reply(&ctl::post_reply);
  ctl::register_command("inputstate", [](std::istream&) { ctl::reply("ok inputstate " + input::describe_state()); });
  ctl::register_command("audiostall", [](std::istream& args)
                        { set_audio_request(args, "audiostall", audio::stall_request(), 1000, "ok audiostall ms="); });
  ctl::register_command("audiogap", [](std::istream& args)
                        { set_audio_request(args, "audiogap", audio::gap_request(), 256, "ok audiogap frames="); });
}

} // namespace

std::optional<bool> ui_switch()
{
  const char* value = std::getenv("VESK_UI");
  // An unset or empty VESK_UI leaves the choice to each caller's default; any other value means on
  // only when it starts with '1'.
  if (!value || !*value)
    return std::nullopt;
  return value[0] == '1';
}

std::optional<int> parse_command_line(Context& ctx)
{
  // A code from the ride prescan ends the start before the options are parsed.
  if (auto code = prescan_ride_step(static_cast<int>(ctx.arguments.size()), ctx.argv.data()))
    return code;
  return parse_options(static_cast<int>(ctx.arguments.size()), ctx.argv.data(), ctx.args);
}

void apply_derived_defaults()
{
  HostOptions& o = g_host_options;
  // A negative value means the option was not given: verbose runs get 8 and 60, other runs 0.
  if (o.dl_log < 0)
    o.dl_log = o.verbose ? 8 : 0;
  if (o.dl_every < 0)
    o.dl_every = o.verbose ? 60 : 0;
}

// A start that cannot go on ends with a page that says why (a player who started it from the desktop sees no
// console).
[[noreturn]] void refuse_start(const Context& ctx, const std::string& title, const std::string& text, int code)
{
  // The window is shown by default only outside control mode and without --no-ui; VESK_UI
  // overrides both.
  const bool window = ui_switch().value_or(!ctx.args.no_ui && !g_host_options.control);
  std::fflush(stdout);
  // The page's result becomes the process's exit code.
  platform::exit_now(firstrun::show_fatal_error(title, text, window, g_host_options.hidden, code));
}

// A folder the program needs and cannot make or write in.
[[noreturn]] void refuse_folder(const Context& ctx, const std::string& title, const std::string& text)
{
  // Every folder refusal ends with exit code 7.
  refuse_start(ctx, title, text, 7);
}

// The game's memory, which the system refused.
[[noreturn]] void refuse_game_memory(const Context& ctx, const std::string& refused)
{
  // The page is drawn without the graphics driver, which would find no room either.
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  refuse_start(ctx, "Not enough memory for the game", refused, kExitCannotStart);
}

// A folder the program cannot write in (a read-only folder or file system) would lose every file of the run: a file
// is made in it and removed again.
bool can_write_in(const std::filesystem::path& folder, std::string& reason)
{
  // check_output_path fills reason when the probe file cannot be made or removed.
  return check_output_path(folder / "vesk3.probe", &reason);
}

// The page for a settings folder that cannot be created or written.
[[noreturn]] void refuse_settings_folder(const Context& ctx, const char* cannot_be, const std::string& folder,
                                         const std::string& reason)
{
  refuse_folder(ctx, std::string("The settings folder cannot be ") + cannot_be,
                std::string("The folder where the app keeps its settings, saves and game cannot be ") + cannot_be +
                    ":\n  " + folder + "\n(" + reason +
                    ")\n\nMake sure you may write there, or start the app with --config FOLDER to use another place.");
}

// "bad OPTION FOLDER (REASON)", exit code 2.
int refuse_named_folder(const char* option, const std::filesystem::path& folder, const std::string& reason)
{
  // Returns the code instead of exiting, so the caller passes it back out of run; no page is
  // shown.
  std::fprintf(stderr, "bad %s %s (%s)\n", option, platform::path_to_utf8(folder).c_str(), reason.c_str());
  return 2;
}

std::optional<int> settle_settings_folder(Context& ctx)
{
  std::string in_working_folder;
  // A --config folder is used as given; otherwise app_data_folder picks one and fills
  // in_working_folder when it chose the working folder.
  std::filesystem::path folder =
      ctx.args.has_config ? platform::path_from_utf8(ctx.args.config)
                          : platform::app_data_folder(ctx.argv[0], s_settings_folder_name, &in_working_folder);
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
  // A folder that cannot be made absolute ends the start with code 2.
  if (ec)
  {
    std::fprintf(stderr, "[vesk] absolute %s: %s\n", platform::path_to_utf8(folder).c_str(), ec.message().c_str());
    return 2;
  }
  ctx.settings_folder = absolute;
  const std::string shown = platform::path_to_utf8(absolute);
  if (!in_working_folder.empty())
  {
    std::fprintf(stderr, "[vesk] settings folder: %s, in the working folder (%s)\n", shown.c_str(),
                 in_working_folder.c_str());
    std::fflush(stderr);
  }
  // Nothing is made before every folder the run writes in is found usable without writing: the settings folder is
  // named first, then --save-dir and --dump-dir. The writes below still find what only a write shows.
  std::string reason;
  // The page says "created" when the folder is not there yet, "written" when it is; an error from
  // exists counts as not there.
  if (!check_output_folder(absolute, &reason))
    refuse_settings_folder(ctx, std::filesystem::exists(absolute, ec) ? "written" : "created", shown, reason);
  const std::pair<const char*, const std::filesystem::path*> named_folders[] = {
      {"--save-dir", &g_host_options.save_dir}, {"--dump-dir", &g_host_options.dump_dir}};
  for (const auto& [option, named] : named_folders)
  {
    // Only the folders given on the command line are checked, and a bad one ends with code 2 and a
    // console line.
    if (!named->empty() && !check_output_folder(*named, &reason))
      return refuse_named_folder(option, *named, reason);
  }
  // Made only after every check passed; a failure shows the settings page with the system's
  // message.
  std::filesystem::create_directories(absolute, ec);
  if (ec)
    refuse_settings_folder(ctx, "created", shown, ec.message());
  // Checked before the saves folder in it, whose page would send the player to --save-dir in vain.
  if (!can_write_in(absolute, reason))
    refuse_settings_folder(ctx, "written", shown, reason);
  return std::nullopt;
}

// A save folder in whose place stands a file, FIFO or link to a device, or that cannot be written, would lose every
// save of the run: it is made, and checked as the settings folder is.
bool save_folder_writable(const std::filesystem::path& folder, std::string& reason)
{
  // The probe write runs only when the folder could be made, and reason comes from whichever step
  // failed.
  return create_output_folder(folder, &reason) && can_write_in(folder, reason);
}

std::optional<int> prepare_folders(Context& ctx)
{
  // Crash reports go to the settings folder from here on, before the saves folder is made.
  crash::install(ctx.settings_folder);
  HostOptions& o = g_host_options;
  std::string reason;
  // The default saves folder gets a page when it fails; a --save-dir folder gets a console line
  // and code 2.
  if (o.save_dir.empty())
  {
    o.save_dir = ctx.settings_folder / "saves";
    if (!save_folder_writable(o.save_dir, reason))
    {
      refuse_folder(ctx, "The saves folder cannot be written",
                    "The folder where the app keeps the game's saves cannot be written:\n  " +
                        platform::path_to_utf8(o.save_dir) + "\n(" + reason +
                        ")\n\nMake sure you may write there, or start the app with --save-dir FOLDER to keep the "
                        "saves in another place.");
    }
  }
  else if (!save_folder_writable(o.save_dir, reason))
    return refuse_named_folder("--save-dir", o.save_dir, reason);
  // A --dump-dir folder is made only when one was given.
  if (!o.dump_dir.empty() && !create_output_folder(o.dump_dir, &reason))
    return refuse_named_folder("--dump-dir", o.dump_dir, reason);
  return std::nullopt;
}

void read_environment(Context& ctx)
{
  ctx.game_library = platform::path_from_utf8(ctx.args.game_lib);
  // VESK_GAME_LIB is read only when --game-lib is absent and the variable is set and not empty.
  if (const char* lib = std::getenv("VESK_GAME_LIB"); lib && *lib && ctx.args.game_lib.empty())
    ctx.game_library = platform::path_from_utf8(lib);
  ctx.live = ctx.args.live_game || env_begins_with_1("VESK_LIVE");
  ride::set_live(ctx.live);
  ctx.resources_folder = platform::resources_folder(ctx.argv[0]);
  // The second argument is true only when a game library path is known.
  firstrun::set_resources_root(ctx.resources_folder, !ctx.game_library.empty());
  connect_first_run_services();
}

void connect_renderer_preparation(const Context& ctx)
{
  // The program's path is the executable folder joined with argv[0]'s file name.
  const std::filesystem::path program =
      platform::executable_folder(ctx.argv[0]) / platform::path_from_utf8(ctx.argv[0]).filename();
  // The lambda copies the three paths, so it keeps them after ctx is gone; the plan runs only when
  // the service is called.
  firstrun::services().renderer_preparation =
      [program, settings = ctx.settings_folder, resources = ctx.resources_folder]
  { return renderer_preparation::plan(program, settings, resources); };
}

void reset_host()
{
  // Each part goes back to its process-start state.
  reset_host_core();
  gfx::reset_gfx();
  input::reset_input();
  reset_harness();
  cheats::reset();
  gfx_settings::reset();
  skip_intro::reset();
  boot::reset();
}

void connect_host_parts()
{
  VersionHooks hooks;
  hooks.has_recipe = &firstrun::has_recipe_for_version;
  hooks.add_game_function = &crash::add_game_function;
  hooks.sort_game_functions = &crash::sort_game_functions;
  set_version_hooks(hooks);
  game_library::set_host_functions(host_function_table());

  ctl::HostServices services;
  services.parse_buttons = &parse_buttons;
  // The channel learns the number of cheats from the enum's Count value.
  services.cheat_count = static_cast<int>(cheats::Cheat::Count);
  services.cheat_key = [](int index) { return cheats::key(index).key; };
  services.cheat_available = &cheats::available;
  services.cheat_set = [](int index, bool on) { cheats::set(index, on); };
  services.cheats_on = &cheats::list_on;
  services.cheat_summary = &cheats::summary;
  ctl::set_host_services(services);
  ctl::register_command("overlays", [](std::istream&) { ctl::reply("ok overlays " + describe_code_class_symbols()); });
  connect_input_commands();
}

void connect_loaded_library()
{
  // A run with no loaded library gives the audio side a null entry.
  const GameLibraryDescriptor* descriptor = game_library::loaded().descriptor;
  audio::set_audio_entry(descriptor ? descriptor->audio_entry : nullptr);
}

void connect_first_run_services()
{
  firstrun::Services& services = firstrun::services();
  // The list is built anew from the version table on each call.
  services.versions = []
  {
    std::vector<firstrun::GameVersion> versions;
    for (const VersionInfo* v = version_table_begin(); v != version_table_end(); ++v)
      versions.push_back(firstrun::describe_version(*v));
    return versions;
  };
  services.list_runnable_versions = [] { return list_runnable_versions(); };
  services.verbose = [] { return g_host_options.verbose; };
}

std::optional<int> collect_registrations(Context& ctx)
{
  // Only versions with a payload can be registered; a build with none ends with code 1.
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

void load_settings_files(Context& ctx)
{
  // Controls and general settings are read before the graphics settings.
  input::load_controls(ctx.settings_folder);
  general_settings::load(ctx.settings_folder);

  const std::filesystem::path graphics = gfx_settings::file_path(ctx.settings_folder);
  const settings_file::ReadStatus status = gfx_settings::load(graphics);
  // Their values were checked by the option pass.
  for (const auto& [key, value] : ctx.args.graphics_options)
    gfx_settings::set_option(key, value);
  // A graphics.cfg that could not be read is never replaced.
  if (!settings_file::is_left_alone(status) &&
      (!ctx.args.graphics_options.empty() || status == settings_file::ReadStatus::Missing))
    gfx_settings::save(graphics);
}

// The option pass took only a preset name.
void apply_controls_preset(const Context& ctx)
{
  // Without --controls-preset the controls stay as loaded from the settings folder.
  if (!ctx.args.has_controls_preset)
    return;
  const std::string result = input::apply_preset(ctx.args.controls_preset);
  std::printf("[vesk] input: --controls-preset %s: %s\n", ctx.args.controls_preset.c_str(), result.c_str());
  std::fflush(stdout);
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

xrt::GameRegistration make_registration(const VersionInfo& version)
{
  xrt::GameRegistration registration;
  registration.rom_hash = version.rom_hash;
  registration.internal_name = version.header_name;
  registration.display_name = version.display_name;
  registration.game_id = version.version_id;
  // The save type is 0 for every version.
  registration.save_type = 0;
  registration.enabled = true;
  // Cast to a signed value, so an address such as 0x80000400 becomes a negative int32.
  registration.entrypoint_address = static_cast<std::int32_t>(version.entry_address);
  registration.entrypoint = run_game_entrypoint;
  registration.on_init = set_tv_type;
  return registration;
}

std::optional<int> register_games(const Context& ctx)
{
  for (const VersionInfo* version : ctx.runnable)
  {
    // The first registration that fails ends the start with code 1; any registered before it stay
    // registered.
    if (!xrt::register_game(make_registration(*version)))
    {
      std::fprintf(stderr, "[vesk] register_game failed\n");
      return 1;
    }
  }
  return std::nullopt;
}

void run_checks(const Context& ctx)
{
  if (ctx.args.has_check_rom)
  {
    const RomCheckReport report = rom::check_report(platform::path_from_utf8(ctx.args.check_rom));
    std::printf("[vesk] check-rom %s: %d%s%s\n%s\n", ctx.args.check_rom.c_str(), static_cast<int>(report.result),
                report.version ? " " : "", report.version ? report.version->short_id : "", report.message.c_str());
    // A check never returns: exit code 0 when the result is 0, otherwise 3.
    platform::exit_now(report.result == 0 ? 0 : 3);
  }
  if (ctx.args.has_blob_hash)
  {
    const std::filesystem::path rom_path = platform::path_from_utf8(ctx.args.blob_hash);
    const RomCheckReport report = rom::check_report(rom_path);
    // The blob hash needs the version the ROM check found; every failure of this path exits with
    // 3.
    if (!report.version)
    {
      std::fprintf(stderr, "[vesk] --blob-hash: %s\n", report.message.c_str());
      platform::exit_now(3);
    }
    std::string hash;
    std::string error;
    if (!rom::code_blob_hash(*report.version, rom_path, hash, error))
    {
      std::fprintf(stderr, "[vesk] --blob-hash: %s\n", error.c_str());
      platform::exit_now(3);
    }
    // The blob is dumped only when --dump-blob was also given.
    if (ctx.args.has_dump_blob &&
        !rom::dump_code_blob(*report.version, rom_path, platform::path_from_utf8(ctx.args.dump_blob), error))
    {
      std::fprintf(stderr, "[vesk] %s\n", error.c_str());
      platform::exit_now(3);
    }
    // On success one line of hash, short id and code class is printed, then the process exits with
    // 0.
    std::printf("%s %s %s\n", hash.c_str(), report.version->short_id, report.version->code_class);
    platform::exit_now(0);
  }
}

std::optional<int> run_tool_modes(const Context& ctx)
{
  if (ctx.args.has_prepare_draw_state)
    platform::exit_now(gfx::prepare_draw_state(ctx.args.prepare_draw_state));
  return std::nullopt;
}

[[noreturn]] void run_game(const Context& ctx)
{
  xrt::RuntimeConfig config;
  // Static, so the array outlives this call; the game gets argv[0] only.
  static char* s_game_arguments[1];
  s_game_arguments[0] = ctx.argv[0];
  config.game_argument_count = 1;
  config.game_arguments = s_game_arguments;
  config.project_version = xrt::Version{0, 2, 0, ""};
  config.window_handle = ultraos::WindowHandle{};
  config.rsp.get_rsp_microcode = get_rsp_microcode;
  config.renderer.create_render_context = gfx::create_render_context;
  config.audio = {queue_audio_samples, get_audio_frames_remaining, set_audio_frequency};
  config.input = {poll_input, get_input, set_rumble, get_connected_device_info};
  config.gfx = {create_gfx, create_window, update_gfx};
  config.events.vi_callback = vi_callback;
  config.threads.idle = game_idle;
  config.error.message_box = show_message_box;
  // The third flag follows the si_requeue option; the others are fixed.
  config.event_requeue_flags = {true, true, g_host_options.si_requeue, false, false, false, true};
  // The build and the renderer, made since the trial, may have left no room for the game's memory: the page of the
  // trial says so, in place of the game's window.
  if (std::string refused; !xrt::start(config, &refused))
  {
    SDL_HideWindow(g_host_state.window);
    refuse_game_memory(ctx, refused);
  }
  print_run_stats("exit", seconds_since_window());
  const bool wav_written = audio::finish_wav();
  // The game ended the run: the ramsaves still queued are answered and what is being written is finished.
  ctl::end_ramsaves();
  finish_background_writes();
  // Exit code 0 only when the renderer saw at least one graphics task and the WAV was finished.
  platform::exit_now(g_run_counters.gfx_tasks.load() != 0 && wav_written ? 0 : 1);
}

void check_game_memory(const Context& ctx)
{
  xrt::RdramReservation trial;
  // A trial reservation, made before SDL and the renderer start, turns a lack of memory into a
  // page.
  if (std::string refused; !trial.reserve(&refused))
    refuse_game_memory(ctx, refused);
}

std::optional<int> check_version_option(const Context& ctx)
{
  if (!ctx.args.has_version)
    return std::nullopt;
  const VersionInfo* version = find_version(ctx.args.version_id);
  // Stored even when the version is unknown or has no payload, and then the start ends with code
  // 2.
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
  params.save_dir = g_host_options.save_dir;
  params.renderer_data_dir = gfx::renderer_data_folder();
  params.rom_path = platform::path_from_utf8(ctx.args.rom_path);
  params.version_id = ctx.args.version_id;
  params.options.rebuild = ctx.args.rebuild_game;
  params.options.keep_work = ctx.args.keep_game_work;
  params.options.game_lib = ctx.game_library;
  params.options.live = ctx.live;
  params.ui = ui_switch().value_or(!g_host_options.control && !ctx.args.no_ui && !ctx.args.build_game);
  params.hidden = g_host_options.hidden;

  // Cleared first, so no version chosen earlier survives a failed flow.
  g_host_state.chosen_version = nullptr;
  const VersionInfo* chosen = nullptr;
  const int code = firstrun::run_first_run(params, chosen);
  g_host_state.chosen_version = chosen;
  // A nonzero code, or success with no version chosen, exits through interrupt_exit_code, with 1
  // in the second case.
  if (code != 0 || !chosen)
    platform::exit_now(platform::interrupt_exit_code(code != 0 ? code : 1));
  return std::nullopt;
}

int run(int argc, char** argv)
{
  platform::init_process();
  // Before the game an interrupt ends the run as a close of the first-run window does.
  platform::watch_interrupts(firstrun::kResultClosed);
  connect_host_parts();
  Context ctx;
  ctx.arguments = platform::utf8_arguments(argc, argv);
  // argv points into the strings of arguments and ends with a null like a C argv, so arguments
  // must not change after this.
  for (std::string& argument : ctx.arguments)
    ctx.argv.push_back(argument.data());
  ctx.argv.push_back(nullptr);

  if (auto code = parse_command_line(ctx))
    return *code;
  apply_derived_defaults();
  read_environment(ctx);
  // The runnable versions are collected first, since the checks and --version use the version
  // table.
  if (auto code = collect_registrations(ctx))
    return *code;
  // A check reads its ROM and writes nothing: it ends before the settings folder is made.
  run_checks(ctx);
  // A --version that names no runnable version is refused before the settings folder is made, as other options are.
  if (auto code = check_version_option(ctx))
    return *code;
  if (auto code = settle_settings_folder(ctx))
    return *code;
  if (auto code = prepare_folders(ctx))
    return *code;
  // The runtime's config path is the settings folder, set only after that folder passed its write
  // check.
  xrt::set_config_path(ctx.settings_folder);
  connect_renderer_preparation(ctx);
  load_settings_files(ctx);
  stages::mark(stages::Stage::settings_read);
  ui::set_ui_folders(ctx.resources_folder / "ui", ctx.settings_folder);
  ui::set_state_texts({&gfx_settings::describe, &cheats::list_on});
  input::set_menu_open_query(&ui::menu_open);
  apply_controls_preset(ctx);
  print_start_line(ctx);
  cheats::load(ctx.settings_folder);
  // Games are registered after settings and cheats are loaded and before the tool modes run.
  if (auto code = register_games(ctx))
    return *code;
  if (auto code = run_tool_modes(ctx))
    return *code;
  // The renderer's device and first pipelines are made while the game library is checked and the window opens;
  // their threads come after SDL's start.
  if (!ctx.args.build_game)
  {
    check_game_memory(ctx);
    start_sdl();
    gfx::prepare_renderer();
  }
  if (auto code = run_first_run_flow(ctx))
    return *code;
  if (ctx.args.build_game)
  {
    std::printf("[vesk] game library ready\n");
    std::fflush(stdout);
    return 0;
  }
  // The audio entry is taken from the loaded library, then the chosen version is activated before
  // the game starts.
  connect_loaded_library();
  g_host_state.chosen_version->activate();
  const VersionInfo& version = *g_host_state.chosen_version;
  std::printf("[vesk] version: %s (%s), code class %s, osTvType %d\n", version.display_name, version.short_id,
              version.code_class, static_cast<int>(tv_type()));
  std::fflush(stdout);
  // The command channel starts only in control mode, just before the game.
  if (g_host_options.control)
    ctl::start();
  // run_game never returns, so run has no return after it.
  run_game(ctx);
}

} // namespace vesk::startup
