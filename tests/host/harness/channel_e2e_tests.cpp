// vesk3 on the test cartridge under Xvfb, driven through --control the way a test tool drives it: one
// command, then its reply. A press, a key tap and a virtual pad reach the game (its button word in RDRAM),
// ramsaves sent with quit are each answered, "crash" ends the run with a report naming a game frame, --verbose prints
// the statistics lines, and present captures show the HUD placement and the fog modes acting on the course.
#include "common/platform.h"
#include "tests/support/control_session.h"
#include "tests/support/present_capture.h"
#include "tests/support/shader_cache.h"
#include "tests/support/test_files.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

namespace fs = std::filesystem;

using vesk::test::capture_present;
using vesk::test::Present;
using vesk::test::Session;

class ChannelEndToEnd : public ::testing::Test
{
protected:
  void SetUp() override
  {
    const char* build_env = std::getenv("VESK_BUILD_DIR");
    ASSERT_NE(build_env, nullptr);
    m_build = build_env;
    m_rom = m_build / "testcart" / "vesk3-test.z64";
    if (!fs::exists(m_rom) || !fs::exists(m_build / "vesk3"))
      GTEST_SKIP() << "the test cartridge or vesk3 is not built";
    if (!fs::exists("/usr/bin/xvfb-run"))
      GTEST_SKIP() << "xvfb-run is missing";
    fs::create_directories(m_folder.path() / "home");
    const int built = vesk::platform::run_process(with_env({"--build-game"}), m_folder.path() / "build.log");
    const std::string log = vesk::test::read_file(m_folder.path() / "build.log");
    if (log.find("but it is not a dump this app knows") != std::string::npos)
      GTEST_SKIP() << "the cartridge's identity in testcart/rom_identity.cmake is stale";
    ASSERT_EQ(built, 0) << log;
  }

  std::vector<std::string> with_env(const std::vector<std::string>& args, bool xvfb = false,
                                    const std::vector<std::string>& env = {}) const
  {
    std::vector<std::string> command = {"/usr/bin/env",
                                        "-i",
                                        "HOME=" + (m_folder.path() / "home").string(),
                                        "PATH=/usr/bin:/bin",
                                        "SDL_AUDIODRIVER=dummy",
                                        "VESK_UI=0",
                                        vesk::test::shader_cache_env(),
                                        vesk::test::skip_renderer_step_env()};
    command.insert(command.end(), env.begin(), env.end());
    if (xvfb)
      command.insert(command.end(), {"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1280x720x24"});
    command.insert(command.end(),
                   {(m_build / "vesk3").string(), "--config", config().string(), "--rom", m_rom.string(), "--hidden"});
    command.insert(command.end(), args.begin(), args.end());
    return command;
  }

  fs::path config() const { return m_folder.path() / "config"; }

