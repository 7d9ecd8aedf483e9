// The command channel's state, shared by its dispatcher and its commands.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace vesk::ctl
{

struct PressEntry
{
  std::uint16_t buttons = 0;
  float stick_x = 0.0f;
  float stick_y = 0.0f;
  std::int32_t hold = 3;
  std::int32_t gap = 3;
  std::uint64_t start_poll = 0;
  std::uint32_t condition_address = 0;
  std::uint32_t condition_minimum = 0;
  std::string text;
};

struct Watch
{
  bool armed = false;
  std::uint32_t address = 0;
  std::uint32_t value = 0;
  std::string text;
};

struct DlStats
{
  std::int32_t remaining = 0;
  std::uint64_t tasks = 0;
  std::uint64_t tris_max = 0;
  std::uint64_t tris_total = 0;
  std::uint64_t texrects_max = 0;
  std::uint64_t mtx_max = 0;
};

// The counters at the previous "audio" command.
struct AudioBaseline
{
  std::uint64_t samples = 0;
  std::uint64_t sum_squares = 0;
  std::uint64_t nonsilent_buffers = 0;
  std::uint64_t underruns = 0;
  std::uint64_t starved_frames = 0;
};

// Everything but the two flags is guarded by mutex; the audio baseline belongs to the reader thread.
struct ChannelState
{
  std::mutex mutex;
  std::vector<std::string> deferred;
  std::deque<PressEntry> presses;
  std::int32_t press_count = 0;
  // ramsave's paths in order; a game thread that holds the CPU copies RDRAM for the first (take_ramsave). Once
  // closed (the run ends), none is queued or copied any more.
  std::deque<std::string> ramsaves;
  bool ramsaves_closed = false;
  // Set while a game thread copies RDRAM for a path it took from the queue; copied is signalled when it is done.
  bool ramsave_copying = false;
  std::condition_variable ramsave_copied;
  Watch watch;
  std::string shot_path;
  std::int32_t shot_wait = 0;
  std::int64_t wait_target = -1;
  DlStats dl;
  std::atomic<bool> crash_test{false};
  std::atomic<bool> quit{false};
  AudioBaseline audio_baseline;
};

ChannelState& state();

constexpr std::uint32_t s_rdram_start = 0x80000000u;
constexpr std::uint32_t s_rdram_end = 0x80800000u;

constexpr bool valid_address(std::uint32_t address)
{
  return address >= s_rdram_start && address < s_rdram_end && (address & 3u) == 0;
}

// The crash command's fault on the polling thread: a write to address 0, reported by the crash handler.
[[noreturn]] void raise_test_fault();

// The channel's own commands.
void register_built_in_commands();
// On a game thread that holds the CPU, so that no other game thread runs: RDRAM copied while no audio task and no
// frame written back writes it, then written to path whole on the output thread, which answers.
void save_rdram(const std::string& path);

} // namespace vesk::ctl
