// The renderer dispatcher's commands over a stand-in renderer: before the renderer is up, the framebuffer
// switches, present captures and their folder, the trace window, the fence behind a ride hold, and the
// words whose subsystems this build does not have.
#include "host/core/host_state.h"
#include "host/core/run_stats.h"
#include "host/core/version.h"
#include "host/gfx/draw_distance.h"
#include "host/gfx/ids.h"
#include "host/harness/command_channel.h"
#include "host/harness/harness.h"
#include "tests/host/harness/fake_renderer.h"
#include "tests/support/test_files.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace vesk
{
namespace
{

class RendererCommands : public ::testing::Test
{
protected:
  void SetUp() override
  {
    reset_host_core();
    reset_harness();
  }
  void TearDown() override
  {
    reset_harness();
    reset_host_core();
  }
  std::string command(const std::string& line)
  {
    testing::internal::CaptureStdout();
    ctl::dispatch(line);
    return testing::internal::GetCapturedStdout();
  }

  test::TempFolder m_folder;
  test::FakeRenderer m_renderer;
};

TEST_F(RendererCommands, BeforeTheRendererIsUp)
{
  const std::pair<const char*, const char*> cases[] = {
      {"kilnfb ram=0", "[ctl] err kilnfb no renderer yet\n"},
      {"pcap 5 /tmp", "[ctl] err pcap no renderer yet\n"},
      {"pcapfence", "[ctl] err pcapfence needs an active ride hold\n"},
      {"hud", "[ctl] err hud not available in this build\n"},
      {"split on", "[ctl] err split not available in this build\n"},
      {"hfr", "[ctl] err hfr not available in this build\n"},
      {"hfrdbg", "[ctl] err hfrdbg not available in this build\n"},
      {"Kilnfb", "[ctl] err Kilnfb unknown command\n"},
  };
  for (const auto& [line, reply] : cases)
    EXPECT_EQ(command(line), reply) << line;
}

TEST_F(RendererCommands, FramebufferSwitches)
{
  ctl::set_renderer_view(&m_renderer);
  EXPECT_EQ(command("kilnfb"), "[ctl] ok kilnfb ram=1 gpu=1\n");
  EXPECT_EQ(command("kilnfb ram="), "[ctl] ok kilnfb ram=0 gpu=1\n") << "nothing after the equals sign is off";
  EXPECT_EQ(command("kilnfb gpu=0 junk ram=1x"), "[ctl] ok kilnfb ram=1 gpu=0\n");
  EXPECT_FALSE(m_renderer.switches.copy_with_gpu);
  EXPECT_TRUE(m_renderer.switches.render_to_ram);
}

TEST_F(RendererCommands, PresentCaptures)
{
  ctl::set_renderer_view(&m_renderer);
  m_renderer.composited.store(77);
  EXPECT_EQ(command("pcap"), "[ctl] ok pcap every=0 composited=77\n") << "off needs no folder";
  EXPECT_EQ(m_renderer.capture.interval, 0u);
  EXPECT_EQ(command("pcap 5"), "[ctl] err pcap no directory (pcap EVERY DIR or --dump-dir)\n");
  const auto folder = m_folder / "caps/deeper";
  EXPECT_EQ(command("pcap 5 " + folder.string()), "[ctl] ok pcap every=5 composited=77\n");
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(g_host_options.dump_dir, folder);
  EXPECT_EQ(m_renderer.capture.interval, 5u);
  EXPECT_EQ(g_host_options.present_dump_every, 5);
  EXPECT_EQ(m_renderer.capture.width, 640u) << "the capture size stays";
  EXPECT_EQ(command("pcap -3"), "[ctl] ok pcap every=-3 composited=77\n");
  EXPECT_EQ(m_renderer.capture.interval, 0u);

  test::write_file(m_folder / "file", "x");
  EXPECT_EQ(command("pcap 2 " + (m_folder / "file/sub").string()).rfind("[ctl] err pcap cannot create ", 0), 0u);
}

TEST_F(RendererCommands, TraceWindow)
{
  g_run_counters.gfx_tasks.store(40);
  EXPECT_EQ(command("dltrace 0"), "[ctl] ok dltrace task=42\n");
  EXPECT_EQ(ctl::capture_requests().trace_start.load(), 42);
  EXPECT_EQ(ctl::capture_requests().trace_count.load(), 1);
  EXPECT_EQ(command("dltrace 5"), "[ctl] ok dltrace task=42\n");
  EXPECT_EQ(ctl::capture_requests().trace_count.load(), 5);
}

TEST_F(RendererCommands, InterpolationIdWordsComeAfterTheDispatchersOwn)
{
  const std::string reply = command("ids step 50");
  EXPECT_EQ(reply.rfind("[ctl] ok ids on=1 max_step=50 ", 0), 0u) << reply;
  EXPECT_EQ(command("idsscan 0"), "[ctl] ok idsscan 0\n");
  EXPECT_EQ(command("idsdump"), "[ctl] err idsdump FILE [N]\n");
  EXPECT_EQ(command("idsx"), "[ctl] err idsx unknown command\n");
  ids::reset();
}

TEST_F(RendererCommands, FenceWaitsBehindAnActiveRideHold)
{
  static CodeClassRecord s_record;
  s_record.name = "us";
  add_code_class(&s_record);
  version_table_begin()->activate();
  ctl::set_renderer_view(&m_renderer);
  EXPECT_EQ(command("pcapfence"), "[ctl] err pcapfence needs an active ride hold\n");

  test::write_file(m_folder / "r.ride", "8000 0 0\n");
  ride::set_hold(true);
  ASSERT_TRUE(ride::start_playback(m_folder / "r.ride"));
  dd::reset_governor();
  std::uint8_t result = 1;
  std::uint16_t buttons = 0;
  float x = 0.0f;
  float y = 0.0f;
  testing::internal::CaptureStdout();
  ride::on_input_poll(result, buttons, x, y);
  std::thread game([&] { ride::on_input_poll(result, buttons, x, y); });
  for (int i = 0; i < 400 && !ride::hold_active(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  testing::internal::GetCapturedStdout();
  m_renderer.composited.store(9);
  EXPECT_EQ(command("pcapfence"), "[ctl] ok pcapfence workload=41 present=40 composited=9\n");
  EXPECT_EQ(m_renderer.waited.workload, 41u);
  EXPECT_EQ(m_renderer.waited.present, 40u);
  ride::set_hold(false);
  game.join();
}

} // namespace
} // namespace vesk
