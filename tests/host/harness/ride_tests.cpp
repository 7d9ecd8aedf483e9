// Rides over a small game memory: recordings that wait for a run start, playback that replaces reads and
// ends, the trace hash, the capture hold, the read limit, the ride command, and step rides.
#include "host/core/host_state.h"
#include "host/core/version.h"
#include "host/gfx/hooks/draw_distance.h"
#include "host/harness/command_channel.h"
#include "host/harness/harness.h"
#include "host/harness/ride_file.h"
#include "tests/support/guest_memory.h"
#include "tests/support/test_files.h"
#include "tests/support/wait.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <thread>

namespace vesk
{
namespace
{

namespace fs = std::filesystem;

// A guest address put into gSkater as the player. Its physics state is written at an offset from
// it.
constexpr std::uint32_t s_player = 0x80300000u;

// One pad read: result 1 means a read was made, with no buttons and the stick centred. poll passes
// the fields by reference, so the returned Pad is what the ride left.
struct Pad
{
  std::uint8_t result = 1;
  std::uint16_t buttons = 0;
  float x = 0.0f;
  float y = 0.0f;
};

class Ride : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // Tracing stays off unless a test sets the variable itself.
    unsetenv("VESK_RIDE_TRACE");
    reset_host_core();
    reset_harness();
    dd::reset_state();
  }
  void TearDown() override
  {
    unsetenv("VESK_RIDE_TRACE");
    reset_harness();
    dd::reset_state();
    reset_host_core();
  }
  void activate()
  {
    // Static, because add_code_class is given its address and it has to outlive the test body.
    static CodeClassRecord s_record;
    s_record.name = "us";
    add_code_class(&s_record);
    version_table_begin()->activate();
    // The host reads guest memory through this pointer, so symbols such as gRunActive resolve into
    // the test's memory.
    g_host_state.rdram.store(m_mem.rdram());
  }
  void set_run(std::uint32_t run) { m_mem.put32(symbol_value(GameSymbol::gRunActive), run); }
  // The course start number the next course start gets.
  static std::string next_course() { return std::to_string(dd::generation() + 1); }
  void set_player(std::uint32_t object, std::uint32_t state)
  {
    m_mem.put32(symbol_value(GameSymbol::gSkater), object);
    // A zero object means no player, and then no physics state is written.
    if (object != 0)
      m_mem.put32(object + symbol_value(GameSymbol::Skater_PhysState), state);
  }
  // One port-1 read as the pad gave it; what the ride made of it.
  Pad poll(Pad pad = {})
  {
    ride::on_input_poll(pad.result, pad.buttons, pad.x, pad.y);
    return pad;
  }
  // A course start with the run flag at run.
  void course_start(std::uint32_t run)
  {
    set_run(run);
    // The governor reset counts as a course start and raises the generation that next_course
    // reads.
    dd::reset_governor();
  }
  // Unlike the renderer tests, this does not wait for off-reader work, because ride commands
  // answer on the reader.
  std::string command(const std::string& line)
  {
    testing::internal::CaptureStdout();
    ctl::dispatch(line);
    return testing::internal::GetCapturedStdout();
  }

  test::TempFolder m_folder;
  test::GuestMemory m_mem;
};

TEST_F(Ride, RecordingWaitsForTheRunAndStopWritesTheReads)
{
  activate();
  set_player(s_player, 1);
  const auto path = m_folder / "a.ride";
  ASSERT_TRUE(ride::start_recording(path));
  // A read before any course start is not recorded.
  poll({1, 0x8000});
  const std::string course = next_course();
  course_start(0);
  testing::internal::CaptureStdout();
  // The course started with the run flag at 0, so the recording stays armed and this read is
  // dropped too.
  poll({1, 0x4000});
  EXPECT_EQ(ride::mode(), ride::Mode::rec_armed) << "a run start waits for gRunActive";
  set_run(1);
  // The run flag is now set, so this poll starts the recording and is its first read.
  poll({1, 0x8000, 0.25f, -0.5f});
  poll({0, 0x0001, 1.0f, 0.0f});
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[vesk] ride: recording from course start " + course + " (run boundary)\n");

  testing::internal::CaptureStdout();
  ride::stop();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[vesk] ride: recorded 2 reads to " + path.string() + " (stopped)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[vesk] ride: physics state samples 1:2\n"), std::string::npos) << out;
  // start=run, because the recording began at a run boundary. Buttons are written as four hex
  // digits and the stick values in their shortest form.
  EXPECT_EQ(test::read_file(path), "# vesk ride v2 vesk3 reads=2 start=run\n8000 0.25 -0.5 1\n0001 1 0 0\n");
  EXPECT_NE(ride::describe().find("mode=off reads=2 next=0 done=1"), std::string::npos) << ride::describe();
  EXPECT_NE(ride::describe().find(" step=legacy step_gen=0 "), std::string::npos);
  EXPECT_NE(ride::describe().find(" input_events=0 "), std::string::npos)
      << "an ordinary ride keeps the step fields at 0";

  // An armed recording that is stopped writes nothing.
  const auto armed = m_folder / "armed.ride";
  ASSERT_TRUE(ride::start_recording(armed));
  ride::stop();
  EXPECT_FALSE(std::filesystem::exists(armed));
}