  // The program in a shown window (presents are composed only for one) with --control and the options, past the
  // intro (START) and 30 frames into the course.
  std::unique_ptr<Session> start_course_shown(const std::vector<std::string>& options) const
  {
    // The pictures' checks take whole game pixels of 3 (720 rows): the default window would be fitted to 90 % of the
    // virtual display.
    std::vector<std::string> args = {"--control", "--window", "1280x720"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<std::string> command = with_env(args, true);
    command.erase(std::find(command.begin(), command.end(), "--hidden"));
    auto session = std::make_unique<Session>(command, m_folder.path() / "err.txt");
    session->expect("\\[ctl\\] ok ready");
    session->send("wait 20");
    session->expect("\\[ctl\\] ok wait frames=[0-9]+", 120);
    session->send("press START 2 0");
    session->expect("\\[ctl\\] ok press START polls=[0-9]+");
    session->send("wait 30");
    session->expect("\\[ctl\\] ok wait frames=[0-9]+", 150);
    return session;
  }

  // The address of a cartridge variable from its link map.
  std::uint32_t cartridge_symbol(const std::string& name) const
  {
    std::ifstream map(m_build / "testcart" / "vesk3-test.map");
    std::string line;
    const std::regex re("\\s+0x0*([0-9a-fA-F]{8})\\s+" + name + "\\s*");
    std::smatch match;
    while (std::getline(map, line))
    {
      if (std::regex_match(line, match, re))
        return static_cast<std::uint32_t>(std::stoul(match[1], nullptr, 16));
    }
    return 0;
  }

  // Asks with peek until the game's entry code has mapped RDRAM; the last peek reply.
  std::string wait_for_boot(Session& session) const
  {
    // Frames count from the blank ones before the game starts; ask until the game has booted (a minute and
    // more: the bound only ends a run that never boots).
    std::string peek;
    for (int i = 0; i < 600 && peek.rfind("[ctl] ok", 0) != 0; ++i)
    {
      session.send("peek 0x80000000 4");
      peek = session.expect("\\[ctl\\] (ok|err) peek .*");
      if (peek.rfind("[ctl] ok", 0) != 0)
        usleep(100000);
    }
    return peek;
  }

  // The cartridge's word of the buttons it read from port 1 (GameState.buttons), as a watch address.
  std::string buttons_word() const
  {
    const std::uint32_t game = cartridge_symbol("g_game");
    if (game == 0)
      return {};
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", game + 8);
    return text;
  }

  vesk::test::TempFolder m_folder;
  fs::path m_build;
  fs::path m_rom;
};

TEST_F(ChannelEndToEnd, ScriptedSessionPressesAButtonTheGameReads)
{
  const std::string buttons = buttons_word();
  ASSERT_FALSE(buttons.empty()) << "g_game is not in the cartridge's link map";

  Session session(with_env({"--control"}, true), m_folder.path() / "err.txt");
  session.expect("\\[ctl\\] ok ready");
  session.send("ping");
  session.expect("\\[ctl\\] ok ping");
  session.send("wait 10");
  session.expect("\\[ctl\\] ok wait frames=10");
  const std::string peek = wait_for_boot(session);
  EXPECT_TRUE(std::regex_match(peek, std::regex("\\[ctl\\] ok peek 0x80000000( [0-9A-F]{8}){4}"))) << peek;
  session.send("watch " + buttons + " 0x8000");
  session.send("press A 2 0");
  session.expect(std::string("\\[ctl\\] ok watch ") + buttons + "=0x8000 poll=[0-9]+");
  session.expect("\\[ctl\\] ok press A polls=[0-9]+");
  session.send("status");
  session.expect("\\[ctl\\] err status unknown command");
  session.send("peek 0x80800000");
  session.expect("\\[ctl\\] err peek bad address or no RDRAM yet");
  session.send("quit");
  session.expect("\\[ctl\\] ok quit");
  EXPECT_EQ(session.finish(), 0) << session.all();
  EXPECT_NE(session.all().find("[vesk] quit t="), std::string::npos);
  EXPECT_NE(session.all().find("[vesk] perf t="), std::string::npos) << "--control prints the statistics lines";
}

// ramsaves sent with quit, in one write: each is answered before the run ends, with the whole of RDRAM written or,
// for one the game's threads did not take by then, "err" with why and no file.
TEST_F(ChannelEndToEnd, RamsavesSentWithQuitAreEachAnswered)
{
  Session session(with_env({"--control"}, true), m_folder.path() / "err.txt");
  session.expect("\\[ctl\\] ok ready");
  ASSERT_EQ(wait_for_boot(session).rfind("[ctl] ok", 0), 0u) << session.all();
  session.stats_until("gfx", 1);
  session.wait_frames(5);
  std::vector<fs::path> paths;
  std::string lines;
  for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin"})
  {
    paths.push_back(m_folder.path() / name);
    lines += "ramsave " + paths.back().string() + "\n";
  }
  session.send(lines + "quit");
  EXPECT_EQ(session.finish(), 0) << session.all();
  for (const fs::path& path : paths)
  {
    SCOPED_TRACE(path.string());
    const std::regex ok("\\[ctl\\] ok ramsave frame=[0-9]+ path=" + path.string() + "\n");
    const std::regex refused("\\[ctl\\] err ramsave not written " + path.string() + " \\(.+\\)\n");
    const auto answers = [&](const std::regex& re)
    { return std::distance(std::sregex_iterator(session.all().begin(), session.all().end(), re), {}); };
    const auto written = answers(ok);
    EXPECT_EQ(written + answers(refused), 1) << session.all();
    EXPECT_EQ(fs::exists(path) ? fs::file_size(path) : 0, written == 1 ? 8u << 20 : 0u);
  }
}

TEST_F(ChannelEndToEnd, KeyTapsAndAVirtualPadReachTheGame)
{
  const std::string buttons = buttons_word();
  ASSERT_FALSE(buttons.empty()) << "g_game is not in the cartridge's link map";

  Session session(with_env({"--control"}, true), m_folder.path() / "err.txt");
  session.expect("\\[ctl\\] ok ready");
  EXPECT_EQ(wait_for_boot(session).rfind("[ctl] ok peek", 0), 0u);
  // Return is Start in the default bindings; the tap is held until the game has read port 1.
  session.send("watch " + buttons + " 0x1000");
  session.send("key Return");
  session.expect("\\[ctl\\] ok key Return");
  session.expect("\\[ctl\\] ok watch " + buttons + "=0x1000 poll=[0-9]+");

  // A virtual controller takes port 1 with its first press; its left shoulder is the game's L.
  session.send("vpad attach");
  session.expect("\\[ctl\\] ok vpad attach index=[0-9]+ gamecontroller=1");
  session.send("watch " + buttons + " 0x0020");
  session.send("vpad button leftshoulder 1");
  session.expect("\\[ctl\\] ok vpad button leftshoulder 1");
  session.expect("\\[ctl\\] ok watch " + buttons + "=0x0020 poll=[0-9]+");
  session.send("vpad button leftshoulder 0");
  session.expect("\\[ctl\\] ok vpad button leftshoulder 0");
  session.send("vpad detach");
  session.expect("\\[ctl\\] ok vpad detach");
  session.send("quit");
  session.expect("\\[ctl\\] ok quit");
  EXPECT_EQ(session.finish(), 0) << session.all();
}

TEST_F(ChannelEndToEnd, CrashWritesAReportWithAGameFrame)
{
  Session session(with_env({"--control"}, true), m_folder.path() / "err.txt");
  session.expect("\\[ctl\\] ok ready");
  session.send("wait 60");
  session.expect("\\[ctl\\] ok wait frames=60");
  session.send("crash");
  session.expect("\\[ctl\\] ok crash");
  EXPECT_EQ(session.finish(), 128 + SIGSEGV);
  const std::string report = vesk::test::read_file(config() / "crash.log");
  EXPECT_NE(report.find(": SIGSEGV (" + std::to_string(SIGSEGV) + ") at address 0000000000000000 ==="),
            std::string::npos)
      << report;
  EXPECT_TRUE(std::regex_search(report, std::regex("\\[game 0x8[0-9A-F]{7}\\] func_8[0-9A-F]{7}\\+0x"))) << report;
  EXPECT_TRUE(std::regex_search(report, std::regex("innermost game function: func_8[0-9A-F]{7} \\(0x8[0-9A-F]{7}\\)")))
      << report;
  EXPECT_NE(vesk::test::read_file(m_folder.path() / "err.txt").find("innermost game function: func_"),
            std::string::npos)
      << "the same report on standard error";
}

TEST_F(ChannelEndToEnd, VerbosePrintsTheStatisticsLinesOncePerSecond)
{
  Session session(with_env({"--control", "--verbose"}, true), m_folder.path() / "err.txt");
  session.expect("\\[ctl\\] ok ready");
  // Game frames, not seconds: the lines of the seconds after these frames show them.
  session.send("wait 30");
  session.expect("\\[ctl\\] ok wait frames=[0-9]+", 120);
  session.expect("\\[vesk\\] perf t=[0-9]+\\.[0-9]s skipped_presents=[0-9]+ fps=([1-9]|0\\.[1-9]).*");
  session.expect("\\[vesk\\] perf t=.*");
  session.send("quit");
  session.expect("\\[ctl\\] ok quit");
  EXPECT_EQ(session.finish(), 0) << session.all();
  const std::string& out = session.all();
  const std::regex audio("\\[vesk\\] audio t=[0-9]+\\.[0-9]s frames/s=[0-9]+ nonsilent_buffers=[0-9]+ peak=[0-9]+ "
                         "queued=[0-9]+ fifo_full=[0-9]+ ucode_errors=[0-9]+ underruns=[0-9]+ starved_frames=[0-9]+\n");
  const std::regex perf("\\[vesk\\] perf t=[0-9]+\\.[0-9]s skipped_presents=[0-9]+ fps=[0-9.]+ presented/s=[0-9.]+ "
                        "window/s=[0-9.]+ presented_total=[0-9]+ present_dumps=[0-9]+ gfx/s=[0-9.]+ audio/s=[0-9.]+ "
                        "vi/s=[0-9.]+ send_dl avg [0-9.]+ ms max [0-9.]+ \\| update_screen avg [0-9.]+ ms max "
                        "[0-9.]+\n");
  const std::regex second("\\[vesk\\] perf t=([0-9]+)\\.[0-9]s");
  const auto count = [&](const std::regex& re)
  { return std::distance(std::sregex_iterator(out.begin(), out.end(), re), std::sregex_iterator()); };
  EXPECT_GE(count(audio), 2) << out;
  EXPECT_EQ(count(audio), count(perf)) << out;
  // One perf line per second of the run: their whole seconds never repeat.
  std::vector<int> seconds;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), second); it != std::sregex_iterator(); ++it)
    seconds.push_back(std::stoi((*it)[1].str()));
  EXPECT_TRUE(std::adjacent_find(seconds.begin(), seconds.end(), std::greater_equal<int>()) == seconds.end()) << out;

  const fs::path quiet = m_folder.path() / "quiet.log";
  vesk::platform::run_process(with_env({"--seconds", "1"}, true), quiet);
  EXPECT_EQ(vesk::test::read_file(quiet).find("[vesk] perf"), std::string::npos);
}

