// The VI, Gfx and SP Task Threads on a clock the test moves, with a recording renderer context.
#include "tests/support/runtime/harness.h"
#include "ultraos/events.h"
#include "ultraos/status.h"
#include "xrt/rsp.h"

#include <gtest/gtest.h>
#include <thread>

namespace runtime_test
{
namespace
{

using Kind = RendererRecord::Kind;

TEST(ViThread, DummyFramesBeforeTheGameStarts)
{
  GameHarness game;
  game.start_events();
  game.vi_tick();
  game.vi_tick();
  const auto records = RendererLog::instance().wait_for(6);
  ASSERT_EQ(records.size(), 6u);
  const std::uint32_t framebuffers[] = {0x80700000, 0x80725800, 0x80700000};
  for (int tick = 0; tick < 3; ++tick)
  {
    EXPECT_EQ(records[2 * tick].kind, Kind::Dummy);
    EXPECT_EQ(records[2 * tick].framebuffer, framebuffers[tick]);
    EXPECT_EQ(records[2 * tick + 1].kind, Kind::Screen);
  }
  // Each screen update carries what the previous tick latched: nothing at first, then the default mode.
  EXPECT_EQ(records[1].registers.width, 0u);
  EXPECT_EQ(records[3].registers.width, 0x140u);
  EXPECT_EQ(records[3].registers.origin, 0x00700000u + 0x280u);
  EXPECT_EQ(records[3].registers.status, 0x311Eu);
}

TEST(ViThread, SpecialFeaturesRepeatLineAndBlack)
{
  GameHarness game;
  game.start_events(); // the first tick leaves the default mode (control 0x311E) in both records
  ultraos::set_game_status(ultraos::GameStatus::Running);
  struct Step
  {
    std::uint32_t features;
    bool repeat_line, black;
    std::uint32_t control;
  };
  const Step steps[] = {
      {0x02, false, false, 0x3116},        // gamma off
      {0x08 | 0x20, false, false, 0x3102}, // gamma dither and divot off
      {0x40, true, false, 0x13002},        // dither filter on
      {0x80, true, true, 0x3102},          // dither filter off: the mode's 0x300 bits come back
      {0x01 | 0x04 | 0x10, false, false, 0x311E},
  };
  for (const Step& step : steps)
  {
    ultraos::vi_set_special_features(step.features);
    ultraos::vi_repeat_line(step.repeat_line);
    ultraos::vi_black(step.black);
    game.vi_tick();
  }
  game.vi_tick();

  std::vector<RendererRecord> screens;
  for (const RendererRecord& record : RendererLog::instance().wait_for(2 + std::size(steps) + 1))
  {
    if (record.kind == Kind::Screen)
    {
      screens.push_back(record);
    }
  }
  ASSERT_EQ(screens.size(), std::size(steps) + 2);
  for (std::size_t i = 0; i < std::size(steps); ++i)
  {
    // Each step is latched at its tick and carried by the next screen update.
    const ultraos::renderer::ViRegisters& regs = screens[i + 2].registers;
    EXPECT_EQ(regs.status, steps[i].control) << i;
    EXPECT_EQ(regs.origin, steps[i].repeat_line ? 0x00700000u : 0x00700280u) << i;
    EXPECT_EQ(regs.y_scale, steps[i].repeat_line ? 0u : 0x400u) << i;
    EXPECT_EQ(regs.h_start, steps[i].black ? 0u : 0x006C02ECu) << i;
  }
}

TEST(ViThread, LateTicksAreSkippedNotReplayed)
{
  GameHarness game;
  game.start_events();
  game.vi_tick();
  game.vi_tick(5); // a stall of five periods: one tick, and the count jumps to the present
  game.vi_tick();
  const std::uint64_t period = GameHarness::vi_period_ns;
  EXPECT_EQ(game.vi_tick_times(4), (std::vector<std::uint64_t>{0, period, 6 * period, 7 * period}));
  EXPECT_EQ(GameHarness::vi_thread_priority(), 4);
}

TEST(ViThread, RetraceEventsAndLatchedRegisters)
{
  GameHarness game;
  game.start_events();
  ultraos::set_game_status(ultraos::GameStatus::Running);
  game.boot(TG_VI_MAIN);
  ASSERT_EQ(GameLog::instance().wait_for(1), std::vector<std::uint32_t>{1});

  // Retrace count 2: the first VI event at the first tick after the start, then every second tick;
  // the AI event goes out at every tick after the VI event of the same tick.
  std::vector<std::uint32_t> expected = {1};
  for (int tick = 0; tick < 5; ++tick)
  {
    game.vi_tick();
    if (tick % 2 == 0)
    {
      expected.push_back(0x56);
    }
    expected.push_back(0xA1);
    EXPECT_EQ(GameLog::instance().wait_for(expected.size()), expected) << "tick " << tick;
  }

  // The first tick after the start latched the game's mode; the next screen update carries it.
  const auto records = RendererLog::instance().wait_for(2 + 5);
  const RendererRecord* latched = nullptr;
  int screens = 0;
  for (const RendererRecord& record : records)
  {
    if (record.kind == Kind::Screen && ++screens == 3)
    {
      latched = &record;
    }
  }
  ASSERT_NE(latched, nullptr);
  EXPECT_EQ(latched->registers.status, 0x3016u);
  EXPECT_EQ(latched->registers.origin, 0x00300000u + 0x500u);
  EXPECT_EQ(latched->registers.width, 0x280u);
  EXPECT_EQ(latched->registers.h_start, 0u) << "black";
  EXPECT_EQ(latched->registers.y_scale, 0x800u);
  EXPECT_EQ(latched->registers.x_scale, 0x400u);
  EXPECT_EQ(latched->registers.intr, 2u);
}

int run_audio_ucode(std::uint8_t* rdram, std::uint32_t ucode)
{
  // The DMEM image holds the task's data in RDRAM's word layout.
  const std::uint8_t* dmem = xrt::rsp::dmem();
  GameLog::instance().append(ucode);
  GameLog::instance().append(dmem[0] | dmem[1] << 8 | dmem[2] << 16 | dmem[3] << 24);
  GameLog::instance().append(dmem[0xF7F ^ 3]);
  return 1;
}

xrt::RspUcodeFunc* audio_ucode_for(const ultraos::OSTask* task)
{
  return task->type == ultraos::task_type_audio ? run_audio_ucode : nullptr;
}

TEST(TaskThreads, GraphicsTaskToRendererAudioTaskToRsp)
{
  GameHarness game;
  xrt::rsp::set_callbacks({audio_ucode_for});
  ultraos::set_rsp_callbacks({xrt::rsp::init, xrt::rsp::run_task});
  game.start_events();
  ultraos::set_game_status(ultraos::GameStatus::Running);
  game.boot(TG_TASK_MAIN);

  // SP then DP after the display list; SP after the audio microcode ran.
  const std::vector<std::uint32_t> expected = {0x5, 0x9, 0x80170000, 0x11223344, 0xAB, 0x5};
  EXPECT_EQ(GameLog::instance().wait_for(expected.size()), expected);

  const auto records = RendererLog::instance().wait_for(3);
  const RendererRecord* display_list = nullptr;
  for (const RendererRecord& record : records)
  {
    if (record.kind == Kind::DisplayList)
    {
      display_list = &record;
    }
  }
  ASSERT_NE(display_list, nullptr);
  EXPECT_EQ(display_list->task.type, 1u);
  EXPECT_EQ(display_list->task.data_ptr, 0x80150000u) << "the renderer works on its own copy";
  EXPECT_EQ(display_list->task.data_size, 0x100u);
}

// Each configuration update carries the configuration it was set with, the host's settings included, and reaches the
// renderer in order: updates queued before the Gfx Thread runs are not all read as the one set last.
TEST(TaskThreads, ConfigurationUpdatesCarryTheirConfigurationsToTheRenderer)
{
  GameHarness game;
  for (std::uint32_t value : {1u, 2u, 3u})
  {
    ultraos::renderer::GraphicsConfig config = ultraos::renderer::get_graphics_config();
    config.options[0] = value;
    config.settings = std::string("settings ") + std::to_string(value);
    ultraos::renderer::set_graphics_config(config);
  }
  game.start_events();
  std::vector<std::uint32_t> options;
  std::vector<std::string> settings;
  for (std::size_t count = 1; options.size() < 3 && count < 64; ++count)
  {
    options.clear();
    settings.clear();
    for (const RendererRecord& record : RendererLog::instance().wait_for(count))
    {
      if (record.kind == Kind::Config)
      {
        options.push_back(record.config.options[0]);
        const auto* text = std::any_cast<std::string>(&record.config.settings);
        settings.push_back(text != nullptr ? *text : "none");
      }
    }
  }
  EXPECT_EQ(options, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(settings, (std::vector<std::string>{"settings 1", "settings 2", "settings 3"}));
  EXPECT_EQ(ultraos::renderer::get_graphics_config().options[0], 3u);
}

void print_message_box(const char* text)
{
  std::fprintf(stderr, "[box] %s\n", text);
}

TEST(TaskThreadsDeathTest, FailingAudioTaskEndsTheProcess)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        GameHarness game;
        xrt::rsp::set_callbacks({});
        ultraos::set_rsp_callbacks({xrt::rsp::init, xrt::rsp::run_task});
        game.start_events();
        ultraos::set_game_status(ultraos::GameStatus::Running);
        game.boot(TG_TASK_MAIN);
        GameLog::instance().wait_for(100);
      },
      testing::ExitedWithCode(1),
      "No registered RSP ucode for 2 \\(returned `nullptr`\\)\nFailed to execute task type: 2\n"
      "Exiting with exit status '1'. Function task_thread_func, at file runtime.ultraos.src.events:293");
}