// Quit writes an active recording and tells whether it was written; an armed one is dropped with a line.
TEST_F(Ride, QuitSaysWhatBecameOfTheRecording)
{
  activate();
  set_player(s_player, 1);
  struct Case
  {
    const char* name;
    bool record;                                // a run started: the ride records
    std::function<void(const fs::path&)> spoil; // what happens to the path before quit
    bool written;
    std::string line;
  };
  // on_quit returns true for the armed case too, though it writes no file, and false only for the
  // two failed writes here.
  const Case cases[] = {
      {"written", true, [](const fs::path&) {}, true, "recorded 1 reads to @ (quit)"},
      {"armed", false, [](const fs::path&) {}, true,
       "nothing recorded (no run started since the ride was armed); @ is not written"},
      {"folder there", true, [](const fs::path& path) { fs::create_directories(path / "x"); }, false,
       "write failed for @ (Is a directory); the ride is not written"},
      {"folder gone", true, [](const fs::path& path) { fs::remove_all(path.parent_path()); }, false,
       "can't write @ (No such file or directory); the ride is not written"},
  };
  for (const Case& c : cases)
  {
    const fs::path path = m_folder / c.name / "q.ride";
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(ride::start_recording(path)) << c.name;
    if (c.record)
    {
      course_start(1);
      poll({1, 0x8000});
    }
    // The path is spoiled after the recording has started, so only the write at quit fails.
    c.spoil(path);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ride::on_quit(), c.written) << c.name;
    const std::string out = testing::internal::GetCapturedStdout();
    std::string line = "[vesk] ride: " + c.line + "\n";
    line.replace(line.find('@'), 1, path.string());
    EXPECT_NE(out.find(line), std::string::npos) << c.name << "\n" << out;
    // The quit messages speak of "recorded" and "not written", never "wrote".
    EXPECT_EQ(out.find("wrote"), std::string::npos) << out;
    EXPECT_EQ(fs::is_regular_file(path), c.name == std::string("written")) << c.name;
  }
}

TEST_F(Ride, PlaybackReplacesReadsUntilTheyRunOut)
{
  activate();
  const auto path = m_folder / "p.ride";
  test::write_file(path, "# vesk ride v2 vesk3 reads=2\n8000 0.5 -1 1\n0010 0 0 0\n");
  ASSERT_TRUE(ride::start_playback(path));
  // While playback is armed, before a course start, the pad's own read passes through.
  EXPECT_EQ(poll({1, 0x0002}).buttons, 0x0002) << "armed: the pad's read passes";
  const std::string course = next_course();
  course_start(1);
  testing::internal::CaptureStdout();
  const Pad first = poll({1, 0x0002});
  EXPECT_EQ(first.buttons, 0x8000);
  EXPECT_EQ(first.x, 0.5f);
  EXPECT_EQ(first.y, -1.0f);
  // The second read's result 0 replaces the pad's default of 1.
  EXPECT_EQ(poll().result, 0);
  EXPECT_EQ(ride::played_reads(), 2u);
  // Once the reads run out the ride ends, and later polls keep what the pad gave.
  EXPECT_EQ(poll({1, 0x0004}).buttons, 0x0004) << "the rest of the reads are the pad's";
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[vesk] ride: playing 2 reads from course start " + course +
                                                        " (course boundary)\n"
                                                        "[vesk] ride: played 2 of 2 reads (the end of the ride)\n"
                                                        "[vesk] ride: physics state samples\n");

  // A course change ends a playback, which does not start again at the next course.
  ASSERT_TRUE(ride::start_playback(path));
  course_start(1);
  // This poll plays the first of the two reads. The course start after it ends the playback early.
  poll();
  course_start(1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(poll({1, 0x0004}).buttons, 0x0004);
  course_start(1);
  EXPECT_EQ(poll({1, 0x0004}).buttons, 0x0004);
  // Only the first line and the start of the next are compared, because later lines vary.
  EXPECT_EQ(testing::internal::GetCapturedStdout().substr(0, 66),
            "[vesk] ride: played 1 of 2 reads (the next course start)\n[vesk] ri");
}

