/*
 * Carries the game's AI sample buffers to the speakers and to optional capture files.
 * queue_samples scales each buffer by the volume for the WAV file, the CSV log and the counters,
 * and appends the unscaled frames to a ring that sdl_callback drains on SDL's audio thread,
 * applying the volume there. With no device open, a virtual clock drains a frame count instead, so
 * the FIFO status still behaves. init_logging runs first to bring up SDL audio and open the files,
 * set_frequency opens or reopens the device, and finish_wav completes the WAV header at the end.
 */
#include "host/input/audio_output.h"

#include "common/console.h"
#include "common/output_files.h"
#include "common/platform.h"
#include "host/core/general_settings.h"
#include "host/core/host_state.h"
#include "xrt/arguments.h"

#include <SDL.h>
#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

namespace vesk::audio
{
namespace
{

// No byte swapping is done when frames are written, so the code builds only where memory order
// already matches.
static_assert(std::endian::native == std::endian::little, "WAV data and the S16LSB stream are written as host i16");

// Process-wide state reached through the accessors below: s_state under its mutex, s_ring under
// its own, and the rest atomic so the command channel and the audio thread can touch them without
// a lock.
AudioState s_state;
Ring s_ring;
Counters s_counters;
std::atomic<bool> s_started{false};
std::atomic<bool> s_declick_off{false};
std::atomic<std::int32_t> s_stall_request{0};
std::atomic<std::int32_t> s_gap_request{0};

// Uses the test clock while state().clock is set, otherwise the platform's monotonic time.
std::int64_t now_ns()
{
  return static_cast<std::int64_t>(s_state.clock ? s_state.clock() : platform::monotonic_ns());
}

// 8.8 fixed point; 256 is unity.
int volume_factor()
{
  // Rounds to nearest: a volume of 0.5 gives 128.5, truncated to 128, so samples are halved.
  return static_cast<int>(general_settings::volume() * 256.0f + 0.5f);
}

// Raises counter only if value is larger; a failed compare_exchange_weak reloads seen, so the loop
// ends once the store succeeds or another thread already holds something at least as large.
void raise_max(std::atomic<std::uint64_t>& counter, std::uint64_t value)
{
  std::uint64_t seen = counter.load();
  while (value > seen && !counter.compare_exchange_weak(seen, value))
  {
  }
}

std::int16_t clamp16(int value)
{
  return static_cast<std::int16_t>(std::clamp(value, -32768, 32767));
}

// Little-endian, as WAV needs: 0x1234 is written as 0x34, then 0x12.
void put_u16(std::uint8_t* at, std::uint16_t value)
{
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

void put_u32(std::uint8_t* at, std::uint32_t value)
{
  put_u16(at, static_cast<std::uint16_t>(value));
  put_u16(at + 2, static_cast<std::uint16_t>(value >> 16));
}

// Zero-filled and empty; the first frames played fade in from silence.
void clear_ring()
{
  std::lock_guard lock(s_ring.mutex);
  s_ring.samples.assign(std::size_t{ring_frames} * 2, 0);
  s_ring.queued = 0;
  s_ring.read = 0;
  s_ring.playing = false;
  // A hold position of 64 gives hold_gain 0, and ramp_in 64 marks no crossfade in progress.
  s_ring.hold_position = 64;
  s_ring.ramp_in = 64;
  s_ring.last_l = s_ring.last_r = 0;
  s_ring.hold_l = s_ring.hold_r = 0;
  s_ring.prev_l = s_ring.prev_r = 0;
  s_ring.edge_left = 0;
}

// Audio mutex held.
void open_device(std::uint32_t hz)
{
  // Reopening discards the old device and every frame queued for it.
  if (s_state.device != 0)
  {
    // Waits for a callback in progress, which holds only the ring mutex.
    SDL_CloseAudioDevice(s_state.device);
    s_state.device = 0;
  }
  clear_ring();
  s_state.current_frequency = hz;
  // The virtual queue restarts empty from now, so time before the change is not counted as drained
  // frames.
  s_state.virtual_queue = 0.0;
  s_state.virtual_clock = now_ns();
  // Under --mute or without SDL audio the device stays 0 and queue_samples feeds the virtual clock
  // instead.
  if (g_host_options.mute || !s_state.sdl_ready)
    return;

  SDL_AudioSpec wanted{};
  wanted.freq = static_cast<int>(hz);
  wanted.format = AUDIO_S16LSB;
  wanted.channels = 2;
  // 512 frames per callback, about 23 ms at 22050 Hz.
  wanted.samples = callback_frames;
  wanted.callback = sdl_callback;
  SDL_AudioSpec obtained{};
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
  // A failed open leaves device 0, the same fallback to the virtual clock as when muted.
  if (device == 0)
  {
    print_error_flush("[vesk] audio: SDL_OpenAudioDevice(%u Hz) failed: %s (muted)\n", hz, SDL_GetError());
    return;
  }
  s_state.device = device;
  // Unpausing starts the callback, which plays silence until the first frames arrive.
  SDL_PauseAudioDevice(device, 0);
  const char* driver = SDL_GetCurrentAudioDriver();
  print_flush("[vesk] audio: SDL device %u at %u Hz stereo s16 (%s)\n", device, hz, driver ? driver : "");
}

void write_csv_line(std::int64_t now, double queued_before, std::size_t frames, std::uint32_t peak)
{
  // t_ms counts from the first row: now minus csv_start in milliseconds, three decimals. first_l
  // and last_l are the left samples of the buffer's first and last frames after volume, taken from
  // scratch's (L, R) pairs.
  if (s_state.csv_start < 0)
    s_state.csv_start = now;
  const std::size_t pairs = s_state.scratch.size() / 2;
  const int first_l = pairs > 0 ? s_state.scratch[0] : 0;
  const int last_l = pairs > 0 ? s_state.scratch[(pairs - 1) * 2] : 0;
  std::fprintf(s_state.csv, "%.3f,%.0f,%zu,%llu,%d,%d,%llu,%llu\n",
               static_cast<double>(now - s_state.csv_start) / 1e9 * 1e3, queued_before, frames,
               static_cast<unsigned long long>(peak), first_l, last_l,
               static_cast<unsigned long long>(s_counters.underruns.load()),
               static_cast<unsigned long long>(s_counters.starved_frames.load()));
}

} // namespace

AudioState& state()
{
  return s_state;
}

Ring& ring()
{
  return s_ring;
}

Counters& counters()
{
  return s_counters;
}

std::atomic<std::int32_t>& stall_request()
{
  return s_stall_request;
}

std::atomic<std::int32_t>& gap_request()
{
  return s_gap_request;
}

std::atomic<bool>& started()
{
  return s_started;
}

std::atomic<bool>& declick_off()
{
  return s_declick_off;
}

bool init_logging()
{
  std::lock_guard lock(s_state.mutex);
  if (!g_host_options.mute)
  {
    // A failed SDL audio init is not fatal: sdl_ready stays false and open_device never opens a
    // device.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
    {
      print_error_flush("[vesk] audio: SDL audio init failed: %s (muted)\n", SDL_GetError());
    }
    else
    {
      s_state.sdl_ready = true;
    }
  }
  bool wav_open = true;
  if (!g_host_options.wav_path.empty())
  {
    std::string reason;
    s_state.wav = open_output_file(g_host_options.wav_path, "wb", &reason);
    if (s_state.wav)
    {
      s_state.wav_path = g_host_options.wav_path;
      // Unbuffered: a write that fails says so at once with its reason (in a later flush of the buffer, the reason
      // may be lost), and a file that takes no data is refused here rather than at the end.
      std::setvbuf(s_state.wav, nullptr, _IONBF, 0);
      // Cleared so that a failure setting no errno is reported as EIO, not a stale value.
      errno = 0;
      // The placeholder says 0 frames at the default rate; finish_wav rewrites it with the real
      // rate and count, and the samples follow at offset 44.
      if (!write_wav_header(s_state.wav, default_rate, 0))
      {
        reason = std::generic_category().message(errno != 0 ? errno : EIO);
        std::fclose(s_state.wav);
        s_state.wav = nullptr;
        s_state.wav_path.clear();
      }
    }
    if (!s_state.wav)
    {
      wav_open = false;
      print_error_flush("[vesk] audio: --wav: can't write %s (%s)\n",
                        platform::path_to_utf8(g_host_options.wav_path).c_str(), reason.c_str());
    }
  }
  const char* declick = std::getenv("VESK_AUDIO_DECLICK");
  // Only the exact value "0" turns the fades off; any other value, or none, leaves them on.
  s_declick_off.store(declick && std::strcmp(declick, "0") == 0);
  const char* log = std::getenv("VESK_AUDIO_LOG");
  // An empty VESK_AUDIO_LOG counts as none; a log that cannot be opened is reported but does not
  // change the return value, which speaks only for --wav.
  if (log && *log)
  {
    std::string reason;
    s_state.csv = open_output_file(platform::path_from_utf8(log), "w", &reason);
    if (s_state.csv)
      std::fputs("t_ms,queued_before,frames,peak,first_l,last_l,underruns,starved_frames\n", s_state.csv);
    else
      print_error_flush("[vesk] audio: VESK_AUDIO_LOG: can't write %s (%s)\n", log, reason.c_str());
  }
  return wav_open;
}

void set_frequency(std::uint32_t hz)
{
  std::lock_guard lock(s_state.mutex);
  // Repeating the current rate returns early, so the device is not reopened and queued frames are
  // kept.
  if (hz == s_state.current_frequency)
    return;
  if (g_host_options.verbose)
    print_flush("[vesk] audio set_frequency %u\n", hz);
  open_device(hz);
  // The WAV file keeps the rate in force at its first frame; later changes are not followed.
  if (s_state.wav && s_state.wav_frames == 0)
    s_state.wav_rate = hz;
}

void queue_samples(const std::int16_t* samples, std::size_t count)
{
  // The stall sleeps before the audio mutex is taken, so it delays only this caller.
  if (const std::int32_t stall = s_stall_request.exchange(0); stall > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(stall));
  std::lock_guard lock(s_state.mutex);
  // An odd trailing value is ignored: 5 values make 2 frames.
  const std::size_t frames = count / 2;
  s_state.scratch.resize(frames * 2);
  const int v = volume_factor();
  std::uint64_t sum_squares = 0;
  std::uint32_t peak = 0;
  for (std::size_t f = 0; f < frames; ++f)
  {
    // Each RDRAM word holds L in its high half, so the host-order pair reads (R, L).
    int l = samples[2 * f + 1];
    int r = samples[2 * f];
    // Volume is applied only to scratch here: a factor of 128 turns l = 1000 into 500.
    if (v != 256)
    {
      l = l * v / 256;
      r = r * v / 256;
    }
    s_state.scratch[2 * f] = static_cast<std::int16_t>(l);
    s_state.scratch[2 * f + 1] = static_cast<std::int16_t>(r);
    // Each square is at most 32768 squared, 1073741824, which still fits an int before widening.
    sum_squares += static_cast<std::uint64_t>(l * l) + static_cast<std::uint64_t>(r * r);
    peak = std::max({peak, static_cast<std::uint32_t>(std::abs(l)), static_cast<std::uint32_t>(std::abs(r))});
  }
  // Counters change only for a buffer with at least one frame; a buffer is non-silent once any
  // sample after volume exceeds 64.
  if (count >= 2)
  {
    s_counters.frames.fetch_add(frames);
    if (peak > 64)
      s_counters.nonsilent_buffers.fetch_add(1);
    raise_max(s_counters.peak, peak);
    raise_max(s_counters.peak_since_query, peak);
    s_counters.sum_squares.fetch_add(sum_squares);
    s_counters.samples.fetch_add(frames * 2);
  }

  const std::int64_t now = now_ns();
  double queued_before = 0.0;
  if (s_state.device != 0)
  {
    std::lock_guard ring_lock(s_ring.mutex);
    queued_before = static_cast<double>(s_ring.queued);
    // Frames past a full ring are dropped; the FIFO status holds the game back long before that.
    const std::size_t n = std::min<std::size_t>(ring_frames - s_ring.queued, frames);
    for (std::size_t k = 0; k < n; ++k)
    {
      // The ring takes samples without volume, which sdl_callback applies at playback, so a volume
      // change reaches frames already queued. Example: read 65530 with 10 queued puts k = 0 at
      // 65540 & 65535 = 4, index 8.
      const std::size_t at = ((s_ring.read + s_ring.queued + k) & ring_mask) * 2;
      s_ring.samples[at] = samples[2 * k + 1];
      s_ring.samples[at + 1] = samples[2 * k];
    }
    s_ring.queued += n;
  }
  else
  {
    // Drains the virtual queue up to now first, so queued_before is what would still be waiting at
    // this moment.
    advance_virtual_clock();
    queued_before = s_state.virtual_queue;
    s_state.virtual_queue += static_cast<double>(frames);
  }
  if (s_state.csv)
    write_csv_line(now, queued_before, frames, peak);
  // Set by any buffer, even an empty one; underruns and starved frames count from here on.
  s_started.store(true);
  if (s_state.wav)
  {
    if (s_state.wav_rate == 0)
      s_state.wav_rate = s_state.current_frequency != 0 ? s_state.current_frequency : default_rate;
    // After a failed write nothing more is written: the capture is reported as failed at the end.
    if (s_state.wav_error == 0)
    {
      errno = 0;
      if (std::fwrite(s_state.scratch.data(), sizeof(std::int16_t), s_state.scratch.size(), s_state.wav) ==
          s_state.scratch.size())
        s_state.wav_frames += frames;
      else
        s_state.wav_error = errno != 0 ? errno : EIO;
    }
  }
}

void advance_virtual_clock()
{
  const std::int64_t now = now_ns();
  // Frames drained are rate times elapsed seconds: 0.1 s at 22050 Hz drains 2205. With 1000 queued
  // that counts one underrun and 1205 starved frames; with the queue already empty only starved
  // frames grow, so one dry spell is one underrun. The queue never goes below 0.
  const double elapsed = static_cast<double>(now - s_state.virtual_clock) / 1e9;
  s_state.virtual_clock = now;
  const double rate = s_state.current_frequency != 0 ? s_state.current_frequency : default_rate;
  const double consumed = rate * elapsed;
  if (consumed > s_state.virtual_queue && s_started.load())
  {
    if (s_state.virtual_queue > 0.0)
    {
      s_counters.underruns.fetch_add(1);
    }
    s_counters.starved_frames.fetch_add(static_cast<std::uint64_t>(consumed - s_state.virtual_queue));
  }
  s_state.virtual_queue = std::max(s_state.virtual_queue - consumed, 0.0);
}

std::uint64_t frames_queued()
{
  std::lock_guard lock(s_state.mutex);
  std::uint64_t queued = 0;
  if (s_state.device != 0)
  {
    std::lock_guard ring_lock(s_ring.mutex);
    queued = s_ring.queued;
  }
  else
  {
    advance_virtual_clock();
    // Truncated: 1499.7 virtual frames reads as 1499.
    queued = static_cast<std::uint64_t>(s_state.virtual_queue);
  }
  s_counters.queued.store(queued);
  return queued;
}

bool device_open()
{
  std::lock_guard lock(s_state.mutex);
  return s_state.device != 0;
}

// A PCM header (format 1), 2 channels of 16 bits: 4 bytes per frame, byte rate rate * 4. For 22050
// frames the data chunk is 88200 bytes and the RIFF size 88236.
std::array<std::uint8_t, 44> wav_header(std::uint32_t rate, std::uint64_t frames)
{
  const std::uint32_t data = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames * 4, 0xFFFFFFF0u));
  std::array<std::uint8_t, 44> h{};
  std::memcpy(h.data(), "RIFF", 4);
  // The RIFF size no longer fits once the data size is capped; it saturates there.
  put_u32(&h[4], static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{data} + 36, 0xFFFFFFFFu)));
  std::memcpy(&h[8], "WAVEfmt ", 8);
  put_u32(&h[16], 16);
  put_u16(&h[20], 1);
  put_u16(&h[22], 2);
  put_u32(&h[24], rate);
  put_u32(&h[28], rate * 4);
  put_u16(&h[32], 4);
  put_u16(&h[34], 16);
  std::memcpy(&h[36], "data", 4);
  put_u32(&h[40], data);
  return h;
}

