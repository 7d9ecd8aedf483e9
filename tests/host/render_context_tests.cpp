// The renderer context's pieces that need no GPU: the graphics settings as Kiln's user configuration,
// configuration updates on an application that was not set up, the result and API mappings, the stall
// selection, the option-driven dump frames, and the window's events and Alt+Enter around a renderer's life.
#include "easel/RenderInterface.h"
#include "host/core/host_state.h"
#include "host/gfx_settings.h"
#include "host/harness/application_view.h"
#include "host/render_context.h"
#include "host/startup.h"
#include "host/ui/menu_state.h"
#include "host/ui/ui.h"
#include "kiln/app/Application.h"
#include "kiln/base/ApplicationWindow.h"
#include "kiln/frame/SharedQueueResources.h"
#include "kiln/public/Overlay.h"
#include "tests/kiln/app/ApplicationInternals.h"
#include "tests/support/test_files.h"

#include <SDL.h>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Config = Kiln::UserConfiguration;
using vesk::GfxSettings;
namespace gfx = vesk::gfx;

class RenderContextTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    vesk::startup::reset_host();
    unsetenv("VESK_TEST_REFRESH");
  }
  void TearDown() override { unsetenv("VESK_TEST_REFRESH"); }

  // A configuration whose targets and multiplier show whether they were written.
  static Config marked_config()
  {
    Config config;
    config.aspectTarget = 9.0;
    config.extAspectTarget = 9.0;
    config.resolutionMultiplier = 7.0;
    config.refreshRateTarget = 7;
    return config;
  }
};

struct SettingsCase
{
  const char* name;
  std::function<void(GfxSettings&)> change;
  const char* test_refresh; // VESK_TEST_REFRESH, null: unset
  std::function<void(const Config&)> check;
};

TEST_F(RenderContextTest, SettingsBecomeTheUserConfiguration)
{
  const SettingsCase cases[] = {
      {"defaults", [](GfxSettings&) {}, nullptr,
       [](const Config& c)
       {
         EXPECT_EQ(c.aspectRatio, Config::AspectRatio::Manual);
         EXPECT_EQ(c.aspectTarget, 1.7777777910232544); // 16/9 as a float, widened
         EXPECT_EQ(c.extAspectRatio, Config::AspectRatio::Expand);
         EXPECT_EQ(c.extAspectTarget, 9.0);
         EXPECT_EQ(c.resolution, Config::Resolution::WindowIntegerScale);
         EXPECT_EQ(c.resolutionMultiplier, 7.0);
         EXPECT_EQ(c.downsampleMultiplier, 1);
         EXPECT_EQ(c.antialiasing, Config::Antialiasing::MSAA4X);
         EXPECT_EQ(c.refreshRate, Config::RefreshRate::Manual);
         EXPECT_EQ(c.refreshRateTarget, 60);
       }},
      {"21:9, hud 16:9 as a double", [](GfxSettings& s) { s.aspect = "21:9", s.hud = "16:9"; }, nullptr,
       [](const Config& c)
       {
         EXPECT_EQ(c.aspectTarget, 2.370370388031006);
         EXPECT_EQ(c.extAspectRatio, Config::AspectRatio::Manual);
         EXPECT_EQ(c.extAspectTarget, 1.7777777777777777);
       }},
      {"expand keeps the target", [](GfxSettings& s) { s.aspect = "expand", s.hud = "original"; }, nullptr,
       [](const Config& c)
       {
         EXPECT_EQ(c.aspectRatio, Config::AspectRatio::Expand);
         EXPECT_EQ(c.aspectTarget, 9.0);
         EXPECT_EQ(c.extAspectRatio, Config::AspectRatio::Expand);
       }},
      {"original aspect, unknown hud", [](GfxSettings& s) { s.aspect = "original", s.hud = "wide"; }, nullptr,
       [](const Config& c)
       {
         EXPECT_EQ(c.aspectRatio, Config::AspectRatio::Original);
         EXPECT_EQ(c.extAspectRatio, Config::AspectRatio::Original);
       }},
      {"res_scale 0 ignores downsample", [](GfxSettings& s) { s.res_scale = 0, s.downsample = 4; }, nullptr,
       [](const Config& c)
       {
         EXPECT_EQ(c.resolution, Config::Resolution::WindowIntegerScale);
         EXPECT_EQ(c.downsampleMultiplier, 1);
         EXPECT_EQ(c.resolutionMultiplier, 7.0);
       }},
      {"res_scale 3 downsample 2", [](GfxSettings& s) { s.res_scale = 3, s.downsample = 2; }, nullptr,
       [](const Config& c)
       {
         EXPECT_EQ(c.resolution, Config::Resolution::Manual);
         EXPECT_EQ(c.resolutionMultiplier, 3.0);
         EXPECT_EQ(c.downsampleMultiplier, 2);
       }},
      {"res_scale 2 downsample 1", [](GfxSettings& s) { s.res_scale = 2, s.downsample = 1; }, nullptr,
       [](const Config& c) { EXPECT_EQ(c.downsampleMultiplier, 1); }},
      {"msaa 2", [](GfxSettings& s) { s.msaa = 2; }, nullptr,
       [](const Config& c) { EXPECT_EQ(c.antialiasing, Config::Antialiasing::MSAA2X); }},
      {"msaa 8", [](GfxSettings& s) { s.msaa = 8; }, nullptr,
       [](const Config& c) { EXPECT_EQ(c.antialiasing, Config::Antialiasing::MSAA8X); }},
      {"msaa 3", [](GfxSettings& s) { s.msaa = 3; }, nullptr,
       [](const Config& c) { EXPECT_EQ(c.antialiasing, Config::Antialiasing::None); }},
      {"refresh 0 follows the game", [](GfxSettings& s) { s.refresh = 0; }, nullptr,
       [](const Config& c)
       {
         EXPECT_EQ(c.refreshRate, Config::RefreshRate::Original);
         EXPECT_EQ(c.refreshRateTarget, 7);
       }},
      {"test refresh display", [](GfxSettings&) {}, "display",
       [](const Config& c) { EXPECT_EQ(c.refreshRate, Config::RefreshRate::Display); }},
      {"test refresh 0", [](GfxSettings&) {}, "0",
       [](const Config& c) { EXPECT_EQ(c.refreshRate, Config::RefreshRate::Original); }},
      {"test refresh -5", [](GfxSettings&) {}, "-5",
       [](const Config& c) { EXPECT_EQ(c.refreshRate, Config::RefreshRate::Original); }},
      {"test refresh 90", [](GfxSettings& s) { s.refresh = 0; }, "90",
       [](const Config& c)
       {
         EXPECT_EQ(c.refreshRate, Config::RefreshRate::Manual);
         EXPECT_EQ(c.refreshRateTarget, 90);
       }},
  };
  for (const SettingsCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    GfxSettings settings;
    c.change(settings);
    if (c.test_refresh)
      setenv("VESK_TEST_REFRESH", c.test_refresh, 1);
    else
      unsetenv("VESK_TEST_REFRESH");
    Config config = marked_config();
    testing::internal::CaptureStdout();
    gfx::apply_gfx_settings(settings, config);
    testing::internal::GetCapturedStdout();
    c.check(config);
  }
}

