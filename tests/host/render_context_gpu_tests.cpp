// The renderer context on the machine's device under Xvfb: set-up with Kiln's own window, a blank frame and
// screen updates, then the shutdown that joins every renderer thread; and the API this platform lacks.
#include "host/core/host_state.h"
#include "host/core/run_stats.h"
#include "host/gfx/bridge.h"
#include "host/gfx_settings.h"
#include "host/harness/application_view.h"
#include "host/render_context.h"
#include "host/startup.h"
#include "host/ui/ui.h"
#include "tests/support/test_files.h"
#include "ultraos/renderer_context.h"

#include <SDL.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>
// Last: Xlib defines Success, which the renderer's result names use.
#include <SDL_syswm.h>
#undef Success

namespace
{

namespace gfx = vesk::gfx;
using ultraos::renderer::GraphicsApi;
using ultraos::renderer::SetupResult;

int kiln_thread_count()
{
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
  {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    count += name.rfind("Kiln", 0) == 0 ? 1 : 0;
  }
  return count;
}

class RenderContextGpuTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 0);
    // The renderer's data folder is derived from the app id under the user's data folder.
    setenv("XDG_DATA_HOME", m_folder.path().c_str(), 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    vesk::startup::reset_host();
    vesk::g_host_options.verbose = true;
    // The menu set up on the renderer's device writes its hint marker in the settings folder.
    vesk::ui::set_ui_folders(m_folder / "ui", m_folder.path());
    m_rdram.assign(0x400000, 0);
  }
  void TearDown() override
  {
    vesk::ui::set_ui_folders({}, {});
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  vesk::test::TempFolder m_folder;
  std::vector<std::uint8_t> m_rdram;
};

TEST_F(RenderContextGpuTest, SetsUpTakesFramesAndShutsDownCleanly)
{
  testing::internal::CaptureStdout();
  auto context = gfx::create_render_context(m_rdram.data(), ultraos::WindowHandle{}, false);
  ASSERT_TRUE(context->valid());
  EXPECT_EQ(context->get_setup_result(), SetupResult::Success);
  EXPECT_EQ(context->get_chosen_api(), GraphicsApi::Vulkan);
  EXPECT_TRUE(gfx::renderer_live());

  const std::uint64_t dummy = vesk::g_run_counters.dummy.load();
  const std::uint64_t updates = vesk::g_run_counters.bridge.vi_updates.load();
  // The blank frame is drawn into RDRAM (render to RAM): 320x240 black 16-bit pixels, and not a byte past them.
  constexpr std::size_t frame_bytes = 320 * 240 * 2;
  std::fill(m_rdram.begin() + 0x100000, m_rdram.begin() + 0x100000 + frame_bytes + 640, 0x5A);
  context->send_dummy_workload(0x100000);
  for (int i = 0; i < 3; ++i)
    context->update_screen();
  EXPECT_EQ(std::count(m_rdram.begin() + 0x100000, m_rdram.begin() + 0x100000 + frame_bytes, 0),
            static_cast<std::ptrdiff_t>(frame_bytes));
  EXPECT_EQ(std::count(m_rdram.begin() + 0x100000 + frame_bytes, m_rdram.begin() + 0x100000 + frame_bytes + 640, 0x5A),
            640);
  EXPECT_EQ(vesk::g_run_counters.dummy.load(), dummy + 1);
  EXPECT_EQ(vesk::g_run_counters.bridge.vi_updates.load(), updates + 3);
  EXPECT_EQ(context->get_resolution_scale(), 1.0f);

  context->shutdown();
  EXPECT_FALSE(gfx::renderer_live());
  context.reset();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[vesk] Kiln setup result=0 chosen API=Vulkan\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[vesk] gfx effective: msaa="), std::string::npos) << out;
  EXPECT_NE(out.find("[kiln] resolutionScale "), std::string::npos) << out;
  EXPECT_EQ(kiln_thread_count(), 0);
}