bool write_wav_header(std::FILE* file, std::uint32_t rate, std::uint64_t frames)
{
  const std::array<std::uint8_t, 44> header = wav_header(rate, frames);
  // Seeks to offset 0 each time, so one call writes the placeholder and a later one overwrites it
  // with the final sizes.
  return std::fseek(file, 0, SEEK_SET) == 0 && std::fwrite(header.data(), 1, header.size(), file) == header.size();
}

bool finish_wav()
{
  std::lock_guard lock(s_state.mutex);
  // The CSV log closes here whether or not a WAV file exists.
  if (s_state.csv)
  {
    std::fclose(s_state.csv);
    s_state.csv = nullptr;
  }
  if (!s_state.wav)
    return true;
  int error = s_state.wav_error;
  errno = 0;
  // After a failed data write the header is left alone; the first error is the one reported.
  if (error == 0 &&
      !write_wav_header(s_state.wav, s_state.wav_rate != 0 ? s_state.wav_rate : default_rate, s_state.wav_frames))
    error = errno != 0 ? errno : EIO;
  errno = 0;
  if (std::fclose(s_state.wav) != 0 && error == 0)
    error = errno != 0 ? errno : EIO;
  s_state.wav = nullptr;
  const std::string path = platform::path_to_utf8(s_state.wav_path);
  if (error != 0)
  {
    print_error_flush("[vesk] audio: --wav: can't write %s (%s); the capture is incomplete\n", path.c_str(),
                      std::generic_category().message(error).c_str());
    return false;
  }
  const double seconds =
      s_state.wav_rate != 0 ? static_cast<double>(s_state.wav_frames) / static_cast<double>(s_state.wav_rate) : 0.0;
  print_flush("[vesk] audio: wrote %llu frames (%.1f s at %u Hz) to %s\n",
              static_cast<unsigned long long>(s_state.wav_frames), seconds, s_state.wav_rate, path.c_str());
  return true;
}

