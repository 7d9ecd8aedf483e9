// The game window and the host's main-thread pump.
#include "common/console.h"
#include "common/display_problem.h"
#include "common/output_files.h"
#include "common/platform.h"
#include "host/core/host_state.h"
#include "host/core/run_stats.h"
#include "host/core/startup_stages.h"
#include "host/core/version.h"
#include "host/gfx/output/fps_title.h"
#include "host/gfx_settings.h"
#include "host/harness/command_channel.h"
#include "host/harness/periodic_stats.h"
#include "host/harness/ride.h"
#include "host/input/audio_output.h"
#include "host/input/controller_pak.h"
#include "host/input/input.h"
#include "host/render_context.h"
#include "host/runtime_callbacks.h"
#include "host/ui/menu_state.h"
#include "host/ui/ui.h"
#include "kiln/public/Renderer.h"
#include "xrt/start.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace vesk
{

namespace
{

struct PumpState
{
  double last_window_check = -1.0;
  int last_status_second = -1;
  std::atomic<bool> visible{true};
  // Set by an interrupt once the game's window is there.
  std::atomic<bool> interrupted{false};
};

PumpState s_pump;

// While the window shows nothing, the pump sleeps on the window's events for up to this long instead of polling
// every millisecond: a hidden window takes no keys, and the pads' events still wake it. Scheduled presses and the
// command channel keep the millisecond poll.
constexpr int hidden_event_wait_ms = 10;

std::uint32_t current_thread_id()
{
  return static_cast<std::uint32_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
}

bool from_virtual_joystick(SDL_JoystickID id)
{
  if (id < 0)
    return false;
  bool found = false;
  SDL_LockJoysticks();
  for (int i = 0; i < SDL_NumJoysticks() && !found; ++i)
  {
    found = SDL_JoystickGetDeviceInstanceID(i) == id && SDL_JoystickIsVirtual(i);
  }
  SDL_UnlockJoysticks();
  return found;
}

void handle_event(const SDL_Event& event)
{
  if (g_host_options.no_pads)
  {
    SDL_JoystickID id = -1;
    bool pad_event = false;
    if (event.type == SDL_CONTROLLERAXISMOTION)
    {
      id = event.caxis.which;
      pad_event = true;
    }
    else if (event.type == SDL_CONTROLLERBUTTONDOWN || event.type == SDL_CONTROLLERBUTTONUP)
    {
      id = event.cbutton.which;
      pad_event = true;
    }
    if (pad_event && !from_virtual_joystick(id))
      return;
  }
  if (event.type == SDL_QUIT)
    g_host_state.quit_requested = true;
  if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_RETURN && (event.key.keysym.mod & KMOD_ALT) != 0 &&
      event.key.repeat == 0)
  {
    gfx::toggle_fullscreen();
    // The game reads the keyboard's held state: Return stays away from it until it is released.
    input::on_overlay_event(event);
    return;
  }
  // The overlays (the one that holds the keyboard first, then the menu, then the inspector) and the renderer's
  // hotkeys, then the game.
  if (gfx::offer_event(event))
  {
    input::on_overlay_event(event);
    return;
  }
  input::on_device_event(event);
}

void check_window(double t)
{
  s_pump.last_window_check = t;
  const bool visible = platform::is_window_visible(g_host_state.native_window);
  int width = 0;
  int height = 0;
  SDL_GetWindowSize(g_host_state.window, &width, &height);
  if (width > 0 && height > 0)
    gfx_settings::set_window_aspect(static_cast<float>(width) / static_cast<float>(height));
  if (s_pump.visible.exchange(visible) != visible && g_host_options.verbose)
  {
    print_flush("[vesk] window %s: %s presents\n", visible ? "visible" : "occluded", visible ? "resuming" : "skipping");
  }
}

[[noreturn]] void quit()
{
  g_host_state.exiting = true;
  print_run_stats("quit", seconds_since_window());
  // The process ends here without the renderer's end: a file dialog it shows goes with it.
  Kiln::Renderer::closeFileDialogs();
  // A ride or a capture that could not be written is a failed run.
  const bool ride_written = ride::on_quit();
  const bool wav_written = audio::finish_wav();
  xrt::finish_mod_saves();
  // Before the output thread is waited for: a copy being taken is written, the rest are answered.
  ctl::end_ramsaves();
  finish_background_writes();
  platform::exit_now(
      platform::interrupt_exit_code(g_run_counters.gfx_tasks.load() != 0 && ride_written && wav_written ? 0 : 1));
}

[[noreturn]] void display_connection_lost(const char* reason)
{
  print_error_flush("[vesk] %s; quitting\n", reason);
  quit();
}

// SDL's video, or the end of the program (2): a driver the user chose that cannot run here is named, with the way back
// to SDL's own choice.
void start_video()
{
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0)
    return;
  const char* driver = SDL_getenv("SDL_VIDEODRIVER");
  if (driver != nullptr && *driver != '\0')
    std::fprintf(stderr,
                 "[vesk] SDL_Init failed: %s (SDL_VIDEODRIVER is \"%s\": unset it to let SDL choose the video "
                 "driver)\n",
                 SDL_GetError(), driver);
  else
    std::fprintf(stderr, "[vesk] SDL_Init failed: %s\n", SDL_GetError());
  platform::exit_now(2);
}

} // namespace

