// The audio output: the WAV capture, the ring the device callback drains (with its hold, fades and
// volume), the CSV log on the virtual clock, a real device on SDL's dummy driver, and the audio task
// runners the RSP callback hands out.
#include "host/core/general_settings.h"
#include "host/core/host_state.h"
#include "host/input/audio_output.h"
#include "host/input/audio_task.h"
#include "host/runtime_callbacks.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/test_files.h"
#include "tests/support/wait.h"
#include "ultraos/task.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vesk
{
namespace
{

namespace fs = std::filesystem;
using Frame = std::pair<int, int>; // (L, R)

std::uint64_t s_now = 0;
std::uint64_t test_clock()
{
  return s_now;
}

// The buffer as the game leaves it in RDRAM: each host-order word reads (R, L).
std::vector<std::int16_t> rdram_buffer(const std::vector<Frame>& frames)
{
  std::vector<std::int16_t> words;
  for (const auto& [l, r] : frames)
  {
    words.push_back(static_cast<std::int16_t>(r));
    words.push_back(static_cast<std::int16_t>(l));
  }
  return words;
}

std::vector<Frame> play(int frames)
{
  std::vector<std::int16_t> stream(static_cast<std::size_t>(frames) * 2, 0x5555);
  audio::sdl_callback(nullptr, reinterpret_cast<std::uint8_t*>(stream.data()), frames * 4);
  std::vector<Frame> out;
  for (int j = 0; j < frames; ++j)
    out.emplace_back(stream[2 * j], stream[2 * j + 1]);
  return out;
}

class AudioOutput : public ::testing::Test
{
protected:
  void SetUp() override
  {
    m_options = g_host_options;
    audio::reset();
    general_settings::volume_override.store(-1);
    s_now = 5'000'000'000;
    audio::state().clock = test_clock;
    audio::state().virtual_clock = static_cast<std::int64_t>(s_now);
  }
  void TearDown() override
  {
    audio::reset();
    general_settings::volume_override.store(-1);
    unsetenv("VESK_AUDIO_LOG");
    g_host_options = m_options;
  }
  // A ring fed and drained by hand: the device id stands for an open device without SDL.
  void use_ring(bool declick_off)
  {
    audio::state().device = 1;
    audio::declick_off().store(declick_off);
  }
  void queue(const std::vector<Frame>& frames)
  {
    const std::vector<std::int16_t> words = rdram_buffer(frames);
    audio::queue_samples(words.data(), words.size());
  }

  HostOptions m_options;
  test::TempFolder m_folder;
};

TEST(WavHeader, FieldsAreLittleEndianAndTheDataSizeIsCapped)
{
  const std::array<std::uint8_t, 44> h = audio::wav_header(32000, 3);
  const std::uint8_t expected[44] = {'R',  'I', 'F', 'F', 48, 0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm',  't',
                                     ' ',  16,  0,   0,   0,  1, 0,   2,   0,   0x00, 0x7D, 0,   0,   0x00, 0xF4,
                                     0x01, 0,   4,   0,   16, 0, 'd', 'a', 't', 'a',  12,   0,   0,   0};
  EXPECT_TRUE(std::equal(h.begin(), h.end(), std::begin(expected)));

  // Past 4 GiB of data the sizes saturate instead of wrapping to a small file.
  const std::array<std::uint8_t, 44> big = audio::wav_header(48000, 0x40000000ull);
  const std::uint8_t riff[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  const std::uint8_t data[4] = {0xF0, 0xFF, 0xFF, 0xFF};
  EXPECT_TRUE(std::equal(big.begin() + 4, big.begin() + 8, riff));
  EXPECT_TRUE(std::equal(big.begin() + 40, big.end(), data));
}

TEST_F(AudioOutput, WavCaptureKeepsTheRateOfItsFirstFramesAndWritesLeftThenRight)
{
  g_host_options.mute = true;
  g_host_options.wav_path = m_folder / "out.wav";
  audio::init_logging();
  audio::set_frequency(32000);
  queue({{100, -100}, {-32768, 32767}, {7, 0}});
  // A later rate leaves the capture's rate alone.
  audio::set_frequency(44100);
  queue({{1, 2}});
  ::testing::internal::CaptureStdout();
  audio::finish_wav();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[vesk] audio: wrote 4 frames (0.0 s at 32000 Hz) to " + g_host_options.wav_path.string() + "\n");

  const std::string file = test::read_file(g_host_options.wav_path);
  ASSERT_EQ(file.size(), 44u + 16u);
  const std::array<std::uint8_t, 44> header = audio::wav_header(32000, 4);
  EXPECT_EQ(file.substr(0, 44), std::string(header.begin(), header.end()));
  const std::int16_t* data = reinterpret_cast<const std::int16_t*>(file.data() + 44);
  const std::vector<std::int16_t> expected = {100, -100, -32768, 32767, 7, 0, 1, 2};
  EXPECT_EQ(std::vector<std::int16_t>(data, data + 8), expected);
  // Finishing twice writes nothing more.
  ::testing::internal::CaptureStdout();
  audio::finish_wav();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(AudioOutput, WavOfARunWithoutRateOrBuffersIsAnEmptyFileAt22050)
{
  g_host_options.mute = true;
  g_host_options.wav_path = m_folder / "silent.wav";
  audio::init_logging();
  ::testing::internal::CaptureStdout();
  audio::finish_wav();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[vesk] audio: wrote 0 frames (0.0 s at 0 Hz) to " + g_host_options.wav_path.string() + "\n");
  const std::array<std::uint8_t, 44> header = audio::wav_header(22050, 0);
  EXPECT_EQ(test::read_file(g_host_options.wav_path), std::string(header.begin(), header.end()));

  // The option, the path and the reason: a missing folder, and /proc, which takes no new files.
  for (const auto& [path, reason] :
       {std::pair{m_folder / "missing" / "out.wav", "No such file or directory"},
        std::pair{std::filesystem::path("/proc/out.wav"), "the folder takes no new files"}})
  {
    g_host_options.wav_path = path;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(audio::init_logging());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[vesk] audio: --wav: can't write " + path.string() + " (" + reason + ")\n");
  }
}

// A file that opens but takes no data (/proc/version) is refused at the start, not reported as written at the end.
TEST_F(AudioOutput, WavFileThatTakesNoHeaderIsRefusedAtTheStart)
{
  g_host_options.mute = true;
  g_host_options.wav_path = "/proc/version";
  const std::string before = test::read_file("/proc/version");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(audio::init_logging());
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said.rfind("[vesk] audio: --wav: can't write /proc/version (", 0), 0u) << said;
  EXPECT_EQ(audio::state().wav, nullptr);
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(audio::finish_wav());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(test::read_file("/proc/version"), before);
}

// Writes that fail once the capture runs: past a file size limit (as on a full disk), and into a disk that fills
// after the start (the file's descriptor turned into /dev/full), where only the header at the end fails. Nothing
// says "wrote"; the failure is told with its reason.
TEST_F(AudioOutput, WavWritesThatFailAreReportedAtTheEndAndNeverAsWritten)
{
  g_host_options.mute = true;
  struct Case
  {
    const char* name;
    std::size_t frames;
    const char* reason;
  };
  for (const Case& c : {Case{"limit", 500, "File too large"}, Case{"full", 0, "No space left on device"}})
  {
    SCOPED_TRACE(c.name);
    audio::reset();
    g_host_options.wav_path = m_folder / (std::string(c.name) + ".wav");
    ASSERT_TRUE(audio::init_logging());
    if (c.frames == 0)
    {
      const int full = ::open("/dev/full", O_WRONLY);
      ASSERT_GE(full, 0);
      EXPECT_GE(::dup2(full, ::fileno(audio::state().wav)), 0);
      ::close(full);
    }
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    {
      // Room for the header and the lines this test captures, not for the frames.
      const test::FileSizeLimit limit(1024);
      audio::set_frequency(32000);
      queue(std::vector<Frame>(c.frames, Frame{100, -100}));
      EXPECT_FALSE(audio::finish_wav());
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[vesk] audio: --wav: can't write " +
                                                            g_host_options.wav_path.string() + " (" + c.reason +
                                                            "); the capture is incomplete\n");
  }
}

TEST_F(AudioOutput, RingQueuesInOrderAndCountsTheUnderrunWhenItRunsDry)
{
  use_ring(true);
  std::vector<Frame> frames;
  for (int i = 0; i < 100; ++i)
    frames.emplace_back(i * 3, -i);
  queue(frames);
  EXPECT_EQ(audio::frames_queued(), 100u);
  EXPECT_EQ(audio::counters().queued.load(), 100u);

  EXPECT_EQ(play(64), std::vector<Frame>(frames.begin(), frames.begin() + 64));
  EXPECT_EQ(audio::frames_queued(), 36u);

  const std::uint64_t underruns = audio::counters().underruns.load();
  const std::uint64_t starved = audio::counters().starved_frames.load();
  std::vector<Frame> expected(frames.begin() + 64, frames.end());
  expected.resize(64, Frame{0, 0}); // declick off: silent at once
  EXPECT_EQ(play(64), expected);
  EXPECT_EQ(audio::frames_queued(), 0u);
  EXPECT_EQ(audio::counters().underruns.load(), underruns + 1);
  EXPECT_EQ(audio::counters().starved_frames.load(), starved + 28);
  // Still dry: more starved frames, no new underrun.
  play(10);
  EXPECT_EQ(audio::counters().underruns.load(), underruns + 1);
  EXPECT_EQ(audio::counters().starved_frames.load(), starved + 38);
}

TEST_F(AudioOutput, OneShotGapAndStallRequests)
{
  use_ring(true);
  std::vector<Frame> frames;
  for (int i = 1; i <= 100; ++i)
    frames.emplace_back(i, -i);
  queue(frames);
  const std::uint64_t underruns = audio::counters().underruns.load();
  const std::uint64_t starved = audio::counters().starved_frames.load();

  // A gap of 8 frames from a quarter into a 64-frame callback: an underrun although the ring has data,
  // and the ring is not consumed meanwhile.
  audio::gap_request().store(8);
  std::vector<Frame> expected(frames.begin(), frames.begin() + 16);
  expected.resize(24, Frame{0, 0});
  expected.insert(expected.end(), frames.begin() + 16, frames.begin() + 56);
  EXPECT_EQ(play(64), expected);
  EXPECT_EQ(audio::frames_queued(), 44u);
  EXPECT_EQ(audio::counters().underruns.load(), underruns + 1);
  EXPECT_EQ(audio::counters().starved_frames.load(), starved + 8);
  // Used once; a gap past the buffer's end is cut there.
  EXPECT_EQ(audio::gap_request().load(), 0);
  EXPECT_EQ(play(20), std::vector<Frame>(frames.begin() + 56, frames.begin() + 76));
  audio::gap_request().store(256);
  expected.assign(frames.begin() + 76, frames.begin() + 92);
  expected.resize(64, Frame{0, 0});
  EXPECT_EQ(play(64), expected);
  EXPECT_EQ(audio::frames_queued(), 8u);

  // A stall request delays the next buffer once.
  audio::stall_request().store(30);
  const auto begin = std::chrono::steady_clock::now();
  queue({Frame{5, 5}});
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(30));
  EXPECT_EQ(audio::stall_request().load(), 0);
  EXPECT_EQ(audio::frames_queued(), 9u);
}

TEST_F(AudioOutput, RingWrapsAroundItsEndAndDropsWhatDoesNotFit)
{
  use_ring(true);
  const int first = 65000;
  queue(std::vector<Frame>(first, Frame{1, 1}));
  play(first);
  ASSERT_EQ(audio::frames_queued(), 0u);

  std::vector<Frame> frames;
  for (int i = 0; i < 1000; ++i)
    frames.emplace_back(i, 1000 - i);
  queue(frames);
  EXPECT_EQ(audio::frames_queued(), 1000u);
  queue(std::vector<Frame>(65000, Frame{9, 9}));
  EXPECT_EQ(audio::frames_queued(), std::uint64_t{audio::ring_frames});
  EXPECT_EQ(play(1000), frames);
  EXPECT_EQ(audio::frames_queued(), std::uint64_t{audio::ring_frames} - 1000);
}

TEST_F(AudioOutput, DeclickFadesInFromSilenceAndHoldsTheLastFrameFadingOut)
{
  use_ring(false);
  const std::uint64_t edge_step = audio::counters().edge_step.load();
  queue(std::vector<Frame>(128, Frame{6400, -6400}));
  const std::vector<Frame> out = play(200);
  for (int k = 0; k < 64; ++k)
    ASSERT_EQ(out[k], Frame(100 * k, -100 * k)) << k;
  for (int k = 64; k < 128; ++k)
    ASSERT_EQ(out[k], Frame(6400, -6400)) << k;
  for (int k = 0; k <= 64 && 128 + k < 200; ++k)
    ASSERT_EQ(out[128 + k], Frame(100 * (64 - k), -100 * (64 - k))) << k;
  EXPECT_EQ(out[199], Frame(0, 0));
  EXPECT_GE(audio::counters().edge_raw.load(), 6400u);
  EXPECT_EQ(std::max<std::uint64_t>(edge_step, 100), audio::counters().edge_step.load());
}

TEST_F(AudioOutput, VolumeScalesWhatIsPlayedAndCaptured)
{
  struct Case
  {
    int percent;
    Frame played;
    std::uint64_t peak;
  };
  const Case cases[] = {{100, {-301, 301}, 301}, {50, {-150, 150}, 150}, {0, {0, 0}, 0}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.percent);
    audio::reset();
    use_ring(true);
    general_settings::volume_override.store(c.percent);
    const std::uint64_t nonsilent = audio::counters().nonsilent_buffers.load();
    audio::counters().peak_since_query.store(0);
    queue({{-301, 301}, {-301, 301}});
    EXPECT_EQ(audio::counters().peak_since_query.exchange(0), c.peak) << "the peak after volume, for \"audio\"";
    EXPECT_EQ(audio::state().scratch, (std::vector<std::int16_t>{static_cast<std::int16_t>(c.played.first),
                                                                 static_cast<std::int16_t>(c.played.second),
                                                                 static_cast<std::int16_t>(c.played.first),
                                                                 static_cast<std::int16_t>(c.played.second)}));
    EXPECT_EQ(audio::counters().nonsilent_buffers.load(), nonsilent + (c.peak > 64 ? 1 : 0));
    // The ring keeps the game's samples; the callback applies the volume and still drains.
    EXPECT_EQ(play(2), std::vector<Frame>(2, c.played));
    EXPECT_EQ(audio::frames_queued(), 0u);
  }
}

TEST_F(AudioOutput, CsvLogAndCountersFollowTheVirtualClock)
{
  g_host_options.mute = true;
  setenv("VESK_AUDIO_LOG", (m_folder / "audio.csv").c_str(), 1);
  audio::init_logging();
  const std::uint64_t frames = audio::counters().frames.load();
  const std::uint64_t samples = audio::counters().samples.load();
  const std::uint64_t underruns = audio::counters().underruns.load();
  const std::uint64_t starved = audio::counters().starved_frames.load();

  // An odd count uses its even part.
  std::vector<std::int16_t> words = rdram_buffer({{500, -20}, {-700, 3}});
  words.push_back(1234);
  audio::queue_samples(words.data(), words.size());
  EXPECT_EQ(audio::counters().frames.load(), frames + 2);
  EXPECT_EQ(audio::counters().samples.load(), samples + 4);
  EXPECT_EQ(audio::frames_queued(), 2u);

  // 1 ms at the default 22,050 Hz drains 22.05 frames from the 2 waiting: one underrun, 20 starved.
  s_now += 1'000'000;
  audio::queue_samples(words.data(), 1);
  EXPECT_EQ(audio::counters().frames.load(), frames + 2);
  EXPECT_EQ(audio::counters().underruns.load(), underruns + 1);
  EXPECT_EQ(audio::counters().starved_frames.load(), starved + 20);
  audio::finish_wav();

  const std::string expected = "t_ms,queued_before,frames,peak,first_l,last_l,underruns,starved_frames\n"
                               "0.000,0,2,700,500,-700," +
                               std::to_string(underruns) + "," + std::to_string(starved) + "\n1.000,0,0,0,0,0," +
                               std::to_string(underruns + 1) + "," + std::to_string(starved + 20) + "\n";
  EXPECT_EQ(test::read_file(m_folder / "audio.csv"), expected);
}

TEST_F(AudioOutput, DeviceOnTheDummyDriverOpensPerRateAndDrainsTheRing)
{
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  g_host_options.mute = false;
  g_host_options.verbose = false;
  audio::state().clock = nullptr;
  audio::init_logging();
  ASSERT_TRUE(audio::state().sdl_ready);

  ::testing::internal::CaptureStdout();
  audio::set_frequency(32000);
  audio::set_frequency(32000);
  const std::string opened = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(opened.find("at 32000 Hz stereo s16 (dummy)\n"), std::string::npos) << opened;
  EXPECT_EQ(opened.find("[vesk] audio: SDL device "), opened.rfind("[vesk] audio: SDL device ")) << opened;
  ASSERT_TRUE(audio::device_open());

  queue(std::vector<Frame>(4096, Frame{1000, 1000}));
  EXPECT_LE(audio::frames_queued(), 4096u);
  EXPECT_TRUE(test::eventually([] { return audio::frames_queued() < 4096u; }));

  // A new rate reopens the device with an empty ring.
  ::testing::internal::CaptureStdout();
  audio::set_frequency(48000);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("at 48000 Hz"), std::string::npos);
  EXPECT_EQ(audio::frames_queued(), 0u);
  EXPECT_TRUE(audio::device_open());
}

