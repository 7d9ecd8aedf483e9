#include "host/render_context.h"

#include "common/console.h"
#include "common/platform.h"
#include "host/core/frame_time.h"
#include "host/core/host_state.h"
#include "host/core/run_stats.h"
#include "host/core/startup_stages.h"
#include "host/gfx/bridge.h"
#include "host/gfx/hooks/draw_distance.h"
#include "host/gfx/output/capture.h"
#include "host/gfx/passes/hfr.h"
#include "host/gfx/passes/ids.h"
#include "host/gfx_settings.h"
#include "host/harness/application_view.h"
#include "host/harness/command_channel.h"
#include "host/harness/frame_time_recorder.h"
#include "host/harness/latency_probe.h"
#include "host/harness/renderer_commands.h"
#include "host/inspector_settings.h"
#include "host/runtime_callbacks.h"
#include "host/task_passes.h"
#include "host/ui/menu_state.h"
#include "host/ui/ui.h"
#include "kiln/public/DrawStates.h"
#include "kiln/public/Renderer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

namespace vesk
{

namespace
{

using ultraos::renderer::GraphicsConfig;
using UserConfig = Kiln::UserConfiguration;

// Blocks the renderer's core record points at: the header, data and instruction memory and the interrupt and
// display-processor command registers; zero, and no host code writes them.
struct CoreBlocks
{
  alignas(8) std::uint8_t header[64];
  alignas(8) std::uint8_t dmem[4096];
  alignas(8) std::uint8_t imem[4096];
  std::uint32_t registers[9];
};
CoreBlocks s_blocks{};

// The VI registers of the screen update being handled. The runtime hands out copies of its snapshot, so the
// words Kiln reads through the core record are copied here before every screen update.
std::uint32_t s_vi_words[14] = {};
static_assert(sizeof(s_vi_words) == sizeof(ultraos::renderer::ViRegisters));

void no_interrupt_check() {}

// What the renderer is made with: the data folder Kiln finds for the id "kiln", its configuration not kept there.
Kiln::AppConfiguration app_configuration()
{
  Kiln::AppConfiguration config;
  config.appId = L"kiln";
  config.dataFolder.clear();
  config.useLocalAppData = true;
  config.persistConfiguration = false;
  return config;
}

// The settings as last applied to Kiln (Gfx Thread).
gfx_settings::Snapshot s_live_settings;

// The settings description last logged.
struct DescriptionLog
{
  std::mutex mutex;
  std::string last;
};
DescriptionLog& description_log()
{
  static DescriptionLog log;
  return log;
}

// R of the refresh mapping: the refresh setting, or VESK_TEST_REFRESH when set ("display" -1, else its
// integer value with negative values taken as 0).
int refresh_value(const GfxSettings& settings)
{
  const char* test = std::getenv("VESK_TEST_REFRESH");
  if (test == nullptr)
    return settings.refresh;
  if (std::strcmp(test, "display") == 0)
    return -1;
  return std::max(std::atoi(test), 0);
}

// The settings as Kiln's user configuration.
void fill_config(const GfxSettings& s, UserConfig& config)
{
  if (s.aspect == "expand")
  {
    config.aspectRatio = UserConfig::AspectRatio::Expand;
  }
  else if (const float value = gfx_settings::aspect_value(s.aspect); value > 0.0f)
  {
    config.aspectRatio = UserConfig::AspectRatio::Manual;
    config.aspectTarget = static_cast<double>(value);
  }
  else
  {
    config.aspectRatio = UserConfig::AspectRatio::Original;
  }

  if (s.hud == "original" || s.hud == "expand")
  {
    config.extAspectRatio = UserConfig::AspectRatio::Expand;
  }
  else if (s.hud == "16:9")
  {
    config.extAspectRatio = UserConfig::AspectRatio::Manual;
    config.extAspectTarget = 16.0 / 9.0;
  }
  else
  {
    config.extAspectRatio = UserConfig::AspectRatio::Original;
  }

  if (s.res_scale <= 0)
  {
    config.resolution = UserConfig::Resolution::WindowIntegerScale;
    config.downsampleMultiplier = 1;
  }
  else
  {
    config.resolution = UserConfig::Resolution::Manual;
    config.resolutionMultiplier = s.res_scale;
    config.downsampleMultiplier = s.downsample >= 2 ? s.downsample : 1;
  }

  switch (s.msaa)
  {
  case 2:
    config.antialiasing = UserConfig::Antialiasing::MSAA2X;
    break;
  case 4:
    config.antialiasing = UserConfig::Antialiasing::MSAA4X;
    break;
  case 8:
    config.antialiasing = UserConfig::Antialiasing::MSAA8X;
    break;
  default:
    config.antialiasing = UserConfig::Antialiasing::None;
    break;
  }

  const int refresh = refresh_value(s);
  if (refresh < 0)
  {
    config.refreshRate = UserConfig::RefreshRate::Display;
  }
  else if (refresh > 0)
  {
    config.refreshRate = UserConfig::RefreshRate::Manual;
    config.refreshRateTarget = refresh;
  }
  else
  {
    config.refreshRate = UserConfig::RefreshRate::Original;
  }
}

void present_early(Kiln::EnhancementConfiguration& config)
{
  config.presentation.mode = Kiln::EnhancementConfiguration::PresentationMode::PresentEarly;
}

// What the renderer is made with besides the settings.
void configure_renderer(UserConfig& config, bool developer_mode)
{
  config.developerMode = developer_mode || g_host_options.developer;
  config.graphicsAPI = static_cast<UserConfig::GraphicsAPI>(gfx::api_index_of_option(g_host_options.api));
  config.displayBuffering = UserConfig::DisplayBuffering::Triple;
}

// The interpolation ids' timing in the frame-time recorder's record.
ftime::IdsTiming take_ids_timing(ids::State& state)
{
  const ids::TimingTotals t = ids::take_timing(state);
  return {t.values[0], t.values[1], t.values[2], t.values[3], t.values[4], t.values[5]};
}

// The draw distance's hook and task timing in the frame-time recorder's record.
ftime::DrawDistanceTiming draw_distance_timing()
{
  const dd::DrawDistanceState& s = dd::state();
  return {s.hook_ns_total.load(), s.hook_calls.load(), s.hook_ns_max.load(), s.task_ns_total.load(),
          s.task_ns_max.load()};
}

void reset_draw_distance_maxima()
{
  dd::state().hook_ns_max.store(0);
  dd::state().task_ns_max.store(0);
}

const char* refresh_name(UserConfig::RefreshRate rate)
{
  switch (rate)
  {
  case UserConfig::RefreshRate::Original:
    return "original";
  case UserConfig::RefreshRate::Display:
    return "display";
  default:
    return "manual";
  }
}

class VeskKilnContext final : public ultraos::renderer::RendererContext
{
public:
  // Set-up as the factory runs it; false leaves the context without renderer.
  bool create(std::uint8_t* rdram, const ultraos::WindowHandle& window, bool developer_mode);