// With --skip-intro the B that dismisses the Expansion Pak notice stops with the notice: during play, with
// no key held, no button reaches the game (the status lines' count of reads with a button stays).
TEST_F(ChannelEndToEnd, SkipIntroPressesNoButtonDuringPlay)
{
  const std::uint32_t run_active = cartridge_symbol("gRunActive");
  ASSERT_NE(run_active, 0u) << "gRunActive is not in the cartridge's link map";
  char address[16];
  std::snprintf(address, sizeof(address), "0x%08X", run_active);

  Session session(with_env({"--control", "--skip-intro"}, true), m_folder.path() / "err.txt");
  session.expect("\\[ctl\\] ok ready");
  session.send(std::string("watch ") + address + " 1");
  session.expect("\\[vesk\\] skip intro: pressing B on the Expansion Pak notice .*", 120);
  session.expect(std::string("\\[ctl\\] ok watch ") + address + "=1 poll=[0-9]+", 120);
  const std::regex counts(".* input=([0-9]+)/([0-9]+) .*");
  const auto reads = [&]
  {
    std::smatch match;
    const std::string line = session.expect("\\[vesk\\] status t=.*");
    EXPECT_TRUE(std::regex_match(line, match, counts)) << line;
    return match.size() == 3 ? std::make_pair(std::stoull(match[1]), std::stoull(match[2]))
                             : std::make_pair(0ull, 0ull);
  };
  const auto in_play = reads();
  session.send("wait 60");
  session.expect("\\[ctl\\] ok wait frames=[0-9]+", 120);
  const auto later = reads();
  EXPECT_GT(later.second, in_play.second) << "the game read its pad";
  EXPECT_EQ(later.first, in_play.first) << "a read with a button during play\n" << session.all();
  session.send("quit");
  session.expect("\\[ctl\\] ok quit");
  EXPECT_EQ(session.finish(), 0) << session.all();
}