TEST_F(RenderContextTest, TheSettingsLineIsPrintedWhenTheSettingsChange)
{
  Config config;
  GfxSettings settings;
  settings.fog = "off";
  testing::internal::CaptureStdout();
  gfx::apply_gfx_settings(settings, config);
  gfx::apply_gfx_settings(settings, config);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "[vesk] gfx: " + vesk::gfx_settings::describe(settings) + "\n");
  EXPECT_NE(out.find(" fog=off "), std::string::npos);
}

TEST_F(RenderContextTest, ResultApiAndOptionMappings)
{
  using ultraos::renderer::GraphicsApi;
  using ultraos::renderer::SetupResult;
  EXPECT_EQ(gfx::to_setup_result(0), SetupResult::Success);
  EXPECT_EQ(gfx::to_setup_result(4), SetupResult::GraphicsDeviceNotFound);
  EXPECT_EQ(gfx::to_setup_result(7), SetupResult::GraphicsDeviceNotFound);
  EXPECT_EQ(gfx::to_graphics_api(0), GraphicsApi::D3D12);
  EXPECT_EQ(gfx::to_graphics_api(1), GraphicsApi::Vulkan);
  EXPECT_EQ(gfx::to_graphics_api(2), GraphicsApi::Metal);
  EXPECT_EQ(gfx::to_graphics_api(3), GraphicsApi::Auto);
  EXPECT_STREQ(gfx::graphics_api_name(1), "Vulkan");
  EXPECT_STREQ(gfx::graphics_api_name(3), "Automatic");
  EXPECT_STREQ(gfx::graphics_api_name(4), "?");
  EXPECT_EQ(gfx::api_index_of_option("d3d12"), 0u);
  EXPECT_EQ(gfx::api_index_of_option("vulkan"), 1u);
  EXPECT_EQ(gfx::api_index_of_option("metal"), 2u);
  EXPECT_EQ(gfx::api_index_of_option("Vulkan"), 3u) << "the comparison is exact";
  EXPECT_EQ(gfx::api_index_of_option("auto"), 3u);
}