std::int32_t hold_gain()
{
  return 64 - std::min(s_ring.hold_position, 64);
}

void step_hold_fade()
{
  // Stops at 64, where hold_gain is 0.
  if (s_ring.hold_position < 64)
    ++s_ring.hold_position;
}

void sdl_callback(void*, std::uint8_t* stream, int length)
{
  std::lock_guard lock(s_ring.mutex);
  const bool started = s_started.load();
  const bool declick_off = s_declick_off.load();
  const int v = volume_factor();
  // Each frame is 4 bytes. q is the count queued when the ring mutex was taken; i counts ring
  // frames consumed, and read and queued advance by i once at the end.
  const int count = length / 4;
  const std::uint64_t q = s_ring.queued;
  std::uint64_t i = 0;
  std::uint64_t starved = 0;
  std::uint64_t step_max = 0;
  std::uint64_t level_max = 0;
  auto level = [](int a, int b) { return static_cast<std::uint64_t>(std::max(std::abs(a), std::abs(b))); };
  // Frames from a quarter into the buffer play as starved without consuming ring data: with 512
  // frames and gap 100, frames 128 to 227 play the hold and ring frames resume after.
  const int gap = s_gap_request.exchange(0);
  const int gap_begin = count / 4;
  const int gap_end = gap > 0 ? std::min(gap_begin + gap, count) : gap_begin;

  for (int j = 0; j < count; ++j)
  {
    int l = 0;
    int r = 0;
    if (i < q && (j < gap_begin || j >= gap_end))
    {
      const std::size_t at = ((s_ring.read + i) & ring_mask) * 2;
      l = s_ring.samples[at];
      r = s_ring.samples[at + 1];
      if (!s_ring.playing)
      {
        // Each start or resume restarts the crossfade from 0 and measures the next 4 output steps;
        // level_max keeps the first ring frame's raw level for edge_raw.
        s_ring.playing = true;
        s_ring.ramp_in = declick_off ? 64 : 0;
        if (declick_off)
          s_ring.hold_position = 64;
        s_ring.edge_left = 4;
        level_max = std::max(level_max, level(l, r));
      }
      if (s_ring.ramp_in < 64)
      {
        // Crossfade from the fading hold frame into the ring data.
        const int h = hold_gain();
        // Example: ramp_in 16 with the hold already silent (h 0) gives l * 16 / 64; after 64
        // frames ring data plays unmixed.
        l = (l * s_ring.ramp_in + s_ring.hold_l * h) / 64;
        r = (r * s_ring.ramp_in + s_ring.hold_r * h) / 64;
        ++s_ring.ramp_in;
        step_hold_fade();
      }
      l = clamp16(l);
      r = clamp16(r);
      ++i;
    }
    else
    {
      ++starved;
      if (s_ring.playing)
      {
        // On the first starved frame the last output frame becomes the hold at full gain, and one
        // underrun is counted once the game has started.
        s_ring.playing = false;
        if (started)
          s_counters.underruns.fetch_add(1);
        s_ring.hold_l = s_ring.last_l;
        s_ring.hold_r = s_ring.last_r;
        s_ring.hold_position = declick_off ? 64 : 0;
        s_ring.edge_left = 4;
        level_max = std::max(level_max, level(s_ring.hold_l, s_ring.hold_r));
      }
      const int h = hold_gain();
      // The hold fades by 1/64 per frame: at hold_position 16 the output is hold * 48 / 64; after
      // 64 starved frames it is silent.
      l = s_ring.hold_l * h / 64;
      r = s_ring.hold_r * h / 64;
      step_hold_fade();
    }
    // Kept before volume, so the hold and the edge steps are in the game's own scale.
    s_ring.last_l = static_cast<std::int16_t>(l);
    s_ring.last_r = static_cast<std::int16_t>(r);
    if (s_ring.edge_left > 0)
    {
      --s_ring.edge_left;
      // For 4 frames after each start or underrun, step_max keeps the largest jump between
      // consecutive output frames.
      step_max = std::max(step_max, level(l - s_ring.prev_l, r - s_ring.prev_r));
    }
    s_ring.prev_l = static_cast<std::int16_t>(l);
    s_ring.prev_r = static_cast<std::int16_t>(r);
    if (v != 256)
    {
      l = l * v / 256;
      r = r * v / 256;
    }
    const std::int16_t frame[2] = {static_cast<std::int16_t>(l), static_cast<std::int16_t>(r)};
    std::memcpy(stream + static_cast<std::size_t>(j) * 4, frame, sizeof(frame));
  }
  // The mask wraps read: 65530 plus 10 consumed becomes 4.
  s_ring.read = static_cast<std::uint32_t>((s_ring.read + i) & ring_mask);
  s_ring.queued = q - i;
  // Silence before the game's first buffer is never counted.
  if (started)
  {
    s_counters.starved_frames.fetch_add(starved);
    raise_max(s_counters.edge_step, step_max);
    raise_max(s_counters.edge_raw, level_max);
  }
}