TEST_F(Ride, PlayingTheFileBeingRecordedWritesItFirst)
{
  activate();
  const auto path = m_folder / "same.ride";
  ASSERT_TRUE(ride::start_recording(path));
  course_start(1);
  poll({1, 0x1000});
  testing::internal::CaptureStdout();
  // Playing the path being recorded first writes the recording, so the file read back holds the
  // one read just made.
  ASSERT_TRUE(ride::start_playback(path));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("recorded 1 reads to " + path.string() + " (a new ride)"),
            std::string::npos);
  course_start(1);
  // The recorded 0x1000 comes back in place of the pad's empty read.
  EXPECT_EQ(poll().buttons, 0x1000);
}

TEST_F(Ride, RefusedFilesLeaveTheRideRunning)
{
  activate();
  const auto good = m_folder / "good.ride";
  test::write_file(good, "8000 0 0\n");
  ASSERT_TRUE(ride::start_playback(good));
  const auto bad = m_folder / "bad.ride";
  // 10000 needs more than four hex digits, so the second line makes the whole file invalid.
  test::write_file(bad, "8000 0 0\n10000 0 0\n");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(ride::start_playback(bad));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[vesk] ride: invalid or empty input file " + bad.string() + "\n");
  EXPECT_EQ(ride::last_error(), "input-file");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(ride::start_playback(m_folder / "missing.ride"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "a file that cannot be opened prints nothing";
  // Neither refusal disturbs the earlier playback, which stays armed on the good file.
  EXPECT_EQ(ride::mode(), ride::Mode::play_armed);
  EXPECT_NE(ride::describe().find("path=" + good.string()), std::string::npos);
}

// The trace folds (state, run, scale) before each consumed read: equal sequences give equal hashes.
TEST_F(Ride, TraceHashFollowsTheGameStateBeforeEachRead)
{
  activate();
  // The scale folded into the trace comes from this guest value.
  m_mem.putf(symbol_value(GameSymbol::gTimeScale), 1.0f);
  setenv("VESK_RIDE_TRACE", "1", 1);
  // Records one ride in which the player's physics state takes each value in turn before a poll.
  // It returns the hash and the full output, or an empty hash if no trace line was found.
  const auto hash_of = [&](std::initializer_list<std::uint32_t> states, bool player)
  {
    set_player(player ? s_player : 0, 1);
    EXPECT_TRUE(ride::start_recording(m_folder / "t.ride"));
    course_start(1);
    for (std::uint32_t state : states)
    {
      set_player(player ? s_player : 0, state);
      poll();
    }
    testing::internal::CaptureStdout();
    ride::stop();
    const std::string out = testing::internal::GetCapturedStdout();
    std::smatch match;
    EXPECT_TRUE(std::regex_search(out, match, std::regex("trace reads=[0-9]+ hash=([0-9a-f]{16})"))) << out;
    return std::make_pair(match.size() > 1 ? match[1].str() : std::string(), out);
  };
  const auto a = hash_of({1, 1, 3, 1}, true);
  const auto b = hash_of({1, 1, 3, 1}, true);
  // The same states in another order give a different hash, so the hash depends on order and not
  // just on the set of states.
  const auto c = hash_of({1, 3, 1, 1}, true);
  EXPECT_EQ(a.first, b.first);
  EXPECT_NE(a.first, c.first);
  // Read 1, whose state repeats read 0's, prints no trace line. Lines appear at read 0 and where
  // the state changes.
  EXPECT_NE(a.second.find("trace at=0 state=1 run=1 scale=1065353216 gfx=0\n"
                          "[vesk] ride: trace at=2 state=3 run=1 scale=1065353216 gfx=0\n"
                          "[vesk] ride: trace at=3 state=1"),
            std::string::npos)
      << a.second;
  EXPECT_EQ(hash_of({1, 1}, false).first, "cbf29ce484222325") << "no player object: the offset basis";

  // "1x" is not taken as on, and no trace is printed.
  setenv("VESK_RIDE_TRACE", "1x", 1);
  EXPECT_TRUE(ride::start_recording(m_folder / "t.ride"));
  course_start(1);
  poll();
  testing::internal::CaptureStdout();
  ride::stop();
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("trace"), std::string::npos);
}

// A recording used to grow without a limit while the reader refuses more than 1,000,000 reads.
TEST_F(Ride, RecordingStopsAtTheReadersLimitSoItCanBeReplayed)
{
  activate();
  const auto path = m_folder / "long.ride";
  ASSERT_TRUE(ride::start_recording(path));
  course_start(1);
  testing::internal::CaptureStdout();
  // Five polls past the limit: the recording has to stop and write at exactly s_max_reads.
  for (std::size_t i = 0; i < ride::s_max_reads + 5; ++i)
    poll({1, static_cast<std::uint16_t>(i & 0xFFFF)});
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("recorded 1000000 reads to " + path.string() + " (the 1000000-read limit)"), std::string::npos)
      << out.substr(0, 500);
  // Reaching the limit ends the ride, so the extra polls are not recorded.
  EXPECT_EQ(ride::mode(), ride::Mode::off);
  testing::internal::CaptureStdout();
  // The file written at the limit is accepted by the reader.
  EXPECT_TRUE(ride::start_playback(path));
  testing::internal::GetCapturedStdout();
}