TEST(TaskThreadsDeathTest, RendererSetupFailures)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case
  {
    ultraos::renderer::SetupResult result;
    const char* message;
  };
  const Case cases[] = {
      {ultraos::renderer::SetupResult::DynamicLibrariesNotFound,
       "Failed to load dynamic libraries. Make sure the DLLs are next to the xrt executable."},
      {ultraos::renderer::SetupResult::GraphicsApiNotSupported,
       "Vulkan is not supported on this platform. Please select a different graphics API."},
      {ultraos::renderer::SetupResult::GraphicsApiFailure,
       "Unable to initialize Vulkan.\nPlease make sure your GPU drivers and your OS are up to date."},
      {ultraos::renderer::SetupResult::GraphicsDeviceNotFound,
       "Unable to find compatible graphics device.\nPlease make sure your GPU drivers and your OS are up to date."},
  };
  for (const Case& c : cases)
  {
    // The message is shown, then the process ends with status 1 (not an abort).
    EXPECT_EXIT(
        {
          ultraos::set_error_callbacks({print_message_box});
          RendererLog::instance().setup_result = c.result;
          std::thread(
              []
              {
                GameHarness game;
                game.start_events();
              })
              .join();
        },
        testing::ExitedWithCode(1),
        std::string("An error has been encountered on startup: ") + c.message + "\n\\[box\\] An error" +
            ".*Failed to initialize the renderer")
        << static_cast<int>(c.result);
  }
}