void reset()
{
  // SDL is shut down only if init_logging brought it up; an open WAV file is closed without its
  // final header.
  std::lock_guard lock(s_state.mutex);
  if (s_state.device != 0 && s_state.sdl_ready)
    SDL_CloseAudioDevice(s_state.device);
  if (s_state.sdl_ready)
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  if (s_state.wav)
    std::fclose(s_state.wav);
  if (s_state.csv)
    std::fclose(s_state.csv);
  s_state.device = 0;
  s_state.sdl_ready = false;
  s_state.wav = nullptr;
  s_state.wav_path.clear();
  s_state.wav_rate = 0;
  s_state.wav_frames = 0;
  s_state.wav_error = 0;
  s_state.csv = nullptr;
  s_state.csv_start = -1;
  s_state.current_frequency = 0;
  s_state.virtual_queue = 0.0;
  s_state.scratch.clear();
  // Cleared before now_ns is read, so the virtual clock starts from system time.
  s_state.clock = nullptr;
  s_state.virtual_clock = now_ns();
  clear_ring();
  s_started.store(false);
  s_declick_off.store(false);
  s_stall_request.store(0);
  s_gap_request.store(0);
}

} // namespace vesk::audio

extern "C" void vesk_ai_get_status(std::uint8_t*, xrt_context* ctx)
{
  // Answers ai_status_fifo_full when more frames wait than --audio-fifo allows, else 0, counting
  // each full answer.
  const std::uint64_t queued = vesk::audio::frames_queued();
  // The limit is compared as an unsigned number: a negative --audio-fifo never reports full.
  if (queued > static_cast<std::uint64_t>(static_cast<std::int64_t>(vesk::g_host_options.audio_fifo)))
  {
    vesk::audio::counters().fifo_full.fetch_add(1);
    xrt::set_return_u32(ctx, vesk::audio::ai_status_fifo_full);
    return;
  }
  xrt::set_return_u32(ctx, 0);
}