  ~VeskKilnContext() override
  {
    release_pass_states();
    renderer.reset();
  }
  bool valid() override { return renderer != nullptr; }
  bool update_config(const GraphicsConfig&, const GraphicsConfig& new_config) override
  {
    return gfx::update_config(*renderer, s_live_settings, new_config);
  }
  void push_present_settings() override { renderer->changeEnhancementConfig(&present_early); }
  void send_dl(const ultraos::OSTask& task) override;
  void send_dummy_workload(std::uint32_t framebuffer) override;
  void update_screen() override;
  void shutdown() override
  {
    if (!renderer)
      return;
    // The main thread's events, Alt+Enter, the command channel and the latency probe must not reach a renderer
    // that is being torn down: the withdrawal waits for the calls in flight.
    ctl::set_renderer_application(nullptr);
    ui::set_samples_drawn({});
    release_pass_states();
    latency::set_application(nullptr);
    renderer->end();
  }
  std::uint32_t get_display_framerate() const override { return renderer->presentState().swapChainRate; }
  float get_resolution_scale() const override { return 1.0f; }

  std::unique_ptr<Kiln::Renderer> renderer;

private:
  // The command channel stops reaching the passes' state; the options it switched stay for the next renderer.
  static void release_pass_states()
  {
    ctl::set_interpolation_state(nullptr);
    ctl::set_ids_state(nullptr);
    ctl::set_fog_statistics(nullptr);
    ctl::set_hud_statistics(nullptr);
  }
  void dump_frame(const ultraos::renderer::ViRegisters& vi, std::uint64_t frame, const std::string& shot_path)
  {
    capture::dump_vi_frame(m_rdram, vi, frame, shot_path);
  }
  void log_present_state();
  void note_first_frame_present(bool new_frame);

