// The renderer dispatcher's commands over a stand-in renderer: before the renderer is up, the framebuffer
// switches, present captures and their folder, the trace window, the fence behind a ride hold, the HUD and
// interpolation words, and the channel's border, fog and stats replies.
#include "host/core/host_state.h"
#include "host/core/run_stats.h"
#include "host/core/version.h"
#include "host/gfx/bridge.h"
#include "host/gfx/hooks/draw_distance.h"
#include "host/gfx/passes/fog.h"
#include "host/gfx/passes/hfr.h"
#include "host/gfx/passes/hud.h"
#include "host/gfx/passes/ids.h"
#include "host/harness/command_channel.h"
#include "host/harness/harness.h"
#include "host/harness/renderer_commands.h"
#include "tests/host/harness/fake_renderer.h"
#include "tests/support/test_files.h"
#include "tests/support/wait.h"

#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace vesk
{
namespace
{

// Each test starts from reset host core, harness, graphics and interpolation state, so a switch or
// option one test sets does not reach the next. TearDown resets them again after detaching every
// state the dispatcher was handed.
class RendererCommands : public ::testing::Test
{
protected:
  void SetUp() override
  {
    reset_host_core();
    reset_harness();
    gfx::reset_gfx();
    hfr::reset();
  }
  void TearDown() override
  {
    // Tests hand the dispatcher their own local states and statistics, so these are detached
    // before the resets and before those locals go out of scope.
    ctl::set_interpolation_state(nullptr);
    ctl::set_ids_state(nullptr);
    ctl::set_fog_statistics(nullptr);
    ctl::set_hud_statistics(nullptr);
    reset_harness();
    reset_host_core();
    gfx::reset_gfx();
    hfr::reset();
  }
  // The replies of one line, those of a command run off the reader included.
  std::string command(const std::string& line)
  {
    testing::internal::CaptureStdout();
    ctl::dispatch(line);
    // Without this wait, a reply from a command that runs off the reader could print after the
    // capture ends and land in the next test's output instead.
    ctl::finish_off_reader_work();
    return testing::internal::GetCapturedStdout();
  }

  test::TempFolder m_folder;
  // The dispatcher sees no renderer until a test passes this one to set_renderer_view, which is
  // how BeforeTheRendererIsUp gets its refusals.
  test::FakeRenderer m_renderer;
};

TEST_F(RendererCommands, BeforeTheRendererIsUp)
{
  // pcapfence answers about the missing ride hold rather than the missing renderer. The last case
  // shows that command words are matched by case, so "Kilnfb" is unknown rather than a spelling of
  // kilnfb.
  const std::pair<const char*, const char*> cases[] = {
      {"kilnfb ram=0", "[ctl] err kilnfb no renderer yet\n"},
      {"pcap 5 /tmp", "[ctl] err pcap no renderer yet\n"},
      {"pcapfence", "[ctl] err pcapfence needs an active ride hold\n"},
      {"overlay", "[ctl] err overlay no renderer yet\n"},
      {"Kilnfb", "[ctl] err Kilnfb unknown command\n"},
  };
  for (const auto& [line, reply] : cases)
    EXPECT_EQ(command(line), reply) << line;
}

TEST_F(RendererCommands, FramebufferSwitches)
{
  ctl::set_renderer_view(&m_renderer);
  // A bare kilnfb changes nothing and only reports, so this shows the renderer's starting
  // switches, both on.
  EXPECT_EQ(command("kilnfb"), "[ctl] ok kilnfb ram=1 gpu=1\n");
  EXPECT_EQ(command("kilnfb ram="), "[ctl] ok kilnfb ram=0 gpu=1\n") << "nothing after the equals sign is off";
  // The words can come in either order, and each sets only the switch it names.
  EXPECT_EQ(command("kilnfb gpu=0 ram=1"), "[ctl] ok kilnfb ram=1 gpu=0\n");
  EXPECT_FALSE(m_renderer.switches.copy_with_gpu);
  EXPECT_TRUE(m_renderer.switches.render_to_ram);
  // Changed elsewhere since (the inspector, another channel line): a switch the line does not name stays.
  m_renderer.switches = {false, true};
  // ram=0 comes from the direct change above and gpu=0 from this line. The reply reads the
  // renderer's current switches, not the ones the last line set.
  EXPECT_EQ(command("kilnfb gpu=0"), "[ctl] ok kilnfb ram=0 gpu=0\n");
}

TEST_F(RendererCommands, PresentCaptures)
{
  ctl::set_renderer_view(&m_renderer);
  // The composited count is the renderer's own, echoed in each pcap reply.
  m_renderer.composited.store(77);
  EXPECT_EQ(command("pcap"), "[ctl] ok pcap every=0 composited=77\n") << "off needs no folder";
  EXPECT_EQ(m_renderer.capture.interval, 0u);
  // A positive count needs a folder from the line or from g_host_options.dump_dir. The dump folder
  // is empty after the reset, so the line is refused.
  EXPECT_EQ(command("pcap 5"), "[ctl] err pcap no directory (pcap EVERY DIR or --dump-dir)\n");
  const auto folder = m_folder / "caps/deeper";
  // The missing parents ("caps" and "deeper") are created, and the folder becomes the host's
  // dump_dir.
  EXPECT_EQ(command("pcap 5 " + folder.string()), "[ctl] ok pcap every=5 composited=77\n");
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(g_host_options.dump_dir, folder);
  EXPECT_EQ(m_renderer.capture.interval, 5u);
  EXPECT_EQ(g_host_options.present_dump_every, 5);
  EXPECT_EQ(m_renderer.capture.width, 640u) << "the capture size stays";
  // A negative count is accepted and echoed as given, but the renderer gets 0, which turns
  // captures off.
  EXPECT_EQ(command("pcap -3"), "[ctl] ok pcap every=-3 composited=77\n");
  EXPECT_EQ(m_renderer.capture.interval, 0u);

  test::write_file(m_folder / "file", "x");
  // A regular file in the path makes the folder impossible to create. Only the reply's start is
  // checked, because the reason follows it.
  EXPECT_EQ(command("pcap 2 " + (m_folder / "file/sub").string()).rfind("[ctl] err pcap cannot create ", 0), 0u);
}

// A word a command does not take is refused with what it takes, and changes nothing: no switch, no capture, no
// folder made of the word.
TEST_F(RendererCommands, WordsACommandDoesNotTakeAreRefused)
{
  ctl::set_renderer_view(&m_renderer);
  hfr::State state;
  ctl::set_interpolation_state(&state);
  // The values before the refused lines, so the checks below can show that nothing changed.
  const bool proj_ids = state.options.proj_ids.load();
  const bool vp_split = state.options.vp_split.load();
  const bool split = hud::split_on();
  // The bare border and fog replies are taken as references, since a refused line must leave both
  // replies the same.
  const std::string border = command("border");
  const std::string fog = command("fog");
  const std::string folder = (m_folder / "caps").string();
  // "kilnfb gpu=0 ram=1x" also leaves gpu on (checked below). The whole line is checked before any
  // switch is set. The "fog soft half" case names only the bad number, not the valid mode word.
  const std::pair<std::string, std::string> cases[] = {
      {"kilnfb bogus", "[ctl] err kilnfb bogus: not ram=0|1 or gpu=0|1\n"},
      {"kilnfb gpu=0 ram=1x", "[ctl] err kilnfb ram=1x: not ram=0|1 or gpu=0|1\n"},
      {"kilnfb gpu", "[ctl] err kilnfb gpu: not ram=0|1 or gpu=0|1\n"},
      {"pcap x", "[ctl] err pcap x: not a count\n"},
      {"pcap 2x " + folder, "[ctl] err pcap 2x: not a count\n"},
      {"split On", "[ctl] err split On: not on or off\n"},
      {"projids maybe", "[ctl] err projids maybe: not on or off\n"},
      {"vpsplit 1", "[ctl] err vpsplit 1: not on or off\n"},
      {"border sideways", "[ctl] err border sideways: not original or fill\n"},
      {"fog bright", "[ctl] err fog bright: not original, soft or off\n"},
      {"fog soft half", "[ctl] err fog half: not a number\n"},
      {"cull wide", "[ctl] err cull wide: not a number\n"},
  };
  for (const auto& [line, reply] : cases)
    EXPECT_EQ(command(line), reply) << line;
  EXPECT_TRUE(m_renderer.switches.render_to_ram);
  EXPECT_TRUE(m_renderer.switches.copy_with_gpu);
  // No pcap line was accepted here, so the interval is still the renderer's starting 7.
  EXPECT_EQ(m_renderer.capture.interval, 7u);
  EXPECT_TRUE(g_host_options.dump_dir.empty());
  EXPECT_FALSE(std::filesystem::exists(folder));
  // A relative "x" would be made in the working folder if the bad count had been taken for a
  // directory.
  EXPECT_FALSE(std::filesystem::exists("x"));
  EXPECT_EQ(hud::split_on(), split);
  EXPECT_EQ(state.options.proj_ids.load(), proj_ids);
  EXPECT_EQ(state.options.vp_split.load(), vp_split);
  EXPECT_EQ(command("border"), border);
  EXPECT_EQ(command("fog"), fog);
  // "cull wide" leaves cull_extra at 1.0.
  EXPECT_EQ(g_host_options.cull_extra.load(), 1.0f);
  ctl::set_interpolation_state(nullptr);
}

TEST_F(RendererCommands, TraceWindow)
{
  // With 40 tasks counted, the trace window starts at task 42, two past the current count. A count
  // of 0 is raised to 1.
  g_run_counters.gfx_tasks.store(40);
  EXPECT_EQ(command("dltrace 0"), "[ctl] ok dltrace task=42\n");
  EXPECT_EQ(ctl::capture_requests().trace_start.load(), 42);
  EXPECT_EQ(ctl::capture_requests().trace_count.load(), 1);
  // The task counter has not moved, so a second dltrace keeps start 42 and changes only the count,
  // to 5.
  EXPECT_EQ(command("dltrace 5"), "[ctl] ok dltrace task=42\n");
  EXPECT_EQ(ctl::capture_requests().trace_count.load(), 5);
}

TEST_F(RendererCommands, InterpolationIdWordsComeAfterTheDispatchersOwn)
{
  // No ids state is attached, yet the words still answer. Only the reply's start is checked.
  const std::string reply = command("ids step 50");
  EXPECT_EQ(reply.rfind("[ctl] ok ids on=1 max_step=50 ", 0), 0u) << reply;
  EXPECT_EQ(command("idsscan 0"), "[ctl] ok idsscan 0\n");
  EXPECT_EQ(command("idsdump"), "[ctl] err idsdump FILE [N]\n");
  // The ids family is matched as whole words, so a longer word sharing the prefix is unknown.
  EXPECT_EQ(command("idsx"), "[ctl] err idsx unknown command\n");
}

TEST_F(RendererCommands, InterpolationIdWordsReachTheRenderersState)
{
  // Before the renderer the words switch the command line's settings, which the renderer's state takes.
  const std::string log = (m_folder / "pairs.txt").string();
  for (const std::string& words : std::vector<std::string>{"ids tier2 off", "ids naive on", "ids ignore on",
                                                           "ids ambig fresh", "ids budget 300", "ids log " + log})
    command(words);
  // With no state attached, the words change the command-line settings in g_host_options.ids.
  EXPECT_FALSE(g_host_options.ids.tier2);
  const auto state = std::make_shared<ids::State>();
  // Attaching copies those settings into the state's atomics, as the checks below show.
  ctl::set_ids_state(state);
  EXPECT_FALSE(state->options.ids_tier2.load());
  EXPECT_TRUE(state->options.ids_naive.load());
  EXPECT_TRUE(state->options.ids_ignore.load());
  EXPECT_TRUE(state->options.ids_ambig_fresh.load());
  // The budget word is in microseconds: "ids budget 300" becomes 300 × 1000 = 300000 ns.
  EXPECT_EQ(state->options.ids_budget_ns.load(), 300000u);
  EXPECT_TRUE(state->options.ids_log.load());
  EXPECT_EQ(state->pair_log.path, log);
  state->counters.ids_tasks.store(7);
  const std::string reply = command("ids step 50");
  EXPECT_EQ(reply.rfind("[ctl] ok ids on=1 max_step=50 tasks=7 ", 0), 0u) << reply;
  EXPECT_FLOAT_EQ(state->options.ids_max_step.load(), 50.0f);
  // While a state is attached, "ids step" changes only the state. The command-line value keeps its
  // earlier 100.
  EXPECT_FLOAT_EQ(g_host_options.ids.max_step, 100.0f);
  EXPECT_EQ(command("idsscan 1"), "[ctl] ok idsscan 1\n");
  EXPECT_TRUE(state->options.ids_scan_request.load());
  // Taken back, the state's switches stay for the next renderer and the words read zeros again.
  ctl::set_ids_state(nullptr);
  // Detaching copies the state's max_step of 50 back into the command-line settings.
  EXPECT_FLOAT_EQ(g_host_options.ids.max_step, 50.0f);
  const std::string after = command("ids");
  // tasks=0 now, because the detached state's counter of 7 is no longer read.
  EXPECT_EQ(after.rfind("[ctl] ok ids on=1 max_step=50 tasks=0 ", 0), 0u) << after;
}

TEST_F(RendererCommands, FenceWaitsBehindAnActiveRideHold)
{
  // Static, because add_code_class is given the record's address and the record has to outlive
  // this test body.
  static CodeClassRecord s_record;
  s_record.name = "us";
  add_code_class(&s_record);
  version_table_begin()->activate();
  ctl::set_renderer_view(&m_renderer);
  // Even with a renderer attached, the fence is refused until a ride hold is active.
  EXPECT_EQ(command("pcapfence"), "[ctl] err pcapfence needs an active ride hold\n");

  test::write_file(m_folder / "r.ride", "8000 0 0\n");
  // The hold is set before playback starts, so the poll that ends the ride waits in it.
  ride::set_hold(true);
  ASSERT_TRUE(ride::start_playback(m_folder / "r.ride"));
  // The governor reset counts as a course start, and that is where the armed playback begins.
  dd::reset_governor();
  std::uint8_t result = 1;
  std::uint16_t buttons = 0;
  float x = 0.0f;
  float y = 0.0f;
  testing::internal::CaptureStdout();
  // This first poll plays the only read in the file. The poll on the game thread ends the ride and
  // blocks in the hold.
  ride::on_input_poll(result, buttons, x, y);
  std::thread game([&] { ride::on_input_poll(result, buttons, x, y); });
  // The fence is only tried once the game thread is parked in the hold.
  EXPECT_TRUE(test::eventually([] { return ride::hold_active(); }));
  testing::internal::GetCapturedStdout();
  m_renderer.composited.store(9);
  // The reply echoes the workload and present numbers the renderer was asked to wait for, as the
  // next two checks show.
  EXPECT_EQ(command("pcapfence"), "[ctl] ok pcapfence workload=41 present=40 composited=9\n");
  EXPECT_EQ(m_renderer.waited.workload, 41u);
  EXPECT_EQ(m_renderer.waited.present, 40u);
  // Releasing the hold lets the game thread's poll return, so join does not block.
  ride::set_hold(false);
  game.join();
}

TEST_F(RendererCommands, HudAndSplitReplies)
{
  hud::set_mode(true, true);
  // With no HUD statistics attached, every counter reads 0, and only the mode and the two switches
  // show what set_mode set.
  EXPECT_EQ(command("hud"), "[ctl] ok hud mode=expand supported=1 tasks_anchored=0 groups left=0 centre=0 right=0 "
                            "overlay_tasks=0 last_task left=0 centre=0 right=0 fills left=0 centre=0 right=0 "
                            "enabled=1 split_enabled=1\n");
  // A bare "split" reports without changing anything, so wide shows the setting left by the line
  // before.
  const std::pair<const char*, int> cases[] = {{"split", 1}, {"split off", 0}, {"split", 0}, {"split on", 1}};
  for (const auto& [line, wide] : cases)
  {
    EXPECT_EQ(command(line),
              "[ctl] ok split wide=" + std::to_string(wide) +
                  " views=0 fills=0 hud_tasks=0 groups q0=0 q1=0 q2=0 q3=0 q4=0 centred=0 kept=0 bands=0\n")
        << line;
    EXPECT_EQ(hud::split_on(), wide == 1) << line;
  }

  // The renderer's HUD pass hands its counters to both replies until it shuts down.
  const auto statistics = std::make_shared<hud::Statistics>();
  statistics->kept.store(4);
  statistics->overlay_tasks.store(2);
  ctl::set_hud_statistics(statistics);
  EXPECT_NE(command("split").find(" kept=4 "), std::string::npos);
  EXPECT_NE(command("hud").find(" overlay_tasks=2 "), std::string::npos);
  ctl::set_hud_statistics(nullptr);
  // After detaching, the counters read 0 again.
  EXPECT_NE(command("split").find(" kept=0 "), std::string::npos);
}

TEST_F(RendererCommands, InterpolationSwitchesAndCounters)
{
  hfr::State state;
  ctl::set_interpolation_state(&state);
  hfr::Published& published = state.published;
  // The published counters are written straight into the state, and the replies read them from
  // there.
  published.projid_camera.store(3);
  published.projid_shadow.store(1);
  published.projection_loads.store(9);
  published.vp_splits.store(8);
  published.vp_kiln_flat.store(2);
  published.vp_kiln_off.store(1);
  const std::pair<const char*, const char*> cases[] = {
      {"projids off", "[ctl] ok projids state=off camera=3 shadow=1\n"},
      {"projids on", "[ctl] ok projids state=on camera=3 shadow=1\n"},
      {"vpsplit off", "[ctl] ok vpsplit state=off loads=9 split=8 kiln_flat=2 kiln_off=1\n"},
      {"vpsplit", "[ctl] ok vpsplit state=off loads=9 split=8 kiln_flat=2 kiln_off=1\n"},
  };
  for (const auto& [line, reply] : cases)
    EXPECT_EQ(command(line), reply) << line;
  EXPECT_TRUE(state.options.proj_ids.load());
  EXPECT_FALSE(state.options.vp_split.load());

  published.camera_cuts.store(2);
  published.camera_frames.store(50);
  published.last_jump.store(1.5f);
  published.last_angle.store(0.25f);
  published.avg_step.store(0.75f);
  published.camera_eye[0].store(10.0f);
  published.camera_direction[2].store(-1.0f);
  // Distances and angles print with two decimals, the camera position with one and the direction
  // with three.
  EXPECT_EQ(command("hfrcam"), "[ctl] ok hfrcam cuts=2 frames=50 last_jump=1.50 last_angle=0.25 avg_step=0.75 "
                               "cam=10.0,0.0,0.0 dir=0.000,0.000,-1.000\n");
  hfr::set_refresh(120);
  const std::string hfr_reply = command("hfr");
  // The timing fields vary from run to run, so only the start, the render_us field and the refresh
  // of 120 are checked.
  EXPECT_EQ(hfr_reply.rfind("[ctl] ok hfr matched=", 0), 0u) << hfr_reply;
  EXPECT_NE(hfr_reply.find(" render_us="), std::string::npos) << hfr_reply;
  EXPECT_NE(hfr_reply.find(" refresh=120\n"), std::string::npos) << hfr_reply;
  ctl::set_interpolation_state(nullptr);
  // Detaching copies the state's vp_split, now off, back into g_host_options.hfr.
  EXPECT_FALSE(g_host_options.hfr.vp_split);
}

TEST_F(RendererCommands, InterpolationSwitchesBeforeTheRendererGoToItsState)
{
  // Before the renderer, projids changes g_host_options.hfr and reports zero counters.
  EXPECT_EQ(command("projids off"), "[ctl] ok projids state=off camera=0 shadow=0\n");
  EXPECT_EQ(command("hfrcam"), "[ctl] ok hfrcam cuts=0 frames=0 last_jump=0.00 last_angle=0.00 avg_step=0.00 "
                               "cam=0.0,0.0,0.0 dir=0.000,0.000,1.000\n");
  EXPECT_FALSE(g_host_options.hfr.proj_ids);
  hfr::State state;
  ctl::set_interpolation_state(&state);
  EXPECT_FALSE(state.options.proj_ids.load());
  // vp_split was never turned off, so the state takes its default, on.
  EXPECT_TRUE(state.options.vp_split.load());
  ctl::set_interpolation_state(nullptr);
}

TEST_F(RendererCommands, DebugListOfTheNextWorkloadInRuns)
{
  // Without a renderer there is no report; the workload thread's report comes out in runs.
  EXPECT_EQ(command("hfrdbg"), "[ctl] ok hfrdbg n=0\n");
  // Each entry is an address × 4 plus a tag in the low two bits (1 shows as P, 0 as U, 2 as S).
  // Entries with the same tag in a row fold into one run: the three tagged 1 from 0x1000 print as
  // "001000x3P".
  m_renderer.report = {0x1000 * 4 + 1, 0x1040 * 4 + 1, 0x1080 * 4 + 1, 0x2000 * 4, 0x2040 * 4 + 2, 0x2080 * 4 + 2};
  ctl::set_renderer_view(&m_renderer);
  EXPECT_EQ(command("hfrdbg"), "[ctl] ok hfrdbg n=6 001000x3P 002000U 002040x2S\n");
}

// The commands that wait for the renderer's next workload run off the reader, one after another: the reader takes
// the next line at once, and each answers when its wait ends.
TEST_F(RendererCommands, WaitingCommandsLeaveTheReaderFree)
{
  std::promise<void> rendered;
  // The renderer holds each report until this promise is set, so the commands that wait for it
  // stay pending.
  m_renderer.hold_report = rendered.get_future().share();
  m_renderer.report = {0x1000 * 4 + 1};
  ctl::set_renderer_view(&m_renderer);
  const std::string dump = (m_folder / "dump.txt").string();
  // The file's contents show whether the failed dump below wrote over it.
  test::write_file(dump, "user data");
  testing::internal::CaptureStdout();
  ctl::dispatch("hfrdbg");
  ctl::dispatch("idsdump " + dump);
  ctl::dispatch("ping");
  std::string out = testing::internal::GetCapturedStdout();
  // Neither waiting command has printed yet, and ping is answered at once.
  EXPECT_EQ(out, "[ctl] ok ping\n") << "answered while both wait";
  testing::internal::CaptureStdout();
  rendered.set_value();
  // Both replies come in dispatch order once the report is released.
  ctl::finish_off_reader_work();
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "[ctl] ok hfrdbg n=1 001000P\n[ctl] err idsdump no matched frame (needs --refresh above original)\n");
  EXPECT_EQ(test::read_file(dump), "user data") << "a dump that failed leaves the file";
}

// A bad count or path is answered at once, while a command that waits for the renderer still runs.
TEST_F(RendererCommands, BadArgumentsAreAnsweredBeforeTheWaitingCommands)
{
  std::promise<void> rendered;
  m_renderer.hold_report = rendered.get_future().share();
  ctl::set_renderer_view(&m_renderer);
  const std::string missing = (m_folder / "no/such/file.txt").string();
  const std::string output = (m_folder / "stat.txt").string();
  const std::string kept = (m_folder / "kept.txt").string();
  test::write_file(kept, "user data");
  testing::internal::CaptureStdout();
  // idsstat 1 waits on the held report while the bad lines below are answered.
  ctl::dispatch("idsstat 1");
  // The count is checked before the file is opened: "idsstat 0" leaves the kept file alone, and
  // "idscalls x" with a huge count never opens "x".
  const std::pair<std::string, std::string> cases[] = {
      {"idsstat 601", "[ctl] err idsstat 601: out of range (1 to 600)\n"},
      // No frame to measure: refused, and the file kept.
      {"idsstat 0 " + kept, "[ctl] err idsstat 0: out of range (1 to 600)\n"},
      {"idsstat 3 " + missing, "[ctl] err idsstat cannot open " + missing + " (No such file or directory)\n"},
      // A word that is not a count is not taken for the file.
      {"idsstat x " + output, "[ctl] err idsstat x: not a count (1 to 600)\n"},
      {"idsstat 3x " + output, "[ctl] err idsstat 3x: not a count (1 to 600)\n"},
      {"idsstat " + output, "[ctl] err idsstat " + output + ": not a count (1 to 600)\n"},
      {"idsdump", "[ctl] err idsdump FILE [N]\n"},
      {"idsdump " + m_folder.path().string(),
       "[ctl] err idsdump cannot open " + m_folder.path().string() + " (not a regular file)\n"},
      {"idscalls " + missing + " 1", "[ctl] err idscalls cannot open " + missing + " (No such file or directory)\n"},
      {"idscalls x 99999999999999999999",
       "[ctl] err idscalls 99999999999999999999: out of range (at most 2147483647)\n"},
  };
  // The refusals come back in the order the lines were sent, with nothing from the waiting idsstat
  // between them.
  std::string expected;
  for (const auto& [line, reply] : cases)
  {
    ctl::dispatch(line);
    expected += reply;
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, expected) << "answered while idsstat waits";
  testing::internal::CaptureStdout();
  rendered.set_value();
  ctl::finish_off_reader_work();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[ctl] err idsstat no matched frame (needs --refresh above original)\n");
  EXPECT_FALSE(std::filesystem::exists(output));
  EXPECT_EQ(test::read_file(kept), "user data");
  EXPECT_FALSE(std::filesystem::exists("x"));
}

TEST_F(RendererCommands, BorderFogAndStats)
{
  // The crop counters shared by the border and stats replies, all 0 with no renderer.
  const std::string border_stats = " crop_tasks=0 crop_scissors=0 crop_fills=0 crop_bands=0 crop_clips=0 crop_halves=0";
  EXPECT_EQ(command("border fill"), "[ctl] ok border crop=1" + border_stats + "\n");
  EXPECT_EQ(command("border original"), "[ctl] ok border crop=0" + border_stats + "\n");
  const std::string stats = command("stats");
  EXPECT_EQ(stats.rfind("[ctl] ok stats t=", 0), 0u) << stats;
  // The stats reply ends with the same border fields, so one border setting shows in both places.
  EXPECT_NE(stats.find(" edge_fix=0 crop=0" + border_stats + "\n"), std::string::npos) << stats;

  EXPECT_EQ(command("fog soft 0.5"), "[ctl] ok fog fog=soft start=0.50 tasks=0 found=0 edits=0 dirty=0 outstanding=0 "
                                     "walks=0 last: \n");
  // The number after "off" does not change start, which keeps the 0.50 set by "soft".
  EXPECT_EQ(command("fog off 2"), "[ctl] ok fog fog=off start=0.50 tasks=0 found=0 edits=0 dirty=0 outstanding=0 "
                                  "walks=0 last: \n");
  EXPECT_EQ(command("fog"), "[ctl] ok fog fog=off start=0.50 tasks=0 found=0 edits=0 dirty=0 outstanding=0 "
                            "walks=0 last: \n");
  // The mode word also reaches the fog pass's own mode_name.
  EXPECT_EQ(fog::mode_name(), "off");

  // The renderer's fog pass hands its statistics to the reply until it shuts down.
  const auto statistics = std::make_shared<fog::Statistics>();
  statistics->walks.store(3);
  ctl::set_fog_statistics(statistics);
  EXPECT_EQ(command("fog"), "[ctl] ok fog fog=off start=0.50 tasks=0 found=0 edits=0 dirty=0 outstanding=0 "
                            "walks=3 last: \n");
  ctl::set_fog_statistics(nullptr);
  EXPECT_NE(command("fog").find(" walks=0 "), std::string::npos);
}

} // namespace
} // namespace vesk
