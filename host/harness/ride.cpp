/*
 * Records controller reads into a ride file and plays them back, one read per input poll, with an
 * optional hold that freezes input after a ride ends. ctl_ride arms a recording or a playback.
 * on_input_poll then starts the armed ride when the course generation changes (and, with
 * start_is_run, once the run is active), replays or appends one read per poll, and ends the ride
 * at the next change, at the end of the reads or at the read limit. finish writes a recording,
 * prints samples and trace, and sets the hold pending; the next poll blocks in wait_capture_hold
 * until the hold is released or 20 seconds pass. All state lives in s_ride under its mutex.
 */
#include "host/harness/ride.h"

#include "common/console.h"
#include "common/file_replace.h"
#include "common/output_files.h"
#include "common/platform.h"
#include "common/regular_files.h"
#include "host/core/host_state.h"
#include "host/core/run_stats.h"
#include "host/core/version.h"
#include "host/gfx/hooks/draw_distance.h"
#include "host/harness/command_channel.h"
#include "host/harness/ride_file.h"
#include "xrt/rdram.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace vesk::ride
{
namespace
{

// Offset basis and prime of the 64-bit FNV-1a hash that fold applies to the traced words.
constexpr std::uint64_t s_fnv_basis = 0xcbf29ce484222325ull;
constexpr std::uint64_t s_fnv_prime = 0x100000001b3ull;
// How long the input thread may stay blocked on a pending hold before wait_capture_hold gives up
// and marks it timed out.
constexpr auto s_hold_limit = std::chrono::seconds(20);

// One trace row, kept only when state, run or scale differs from the row before; at is the
// traced-read index and gfx the graphics-task count relative to trace_base.
struct TraceRecord
{
  std::uint64_t at = 0;
  std::uint32_t state = 0;
  std::uint32_t run = 0;
  std::uint32_t scale = 0;
  std::uint64_t gfx = 0;
};

// Guarded by mutex except step_active, which is atomic so that vesk_ride_step_begin can test it
// before taking the lock.
struct RideState
{
  std::mutex mutex;
  std::condition_variable hold_changed;
  Mode mode = Mode::off;
  std::string path;
  std::vector<Read> reads;
  // next is the index of the next read to play; done counts rides that finish ended by writing or
  // playing.
  std::uint64_t next = 0;
  std::uint64_t done = 0;
  // The dd::generation value at arming or start: a change from it starts an armed ride and ends a
  // running one.
  std::uint64_t course_snapshot = 0;
  bool start_is_run = false;
  bool write_failed = false;
  std::string request_error = "none";
  std::string output_reason; // why the path of the refused recording ("output-file") cannot take it
  std::string ride_error = "none";
  // Counts of physics states 0 to 15 seen by trace_step; larger values are not counted.
  std::array<std::uint64_t, 16> samples{};
  bool trace_on = false;
  std::uint64_t trace_hash = s_fnv_basis;
  std::uint64_t trace_reads = 0;
  std::uint64_t trace_base = 0;
  std::vector<TraceRecord> trace_records;
  // hold_on is the command's switch; finish sets hold_pending when a ride ends with it on;
  // hold_waiting is true while a poll is blocked; hold_timed_out stays until set_hold is called
  // again.
  bool hold_on = false;
  bool hold_pending = false;
  bool hold_waiting = false;
  bool hold_timed_out = false;
  // Step rides. No game version has a step profile, so no body is ever bound: the phase takes only the
  // values none, armed and failed, and the identity and writer fields stay 0.
  bool step_option = false;
  bool step_mode = false;
  StepPhase phase = StepPhase::none;
  V3Header header;
  bool stop_pending = false;
  std::uint64_t input_events = 0;
  // Mirrors step_mode with a live phase; publish_step_active must run after each change to either
  // so the lock-free reader sees it.
  std::atomic<bool> step_active{false};
};

RideState s_ride;

// Values outside the enum fall through to "off".
const char* mode_name(Mode mode)
{
  switch (mode)
  {
  case Mode::off:
    return "off";
  case Mode::rec_armed:
    return "rec-armed";
  case Mode::rec:
    return "rec";
  case Mode::play_armed:
    return "play-armed";
  case Mode::play:
    return "play";
  }
  return "off";
}

const char* boundary(bool run)
{
  return run ? "run" : "course";
}

bool is_live(StepPhase phase)
{
  return phase == StepPhase::armed || phase == StepPhase::bound || phase == StepPhase::draining;
}

// The armed modes do not count, so a ride waiting for its course start is neither ended by a
// course change nor fed reads.
bool recording_or_playing()
{
  return s_ride.mode == Mode::rec || s_ride.mode == Mode::play;
}

// Ride mutex held from here on.

void publish_step_active()
{
  s_ride.step_active.store(s_ride.step_mode && is_live(s_ride.phase));
}

bool game_word_address(std::uint32_t address)
{
  // Accepts only 4-byte-aligned addresses in [0x80000000, 0x80800000); for example, 0x80000002
  // fails the alignment test.
  return address >= 0x80000000u && address < 0x80800000u && (address & 3u) == 0;
}

// The word at a game symbol's address; 0xFFFFFFFF when it cannot be read.
std::uint32_t read_game_word(GameSymbol symbol)
{
  std::uint8_t* rdram = g_host_state.rdram.load();
  const std::uint32_t address = symbol_value(symbol);
  // The 0xFFFFFFFF result also covers RDRAM not being set yet.
  if (!rdram || !game_word_address(address))
    return 0xFFFFFFFFu;
  return xrt::load_u32(rdram, address);
}

// The word at gSkater while a game version is active and it can be read, else 0.
std::uint32_t player_object()
{
  if (!active_version())
    return 0;
  const std::uint32_t word = read_game_word(GameSymbol::gSkater);
  // The unreadable marker becomes 0, so a failed read counts as no player object.
  return word == 0xFFFFFFFFu ? 0 : word;
}

bool run_active()
{
  // An unreadable word returns 0xFFFFFFFF, which is not 1, so it reads as no active run.
  return read_game_word(GameSymbol::gRunActive) == 1;
}

// Caller holds the ride mutex; wakes a poll blocked in wait_capture_hold.
void release_hold()
{
  s_ride.hold_pending = false;
  s_ride.hold_changed.notify_all();
}

// The condition-variable wait releases the mutex, so set_hold, stop, describe and hold_active can
// run while input is frozen. pcapfence in the renderer commands relies on this: it needs
// hold_active to be true.
void wait_capture_hold(std::unique_lock<std::mutex>& lock)
{
  if (!s_ride.hold_pending)
    return;
  s_ride.hold_waiting = true;
  const auto until = std::chrono::steady_clock::now() + s_hold_limit;
  s_ride.hold_changed.wait_until(lock, until, [] { return !s_ride.hold_pending; });
  // On timeout the pending flag is cleared here so later polls do not block again, and hold_word
  // reports "timeout" until the hold is switched.
  if (s_ride.hold_pending)
  {
    s_ride.hold_pending = false;
    s_ride.hold_timed_out = true;
    print_flush("[vesk] ride: capture hold timed out\n");
  }
  s_ride.hold_waiting = false;
}

void write_file(const char* reason)
{
  // opened tells whether the writer callback ran, so the log can tell a path that could not be
  // opened from a write that failed midway.
  bool opened = false;
  FileReplace how;
  how.text = true;
  const ReplaceResult result = replace_file_with(
      platform::path_from_utf8(s_ride.path),
      [&opened](std::FILE* file)
      {
        opened = true;
        write_ride(file, s_ride.reads, s_ride.start_is_run);
        // A stream error makes the replacement fail, so write_failed and the "write" error in
        // describe follow.
        return std::ferror(file) == 0;
      },
      how);
  s_ride.write_failed = !result.ok();
  if (!opened)
    print_flush("[vesk] ride: can't write %s (%s); the ride is not written\n", s_ride.path.c_str(),
                result.message.c_str());
  else if (s_ride.write_failed)
    print_flush("[vesk] ride: write failed for %s (%s); the ride is not written\n", s_ride.path.c_str(),
                result.message.c_str());
  else
    print_flush("[vesk] ride: recorded %zu reads to %s (%s)\n", s_ride.reads.size(), s_ride.path.c_str(), reason);
  // done advances even when the write failed.
  ++s_ride.done;
}

// Only a running recording or playback writes, prints or arms the hold; an armed ride just returns
// to off. The samples line lists only non-zero states, for example " 3:120 7:4".
void finish(const char* reason)
{
  const Mode was = s_ride.mode;
  if (was == Mode::play)
  {
    print_flush("[vesk] ride: played %zu of %zu reads (%s)\n", static_cast<std::size_t>(s_ride.next),
                s_ride.reads.size(), reason);
    ++s_ride.done;
  }
  else if (was == Mode::rec)
    write_file(reason);
  if (was == Mode::play || was == Mode::rec)
  {
    std::string line = "[vesk] ride: physics state samples";
    for (std::size_t state = 0; state < s_ride.samples.size(); ++state)
    {
      if (s_ride.samples[state] != 0)
      {
        char part[48];
        std::snprintf(part, sizeof(part), " %zu:%llu", state, static_cast<unsigned long long>(s_ride.samples[state]));
        line += part;
      }
    }
    std::printf("%s\n", line.c_str());
    if (s_ride.trace_on)
    {
      std::printf("[vesk] ride: trace reads=%zu hash=%016llx (state/run/timescale before each consumed input)\n",
                  static_cast<std::size_t>(s_ride.trace_reads), static_cast<unsigned long long>(s_ride.trace_hash));
      for (const TraceRecord& r : s_ride.trace_records)
      {
        std::printf("[vesk] ride: trace at=%zu state=%u run=%u scale=%u gfx=%llu\n", static_cast<std::size_t>(r.at),
                    r.state, r.run, r.scale, static_cast<unsigned long long>(r.gfx));
      }
    }
  }
  // The samples and trace lines go through printf, so stdout is flushed here to keep them in order
  // with the print_flush lines.
  std::fflush(stdout);
  s_ride.mode = Mode::off;
  s_ride.stop_pending = false;
  // An armed step phase goes back to none, but a failed phase stays so describe and last_error
  // still show it.
  if (s_ride.phase == StepPhase::armed)
    s_ride.phase = StepPhase::none;
  publish_step_active();
  // Ending a real ride with the hold on freezes the next input poll until released.
  if ((was == Mode::play || was == Mode::rec) && s_ride.hold_on)
    s_ride.hold_pending = true;
}

// Ends the ride with a step error id and no file.
void fail(const char* id)
{
  s_ride.ride_error = id;
  s_ride.request_error = "none";
  s_ride.phase = StepPhase::failed;
  s_ride.mode = Mode::off;
  s_ride.stop_pending = false;
  publish_step_active();
  release_hold();
  print_flush("[vesk] ride: %s\n", id);
}

// Refuses while a step ride is draining, bound, recording or playing; a legacy ride may be
// replaced, and begin or start_playback then finishes it.
bool can_begin()
{
  const bool step_busy = s_ride.step_mode && (s_ride.phase == StepPhase::bound || recording_or_playing());
  if (s_ride.phase == StepPhase::draining || step_busy)
  {
    s_ride.request_error = "step-stop-and-drain-first";
    return false;
  }
  return true;
}

// A step ride needs a game version that is not active yet; false with the request error.
bool step_arm_allowed()
{
  // A present player object is checked first, so it gives its own error even when a version is
  // also active.
  if (player_object() != 0)
  {
    s_ride.request_error = "step-present-body-arm";
    return false;
  }
  if (active_version())
  {
    s_ride.request_error = "step-unsupported-version";
    return false;
  }
  return true;
}

void read_trace_switch()
{
  // Read again at every arm; only the exact value "1" enables tracing, and each arm clears the
  // previous trace.
  const char* value = std::getenv("VESK_RIDE_TRACE");
  s_ride.trace_on = value && std::strcmp(value, "1") == 0;
  s_ride.trace_records.clear();
  s_ride.trace_hash = s_fnv_basis;
  s_ride.trace_reads = 0;
  s_ride.trace_base = 0;
}

// The fields every newly armed ride starts from.
void arm(std::string path, bool step)
{
  s_ride.path = std::move(path);
  s_ride.next = 0;
  s_ride.samples = {};
  g_run_counters.ride_reads_played.store(0);
  read_trace_switch();
  s_ride.course_snapshot = dd::generation();
  s_ride.write_failed = false;
  s_ride.ride_error = "none";
  s_ride.step_mode = step;
  s_ride.phase = step ? StepPhase::armed : StepPhase::none;
  s_ride.stop_pending = false;
  s_ride.input_events = 0;
}

// A recording is only written when it ends: a path that cannot take the file is refused now, not after the
// session is lost. Nothing is written to the path itself.
bool can_write(const std::filesystem::path& path)
{
  s_ride.output_reason.clear();
  return check_output_path(path, &s_ride.output_reason);
}

// Every refusal comes before finish, so a refused request leaves the current ride running; finish
// then writes the previous recording before this one replaces the path.
bool begin(const std::filesystem::path& path, bool step)
{
  if (!can_begin() || (step && !step_arm_allowed()))
    return false;
  if (!can_write(path))
  {
    s_ride.request_error = "output-file";
    return false;
  }
  finish("a new ride");
  release_hold();
  arm(platform::path_to_utf8(path), step);
  s_ride.reads.clear();
  // The game symbol table names gRunActive, so a recording starts at a run boundary.
  s_ride.start_is_run = true;
  s_ride.header = {};
  if (step)
    s_ride.header.game_id = "vesk3";
  s_ride.mode = Mode::rec_armed;
  publish_step_active();
  return true;
}

// Folds the word's four bytes, low byte first, as xor then multiply; for example, 0x0102 folds
// 0x02, 0x01, 0x00, 0x00.
void fold(std::uint32_t word)
{
  for (int i = 0; i < 4; ++i)
  {
    s_ride.trace_hash ^= (word >> (8 * i)) & 0xFFu;
    s_ride.trace_hash *= s_fnv_prime;
  }
}

void trace_step()
{
  std::uint8_t* rdram = g_host_state.rdram.load();
  const std::uint32_t object = read_game_word(GameSymbol::gSkater);
  // The object pointer must be an aligned word address before the physics-state field is added to
  // it.
  if (!rdram || !game_word_address(object) || (object & 0x80000000u) == 0)
    return;
  const std::uint32_t state_address = object + symbol_value(GameSymbol::Skater_PhysState);
  // Rejects a field address that leaves the range, wraps below the object or is misaligned.
  if (state_address >= 0x80800000u || state_address < object || (state_address & 3u) != 0)
    return;
  const std::uint32_t state = xrt::load_u32(rdram, state_address);
  // Samples are counted even without tracing, so the samples line is printed for every ride.
  if (state <= 15)
    ++s_ride.samples[state];
  // Tracing stops once a playback has consumed all its reads.
  if (!s_ride.trace_on || (s_ride.mode == Mode::play && s_ride.next >= s_ride.reads.size()))
    return;
  const std::uint32_t run = read_game_word(GameSymbol::gRunActive);
  const std::uint32_t scale = read_game_word(GameSymbol::gTimeScale);
  const std::uint64_t gfx = g_run_counters.gfx_tasks.load();
  // The first traced read sets the base, so each row's gfx is the count of graphics tasks since
  // tracing began.
  if (s_ride.trace_reads == 0)
    s_ride.trace_base = gfx;
  fold(state);
  fold(run);
  fold(scale);
  const TraceRecord* last = s_ride.trace_records.empty() ? nullptr : &s_ride.trace_records.back();
  if (!last || last->state != state || last->run != run || last->scale != scale)
    s_ride.trace_records.push_back({s_ride.trace_reads, state, run, scale, gfx - s_ride.trace_base});
  ++s_ride.trace_reads;
}

// Starts an armed ride at a course change (for a run start, once the run is active); true when it did.
bool start_at_course(std::uint64_t generation)
{
  // Waits for a new generation and, for a run boundary, also for the run to be active; the
  // snapshot then moves, so the ride ends at the next change.
  if (generation == s_ride.course_snapshot || (s_ride.start_is_run && !run_active()))
    return false;
  s_ride.course_snapshot = generation;
  if (s_ride.mode == Mode::rec_armed)
  {
    s_ride.mode = Mode::rec;
    print_flush("[vesk] ride: recording from course start %llu (%s boundary)\n",
                static_cast<unsigned long long>(generation), boundary(s_ride.start_is_run));
  }
  else
  {
    s_ride.mode = Mode::play;
    print_flush("[vesk] ride: playing %zu reads from course start %llu (%s boundary)\n", s_ride.reads.size(),
                static_cast<unsigned long long>(generation), boundary(s_ride.start_is_run));
  }
  return true;
}

void log_step_read()
{
  // next + 1 because this read is about to be consumed; with tracing on, a playback logs its first
  // 20 reads and its last one.
  const bool at_end = s_ride.next + 1 >= s_ride.reads.size();
  if (!s_ride.trace_on || s_ride.mode != Mode::play || (s_ride.next >= 20 && !at_end))
    return;
  print_flush("[vesk] ride: step input_event=%llu writer_event=%llu ordinal=%zu mode=%d gen=%llu body=%08x eof=%d\n",
              static_cast<unsigned long long>(s_ride.input_events), 0ull, static_cast<std::size_t>(s_ride.next + 1),
              static_cast<int>(s_ride.mode), static_cast<unsigned long long>(dd::generation()), player_object(),
              at_end ? 1 : 0);
}

// Timeout ranks above waiting, waiting above pending, and the switch alone reads "armed".
const char* hold_word()
{
  if (s_ride.hold_timed_out)
    return "timeout";
  if (s_ride.hold_waiting)
    return "active";
  if (s_ride.hold_pending)
    return "pending";
  return s_ride.hold_on ? "armed" : "off";
}

} // namespace

bool set_step_option(std::string_view value)
{
  std::lock_guard lock(s_ride.mutex);
  if (value != "1/30")
  {
    s_ride.request_error = "step-unsupported-value";
    return false;
  }
  s_ride.step_option = true;
  return true;
}

StepPhase step_phase()
{
  std::lock_guard lock(s_ride.mutex);
  return s_ride.phase;
}

bool step_active()
{
  return s_ride.step_active.load();
}

void set_live(bool) {}

// request_error is cleared first so that last_error reports this request only.
bool start_recording(const std::filesystem::path& path)
{
  std::lock_guard lock(s_ride.mutex);
  s_ride.request_error = "none";
  return begin(path, s_ride.step_option);
}

bool start_step_recording(const std::filesystem::path& path, std::string_view value)
{
  std::lock_guard lock(s_ride.mutex);
  s_ride.request_error = "none";
  if (value != "1/30")
  {
    s_ride.request_error = "step-unsupported-value";
    return false;
  }
  return begin(path, true);
}

bool start_playback(const std::filesystem::path& path)
{
  std::lock_guard lock(s_ride.mutex);
  s_ride.request_error = "none";
  if (!can_begin())
    return false;
  const std::string utf8 = platform::path_to_utf8(path);
  // Playing back the file that is being recorded finishes the recording first, so the file is
  // written before it is read.
  if (s_ride.mode == Mode::rec && !s_ride.step_mode && s_ride.path == utf8)
  {
    finish("a new ride");
    release_hold();
  }
  LoadedRide loaded = read_ride_file(path);
  if (!loaded.accepted)
  {
    if (loaded.opened)
      print_flush("[vesk] ride: invalid or empty input file %s\n", utf8.c_str());
    s_ride.request_error = loaded.error;
    return false;
  }
  // Version 3 files are step rides; any other accepted version plays as a legacy ride.
  const bool step = loaded.version == 3;
  if (s_ride.step_option && !step)
  {
    s_ride.request_error = "step-with-legacy-file";
    return false;
  }
  if (step && !step_arm_allowed())
    return false;
  finish("a new ride");
  release_hold();
  arm(utf8, step);
  s_ride.reads = std::move(loaded.reads);
  s_ride.start_is_run = loaded.start_is_run;
  s_ride.header = step ? std::move(loaded.header) : V3Header{};
  s_ride.mode = Mode::play_armed;
  publish_step_active();
  return true;
}

// A running or bound step ride is not ended here: only stop_pending is set.
void stop()
{
  std::lock_guard lock(s_ride.mutex);
  if (s_ride.step_mode && (recording_or_playing() || s_ride.phase == StepPhase::bound))
  {
    s_ride.stop_pending = true;
    return;
  }
  // With no ride, a hold still pending from the last one is released; ending a running ride
  // instead re-arms the hold through finish.
  if (s_ride.mode == Mode::off)
    release_hold();
  finish("stopped");
}

// Switching clears a timeout; switching off also frees a blocked poll.
void set_hold(bool on)
{
  std::lock_guard lock(s_ride.mutex);
  s_ride.hold_on = on;
  s_ride.hold_timed_out = false;
  if (!on)
    release_hold();
}

// True only while a poll is actually blocked on the hold.
bool hold_active()
{
  std::lock_guard lock(s_ride.mutex);
  return s_ride.hold_waiting && !s_ride.hold_timed_out;
}

// The error field shows "write" after a failed file write, otherwise the ride error.
std::string describe()
{
  std::lock_guard lock(s_ride.mutex);
  char text[1024];
  std::snprintf(text, sizeof(text),
                "mode=%s reads=%zu next=%zu done=%llu course_gen=%llu error=%s start=%s hold=%s step=%s step_gen=%llu "
                "step_body=%08x step_writers=%llu step_restores=%llu step_tick_writes=%llu installed=%d draining=%d "
                "stop_pending=%d writer_events=%llu input_events=%llu request=%s",
                mode_name(s_ride.mode), s_ride.reads.size(), static_cast<std::size_t>(s_ride.next),
                static_cast<unsigned long long>(s_ride.done), static_cast<unsigned long long>(dd::generation()),
                s_ride.write_failed ? "write" : s_ride.ride_error.c_str(), boundary(s_ride.start_is_run), hold_word(),
                s_ride.step_mode ? "1/30" : "legacy", 0ull, 0u, 0ull, 0ull, 0ull, 0, 0, s_ride.stop_pending ? 1 : 0,
                0ull, static_cast<unsigned long long>(s_ride.input_events), s_ride.request_error.c_str());
  return std::string(text) + " path=" + s_ride.path;
}

// A request error wins unless it is "none"; then the ride's own error shows.
std::string last_error()
{
  std::lock_guard lock(s_ride.mutex);
  return s_ride.request_error == "none" ? s_ride.ride_error : s_ride.request_error;
}

// The output reason is read under a second lock after last_error; it is set only by can_write.
std::string refusal_reason()
{
  const std::string error = last_error();
  if (error != "output-file")
    return error;
  std::lock_guard lock(s_ride.mutex);
  return s_ride.output_reason;
}

namespace
{

// The reply to a recording that was not armed; a path that cannot take it is named with the system's reason.
std::string refused_recording(const std::string& file)
{
  const std::string error = last_error();
  if (error != "output-file")
    return "err ride " + error;
  return "err ride output-file: can't write " + file + " (" + refusal_reason() + ")";
}

} // namespace

Mode mode()
{
  std::lock_guard lock(s_ride.mutex);
  return s_ride.mode;
}

// Called for every controller read; in play mode it overwrites all four values, in record mode it
// stores them.
void on_input_poll(std::uint8_t& result, std::uint16_t& buttons, float& stick_x, float& stick_y)
{
  std::unique_lock lock(s_ride.mutex);
  const bool step = s_ride.step_mode;
  if (step)
  {
    // Step rides count every poll while a ride or a live phase exists; describe prints this count.
    if (s_ride.mode != Mode::off || is_live(s_ride.phase))
      ++s_ride.input_events;
    publish_step_active();
  }
  // A hold left pending by the last ride freezes this poll before anything else, even with the
  // mode off.
  wait_capture_hold(lock);
  if (s_ride.mode == Mode::off)
    return;
  const std::uint64_t generation = dd::generation();
  // A course change during a ride ends it; a step playback with reads left also records an
  // early-end error.
  if (recording_or_playing() && generation != s_ride.course_snapshot)
  {
    if (step && s_ride.mode == Mode::play && s_ride.next < s_ride.reads.size())
    {
      s_ride.ride_error = "step-early-lifetime-end";
      s_ride.request_error = "none";
    }
    finish("the next course start");
    // The hold that finish just set is taken within this same poll for step rides.
    if (step)
      wait_capture_hold(lock);
    return;
  }
  if (step && s_ride.phase == StepPhase::armed && !recording_or_playing() && generation != s_ride.course_snapshot &&
      run_active())
  {
    // No body can be bound without a step profile.
    s_ride.ride_error = "step-missing-writer";
    s_ride.phase = StepPhase::failed;
    s_ride.request_error = "none";
    print_flush("[vesk] ride: %s before first input\n", s_ride.ride_error.c_str());
    s_ride.mode = Mode::off;
    publish_step_active();
    return;
  }
  // An armed ride that does not start yet leaves the input as it came.
  if (!recording_or_playing() && !start_at_course(generation))
    return;
  if (step)
    log_step_read();
  trace_step();
  if (s_ride.mode == Mode::play)
  {
    if (s_ride.next < s_ride.reads.size())
    {
      const Read& read = s_ride.reads[s_ride.next];
      result = read.result;
      buttons = read.buttons;
      stick_x = read.stick_x;
      stick_y = read.stick_y;
      // Publishing the count lets played_reads read it without the mutex.
      g_run_counters.ride_reads_played.store(++s_ride.next);
      if (step && s_ride.next == s_ride.reads.size())
        fail("step-missing-boundary-writer");
      return;
    }
    // Reached on the poll after the last read, which passes the live input through and then waits
    // on the hold.
    finish("the end of the ride");
    wait_capture_hold(lock);
    return;
  }
  // The read stores the values as they were passed in, before any other change.
  s_ride.reads.push_back({buttons, stick_x, stick_y, result});
  // The reader takes at most this many reads, so a longer recording could never be replayed.
  if (s_ride.reads.size() >= s_max_reads)
    finish("the 1000000-read limit");
}

std::uint64_t played_reads()
{
  return g_run_counters.ride_reads_played.load();
}

bool on_quit()
{
  // The hold is switched off first, so finish cannot leave it pending and nothing blocks during
  // shutdown.
  std::lock_guard lock(s_ride.mutex);
  s_ride.hold_on = false;
  release_hold();
  if (s_ride.step_mode && recording_or_playing())
  {
    s_ride.ride_error = "step-quit-before-drain";
    s_ride.request_error = "none";
    print_flush("[vesk] ride: %s (active v3 recording is not written)\n", s_ride.ride_error.c_str());
    s_ride.mode = Mode::off;
  }
  if (s_ride.mode == Mode::rec_armed)
    print_flush("[vesk] ride: nothing recorded (no run started since the ride was armed); %s is not written\n",
                s_ride.path.c_str());
  const bool writes = s_ride.mode == Mode::rec;
  finish("quit");
  s_ride.phase = StepPhase::none;
  publish_step_active();
  // False only when a recording ended here and its file write failed.
  return !writes || !s_ride.write_failed;
}

void ctl_ride(std::istream& args)
{
  static const std::string usage = "err ride usage: ride [rec FILE | rec-step 1/30 FILE | play FILE | stop | hold 0|1]";
  const std::string sub = ctl::read_word(args);
  const auto status = [] { ctl::reply("ok ride " + describe()); };
  // With no subcommand, or after a successful one, the reply is the full status from describe.
  if (sub.empty())
    return status();
  if (sub == "stop")
  {
    stop();
    return status();
  }
  if (sub == "hold")
  {
    const std::string value = ctl::read_word(args);
    if (value != "0" && value != "1")
      return ctl::reply(usage);
    set_hold(value == "1");
    return status();
  }
  if (sub == "rec-step")
  {
    const std::string value = ctl::read_word(args);
    if (value.empty())
      return ctl::reply("err ride usage: ride rec-step 1/30 FILE");
    const std::string file = ctl::read_rest(args);
    if (file.empty())
      return ctl::reply(usage);
    if (!start_step_recording(platform::path_from_utf8(file), value))
      return ctl::reply(refused_recording(file));
    return status();
  }
  if (sub != "rec" && sub != "play")
    return ctl::reply(usage);
  const std::string file = ctl::read_rest(args);
  if (file.empty())
    return ctl::reply(usage);
  if (sub == "rec")
  {
    if (!start_recording(platform::path_from_utf8(file)))
      return ctl::reply(refused_recording(file));
    return status();
  }
  // A refused playback names the file with the request error, for example a read error from the
  // ride file or a step-rule id.
  if (!start_playback(platform::path_from_utf8(file)))
    return ctl::reply("err ride can't read " + file + " (" + last_error() + ")");
  status();
}

// Returns every field to its start state; release_hold also wakes a poll blocked on a hold.
void reset()
{
  std::lock_guard lock(s_ride.mutex);
  s_ride.mode = Mode::off;
  s_ride.path.clear();
  s_ride.reads.clear();
  s_ride.next = 0;
  s_ride.done = 0;
  s_ride.course_snapshot = 0;
  s_ride.start_is_run = false;
  s_ride.write_failed = false;
  s_ride.request_error = "none";
  s_ride.ride_error = "none";
  s_ride.samples = {};
  s_ride.trace_on = false;
  s_ride.trace_hash = s_fnv_basis;
  s_ride.trace_reads = 0;
  s_ride.trace_base = 0;
  s_ride.trace_records.clear();
  s_ride.hold_on = false;
  release_hold();
  s_ride.hold_waiting = false;
  s_ride.hold_timed_out = false;
  g_run_counters.ride_reads_played.store(0);
  s_ride.step_option = false;
  s_ride.step_mode = false;
  s_ride.phase = StepPhase::none;
  s_ride.header = {};
  s_ride.stop_pending = false;
  s_ride.input_events = 0;
  publish_step_active();
}

} // namespace vesk::ride

extern "C" void vesk_ride_step_begin(std::uint8_t* rdram, xrt_context*)
{
  using namespace vesk::ride;
  // Lock-free test first, so polls outside a step ride cost one atomic load.
  if (!s_ride.step_active.load())
    return;
  std::lock_guard lock(s_ride.mutex);
  // No game version has a step profile, so no body can be bound: a null or foreign RDRAM pointer and an
  // empty profile end the ride alike, and the scope closes before the hook returns.
  (void)rdram;
  // Checked again under the lock, since the ride may have ended between the load and the lock.
  if (s_ride.step_mode && is_live(s_ride.phase))
    fail("step-invalid-profile");
}

// The step scope opened by vesk_ride_step_begin closes before it returns, so there is never a scope left
// to close here.
extern "C" void vesk_ride_step_end(std::uint8_t*, xrt_context*) {}