TEST(AudioTask, RunnersAlwaysReportSuccessAndOnlyTheFirstFiveFailuresArePrinted)
{
  // No game library is loaded here, so the microcode cannot run.
  const std::uint64_t errors = audio::counters().ucode_errors.load();
  ASSERT_EQ(errors, 0u) << "the first-five count is per process";
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(audio::run_audio_task(nullptr, 0x80020FC0u), 1);
  std::string expected;
  for (int i = 0; i < 5; ++i)
    expected += "[vesk] n_aspMain exited with reason 0\n";
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), expected);
  EXPECT_EQ(audio::counters().ucode_errors.load(), 7u);
  EXPECT_EQ(audio::null_audio_task(nullptr, 0), 1);
}

TEST(AudioTask, TheRspCallbackHandsOutTheRunnerOrUnderNullAudioNothing)
{
  const HostOptions saved = g_host_options;
  g_host_options.verbose = false;
  ultraos::OSTask task{};
  task.type = ultraos::task_type_audio;
  g_host_options.null_audio = false;
  EXPECT_EQ(get_rsp_microcode(&task), &audio::run_audio_task);
  g_host_options.null_audio = true;
  EXPECT_EQ(get_rsp_microcode(&task), &audio::null_audio_task);
  g_host_options = saved;
}

} // namespace
} // namespace vesk