// A ride recorded on the cartridge from its course start, with A pressed twice (the player crouches while
// A is held), replays in a second run read for read: the same trace hash over the same number of reads.
TEST_F(ChannelEndToEnd, ARecordedRideReplaysWithTheSameTraceHash)
{
  const std::string ride = (m_folder.path() / "course.ride").string();
  const std::regex hash_line("\\[vesk\\] ride: trace reads=([0-9]+) hash=([0-9a-f]{16}) .*");
  const auto trace_of = [&](Session& session)
  {
    std::smatch match;
    const std::string line = session.expect("\\[vesk\\] ride: trace reads=.*");
    EXPECT_TRUE(std::regex_match(line, match, hash_line)) << line;
    return match.size() == 3 ? std::make_pair(match[1].str(), match[2].str())
                             : std::make_pair(std::string(), std::string());
  };

  std::pair<std::string, std::string> recorded;
  {
    Session session(with_env({"--control", "--ride-record", ride}, true, {"VESK_RIDE_TRACE=1"}),
                    m_folder.path() / "rec.txt");
    session.expect("\\[ctl\\] ok ready");
    session.send("press START 2 0");
    session.expect("\\[vesk\\] ride: recording from course start [0-9]+ \\(run boundary\\)", 60);
    session.send("press A 6 4");
    session.send("press A 3 20");
    session.expect("\\[ctl\\] ok press A polls=[0-9]+");
    session.expect("\\[ctl\\] ok press A polls=[0-9]+");
    session.send("ride stop");
    const std::string written = session.expect("\\[vesk\\] ride: recorded [0-9]+ reads to .* \\(stopped\\)");
    recorded = trace_of(session);
    EXPECT_NE(session.expect("\\[vesk\\] ride: trace at=[0-9]+ state=3 run=1 .*"), "") << "A made the player crouch";
    session.expect("\\[ctl\\] ok ride mode=off .*");
    session.send("quit");
    session.expect("\\[ctl\\] ok quit");
    EXPECT_EQ(session.finish(), 0) << session.all();
    EXPECT_NE(written.find(" " + recorded.first + " reads"), std::string::npos) << written;
  }
  ASSERT_FALSE(recorded.second.empty());
  EXPECT_EQ(vesk::test::read_file(ride).rfind("# vesk ride v2 vesk3 reads=" + recorded.first + " start=run\n", 0), 0u);

  Session session(with_env({"--control", "--ride-play", ride}, true, {"VESK_RIDE_TRACE=1"}),
                  m_folder.path() / "play.txt");
  session.expect("\\[ctl\\] ok ready");
  session.send("press START 2 0");
  session.expect("\\[vesk\\] ride: playing " + recorded.first + " reads from course start [0-9]+ \\(run boundary\\)",
                 60);
  session.expect("\\[vesk\\] ride: played " + recorded.first + " of " + recorded.first +
                 " reads \\(the end of the ride\\)");
  const auto played = trace_of(session);
  EXPECT_EQ(played, recorded) << session.all();
  session.send("quit");
  session.expect("\\[ctl\\] ok quit");
  EXPECT_EQ(session.finish(), 0);
}

// A --ride-record still waiting for a run at quit says that nothing was recorded and the run ends with 0; a
// recording that cannot be written at quit says so, with the reason, and ends the run with 1.
TEST_F(ChannelEndToEnd, ARideThatIsNotWrittenAtQuitIsSaidAndAFailedWriteFailsTheRun)
{
  const fs::path ride = m_folder.path() / "course.ride";
  {
    Session session(with_env({"--control", "--ride-record", ride.string()}, true), m_folder.path() / "armed.txt");
    session.expect("\\[ctl\\] ok ready");
    session.stats_until("gfx", 1);
    session.send("quit");
    session.expect("\\[vesk\\] ride: nothing recorded \\(no run started since the ride was armed\\); .* is not "
                   "written");
    EXPECT_EQ(session.finish(), 0) << session.all();
    EXPECT_FALSE(fs::exists(ride));
  }
  Session session(with_env({"--control", "--ride-record", ride.string()}, true), m_folder.path() / "rec.txt");
  session.expect("\\[ctl\\] ok ready");
  session.send("press START 2 0");
  session.expect("\\[vesk\\] ride: recording from course start [0-9]+ \\(run boundary\\)", 60);
  // A folder now stands where the ride goes.
  fs::create_directories(ride / "kept");
  session.send("quit");
  session.expect("\\[vesk\\] ride: write failed for .* \\(Is a directory\\); the ride is not written");
  EXPECT_EQ(session.finish(), 1) << session.all();
  EXPECT_TRUE(fs::exists(ride / "kept"));
}

// The draw-distance digest of one ride is the same in two runs: each playback holds the game at its first poll
// past the ride's end, so both digests end at the same game frame.
TEST_F(ChannelEndToEnd, ARideGivesTheSameDrawDistanceDigestInTwoRuns)
{
  const std::string ride = (m_folder.path() / "course.ride").string();
  std::string reads;
  {
    Session session(with_env({"--control", "--ride-record", ride}, true), m_folder.path() / "rec.txt");
    session.expect("\\[ctl\\] ok ready");
    session.send("press START 2 0");
    session.expect("\\[vesk\\] ride: recording from course start [0-9]+ \\(run boundary\\)", 60);
    session.send("press A 6 4");
    session.expect("\\[ctl\\] ok press A polls=[0-9]+");
    session.send("wait 30");
    session.expect("\\[ctl\\] ok wait frames=[0-9]+", 120);
    session.send("ride stop");
    const std::string written = session.expect("\\[vesk\\] ride: recorded [0-9]+ reads to .* \\(stopped\\)");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(written, match, std::regex("recorded ([0-9]+) reads"))) << written;
    reads = match[1].str();
    session.send("quit");
    session.expect("\\[ctl\\] ok quit");
    EXPECT_EQ(session.finish(), 0) << session.all();
  }

  const auto digest_of = [&](const std::string& name)
  {
    const fs::path digest = m_folder.path() / (name + " digest.txt");
    Session session(with_env({"--control", "--ride-play", ride}, true, {"VESK_DD_DIGEST=1"}),
                    m_folder.path() / (name + ".txt"));
    session.expect("\\[ctl\\] ok ready");
    session.send("ride hold 1");
    session.expect("\\[ctl\\] ok ride mode=play-armed .* hold=armed .*");
    session.send("press START 2 0");
    session.expect("\\[vesk\\] ride: played " + reads + " of " + reads + " reads \\(the end of the ride\\)", 120);
    // The line is printed under the ride's lock that the game thread keeps until it waits in the hold.
    session.send("ride");
    session.expect("\\[ctl\\] ok ride mode=off .* hold=active .*");
    session.send("dd digest " + digest.string());
    const std::string line = session.expect("\\[ctl\\] ok dd digest records=[1-9][0-9]* hash=[0-9a-f]{16}");
    session.send("ride hold 0");
    session.expect("\\[ctl\\] ok ride .*");
    session.send("quit");
    session.expect("\\[ctl\\] ok quit");
    EXPECT_EQ(session.finish(), 0) << session.all();
    return std::make_pair(line, vesk::test::read_file(digest));
  };
  const auto first = digest_of("first");
  const auto second = digest_of("second");
  EXPECT_EQ(first.first, second.first);
  EXPECT_EQ(first.second, second.second);
  EXPECT_NE(first.second.find(" D gen="), std::string::npos) << "the course's item passes are in the digest";
  EXPECT_NE(first.second.find(" pos=" + reads + " "), std::string::npos) << "records up to the ride's last read";
}