TEST_F(RenderContextTest, StalledTasks)
{
  struct Case
  {
    int every;
    std::vector<std::uint64_t> stalled; // of tasks 0..19
  };
  const Case cases[] = {
      {1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
      {3, {0, 3, 6, 9, 12, 15, 18}},
      {4, {3, 7, 11, 15, 19}},
      {8, {3, 11, 19}},
  };
  for (const Case& c : cases)
  {
    std::vector<std::uint64_t> stalled;
    for (std::uint64_t n = 0; n < 20; ++n)
    {
      if (gfx::task_stalls(n, c.every))
        stalled.push_back(n);
    }
    EXPECT_EQ(stalled, c.stalled) << "every " << c.every;
  }
}

TEST_F(RenderContextTest, OptionDrivenDumpFrames)
{
  struct Case
  {
    const char* dump_dir;
    int every;
    const char* frames;
    std::vector<std::uint64_t> dumped; // of frames 0..20
  };
  const Case cases[] = {
      {"d", 0, "0,5,,12", {0, 5, 12}}, {"", 0, "0,5,,12", {}},    {"", 5, "", {}}, {"d", 10, "", {0, 10, 20}},
      {"d", 10, "3", {0, 3, 10, 20}},  {"d", 0, "x,7y,", {0, 7}}, // a piece without digits reads as 0
  };
  for (const Case& c : cases)
  {
    vesk::g_host_options.dump_dir = c.dump_dir;
    vesk::g_host_options.kiln_dump_every = c.every;
    vesk::g_host_options.kiln_dump_frames = c.frames;
    std::vector<std::uint64_t> dumped;
    for (std::uint64_t f = 0; f <= 20; ++f)
    {
      if (gfx::kiln_dump_wanted(f))
        dumped.push_back(f);
    }
    EXPECT_EQ(dumped, c.dumped) << c.dump_dir << " " << c.every << " " << c.frames;
  }
}

// A renderer that was not set up, with an overlay that counts the events offered to it.
class EventRouteTest : public RenderContextTest
{
protected:
  class CountingOverlay final : public Kiln::Overlay
  {
  public:
    void deviceReady(easel::RenderInterface*, easel::RenderDevice*) override {}
    bool handleEvent(const SDL_Event&) override
    {
      offered.fetch_add(1);
      return false;
    }
    bool hasKeyboardFocus() const override { return false; }
    bool hasWindowAt(std::int32_t, std::int32_t) const override { return false; }
    bool drawsOverCaptures() const override { return false; }
    void draw(easel::RenderCommandList*, easel::RenderFramebuffer*) override {}
    void deviceLost() override {}

    std::atomic<std::uint64_t> offered{0};
  };

  void SetUp() override
  {
    RenderContextTest::SetUp();
    // The menu set up on each renderer's device writes its hint marker in the settings folder.
    vesk::ui::set_ui_folders(m_folder / "ui", m_folder.path());
  }
  void TearDown() override
  {
    vesk::ctl::set_renderer_application(nullptr);
    vesk::ui::close_menu();
    vesk::ui::set_ui_folders({}, {});
    RenderContextTest::TearDown();
  }
  const vesk::test::TempFolder m_folder;
  std::unique_ptr<Kiln::Renderer> make_renderer() const
  {
    Kiln::AppConfiguration config;
    config.useLocalAppData = false;
    config.persistConfiguration = false;
    auto renderer =
        std::make_unique<Kiln::Renderer>(std::make_unique<Kiln::Application>(Kiln::Application::Core{}, config));
    renderer->addOverlay(m_overlay);
    return renderer;
  }
  const std::shared_ptr<CountingOverlay> m_overlay = std::make_shared<CountingOverlay>();
};

// Alt+Enter flips full screen only while a renderer is set up: before its set-up and once it is withdrawn nothing.
TEST_F(EventRouteTest, FullScreenToggleOnlyWhileARendererIsSetUp)
{
  ASSERT_FALSE(gfx::renderer_live());
  gfx::toggle_fullscreen();
  EXPECT_FALSE(vesk::gfx_settings::current().fullscreen);

  const std::unique_ptr<Kiln::Renderer> renderer = make_renderer();
  vesk::ctl::set_renderer_application(renderer.get());
  EXPECT_TRUE(gfx::renderer_live());
  gfx::toggle_fullscreen();
  EXPECT_TRUE(vesk::gfx_settings::current().fullscreen);

  vesk::ctl::set_renderer_application(nullptr);
  EXPECT_FALSE(gfx::renderer_live());
  gfx::toggle_fullscreen();
  EXPECT_TRUE(vesk::gfx_settings::current().fullscreen);
}

// At quit the Gfx Thread withdraws the renderer, then ends and destroys it, while the main thread offers it the
// window's events: an event in flight finishes with the renderer before it ends, and no event reaches it after (a
// ThreadSanitizer build reports a call beside the end or the destruction, or the run crashes). Both threads run on
// one core, so that the event thread is stopped anywhere in its call, between taking the renderer and using it too.
// Events offered once the renderer has ended go to the menu alone, as before a renderer was set up.
TEST_F(EventRouteTest, WindowEventsReachNoRendererBeingTornDown)
{
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof(before), &before), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
  // Relaxed: the flag orders nothing, so that only the route's own locking orders the calls before the end.
  std::atomic<bool> stop{false};
  std::thread window_events(
      [&]
      {
        SDL_Event motion{};
        motion.type = SDL_MOUSEMOTION;
        while (!stop.load(std::memory_order_relaxed))
          gfx::offer_event(motion);
      });
  for (int round = 0; round < 200; ++round)
  {
    std::unique_ptr<Kiln::Renderer> renderer = make_renderer();
    vesk::ctl::set_renderer_application(renderer.get());
    const std::uint64_t offered = m_overlay->offered.load();
    while (m_overlay->offered.load() == offered)
      std::this_thread::yield();
    vesk::ctl::set_renderer_application(nullptr);
    renderer->end();
    renderer.reset();
  }
  stop.store(true, std::memory_order_relaxed);
  window_events.join();
  ASSERT_EQ(sched_setaffinity(0, sizeof(before), &before), 0);

  const std::uint64_t offered = m_overlay->offered.load();
  SDL_Event escape{};
  escape.type = SDL_KEYDOWN;
  escape.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
  EXPECT_TRUE(gfx::offer_event(escape)) << "the menu opens";
  EXPECT_TRUE(vesk::ui::menu_open());
  EXPECT_EQ(m_overlay->offered.load(), offered);
}

