// The game's AI status query against the virtual audio clock, and the music-load guard on a small
// music player with its channel records.
#include "host/core/host_state.h"
#include "host/core/version.h"
#include "host/input/audio_output.h"
#include "host/input/music_guard.h"
#include "tests/support/guest_memory.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace vesk
{
namespace
{

using test::GuestMemory;

// Fake time in nanoseconds (500'000'000 is called half a second below); test_clock is installed as
// the audio state's clock, so each test moves time only by changing this value.
std::uint64_t s_now = 0;
std::uint64_t test_clock()
{
  return s_now;
}

class AiStatus : public ::testing::Test
{
protected:
  // Saves the process-wide audio_fifo option, because the cases overwrite it and TearDown puts it
  // back. The virtual clock starts equal to the fake time, so the first drain sees no elapsed
  // time.
  void SetUp() override
  {
    m_fifo = g_host_options.audio_fifo;
    audio::reset();
    s_now = 1'000'000'000;
    audio::state().clock = test_clock;
    audio::state().virtual_clock = static_cast<std::int64_t>(s_now);
  }
  void TearDown() override
  {
    g_host_options.audio_fifo = m_fifo;
    audio::reset();
  }
  // Adds frames to the virtual queue while holding the audio state's mutex, the same lock the
  // cases take before writing the queue directly.
  void queue(double frames)
  {
    std::lock_guard lock(audio::state().mutex);
    audio::state().virtual_queue += frames;
  }

  GuestMemory m_mem;
  int m_fifo = 800;
};

TEST_F(AiStatus, FifoFullWhileMoreThanTheLimitWaits)
{
  struct Case
  {
    int limit;
    double queued;
    bool full;
  };
  // The FIFO counts as full only when the queue is strictly above the limit: 801 is full and 800
  // is not at a limit of 800, 1 is full at a limit of 0, and a limit of -1 never reports full,
  // even with 60000 queued.
  const Case cases[] = {{800, 801, true}, {800, 800, false}, {0, 1, true}, {0, 0, false}, {-1, 60000, false}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.limit << " " << c.queued);
    g_host_options.audio_fifo = c.limit;
    {
      std::lock_guard lock(audio::state().mutex);
      audio::state().virtual_queue = c.queued;
    }
    const std::uint64_t before = audio::counters().fifo_full.load();
    m_mem.call(vesk_ai_get_status, {});
    // v0 holds the status word sign-extended to 64 bits.
    EXPECT_EQ(m_mem.ctx().r2, c.full ? 0xFFFFFFFF80000000ull : 0ull);
    EXPECT_EQ(audio::counters().fifo_full.load() - before, c.full ? 1u : 0u);
  }
}

TEST_F(AiStatus, VirtualClockDrainsAtTheCurrentRateAndCountsUnderrunsOnceStarted)
{
  // 22050 frames queued; half a second at 22050 Hz drains 11025 of them, leaving 11025.
  queue(22050);
  s_now += 500'000'000; // half a second at the default 22,050 Hz
  EXPECT_EQ(audio::frames_queued(), 11025u);
  EXPECT_EQ(audio::counters().queued.load(), 11025u);

  // The drain follows the current rate: 0.1 s at 44100 Hz drains 4410 frames, leaving 6615.
  audio::state().current_frequency = 44100;
  s_now += 100'000'000;
  EXPECT_EQ(audio::frames_queued(), 11025u - 4410u);

  // Running dry before the game queued anything counts nothing.
  const std::uint64_t underruns = audio::counters().underruns.load();
  const std::uint64_t starved = audio::counters().starved_frames.load();
  // A full second drains the remaining 6615 frames with time to spare. Audio has not started yet,
  // so running dry adds no underrun.
  s_now += 1'000'000'000;
  EXPECT_EQ(audio::frames_queued(), 0u);
  EXPECT_EQ(audio::counters().underruns.load(), underruns);

  // After start, 441 frames are queued and 20 ms at 44100 Hz wants 882. That plays 441, starves
  // 441 and counts one underrun.
  audio::started().store(true);
  queue(441);
  s_now += 20'000'000; // 882 frames
  EXPECT_EQ(audio::frames_queued(), 0u);
  EXPECT_EQ(audio::counters().underruns.load(), underruns + 1);
  EXPECT_EQ(audio::counters().starved_frames.load(), starved + 441);
  // A further 10 ms is another 441 frames. The queue was already empty, so only the starved count
  // grows.
  s_now += 10'000'000; // still dry: starved frames, no new underrun
  audio::frames_queued();
  EXPECT_EQ(audio::counters().underruns.load(), underruns + 1);
  EXPECT_EQ(audio::counters().starved_frames.load(), starved + 441 + 441);
}

// Addresses of the active code class's music variables.
constexpr std::uint32_t player = 0x80200000;
// Guest addresses for the channel record array and the music buffer; the buffer covers [buffer,
// buffer + buffer_size).
constexpr std::uint32_t channels = 0x80201000;
constexpr std::uint32_t buffer = 0x80300000;
constexpr std::uint32_t buffer_size = 0x1000;

class MusicGuard : public ::testing::Test
{
protected:
  // Activates the "us" code class so symbol_value can resolve game symbols. m_count holds the
  // address of gMusNumChannels, not a count. The player's buffer start is at +0x54 and its size at
  // +0x5C.
  void SetUp() override
  {
    static CodeClassRecord s_record;
    s_record.name = "us";
    add_code_class(&s_record);
    version_table_begin()->activate();
    music::reset();
    unsetenv("VESK_MUSIC_GUARD");
    m_count = symbol_value(GameSymbol::gMusNumChannels);
    m_mem.put32(symbol_value(GameSymbol::gMusChannels), channels);
    m_mem.put32(player + 0x54, buffer);
    m_mem.put32(player + 0x5C, buffer_size);
  }
  void TearDown() override
  {
    unsetenv("VESK_MUSIC_GUARD");
    music::reset();
  }
  // Channel records are 304 bytes apart, with the read pointer at +4 and the fade at +16. The
  // event field at +60 is preset to 0x1234 so a test can tell whether the guard wrote it.
  void channel(int index, std::uint32_t read, std::int32_t fade)
  {
    const std::uint32_t record = channels + 304 * static_cast<std::uint32_t>(index);
    m_mem.put32(record + 4, read);
    m_mem.put32(record + 16, static_cast<std::uint32_t>(fade));
    m_mem.put32(record + 60, 0x1234);
  }
  std::string load(std::uint32_t song)
  {
    testing::internal::CaptureStdout();
    m_mem.call(vesk_music_load_song, {player, song});
    return testing::internal::GetCapturedStdout();
  }
  std::uint32_t event(int index) { return m_mem.get32(channels + 304 * static_cast<std::uint32_t>(index) + 60); }
  std::uint32_t fade(int index) { return m_mem.get32(channels + 304 * static_cast<std::uint32_t>(index) + 16); }

  GuestMemory m_mem;
  std::uint32_t m_count = 0;
};

// Channels 0 and 1 read inside the buffer and get event 0xFFFFFFFF; channel 0 also has its fade
// cleared. The end address, an idle channel and an address below the buffer are all left alone.
// The message reports 2 channels, of which 1 is fading.
TEST_F(MusicGuard, StopsTheChannelsThatStillReadTheBuffer)
{
  m_mem.put32(m_count, 5);
  channel(0, buffer, 3);                   // at the start: reading, fading
  channel(1, buffer + buffer_size - 1, 0); // last byte: reading
  channel(2, buffer + buffer_size, 7);     // just past the end
  channel(3, 0, 7);                        // idle
  channel(4, buffer - 4, 0);               // before the buffer
  EXPECT_EQ(load(12), "[vesk] music: song 12 loads over 2 channel(s) still reading the buffer (1 fading): stopped "
                      "without further events\n");
  EXPECT_EQ(event(0), 0xFFFFFFFFu);
  EXPECT_EQ(fade(0), 0u);
  EXPECT_EQ(event(1), 0xFFFFFFFFu);
  for (int i = 2; i < 5; ++i)
  {
    EXPECT_EQ(event(i), 0x1234u) << i;
    EXPECT_EQ(fade(i), i == 4 ? 0u : 7u) << i;
  }
}

// Only the exact string "0" turns the guard off; "00", "false" and the empty string keep it on.
// music::reset before each case makes the setting be read again.
TEST_F(MusicGuard, OnlyExactlyZeroTurnsTheGuardOffAndOnlyAtTheFirstLoad)
{
  struct Case
  {
    const char* value;
    bool on;
  };
  const Case cases[] = {{"00", true}, {"false", true}, {"", true}, {"0", false}};
  m_mem.put32(m_count, 1);
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.value);
    music::reset();
    setenv("VESK_MUSIC_GUARD", c.value, 1);
    channel(0, buffer + 8, 1);
    const std::string out = load(3);
    EXPECT_EQ(event(0), c.on ? 0xFFFFFFFFu : 0x1234u);
    EXPECT_NE(out.find(c.on ? ": stopped without further events" : " (VESK_MUSIC_GUARD=0: left as they are)"),
              std::string::npos)
        << out;
  }
  // The switch (off) was fixed at the first load.
  unsetenv("VESK_MUSIC_GUARD");
  channel(0, buffer + 8, 1);
  load(4);
  EXPECT_EQ(event(0), 0x1234u);
}