// The frame-time recorder on the running cartridge: graphics tasks are game events, and the renderer
// context, the audio task and the memory hooks report their spans.
TEST_F(ChannelEndToEnd, FrameTimeRecorderSummarisesAndWritesItsCsv)
{
  const std::string csv = (m_folder.path() / "frames.csv").string();
  Session session(with_env({"--control"}, true), m_folder.path() / "err.txt");
  session.expect("\\[ctl\\] ok ready");
  session.send("wait 30");
  session.expect("\\[ctl\\] ok wait frames=30");
  session.send("ftime start");
  session.expect("\\[ctl\\] ok ftime started");
  session.send("wait 60");
  session.expect("\\[ctl\\] ok wait frames=[0-9]+");
  session.send("ftime stop " + csv);
  const std::string reply = session.expect("\\[ctl\\] ok ftime .*");
  EXPECT_TRUE(
      std::regex_match(reply, std::regex("\\[ctl\\] ok ftime seconds=[0-9.]+ presented_n=0 composited_n=0 "
                                         "game_fps=[1-9][0-9.]* game_ms_p50=[0-9.]+ .* game_hist=[0-9:,]+ "
                                         "ids_tasks=[1-9][0-9]* .* dd_task_us_max=[0-9.]+ longest_task_ms=[0-9.]+ "
                                         "longest_task_at=-?[0-9.]+ longest_task_split=\\S* task_split_ms=\\S+")))
      << reply;
  session.send("quit");
  session.expect("\\[ctl\\] ok quit");
  EXPECT_EQ(session.finish(), 0);
  const std::string text = vesk::test::read_file(csv);
  EXPECT_EQ(text.rfind("kind,seconds\ngame,", 0), 0u) << text.substr(0, 200);
  for (const char* span : {"\nspan,send_dl,", "\nspan,update_screen,", "\nspan,audio,"})
    EXPECT_NE(text.find(span), std::string::npos) << span;
}