// An application that was not set up, with what a configuration update touches: the window glue, the shared
// queue state and a device without programmable sample positions.
class ConfigUpdateTest : public RenderContextTest
{
protected:
  using Snapshot = vesk::gfx_settings::Snapshot;

  void SetUp() override
  {
    RenderContextTest::SetUp();
    Kiln::AppConfiguration config;
    config.useLocalAppData = false;
    config.persistConfiguration = false;
    m_renderer =
        std::make_unique<Kiln::Renderer>(std::make_unique<Kiln::Application>(Kiln::Application::Core{}, config));
    m_app = &Kiln::ApplicationInternals::applicationOf(*m_renderer);
    Kiln::ApplicationInternals parts(*m_app);
    parts.appWindow = std::make_unique<Kiln::ApplicationWindow>();
    parts.sharedQueueResources = std::make_unique<Kiln::SharedQueueResources>();
    parts.configurations.setQueues(parts.sharedQueueResources.get());
    parts.renderInterface = easel::CreateNullInterface();
    parts.device = parts.renderInterface->createDevice("");
    m_applied = vesk::gfx_settings::snapshot();
    testing::internal::CaptureStdout();
  }
  void TearDown() override
  {
    testing::internal::GetCapturedStdout();
    RenderContextTest::TearDown();
  }

  // A configuration update carrying the settings.
  static ultraos::renderer::GraphicsConfig carrying(const Snapshot& settings)
  {
    ultraos::renderer::GraphicsConfig config;
    config.settings = settings;
    return config;
  }
  // The settings as last applied, one generation on, changed.
  Snapshot next(const std::function<void(GfxSettings&)>& change) const
  {
    Snapshot settings = m_applied;
    settings.generation++;
    change(settings.settings);
    return settings;
  }
  bool update(const ultraos::renderer::GraphicsConfig& config)
  {
    Kiln::SharedQueueResources& shared = *m_app->getSharedQueueResources();
    shared.userConfigChanged = false;
    shared.discardFramebuffersOnChange = false;
    return gfx::update_config(*m_renderer, m_applied, config);
  }
  bool discarded() const { return m_app->getSharedQueueResources()->discardFramebuffersOnChange; }
  bool pushed() const { return m_app->getSharedQueueResources()->userConfigChanged; }
  bool fullScreen() const { return Kiln::internals(*m_app).appWindow->isFullScreen(); }

