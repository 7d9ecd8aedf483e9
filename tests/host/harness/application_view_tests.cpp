// The renderer view over a Kiln renderer that is not set up yet, and with a present queue of its own: what the renderer
// commands and the latency probe read and switch.
#include "host/harness/application_view.h"
#include "host/harness/command_channel.h"
#include "host/harness/harness.h"
#include "host/harness/latency_probe.h"
#include "kiln/app/Application.h"
#include "kiln/frame/PresentQueue.h"
#include "tests/kiln/app/ApplicationInternals.h"

#include <gtest/gtest.h>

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
  ctl::set_renderer_application(&m_renderer);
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

} // namespace
} // namespace vesk
