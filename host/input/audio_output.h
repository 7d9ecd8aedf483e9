// The audio output: the game's AI buffers go to a ring of stereo frames that one SDL audio device
// drains, or to a virtual clock at the current rate while no device is open; the frames still
// waiting, the FIFO-full answer of the AI status query, the WAV capture and the per-buffer CSV log.
#pragma once

#include "xrt/recomp.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <vector>

namespace vesk::audio
{

// Counters kept for the life of the process.
struct Counters
{
  std::atomic<std::uint64_t> frames{0};
  std::atomic<std::uint64_t> nonsilent_buffers{0};
  std::atomic<std::uint64_t> peak{0};
  // The same maximum for the command channel's "audio" reply, which exchanges it with 0.
  std::atomic<std::uint64_t> peak_since_query{0};
  std::atomic<std::uint64_t> samples{0};
  std::atomic<std::uint64_t> sum_squares{0};
  std::atomic<std::uint64_t> queued{0};
  std::atomic<std::uint64_t> ucode_errors{0};
  std::atomic<std::uint64_t> fifo_full{0};
  std::atomic<std::uint64_t> underruns{0};
  std::atomic<std::uint64_t> starved_frames{0};
  std::atomic<std::uint64_t> edge_step{0};
  std::atomic<std::uint64_t> edge_raw{0};
};

// Audio state, guarded by mutex.
struct AudioState
{
  std::mutex mutex;
  std::uint32_t current_frequency = 0;
  // SDL audio device id; 0 while none is open.
  std::uint32_t device = 0;
  bool sdl_ready = false;
  std::FILE* wav = nullptr;
  std::filesystem::path wav_path;
  std::uint32_t wav_rate = 0;
  std::uint64_t wav_frames = 0;
  // The first failed write's errno; 0 while every write went through.
  int wav_error = 0;
  std::FILE* csv = nullptr;
  std::int64_t csv_start = -1;
  double virtual_queue = 0.0;
  std::int64_t virtual_clock = 0;
  // The last queued buffer after volume, as (L, R) frames.
  std::vector<std::int16_t> scratch;
  // Monotonic nanoseconds; tests put their own clock here.
  std::uint64_t (*clock)() = nullptr;
};

constexpr std::uint32_t ring_frames = 65536;
constexpr std::uint32_t ring_mask = ring_frames - 1;
static_assert((ring_frames & ring_mask) == 0, "ring positions wrap with a mask");

// The frames the device plays, guarded by its own mutex (taken after the audio mutex).
struct Ring
{
  std::mutex mutex;
  std::vector<std::int16_t> samples; // ring_frames frames of (L, R)
  std::uint64_t queued = 0;
  std::uint32_t read = 0;
  bool playing = false;
  std::int32_t hold_position = 64;
  std::int32_t ramp_in = 64;
  std::int16_t last_l = 0, last_r = 0;
  std::int16_t hold_l = 0, hold_r = 0;
  std::int16_t prev_l = 0, prev_r = 0;
  std::int32_t edge_left = 0;
};

AudioState& state();
Ring& ring();
Counters& counters();
// True once the game queued its first buffer; underruns count only from then on.
std::atomic<bool>& started();
// One-shot requests of the command channel, taken (exchanged with 0) when used: the next
// queue_samples first sleeps stall milliseconds (0..1000); the next device callback plays gap frames
// (0..256) from a quarter into its buffer as an underrun although the ring has data.
std::atomic<std::int32_t>& stall_request();
std::atomic<std::int32_t>& gap_request();
// VESK_AUDIO_DECLICK=0: underruns and resumes switch at once instead of fading over 64 frames.
std::atomic<bool>& declick_off();

// Rate used when the game has not set one yet.
constexpr std::uint32_t default_rate = 22050;
constexpr std::uint32_t ai_status_fifo_full = 0x80000000u;
constexpr std::uint32_t callback_frames = 512;

// SDL audio (unless --mute), the --wav file with a placeholder header, VESK_AUDIO_DECLICK and
// VESK_AUDIO_LOG. Opens no device: the game's first rate does. False, with a line on standard error, when the
// --wav file cannot be opened or takes no header.
bool init_logging();
// A new AI rate reopens the device at that rate (emptying the ring).
void set_frequency(std::uint32_t hz);
// One game buffer of `count` i16 values as they lie in RDRAM (each word holds R then L in host order).
void queue_samples(const std::int16_t* samples, std::size_t count);
// Drains the virtual queue by the time since the last advance; state().mutex held.
void advance_virtual_clock();
// Frames still waiting; also stored in the queued counter.
std::uint64_t frames_queued();
bool device_open();
// Completes the --wav file's header, closes it and the CSV log, and says what was written. False, with a line on
// standard error instead, when a write or the close of the --wav file failed.
bool finish_wav();
// The 44-byte header at file offset 0; the data size is capped at 0xFFFFFFF0 bytes.
bool write_wav_header(std::FILE* file, std::uint32_t rate, std::uint64_t frames);
std::array<std::uint8_t, 44> wav_header(std::uint32_t rate, std::uint64_t frames);

// SDL's audio thread: plays ring frames with the volume, holding and fading the last frame on underruns.
void sdl_callback(void* user, std::uint8_t* stream, int length);
// 64 - min(hold position, 64); 64 is full level.
std::int32_t hold_gain();
void step_hold_fade();

// Back to the start state with the system clock: closes files and any device (tests).
void reset();

} // namespace vesk::audio

extern "C" void vesk_ai_get_status(std::uint8_t* rdram, xrt_context* ctx);