TEST(TaskThreadsDeathTest, MissingRenderCallbackIsFatal)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ultraos::set_error_callbacks({print_message_box});
        ultraos::renderer::create_render_context(nullptr, {}, false);
      },
      testing::ExitedWithCode(1),
      "\\[Error\\] The mandatory render callback `create_render_context` was not registered\n"
      "\\[box\\] \\[Error\\] The mandatory.*\n"
      "Exiting with exit status '1'. Function create_render_context, at file runtime.ultraos.src.renderer_context:17");
}

TEST(Renderer, GraphicsApiNames)
{
  using ultraos::renderer::GraphicsApi;
  EXPECT_EQ(ultraos::renderer::get_graphics_api_name(GraphicsApi::Auto), "Auto");
  EXPECT_EQ(ultraos::renderer::get_graphics_api_name(GraphicsApi::D3D12), "D3D12");
  EXPECT_EQ(ultraos::renderer::get_graphics_api_name(GraphicsApi::Vulkan), "Vulkan");
  EXPECT_EQ(ultraos::renderer::get_graphics_api_name(GraphicsApi::Metal), "Metal");
  EXPECT_EQ(ultraos::renderer::get_graphics_api_name(static_cast<GraphicsApi>(7)), "[Unknown graphics API]");
}

} // namespace
} // namespace runtime_test