TEST_F(Ride, CaptureHoldKeepsTheNextPollUntilReleased)
{
  activate();
  const auto path = m_folder / "h.ride";
  test::write_file(path, "8000 0 0\n");
  ride::set_hold(true);
  ASSERT_TRUE(ride::start_playback(path));
  course_start(1);
  testing::internal::CaptureStdout();
  poll();
  // The poll after the last read ends the ride and waits in the hold it made pending.
  std::thread game([&] { poll(); });
  // The test waits until the game thread is parked in the hold before checking it is reported.
  EXPECT_TRUE(test::eventually([] { return ride::hold_active(); }));
  EXPECT_NE(ride::describe().find("hold=active"), std::string::npos);
  // Releasing the hold lets the blocked poll return, and the hold then reads off.
  ride::set_hold(false);
  game.join();
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(ride::hold_active());
  EXPECT_NE(ride::describe().find("hold=off"), std::string::npos);
}

TEST_F(Ride, RideCommandReplies)
{
  activate();
  const auto path = m_folder / "c.ride";
  struct Case
  {
    std::string line;
    std::string reply;
  };
  const std::string usage =
      "[ctl] err ride usage: ride [rec FILE | rec-step 1/30 FILE | play FILE | stop | hold 0|1]\n";
  const Case cases[] = {
      {"ride rec", usage},
      {"ride play   ", usage},
      {"ride hold 2", usage},
      {"ride fly", usage},
      {"ride rec-step", "[ctl] err ride usage: ride rec-step 1/30 FILE\n"},
      {"ride rec-step 1/60 " + path.string(), "[ctl] err ride step-unsupported-value\n"},
      {"ride rec-step 1/30 " + path.string(), "[ctl] err ride step-unsupported-version\n"},
      {"ride play " + (m_folder / "no file.ride").string(),
       "[ctl] err ride can't read " + (m_folder / "no file.ride").string() + " (input-file)\n"},
      // A path that cannot take the recording when it ends is refused now, named with the reason.
      {"ride rec /proc/version",
       "[ctl] err ride output-file: can't write /proc/version (the folder takes no new files)\n"},
      {"ride rec " + m_folder.path().string(),
       "[ctl] err ride output-file: can't write " + m_folder.path().string() + " (not a regular file)\n"},
      {"ride rec " + (m_folder / "missing" / "c.ride").string(), "[ctl] err ride output-file: can't write " +
                                                                     (m_folder / "missing" / "c.ride").string() +
                                                                     " (No such file or directory)\n"},
  };
  // A bare ride prints the whole ride state, with every step field at its starting value.
  EXPECT_EQ(command("ride"),
            "[ctl] ok ride mode=off reads=0 next=0 done=0 course_gen=" + std::to_string(dd::generation()) +
                " error=none start=course hold=off step=legacy step_gen=0 step_body=00000000 "
                "step_writers=0 step_restores=0 step_tick_writes=0 installed=0 draining=0 "
                "stop_pending=0 writer_events=0 input_events=0 request=none path=\n");
  for (const Case& c : cases)
    EXPECT_EQ(command(c.line), c.reply) << c.line;
  EXPECT_EQ(command("ride rec " + path.string()).rfind("[ctl] ok ride mode=rec-armed ", 0), 0u);
  // With a recording armed, hold 1 shows as armed rather than active.
  EXPECT_NE(command("ride hold 1").find(" hold=armed "), std::string::npos);
  EXPECT_NE(command("ride stop").find("mode=off"), std::string::npos);
}