bool window_visible()
{
  return s_pump.visible.load();
}

void start_sdl()
{
  // Before the first run's steps, which would otherwise run to their end for a game whose window cannot open.
  start_video();
  if (!g_host_options.mute)
    SDL_InitSubSystem(SDL_INIT_AUDIO);
}

void* create_gfx()
{
  start_video();
  // A window on SDL's offscreen driver would run the game where no one sees it.
  if (const char* driver = platform::video_driver_without_display())
  {
    const std::string problem = platform::display_problem();
    std::fprintf(stderr, "[vesk] no display for the game's window (SDL's video driver is \"%s\"): %s\n", driver,
                 problem.empty()
                     ? "start the game on a desktop, or set DISPLAY"
                     : (problem + "; start the game on a desktop, or set DISPLAY to one that runs").c_str());
    platform::exit_now(3);
  }
  input::init();
  if (!audio::init_logging())
    platform::exit_now(2);
  return nullptr;
}

ultraos::WindowHandle create_window(void*)
{
  const GfxSettings settings = gfx_settings::current();
  int width = settings.window_width;
  int height = settings.window_height;
  // A saved size (from a bigger screen, perhaps) is fitted as the default one is; --window's is kept as given.
  if (settings.window_auto && !g_host_options.hidden)
    platform::default_window_size(width, height);
  else if (!g_host_options.hidden && !g_host_options.window_given)
    platform::fit_window_size(width, height);
  int x = 0;
  int y = 0;
  platform::centred_window_position(width, height, x, y);
  Uint32 flags = SDL_WINDOW_RESIZABLE;
  if (g_host_options.hidden)
    flags |= SDL_WINDOW_HIDDEN;
  SDL_Window* window = SDL_CreateWindow("Vesk Curbline 3 (N64 xrt)", x, y, width, height, flags);
  if (!window)
  {
    std::fprintf(stderr, "[vesk] SDL_CreateWindow failed: %s\n", SDL_GetError());
    platform::exit_now(3);
  }
  g_host_state.window = window;
  ui::set_ui_window(window);
  if (g_host_options.verbose)
  {
    std::printf("[vesk] window %dx%d (%s, display scaling %.2f)\n", width, height,
                settings.window_auto ? "default size" : "set size", static_cast<double>(platform::display_scale()));
  }
  g_host_state.window_created_ns = static_cast<std::int64_t>(platform::monotonic_ns());
  stages::mark(stages::Stage::window_shown);

  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info))
  {
    std::fprintf(stderr, "[vesk] SDL_GetWindowWMInfo failed: %s\n", SDL_GetError());
    platform::exit_now(4);
  }
  platform::NativeWindow native{};
#if defined(_WIN32)
  native = info.info.win.window;
#else
  native.display = info.info.x11.display;
  native.window = info.info.x11.window;
#endif
  g_host_state.native_window = native;
  platform::watch_display(&display_connection_lost);
  // A window created hidden is known not to show anything: check it now rather than at the pump's first
  // check 0.1 s later, so that no present is counted in between (the VI Thread may tick before that).
  if (g_host_options.hidden)
    check_window(seconds_since_window());
  // From here Ctrl+C and SIGTERM quit as a close of the window does, in the pump's next round.
  static platform::InterruptWatch s_interrupt_watch(s_pump.interrupted);
  ultraos::WindowHandle handle;
  handle.window = native;
  handle.thread_id = current_thread_id();
  return handle;
}

void update_gfx(void*)
{
  SDL_Event event;
  if (!s_pump.visible.load() && !g_host_options.control && input::scheduled_presses().empty() &&
      SDL_WaitEventTimeout(&event, hidden_event_wait_ms))
    handle_event(event);
  while (SDL_PollEvent(&event))
    handle_event(event);

  const double t = seconds_since_window();
  if (g_host_options.control)
    ctl::run_deferred();
  input::update(t);
  if (t - s_pump.last_window_check >= 0.1)
    check_window(t);
  gfx::update_fps_title(g_host_state.window, pak::save_problem());

  const int second = static_cast<int>(std::floor(t));
  if (second != s_pump.last_status_second && (g_host_options.verbose || g_host_options.control))
  {
    s_pump.last_status_second = second;
    print_run_stats("status", t);
    stats::print_periodic(t);
  }

  if (t >= 0.5 && !g_host_state.game_started)
  {
    g_host_state.game_started = true;
    if (g_host_options.verbose)
      print_flush("[vesk] start_game\n");
    xrt::start_game(g_host_state.chosen_version->version_id, "");
    stages::mark(stages::Stage::game_started);
  }

  // A window destroyed from outside, or an interrupt, ends the run as a close does.
  if (const char* reason = platform::display_lost(); reason && !g_host_state.quit_requested)
  {
    print_error_flush("[vesk] the game's window is gone (%s); quitting\n", reason);
    g_host_state.quit_requested = true;
  }
  if (s_pump.interrupted.load() && !g_host_state.quit_requested)
  {
    print_error_flush("[vesk] quitting (%s) as on a close of the window\n", platform::interrupt_name());
    g_host_state.quit_requested = true;
  }
  const bool over = (g_host_state.seconds_limit > 0.0 && t >= g_host_state.seconds_limit) ||
                    g_host_state.quit_requested || ctl::quit_requested();
  if (over && !g_host_state.exiting)
    quit();
}

} // namespace vesk