// Alt+Enter on the main thread and the menu's window mode take the one route: a configuration update carrying the
// settings, applied on the Gfx Thread (here the test's), so the last change of either holds.
TEST_F(RenderContextGpuTest, AltEnterAndTheMenusWindowModeSwitchTheHostsWindow)
{
  SDL_Window* window = SDL_CreateWindow("host", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 320, 240, 0);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info));
  ultraos::WindowHandle handle;
  handle.window.display = info.info.x11.display;
  handle.window.window = info.info.x11.window;
  handle.thread_id = 1;

  testing::internal::CaptureStdout();
  auto context = gfx::create_render_context(m_rdram.data(), handle, false);
  ASSERT_TRUE(context->valid());
  // The Gfx Thread's handling of the update queued last, which carries the configuration set last.
  const auto update = [&] { return context->update_config({}, ultraos::renderer::get_graphics_config()); };
  const auto fullScreen = [&] { return (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0; };
  gfx::toggle_fullscreen();
  EXPECT_TRUE(vesk::gfx_settings::current().fullscreen);
  EXPECT_TRUE(update());
  EXPECT_TRUE(fullScreen());
  gfx::toggle_fullscreen();
  EXPECT_FALSE(vesk::gfx_settings::current().fullscreen);
  EXPECT_TRUE(update());
  EXPECT_FALSE(fullScreen());

  // Alt+Enter, then the menu's "windowed".
  gfx::toggle_fullscreen();
  EXPECT_TRUE(update());
  ASSERT_TRUE(fullScreen());
  ASSERT_TRUE(vesk::gfx_settings::set_option("fullscreen", "0"));
  vesk::gfx_settings::post();
  EXPECT_TRUE(update());
  EXPECT_FALSE(fullScreen());
  context->shutdown();
  context.reset();
  const std::string out = testing::internal::GetCapturedStdout();
  // The menu's own lines come from the present thread and may fall between these two.
  const std::size_t on = out.find("[vesk] fullscreen on\n");
  ASSERT_NE(on, std::string::npos) << out;
  EXPECT_NE(out.find("[vesk] fullscreen off\n", on), std::string::npos) << out;
  SDL_DestroyWindow(window);
}

// The set-up's line of what the renderer draws names the samples per pixel drawn, as the renderer tells them (the
// menu's "this GPU cannot" text), whenever they are not the setting's, and is silent otherwise. A device without
// programmable sample locations (lavapipe's) draws every count single-sampled.
TEST_F(RenderContextGpuTest, TheSamplesDrawnAreNamedWhenTheyAreNotTheSettings)
{
  vesk::g_host_options.verbose = false;
  for (const int msaa : {0, 2, 4, 8})
  {
    SCOPED_TRACE("msaa " + std::to_string(msaa));
    ASSERT_TRUE(vesk::gfx_settings::set_option("msaa", std::to_string(msaa)));
    testing::internal::CaptureStdout();
    auto context = gfx::create_render_context(m_rdram.data(), ultraos::WindowHandle{}, false);
    const bool valid = context->valid();
    const auto asked = static_cast<std::uint32_t>(std::max(msaa, 1));
    // What the bridge handed the menu, from the renderer.
    const std::uint32_t drawn = valid ? vesk::ui::samples_drawn(asked) : 0;
    context->shutdown();
    context.reset();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(valid) << out;
    const std::size_t line = out.find("[vesk] gfx effective: ");
    EXPECT_EQ(line != std::string::npos, drawn != asked) << out;
    if (drawn != asked)
    {
      EXPECT_EQ(out.find("[vesk] gfx effective: msaa=" + std::to_string(drawn) + " refresh="), line) << out;
    }
  }
}

TEST_F(RenderContextGpuTest, Direct3D12IsAnUnsupportedApiHere)
{
  vesk::g_host_options.verbose = false;
  vesk::g_host_options.api = "d3d12";
  testing::internal::CaptureStdout();
  auto context = gfx::create_render_context(m_rdram.data(), ultraos::WindowHandle{}, false);
  EXPECT_FALSE(context->valid());
  EXPECT_EQ(context->get_setup_result(), SetupResult::GraphicsApiNotSupported);
  EXPECT_EQ(context->get_chosen_api(), GraphicsApi::D3D12);
  context->shutdown();
  context.reset();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[vesk] Kiln setup result=2 chosen API=D3D12\n"), std::string::npos) << out;
  EXPECT_FALSE(gfx::renderer_live());
  EXPECT_EQ(kiln_thread_count(), 0);
}

} // namespace