TEST_F(Ride, StepRecordingFailsAtTheFirstRunStart)
{
  // The step option is set before the version is activated and the recording starts.
  ASSERT_TRUE(ride::set_step_option("1/30"));
  const auto path = m_folder / "step.ride";
  ASSERT_TRUE(ride::start_recording(path));
  activate();
  // With no player object there is no writer, so the first run start fails the step recording.
  set_player(0, 0);
  testing::internal::CaptureStdout();
  poll();
  course_start(1);
  poll();
  // The failure is printed once, and no file is written.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[vesk] ride: step-missing-writer before first input\n");
  EXPECT_EQ(ride::mode(), ride::Mode::off);
  EXPECT_EQ(ride::step_phase(), ride::StepPhase::failed);
  EXPECT_EQ(ride::last_error(), "step-missing-writer");
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(Ride, StepPlaybackRunsOutWithTheBoundaryWriterError)
{
  const auto path = m_folder / "v3.ride";
  test::write_file(path, "# vesk ride v3 vesk3 reads=2 start=course version=us code=us step=1/30 "
                         "timing=frame-time-v2\n8000 0 0 1\n4000 0 0 1\n");
  // A version 3 file is taken before activate, and step mode starts with it.
  ASSERT_TRUE(ride::start_playback(path));
  EXPECT_TRUE(ride::step_active());
  activate();
  set_player(0, 0);
  const std::string course = next_course();
  course_start(0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(poll().buttons, 0x8000) << "a course start with the run inactive starts the playback";
  // During a step playback, stop only sets stop_pending, and the ride keeps playing until it
  // drains.
  ride::stop();
  EXPECT_NE(ride::describe().find("stop_pending=1"), std::string::npos) << "stop only asks";
  // A new recording is refused until the pending stop has drained.
  EXPECT_FALSE(ride::start_recording(m_folder / "other.ride"));
  EXPECT_EQ(ride::last_error(), "step-stop-and-drain-first");
  // The second read is still played after the stop request, and running out then reports the
  // boundary writer error.
  EXPECT_EQ(poll().buttons, 0x4000);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "[vesk] ride: playing 2 reads from course start " + course +
                     " (course boundary)\n"
                     "[vesk] ride: step-missing-boundary-writer\n");
  EXPECT_EQ(ride::last_error(), "step-missing-boundary-writer");
  EXPECT_FALSE(ride::step_active());
}

TEST_F(Ride, StepOptionRefusesOlderFiles)
{
  ASSERT_TRUE(ride::set_step_option("1/30"));
  const auto path = m_folder / "v2.ride";
  test::write_file(path, "# vesk ride v2 vesk3 reads=1\n8000 0 0 1\n");
  // With the step option set, a version 2 file is refused.
  EXPECT_FALSE(ride::start_playback(path));
  EXPECT_EQ(ride::last_error(), "step-with-legacy-file");
  // Only 1/30 is taken as a step value.
  EXPECT_FALSE(ride::set_step_option("1/60"));
  EXPECT_EQ(ride::last_error(), "step-unsupported-value");
}

} // namespace
} // namespace vesk