// Each case breaks one field. The load then prints nothing and leaves the event marker as it was.
TEST_F(MusicGuard, InvalidRecordsLeaveEverythingAloneWithoutAMessage)
{
  channel(0, buffer, 1);
  struct Case
  {
    const char* name;
    std::uint32_t player_address, count, buffer_start, array;
  };
  const Case cases[] = {
      {"no channels", player, 0, buffer, channels},
      {"too many channels", player, 65, buffer, channels},
      {"player outside RDRAM", 0x80800000, 1, buffer, channels},
      {"buffer not an address", player, 1, 0x00300000, channels},
      {"array not an address", player, 1, buffer, 0xA0201000},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    m_mem.put32(m_count, c.count);
    m_mem.put32(player + 0x54, c.buffer_start);
    m_mem.put32(symbol_value(GameSymbol::gMusChannels), c.array);
    testing::internal::CaptureStdout();
    m_mem.call(vesk_music_load_song, {c.player_address, 1});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(event(0), 0x1234u);
  }
  // 64 channels is accepted, unlike 65. Channel 0 is made idle, so the message names the song and
  // no stopped channels.
  m_mem.put32(m_count, 64);
  m_mem.put32(player + 0x54, buffer);
  m_mem.put32(symbol_value(GameSymbol::gMusChannels), channels);
  channel(0, 0, 0);
  EXPECT_EQ(load(9), "[vesk] music: song 9 loads\n");
}

} // namespace
} // namespace vesk
