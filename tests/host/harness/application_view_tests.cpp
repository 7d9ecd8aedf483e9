// The renderer view over a Kiln renderer that is not set up yet, and with a present queue of its own: what the renderer
// commands and the latency probe read and switch.
#include "common/output_files.h"
#include "host/core/host_state.h"
#include "host/harness/application_view.h"
#include "host/harness/command_channel.h"
#include "host/harness/harness.h"
#include "host/harness/latency_probe.h"
#include "host/input/audio_task.h"
#include "kiln/app/Application.h"
#include "kiln/frame/PresentQueue.h"
#include "tests/kiln/app/ApplicationInternals.h"
#include "tests/support/test_files.h"
#include "xrt/rdram.h"

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace vesk
{
namespace
{

class ApplicationViewTest : public ::testing::Test
{
protected:
  void SetUp() override { reset_harness(); }
  void TearDown() override { reset_harness(); }
  std::string command(const std::string& line)
  {
    testing::internal::CaptureStdout();
    ctl::dispatch(line);
    return testing::internal::GetCapturedStdout();
  }
  static Kiln::AppConfiguration config()
  {
    Kiln::AppConfiguration c;
    c.useLocalAppData = false;
    c.persistConfiguration = false;
    return c;
  }

  Kiln::Renderer m_renderer{std::make_unique<Kiln::Application>(Kiln::Application::Core{}, config())};
};

TEST_F(ApplicationViewTest, QueuesBeingSetUpReadAsAbsent)
{
  // The commands see the renderer once its first graphics task begins.
  ctl::set_renderer_application(&m_renderer);
  EXPECT_EQ(command("kilnfb"), "[ctl] err kilnfb no renderer yet\n");
  ctl::show_renderer_application();
  EXPECT_EQ(command("kilnfb ram=0"), "[ctl] ok kilnfb ram=0 gpu=1\n");
  EXPECT_FALSE(m_renderer.changeFramebufferSwitches({}).renderToRAM);
  // A switch changed elsewhere since stays when a line names only the other one.
  m_renderer.changeFramebufferSwitches({true, std::nullopt});
  EXPECT_EQ(command("kilnfb gpu=0"), "[ctl] ok kilnfb ram=1 gpu=0\n");
  EXPECT_EQ(command("kilnfb"), "[ctl] ok kilnfb ram=1 gpu=0\n");
  EXPECT_EQ(command("ftime shaders"), "[ctl] err ftime shaders: renderer not up\n");
  EXPECT_EQ(command("pcap"), "[ctl] ok pcap every=0 composited=0\n");
  ctl::set_renderer_application(nullptr);
  EXPECT_EQ(command("kilnfb"), "[ctl] err kilnfb no renderer yet\n");
}

TEST_F(ApplicationViewTest, PresentQueueCountersCaptureSettingsAndIds)
{
  Kiln::Application& app = Kiln::ApplicationInternals::applicationOf(m_renderer);
  Kiln::internals(app).presentQueue = std::make_unique<Kiln::PresentQueue>();
  Kiln::PresentQueue& queue = *app.getPresentQueue();
  queue.displayFrameCount.store(12);
  queue.swapChainPresentCount.store(10);
  queue.captureInterval.store(4);
  queue.captureWidth.store(640);
  queue.captureHeight.store(480);
  queue.presents[queue.lastWrittenIndex()].presentId = 31;
  queue.presents[queue.lastWrittenIndex()].workloadId = 32;

  ctl::ApplicationView view;
  view.set(&m_renderer);
  EXPECT_EQ(view.composited_frames(), 12u);
  EXPECT_EQ(view.presented_frames(), 10u);
  EXPECT_EQ(view.last_written_ids().present, 31u);
  EXPECT_EQ(view.last_written_ids().workload, 32u);

  // The latency probe takes every present at 320 x 240 while it runs.
  ctl::HostServices services;
  services.parse_buttons = [](const std::string&, float&, float&) -> std::uint16_t { return 0x8000; };
  ctl::set_host_services(services);
  latency::set_application(&m_renderer);
  EXPECT_EQ(command("latency A"), "");
  EXPECT_EQ(queue.captureInterval.load(), 1u);
  EXPECT_EQ(queue.captureWidth.load(), 320u);
  EXPECT_EQ(queue.captureHeight.load(), 240u);
  ctl::set_host_services({});
}

// RDRAM's writers beside the game threads: the Gfx Thread writes frames back under the renderer's State lock, the
// blank frames it draws before the game's first task (when the commands do not see the renderer yet) too, and the
// audio microcode writes on the SP Task Thread. ramsave's copy, taken by the game thread at its input poll, waits for
// both, so a frame in the file is whole (a ThreadSanitizer build reports a copy taken beside a write).
TEST_F(ApplicationViewTest, RamsaveTakesNoFrameHalfWritten)
{
  // A 320x240 16-bit frame written word by word, as the render-to-RAM pass does it.
  constexpr std::uint32_t Frame = 0x80100000;
  constexpr std::uint32_t FrameWords = 320 * 240 / 2;
  constexpr std::uint32_t Red = 0xF801F801;
  static const auto writeFrame = [](std::uint8_t* rdram)
  {
    for (std::uint32_t i = 0; i < FrameWords; i++)
      xrt::store_u32(rdram, Frame + 4 * i, Red);
  };
  struct Case
  {
    const char* writer;
    bool shown;
    std::function<void(Kiln::Application&, std::vector<std::uint8_t>&)> write;
  };
  const Case cases[] = {
      {"written back before the first task", false,
       [](Kiln::Application& application, std::vector<std::uint8_t>& rdram)
       {
         const std::unique_lock held = application.holdState();
         writeFrame(rdram.data());
       }},
      {"written back after the first task", true,
       [](Kiln::Application& application, std::vector<std::uint8_t>& rdram)
       {
         const std::unique_lock held = application.holdState();
         writeFrame(rdram.data());
       }},
      {"an audio task's", true,
       [](Kiln::Application&, std::vector<std::uint8_t>& rdram)
       {
         audio::set_audio_entry(
             [](std::uint8_t* memory, std::uint32_t, std::uint8_t*)
             {
               writeFrame(memory);
               return 1;
             });
         audio::run_audio_task(rdram.data(), 0);
         audio::set_audio_entry(nullptr);
       }},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.writer);
    auto made = std::make_unique<Kiln::Application>(Kiln::Application::Core{}, config());
    Kiln::Application& application = *made;
    Kiln::Renderer renderer(std::move(made));
    ctl::set_renderer_application(&renderer);
    if (c.shown)
      ctl::show_renderer_application();
    std::vector<std::uint8_t> rdram(0x800000, 0);
    g_host_state.rdram.store(rdram.data());
    const test::TempFolder folder;
    const std::string path = (folder.path() / "ram.bin").string();

    std::thread writer([&] { c.write(application, rdram); });
    testing::internal::CaptureStdout();
    ctl::dispatch("ramsave " + path);
    std::uint16_t buttons = 0;
    float x = 0.0f;
    float y = 0.0f;
    ctl::on_input_poll(buttons, x, y);
    // The file is written, and answered, on the output thread.
    finish_background_writes();
    const std::string reply = testing::internal::GetCapturedStdout();
    writer.join();
    EXPECT_EQ(reply, "[ctl] ok ramsave frame=0 path=" + path + "\n");
    const std::string bytes = test::read_file(path);
    std::vector<std::uint8_t> saved(bytes.begin(), bytes.end());
    ASSERT_EQ(saved.size(), rdram.size());
    std::uint32_t red = 0;
    for (std::uint32_t i = 0; i < FrameWords; i++)
      red += xrt::load_u32(saved.data(), Frame + 4 * i) == Red ? 1 : 0;
    EXPECT_TRUE(red == 0 || red == FrameWords) << red << " of " << FrameWords << " words written";

    g_host_state.rdram.store(nullptr);
    ctl::set_renderer_application(nullptr);
  }
}

// At quit the Gfx Thread withdraws the renderer from the channel, then ends it: a call in flight on another thread
// (the frame-time recorder's counters, a "pcap") finishes with the renderer before it ends, and no call reaches it
// after (a ThreadSanitizer build reports a call beside the end, AddressSanitizer one after it).
TEST_F(ApplicationViewTest, RendererEndsOnceNoCallUsesIt)
{
  auto made = std::make_unique<Kiln::Application>(Kiln::Application::Core{}, config());
  Kiln::internals(*made).presentQueue = std::make_unique<Kiln::PresentQueue>();
  Kiln::internals(*made).presentQueue->displayFrameCount.store(12);
  Kiln::Renderer renderer(std::move(made));
  ctl::ApplicationView view;
  view.set(&renderer);

  // Relaxed: the flag orders nothing, so that only the view's own locking orders the calls before the end.
  std::atomic<bool> called{false};
  std::uint64_t lastRead = 0;
  std::thread channel(
      [&]
      {
        while ((lastRead = view.composited_frames()) != 0)
          called.store(true, std::memory_order_relaxed);
      });
  while (!called.load(std::memory_order_relaxed))
    std::this_thread::yield();
  view.set(nullptr);
  renderer.end();
  channel.join();
  EXPECT_EQ(lastRead, 0u) << "the withdrawn renderer answers nothing";
  EXPECT_EQ(view.composited_frames(), 0u);
}

} // namespace
} // namespace vesk