  std::uint8_t* m_rdram = nullptr;
  gfx::TaskPasses m_passes;
  capture::CaptureState m_capture;
  std::uint64_t m_screen_update_calls = 0;
  // The present of the first frame a game task drew, once a screen update has shown it; whether it was presented.
  bool m_first_frame_shown = false;
  std::uint64_t m_first_frame_present = 0;
  bool m_first_frame_presented = false;
};

bool VeskKilnContext::create(std::uint8_t* rdram, const ultraos::WindowHandle& window, bool developer_mode)
{
  m_rdram = rdram;
  Kiln::RendererCore core;
#if defined(_WIN32)
  core.window = static_cast<easel::RenderWindow>(window.window);
#else
  core.window = easel::RenderWindow{window.window.display, window.window.window};
#endif
  core.header = s_blocks.header;
  core.RDRAM = rdram;
  core.DMEM = s_blocks.dmem;
  core.IMEM = s_blocks.imem;
  core.MI_INTR_REG = &s_blocks.registers[0];
  for (std::size_t i = 0; i < core.DPC_REG.size(); ++i)
    core.DPC_REG[i] = &s_blocks.registers[1 + i];
  for (std::size_t i = 0; i < core.VI_REG.size(); ++i)
    core.VI_REG[i] = &s_vi_words[i];
  core.checkInterrupts = no_interrupt_check;

  renderer = std::make_unique<Kiln::Renderer>(core, app_configuration());
  renderer->addOverlay(ui::menu_overlay());
  renderer->setSettingsStore(gfx::inspector_settings_store());

  // The settings the renderer is made with; the configuration updates bring it those of later generations.
  const gfx_settings::Snapshot settings = gfx_settings::snapshot();
  renderer->changeUserConfig(
      [developer_mode, &settings](UserConfig& config)
      {
        configure_renderer(config, developer_mode);
        gfx::apply_gfx_settings(settings.settings, config);
      },
      false);
  renderer->changeEnhancementConfig(&present_early);

  Kiln::SetupResult raw;
  std::uint32_t chosen;
#if !defined(_WIN32)
  // Direct3D 12 exists only on Windows: asking for it elsewhere is an unsupported API, as Metal is.
  if (renderer->userConfig().graphicsAPI == UserConfig::GraphicsAPI::D3D12)
  {
    raw = Kiln::SetupResult::UnsupportedGraphicsAPI;
    chosen = static_cast<std::uint32_t>(UserConfig::GraphicsAPI::D3D12);
  }
  else
#endif
  {
    raw = renderer->setup(window.thread_id);
    chosen = static_cast<std::uint32_t>(renderer->chosenGraphicsAPI());
  }
  m_setup_result = gfx::to_setup_result(static_cast<std::uint32_t>(raw));
  m_chosen_api = gfx::to_graphics_api(chosen);
  if (raw != Kiln::SetupResult::Success || g_host_options.verbose)
    std::printf("[vesk] Kiln setup result=%d chosen API=%s\n", static_cast<int>(raw), gfx::graphics_api_name(chosen));
  std::fflush(stdout);
  if (m_setup_result != ultraos::renderer::SetupResult::Success)
  {
    renderer.reset();
    return false;
  }
  stages::mark(stages::Stage::renderer_set_up);

  m_capture.rdram = rdram;
  Kiln::CaptureSettings capture_settings;
  capture_settings.width = static_cast<std::uint32_t>(std::max(g_host_options.present_width, 0));
  capture_settings.height = static_cast<std::uint32_t>(std::max(g_host_options.present_height, 0));
  if (!g_host_options.dump_dir.empty() && g_host_options.present_dump_every >= 1)
    capture_settings.interval = static_cast<std::uint32_t>(g_host_options.present_dump_every);
  renderer->setCaptureCallback([this](const Kiln::FrameCapture& capture)
                               { capture::on_present_capture(m_capture, *renderer, capture); });
  renderer->setCaptureSettings(capture_settings);
  renderer->setTaskObserver(&m_passes);
  ctl::set_interpolation_state(&m_passes.hfr_state());
  ctl::set_ids_state(m_passes.ids_state());
  ctl::set_fog_statistics(m_passes.fog_statistics());
  ctl::set_hud_statistics(m_passes.hud_statistics());

  // The samples per pixel drawn, named when they are not the setting's.
  const auto asked = static_cast<std::uint32_t>(std::max(settings.settings.msaa, 1));
  const std::uint32_t drawn = renderer->samplesDrawn(asked);
  if (g_host_options.verbose || drawn != asked)
    print_flush("[vesk] gfx effective: msaa=%u refresh=%s\n", drawn, refresh_name(renderer->userConfig().refreshRate));

  ctl::set_renderer_application(renderer.get());
  ui::SamplesDrawn samples_drawn{};
  for (std::size_t i = 0; i < samples_drawn.size(); ++i)
    samples_drawn[i] = renderer->samplesDrawn(1u << i);
  ui::set_samples_drawn(samples_drawn);
  latency::set_application(renderer.get());
  ftime::TimingSources sources;
  sources.take_ids_timing = [ids = m_passes.ids_state()] { return take_ids_timing(*ids); };
  sources.ids_clock_name = ids::timing_clock_name();
  sources.draw_distance_timing = &draw_distance_timing;
  sources.reset_draw_distance_maxima = &reset_draw_distance_maxima;
  ftime::set_timing_sources(sources);
  s_live_settings = settings;
  renderer->setFullScreen(settings.settings.fullscreen);
  // The tracer carries out "dl" and "dump", the capture "edges".
  ctl::set_renderer_ready(true);
  return true;
}

void VeskKilnContext::send_dl(const ultraos::OSTask& task)
{
  const std::uint64_t start = platform::monotonic_ns();
  const std::uint64_t n = g_run_counters.gfx_tasks.fetch_add(1);
  if (n == 0)
  {
    stages::mark(stages::Stage::first_task_submitted);
    ctl::show_renderer_application();
  }
  m_passes.set_task_number(n);
  renderer->submitTask({task.ucode, task.ucode_data, task.data_ptr, task.data_size});
  if (n == 0)
    stages::mark(stages::Stage::first_task_done);
  gfx::add_duration_us(start, g_run_counters.bridge.send_dl_us, g_run_counters.bridge.send_dl_max_us);
  ftime::record_span("send_dl", start);
  if (ftime::is_running())
  {
    // The task's split, each span starting with the task.
    const Kiln::TaskWaits waits = renderer->lastTaskWaits();
    const auto ns = [](int64_t value) { return static_cast<std::uint64_t>(std::max<int64_t>(value, 0)); };
    ftime::record_span(ftime::s_task_split[0], start, ns(waits.interpretation));
    ftime::record_span(ftime::s_task_split[1], start, ns(waits.upload));
    ftime::record_span(ftime::s_task_split[2], start, ns(waits.renderToRAM));
    ftime::record_span(ftime::s_task_split[3], start, ns(waits.fence));
  }
}

void VeskKilnContext::send_dummy_workload(std::uint32_t framebuffer)
{
  g_run_counters.dummy.fetch_add(1);
  renderer->submitFill(framebuffer);
}

void VeskKilnContext::update_screen()
{
  const std::uint64_t start = platform::monotonic_ns();
  const ultraos::renderer::ViRegisters vi = ultraos::renderer::get_vi_regs();
  std::memcpy(s_vi_words, &vi, sizeof(s_vi_words));

  const bool new_frame = gfx::count_screen_update(vi.origin);
  if (new_frame)
  {
    const std::uint64_t frame = g_run_counters.game_frames.load() - 1;
    if (gfx::kiln_dump_wanted(frame))
      dump_frame(vi, frame, {});
  }

  if (g_host_options.control)
  {
    const std::uint64_t frames = g_run_counters.game_frames.load();
    if (frames != 0)
    {
      if (const std::string path = ctl::take_shot_request(new_frame); !path.empty())
        dump_frame(vi, frames - 1, path);
      if (new_frame)
        ctl::on_frame(frames - 1);
    }
    // An edges measurement captures every present until it is done (the capture puts the interval back).
    if (ctl::capture_requests().edges.load() > 0 && !m_capture.edges_armed.exchange(true))
    {
      Kiln::CaptureSettings settings = renderer->captureSettings();
      m_capture.saved_interval.store(static_cast<int>(settings.interval));
      settings.interval = 1;
      renderer->setCaptureSettings(settings);
    }
  }

  const bool shown = window_visible() || g_host_options.always_present;
  Kiln::PresentOptions options;
  options.toSwapChain = shown;
  // Without the command channel and dumps nothing captures a present: a frame not shown need not be rendered.
  options.framesUnread = !shown && !g_host_options.control && g_host_options.dump_dir.empty();
  renderer->setPresentOptions(options);
  renderer->updateScreen();
  if (!shown)
    g_run_counters.bridge.skipped_presents.fetch_add(1);
  if (g_host_options.verbose && m_screen_update_calls++ % 60 == 0)
    log_present_state();
  if (!m_first_frame_presented)
    note_first_frame_present(new_frame);
  const Kiln::RendererStatistics statistics = renderer->statistics();
  g_run_counters.presented.store(statistics.composedFrames);
  g_run_counters.bridge.window_presents.store(statistics.presentedFrames);
  g_run_counters.bridge.vi_updates.fetch_add(1);
  gfx::add_duration_us(start, g_run_counters.bridge.update_screen_us, g_run_counters.bridge.update_screen_max_us);
  ftime::record_span("update_screen", start);
}

// The first frame a game task drew on screen, checked at each screen update (the blank frame of the renderer's set-up
// may be shown before the game starts): the renderer's work held back for it starts, and the time from the start is
// logged.
void VeskKilnContext::note_first_frame_present(bool new_frame)
{
  if (!m_first_frame_shown)
  {
    if (!new_frame || g_run_counters.gfx_tasks.load() == 0)
      return;
    m_first_frame_shown = true;
    m_first_frame_present = renderer->queuedPresentId();
  }
  if (renderer->presentedId() < m_first_frame_present)
    return;
  m_first_frame_presented = true;
  renderer->firstFrameShown();
  stages::mark(stages::Stage::first_frame_presented);
  if (g_host_options.verbose)
  {
    print_flush("[vesk] first game frame presented t=%.3fs\n", stages::seconds_since_start());
    print_flush("[vesk] start-up stages (s): %s\n", stages::line().c_str());
  }
}

void VeskKilnContext::log_present_state()
{
  const Kiln::PresentState state = renderer->presentState();
  const float scale_x = state.frameScale[0];
  const float scale_y = state.frameScale[1];
  const unsigned width = state.swapChainWidth;
  const unsigned height = state.swapChainHeight;
  const int mode = static_cast<int>(state.aspectRatio);
  const float target = static_cast<float>(state.aspectTarget);
  print_flush("[kiln] resolutionScale %.3f x %.3f swapchain %ux%u aspect mode %d target %.3f\n",
              static_cast<double>(scale_x), static_cast<double>(scale_y), width, height, mode,
              static_cast<double>(target));
}

} // namespace

std::unique_ptr<ultraos::renderer::RendererContext>
gfx::create_render_context(std::uint8_t* rdram, ultraos::WindowHandle window, bool developer_mode)
{
  auto context = std::make_unique<VeskKilnContext>();
  context->create(rdram, window, developer_mode);
  return context;
}

void gfx::apply_gfx_settings(const GfxSettings& settings, Kiln::UserConfiguration& config)
{
  fill_config(settings, config);
  const std::string description = gfx_settings::describe(settings);
  DescriptionLog& log = description_log();
  std::lock_guard lock(log.mutex);
  if (description != log.last)
  {
    print_flush("[vesk] gfx: %s\n", description.c_str());
    log.last = description;
  }
}

void gfx::prepare_renderer()
{
  UserConfig config;
  configure_renderer(config, false);
#if !defined(_WIN32)
  // Set-up refuses Direct3D 12 here.
  if (config.graphicsAPI == UserConfig::GraphicsAPI::D3D12)
    return;
#endif
  fill_config(gfx_settings::current(), config);
  Kiln::Renderer::prepare(config);
}

int gfx::prepare_draw_state(const std::string& line)
{
  UserConfig config;
  configure_renderer(config, false);
  fill_config(gfx_settings::current(), config);
  std::string error;
  if (!Kiln::DrawStates::prepare(config, line, error))
  {
    std::fprintf(stderr, "[vesk] cannot prepare the draw state \"%s\": %s\n", line.c_str(), error.c_str());
    return 1;
  }
  return 0;
}

std::filesystem::path gfx::renderer_data_folder()
{
  return Kiln::dataFolder(app_configuration());
}

bool gfx::renderer_live()
{
  return ctl::renderer_application().has_renderer();
}

bool gfx::update_config(Kiln::Renderer& renderer, gfx_settings::Snapshot& applied, const GraphicsConfig& new_config)
{
  // Threads post their snapshots in any order: one no newer than those applied holds nothing new.
  const auto* posted = std::any_cast<gfx_settings::Snapshot>(&new_config.settings);
  if (posted == nullptr || posted->generation <= applied.generation)
    return false;
  const GfxSettings& settings = posted->settings;
  const GfxSettings& before = applied.settings;
  if (settings.fullscreen != before.fullscreen)
    renderer.setFullScreen(settings.fullscreen);
  const bool discard = settings.res_scale != before.res_scale || settings.downsample != before.downsample ||
                       settings.aspect != before.aspect || settings.msaa != before.msaa;
  // A new sample count is remade by the Gfx Thread before its next task.
  renderer.changeUserConfig([&settings](UserConfig& config) { gfx::apply_gfx_settings(settings, config); }, discard);
  applied = *posted;
  return true;
}

void gfx::toggle_fullscreen()
{
  if (!renderer_live())
    return;
  const bool on = gfx_settings::flip_fullscreen();
  gfx_settings::post();
  if (g_host_options.verbose)
    print_flush("[vesk] fullscreen %s\n", on ? "on" : "off");
}

bool gfx::offer_event(const SDL_Event& event)
{
  // The view holds the renderer through the call, so it cannot end meanwhile. The Gfx Thread may then be waiting to
  // withdraw it, holding nothing that Kiln's event handling takes.
  if (const std::optional<bool> taken = ctl::renderer_application().handle_event(event))
    return *taken;
  // Until a renderer is set up, and once it has ended, the menu is the only overlay.
  return ui::menu_overlay()->handleEvent(event);
}

ultraos::renderer::SetupResult gfx::to_setup_result(std::uint32_t result)
{
  return static_cast<ultraos::renderer::SetupResult>(std::min<std::uint32_t>(result, 4));
}

ultraos::renderer::GraphicsApi gfx::to_graphics_api(std::uint32_t api_index)
{
  return api_index <= 2 ? static_cast<ultraos::renderer::GraphicsApi>(api_index + 1)
                        : ultraos::renderer::GraphicsApi::Auto;
}

const char* gfx::graphics_api_name(std::uint32_t api_index)
{
  constexpr const char* names[] = {"D3D12", "Vulkan", "Metal", "Automatic"};
  return api_index < std::size(names) ? names[api_index] : "?";
}

std::uint32_t gfx::api_index_of_option(std::string_view api)
{
  if (api == "d3d12")
    return 0;
  if (api == "vulkan")
    return 1;
  if (api == "metal")
    return 2;
  return 3;
}

bool gfx::task_stalls(std::uint64_t n, int every)
{
  const std::uint64_t period = static_cast<std::uint64_t>(std::max(every, 1));
  return n % period == (period >= 4 ? 3u : 0u);
}

bool gfx::kiln_dump_wanted(std::uint64_t frame)
{
  if (g_host_options.dump_dir.empty())
    return false;
  if (g_host_options.kiln_dump_every >= 1 && frame % static_cast<std::uint64_t>(g_host_options.kiln_dump_every) == 0)
    return true;
  std::string_view list = g_host_options.kiln_dump_frames;
  while (!list.empty())
  {
    const std::size_t comma = list.find(',');
    const std::string piece(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (!piece.empty() && std::strtoull(piece.c_str(), nullptr, 10) == frame)
      return true;
  }
  return false;
}

} // namespace vesk