  std::unique_ptr<Kiln::Renderer> m_renderer;
  Kiln::Application* m_app = nullptr;
  Snapshot m_applied;
};

TEST_F(ConfigUpdateTest, AnUpdateWithoutNewerSettingsDoesNothing)
{
  const Snapshot before = m_applied;
  ASSERT_TRUE(vesk::gfx_settings::set_option("msaa", "8"));
  EXPECT_FALSE(update(ultraos::renderer::GraphicsConfig{})) << "no settings";
  EXPECT_FALSE(update(carrying(before))) << "the settings already applied";
  EXPECT_FALSE(pushed());
  EXPECT_EQ(m_renderer->userConfig().antialiasing, Config::Antialiasing::None);
  EXPECT_EQ(m_applied.settings.msaa, 4);
}

// Two menu changes, the second made while the first is queued: each update applies the settings it carries, not the
// settings as they are when it is handled, and neither change is lost. One posted before another but handled after it
// (two threads post) changes nothing.
TEST_F(ConfigUpdateTest, AnUpdateAppliesTheSettingsItCarriesAndAStaleOneNothing)
{
  // What the menu does for a change (the renderer's Gfx Thread handles the queued updates later).
  const auto menuChange = [](const char* key, const char* value)
  {
    EXPECT_TRUE(vesk::gfx_settings::set_option(key, value));
    vesk::gfx_settings::post();
    return ultraos::renderer::get_graphics_config();
  };
  const ultraos::renderer::GraphicsConfig first = menuChange("msaa", "8");
  const ultraos::renderer::GraphicsConfig second = menuChange("res_scale", "3");
  ASSERT_TRUE(vesk::gfx_settings::set_option("msaa", "2"));

  EXPECT_TRUE(update(first));
  EXPECT_TRUE(pushed());
  EXPECT_TRUE(discarded());
  EXPECT_EQ(m_renderer->userConfig().antialiasing, Config::Antialiasing::MSAA8X);
  EXPECT_EQ(m_renderer->userConfig().resolution, Config::Resolution::WindowIntegerScale);
  EXPECT_EQ(m_app->getSharedQueueResources()->userConfig.antialiasing, Config::Antialiasing::MSAA8X);

  EXPECT_TRUE(update(second));
  EXPECT_EQ(m_renderer->userConfig().resolutionMultiplier, 3.0);
  EXPECT_EQ(m_renderer->userConfig().antialiasing, Config::Antialiasing::MSAA8X);
  const std::uint64_t generation = m_applied.generation;

  EXPECT_FALSE(update(first));
  EXPECT_FALSE(pushed());
  EXPECT_EQ(m_renderer->userConfig().resolutionMultiplier, 3.0) << "the older settings came back";
  EXPECT_EQ(m_applied.generation, generation);
}

TEST_F(ConfigUpdateTest, OnlyResolutionAspectAndSamplingChangesDiscardFramebuffers)
{
  struct Case
  {
    const char* name;
    std::function<void(GfxSettings&)> change;
    bool discard;
  };
  const Case cases[] = {
      {"fog", [](GfxSettings& s) { s.fog = "off"; }, false},
      {"border", [](GfxSettings& s) { s.border = "original"; }, false},
      {"hud", [](GfxSettings& s) { s.hud = "16:9"; }, false},
      {"res_scale", [](GfxSettings& s) { s.res_scale = 2; }, true},
      {"downsample", [](GfxSettings& s) { s.downsample = 2; }, true},
      {"aspect", [](GfxSettings& s) { s.aspect = "21:9"; }, true},
      {"msaa", [](GfxSettings& s) { s.msaa = 0; }, true},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(update(carrying(next(c.change))));
    EXPECT_TRUE(pushed());
    EXPECT_EQ(discarded(), c.discard);
  }
}

// Full screen follows the setting whichever route changed it last: Alt+Enter's flip and the menu's window mode.
TEST_F(ConfigUpdateTest, FullScreenFollowsTheSetting)
{
  vesk::gfx_settings::flip_fullscreen();
  EXPECT_TRUE(update(carrying(vesk::gfx_settings::snapshot())));
  EXPECT_TRUE(fullScreen());
  EXPECT_TRUE(m_applied.settings.fullscreen);
  ASSERT_TRUE(vesk::gfx_settings::set_option("fullscreen", "0"));
  EXPECT_TRUE(update(carrying(vesk::gfx_settings::snapshot())));
  EXPECT_FALSE(fullScreen());
}

} // namespace