// A FIFO, a folder and a link to /dev/zero in place of every output a command names: each is refused (or, for a
// folder a command writes into, used) with a reply, and the channel answers the next command at once. Before,
// a FIFO held the channel's reader or the renderer for good.
TEST_F(ChannelEndToEnd, OutputCommandsAnswerForPathsThatAreNotRegularFiles)
{
  const fs::path hostile = m_folder.path() / "hostile";
  fs::create_directories(hostile / "folder");
  ASSERT_EQ(mkfifo((hostile / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", hostile / "zero");
  std::unique_ptr<Session> session = start_course_shown({});
  ASSERT_EQ(wait_for_boot(*session).rfind("[ctl] ok peek", 0), 0u);
  session->send("ftime start");
  session->expect("\\[ctl\\] ok ftime started");
  const struct
  {
    const char* command;
    const char* reply; // after "[ctl] "; PATH stands for the path
  } cases[] = {
      {"ramsave PATH", "err ramsave cannot open PATH \\(not a regular file\\)"},
      {"shot PATH", "err shot cannot open PATH \\(not a regular file\\)"},
      {"idsdump PATH", "err idsdump cannot open PATH \\(not a regular file\\)"},
      {"idscalls PATH 1", "err idscalls cannot open PATH \\(not a regular file\\)"},
      {"idsstat 3 PATH", "err idsstat cannot open PATH \\(not a regular file\\)"},
      {"ids log PATH", "err ids log cannot open PATH \\(not a regular file\\)"},
      {"ftime stop PATH", "err ftime cannot open PATH \\(not a regular file\\)"},
      {"dump 1 PATH", "(ok dump 1|err dump cannot create PATH \\(.+\\))"},
      {"pcap 0 PATH", "(ok pcap every=0 composited=[0-9]+|err pcap cannot create PATH \\(.+\\))"},
      {"edges 3 PATH", "(ok edges frames=[0-9]+ .*|err edges no folder PATH \\(not a folder\\))"},
  };
  for (const char* kind : {"fifo", "folder", "zero"})
  {
    const std::string path = (hostile / kind).string();
    for (const auto& c : cases)
    {
      const std::string command = std::regex_replace(c.command, std::regex("PATH"), path);
      const std::string reply = std::regex_replace(c.reply, std::regex("PATH"), path);
      session->send(command);
      EXPECT_FALSE(session->expect("\\[ctl\\] " + reply, 60).empty()) << command;
      session->send("ping");
      EXPECT_FALSE(session->expect("\\[ctl\\] ok ping", 30).empty()) << "after " << command;
    }
  }
  // The dump into the folder runs out before the next one; a refused stop left the recorder running.
  session->send("ftime stop");
  session->expect("\\[ctl\\] ok ftime seconds=.*");
  session->send("quit");
  session->expect("\\[ctl\\] ok quit");
  EXPECT_EQ(session->finish(), 0) << session->all();
  EXPECT_TRUE(fs::is_fifo(hostile / "fifo"));
  EXPECT_TRUE(fs::is_symlink(hostile / "zero"));
}

// A folder path that fails creates none of its folders: "x/../file" past a missing x used to leave x behind.
TEST_F(ChannelEndToEnd, ADumpFolderThatFailsLeavesNoFolderBehind)
{
  vesk::test::write_file(m_folder.path() / "file", "x");
  std::vector<std::string> command = with_env({"--control"}, true);
  Session session(command, m_folder.path() / "err.txt");
  session.expect("\\[ctl\\] ok ready");
  session.stats_until("gfx", 2);
  for (const char* word : {"dump 1", "pcap 0"})
  {
    const std::string path = (m_folder.path() / "new" / ".." / "file").string();
    session.send(std::string(word) + " " + path);
    session.expect("\\[ctl\\] err " + std::string(word).substr(0, 4) + " cannot create .*");
    EXPECT_FALSE(fs::exists(m_folder.path() / "new")) << word;
  }
  session.send("quit");
  session.expect("\\[ctl\\] ok quit");
  EXPECT_EQ(session.finish(), 0);
}

// --wav and VESK_AUDIO_LOG naming a FIFO, a folder or a link to /dev/zero. --wav is refused at the start with
// exit code 2, as the other options are, without waiting on the FIFO; the log, which no option names, is left out
// with a line and the run starts, answers and quits. Before, a FIFO held start-up before the window opened.
TEST_F(ChannelEndToEnd, AudioOutputsThatAreNotRegularFilesDoNotHoldStartUp)
{
  const fs::path hostile = m_folder.path() / "hostile";
  fs::create_directories(hostile / "folder");
  ASSERT_EQ(mkfifo((hostile / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", hostile / "zero");
  for (const char* kind : {"fifo", "folder", "zero"})
  {
    const std::string path = (hostile / kind).string();
    {
      const fs::path err = m_folder.path() / (std::string("err-wav-") + kind + ".txt");
      Session session(with_env({"--control", "--wav", path}, true), err);
      EXPECT_EQ(session.finish(), 2) << kind;
      EXPECT_EQ(vesk::test::read_file(err), "[vesk] audio: --wav: can't write " + path + " (not a regular file)\n")
          << kind;
    }
    const fs::path err = m_folder.path() / (std::string("err-") + kind + ".txt");
    Session session(with_env({"--control"}, true, {"VESK_AUDIO_LOG=" + path}), err);
    EXPECT_FALSE(session.expect("\\[ctl\\] ok ready", 120).empty()) << kind;
    session.send("ping");
    session.expect("\\[ctl\\] ok ping", 30);
    // A run quits with 0 once the game has drawn.
    session.stats_until("gfx", 1);
    session.send("quit");
    session.expect("\\[ctl\\] ok quit", 30);
    EXPECT_EQ(session.finish(), 0) << kind;
    EXPECT_NE(vesk::test::read_file(err).find("[vesk] audio: VESK_AUDIO_LOG: can't write " + path +
                                              " (not a regular file)\n"),
              std::string::npos)
        << kind;
  }
  EXPECT_TRUE(fs::is_fifo(hostile / "fifo"));
}

// The renderer commands against the running renderer: the framebuffer switches, present captures into a
// folder, the shader cache's counts, the trace window, the fence that needs a ride hold, and a latency
// probe that turns the cartridge's object with RIGHT.
TEST_F(ChannelEndToEnd, RendererCommandsReachTheRunningRenderer)
{
  const fs::path captures = m_folder.path() / "pcap" / "run";
  // Presents are composed only for a window that shows.
  std::vector<std::string> command = with_env({"--control"}, true);
  command.erase(std::find(command.begin(), command.end(), "--hidden"));
  Session session(command, m_folder.path() / "err.txt");
  session.expect("\\[ctl\\] ok ready");
  session.send("kilnfb");
  session.expect("\\[ctl\\] (ok kilnfb ram=1 gpu=1|err kilnfb no renderer yet)");
  // The renderer is handed to the channel at the first graphics task: the second one comes after that.
  session.stats_until("gfx", 2);
  session.send("kilnfb gpu=0");
  session.expect("\\[ctl\\] ok kilnfb ram=1 gpu=0");
  session.send("kilnfb gpu=1");
  session.expect("\\[ctl\\] ok kilnfb ram=1 gpu=1");
  session.send("ftime shaders");
  session.expect("\\[ctl\\] ok ftime shaders submitted=[0-9]+ compiled=[0-9]+ queued=[0-9]+ threads=[1-9][0-9]*");
  session.send("dltrace 3");
  session.expect("\\[ctl\\] ok dltrace task=[0-9]+");
  session.send("pcapfence");
  session.expect("\\[ctl\\] err pcapfence needs an active ride hold");
  session.send("pcap 5");
  session.expect("\\[ctl\\] err pcap no directory \\(pcap EVERY DIR or --dump-dir\\)");
  session.send("pcap 2 " + captures.string());
  session.expect("\\[ctl\\] ok pcap every=2 composited=[0-9]+");
  session.send("wait 20");
  session.expect("\\[ctl\\] ok wait frames=[0-9]+", 60);
  session.send("pcap 0");
  session.expect("\\[ctl\\] ok pcap every=0 composited=[0-9]+");

  // The intro ends with START; RIGHT then turns the object on screen.
  session.send("press START 2 0");
  session.expect("\\[ctl\\] ok press START polls=[0-9]+");
  session.send("wait 30");
  session.expect("\\[ctl\\] ok wait frames=[0-9]+", 150);
  session.send("latency_image RIGHT 20");
  session.send("latency_image RIGHT");
  session.expect("\\[ctl\\] err latency already running");
  // The probe takes the presents, presses and ends with one reply; whether the turn stands out from the
  // scene's own change between presents depends on the machine's speed (the synthetic captures of the
  // unit tests pin the measurement down).
  session.expect("\\[ctl\\] (ok latency ms=[0-9.]+ presents=[0-9]+ frames=[0-9]+ dist=[0-9.]+ noise=[0-9.]+ "
                 "threshold=[0-9.]+|err latency no change within [0-9]+ ms \\(noise [0-9.]+, threshold [0-9.]+\\))",
                 120);
  session.send("quit");
  session.expect("\\[ctl\\] ok quit");
  EXPECT_EQ(session.finish(), 0);

  std::size_t pictures = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(captures))
    pictures += entry.path().extension() == ".png" ? 1 : 0;
  EXPECT_GE(pictures, 2u) << "every second present of twenty frames";
}

// The fog words of the cartridge's two display-list buffers (the word after each fog command in their first
// kilobyte).
std::vector<std::string> fog_words(Session& session)
{
  session.send("peek @gDlBufs 2");
  const std::string buffers = session.expect("\\[ctl\\] ok peek @gDlBufs [0-9A-F]{8} [0-9A-F]{8}");
  std::vector<std::string> words;
  for (std::size_t at = buffers.size() - 17; at < buffers.size(); at += 9)
  {
    session.send("peek 0x" + buffers.substr(at, 8) + " 256");
    const std::string list = session.expect("\\[ctl\\] ok peek 0x[0-9A-F]{8}( [0-9A-F]{8})+");
    std::smatch match;
    std::string rest = list;
    while (std::regex_search(rest, match, std::regex(" DB080000 ([0-9A-F]{8})")))
    {
      words.push_back(match[1]);
      rest = match.suffix();
    }
  }
  return words;
}

// At 16:9 the HUD groups of the course sit at the screen's edges with placement on and in the 4:3 area with it
// off; "fog off", "fog soft 0.5" and "fog original" change the fog on the distant hills and put the game's fog
// word back in RDRAM; the split screen is placed per half.
TEST_F(ChannelEndToEnd, HudPlacementAndFogActOnTheCourse)
{
  std::unique_ptr<Session> run = start_course_shown({});
  Session& session = *run;

  const Present placed = capture_present(session, m_folder.path() / "placed");
  ASSERT_FALSE(placed.rgb.empty());
  session.send("hud");
  session.expect("\\[ctl\\] ok hud mode=expand supported=1 tasks_anchored=[1-9][0-9]* groups left=[1-9][0-9]* "
                 "centre=[1-9][0-9]* right=[1-9][0-9]* .* enabled=1 split_enabled=1");
  // The orange block at the right edge, not where the 4:3 area would have it; the bar at the left edge; the
  // centred bar where it was. An anchored edge snaps to the pixel grid of the 4:3 area (at 16:9 and scale 3, 2
  // pixels left of 3x): the bar, at game x 8 to 39, may start less than a game pixel left of x 8.
  const Present::Rgb right_block = placed.game(293, 31, 1024);
  EXPECT_GT(right_block.r, 200) << right_block;
  EXPECT_LT(right_block.b, 60) << right_block;
  EXPECT_LT(placed.game(293, 31).r, 100) << "no block in the 4:3 area: " << placed.game(293, 31);
  const int bar_x = placed.first_full_green(36);
  EXPECT_GT(bar_x, placed.x_of(7, 0)) << "the bar within a game pixel of x 8 from the left edge";
  EXPECT_EQ((bar_x - placed.x_of(0)) % placed.scale(), 0) << bar_x << " is off the 4:3 area's pixel grid";
  EXPECT_LT(bar_x, placed.x_of(8)) << "the bar left of the 4:3 area";
  EXPECT_GE(placed.game(160, 16).g, 240) << placed.game(160, 16);

  // The distant hills, fogged by the game's word, then without fog, with soft fog from half the depth, and back.
  const Present::Rgb hills = placed.game(40, 114);
  const std::vector<std::string> game_words = fog_words(session);
  ASSERT_FALSE(game_words.empty());
  for (const std::string& word : game_words)
    EXPECT_EQ(word, "7D008400");
  session.send("fog off");
  session.expect("\\[ctl\\] ok fog fog=off start=0\\.70 .*");
  session.send("wait 10");
  session.expect("\\[ctl\\] ok wait frames=[0-9]+", 60);
  const Present::Rgb hills_off = capture_present(session, m_folder.path() / "off").game(40, 114);
  const std::vector<std::string> off_words = fog_words(session);
  EXPECT_NE(std::find(off_words.begin(), off_words.end(), "00000000"), off_words.end());
  session.send("fog soft 0.5");
  session.expect("\\[ctl\\] ok fog fog=soft start=0\\.50 .*");
  session.send("wait 10");
  session.expect("\\[ctl\\] ok wait frames=[0-9]+", 60);
  const Present::Rgb hills_soft = capture_present(session, m_folder.path() / "soft").game(40, 114);
  session.send("fog original");
  session.expect("\\[ctl\\] ok fog fog=original start=0\\.50 .*");
  session.send("wait 10");
  session.expect("\\[ctl\\] ok wait frames=[0-9]+", 60);
  const Present::Rgb hills_back = capture_present(session, m_folder.path() / "back").game(40, 114);
  EXPECT_GT(hills_off.g, hills.g + 40) << hills_off << " " << hills;
  EXPECT_GT(hills.g, hills_soft.g + 10) << hills << " " << hills_soft;
  EXPECT_NEAR(hills_back.g, hills.g, 6) << hills_back << " " << hills;
  for (const std::string& word : fog_words(session))
    EXPECT_EQ(word, "7D008400");
  session.send("fog");
  session.expect("\\[ctl\\] ok fog fog=original start=0\\.50 tasks=[1-9][0-9]* found=[1-9][0-9]* edits=[1-9][0-9]* "
                 "dirty=0 outstanding=0 walks=[1-9][0-9]* last: r=0\\.0 cmds=1 word=7D008400");

  // DOWN switches the cartridge to its split screen: each half's groups are anchored.
  session.send("press DOWN 2 0");
  session.expect("\\[ctl\\] ok press DOWN polls=[0-9]+");
  session.send("wait 5");
  session.expect("\\[ctl\\] ok wait frames=[0-9]+", 60);
  session.send("split");
  session.expect("\\[ctl\\] ok split wide=1 views=[0-9]+ fills=[0-9]+ hud_tasks=[1-9][0-9]* groups q0=[1-9][0-9]* "
                 "q1=[0-9]+ q2=[1-9][0-9]* q3=[0-9]+ q4=[1-9][0-9]* centred=[0-9]+ kept=0 bands=[0-9]+");
  session.send("quit");
  session.expect("\\[ctl\\] ok quit");
  EXPECT_EQ(session.finish(), 0);
}

// With the hud setting "original" the same HUD stays in the centred 4:3 area.
TEST_F(ChannelEndToEnd, HudStaysCentredWithPlacementOff)
{
  std::unique_ptr<Session> run = start_course_shown({"--hud", "original"});
  Session& session = *run;
  const Present centred = capture_present(session, m_folder.path() / "centred");
  ASSERT_FALSE(centred.rgb.empty());
  const Present::Rgb block = centred.game(293, 31);
  EXPECT_GT(block.r, 200) << block;
  EXPECT_LT(block.b, 60) << block;
  EXPECT_LT(centred.game(293, 31, 1024).r, 100) << centred.game(293, 31, 1024);
  const int bar_x = centred.first_full_green(36);
  EXPECT_GE(bar_x, centred.x_of(8)) << "the bar inside the 4:3 area";
  session.send("hud");
  session.expect("\\[ctl\\] ok hud mode=original supported=1 tasks_anchored=0 .* enabled=0 split_enabled=1");
  session.send("quit");
  session.expect("\\[ctl\\] ok quit");
  EXPECT_EQ(session.finish(), 0);
}

// The draw distance on the cartridge's course: its hooks feed the statistics (batches, deferred items, the
// renderer's queue), a mode change moves the far plane, a tight test capacity makes the governor cut the factor,
// and the digest of the run is written.
TEST_F(ChannelEndToEnd, DrawDistanceIsMeasuredGovernedAndDigested)
{
  const fs::path digest = m_folder.path() / "dd digest.txt";
  Session session(with_env({"--control", "--skip-intro"}, true, {"VESK_DD_DIGEST=1", "VESK_DD_CANARY=1"}),
                  m_folder.path() / "err.txt");
  session.expect("\\[ctl\\] ok ready");
  wait_for_boot(session);
  session.send("wait 60");
  session.expect("\\[ctl\\] ok wait frames=[0-9]+", 120);
  session.send("dd");
  const std::string stats = session.expect("\\[ctl\\] ok dd mode=full .*");
  for (const char* part : {" tasks=[1-9]", " queue_hw=[1-9]", " defer_hw=[1-9]", " runs_hw=[2-9]", " far_seen=18000.0",
                           " dl_cap=147456", " mtx_cap=2048", " vtx_cap=4096"})
    EXPECT_TRUE(std::regex_search(stats, std::regex(part))) << part << " in " << stats;

  session.send("dd mode 4x");
  session.expect("\\[ctl\\] ok dd mode=4x .*");
  session.send("wait 10");
  session.expect("\\[ctl\\] ok wait frames=[0-9]+", 60);
  session.send("dd");
  session.expect("\\[ctl\\] ok dd mode=4x .* far_seen=16000.0 .*");
  session.send("dd factor 0");
  session.expect("\\[ctl\\] err dd factor 1\\.\\.64");
  session.send("dd mode huge");
  session.expect("\\[ctl\\] err dd mode original\\|2x\\|4x\\|full");

  // Far items shown at 4x, and one percent of every pool: the lists now read as overflowing their pools (the
  // deferred items first) and the factor is cut.
  session.send("dd showall 1");
  session.expect("\\[ctl\\] ok dd .*");
  session.send("dd testcap 1");
  session.expect("\\[ctl\\] ok dd .*");
  session.send("wait 10");
  session.expect("\\[ctl\\] ok wait frames=[0-9]+", 60);
  session.send("dd");
  session.expect("\\[ctl\\] ok dd mode=4x buffers=bigger target=4.00 in_use=[12].00 .* panics=[1-9].*");
  session.send("dd dlprobe");
  session.expect("\\[ctl\\] ok dd dlprobe probe 0 canary 1 frames 0 canary_bad 0 .*");

  session.send("dd digest " + digest.string());
  session.expect("\\[ctl\\] ok dd digest records=[1-9][0-9]* hash=[0-9a-f]{16}");
  session.send("quit");
  session.expect("\\[ctl\\] ok quit");
  EXPECT_EQ(session.finish(), 0);

  const std::string text = vesk::test::read_file(digest);
  EXPECT_TRUE(std::regex_search(text, std::regex("^0 [AS] gen=[0-9]+ pos=0 view=0 [0-9a-f]{16} ")));
  for (const char* kind : {" S ", " T ", " B ", " Z ", " F ", " D ", " O "})
    EXPECT_NE(text.find(kind), std::string::npos) << kind;
}

} // namespace
