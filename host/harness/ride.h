// Rides: record every read of the first controller port from a course start on, or replay such a
// recording read for read; step rides (version 3 files) and their host hooks.
#pragma once

#include "xrt/recomp.h"

#include <cstdint>
#include <filesystem>
#include <istream>
#include <string>
#include <string_view>

namespace vesk::ride
{

enum class Mode : std::uint8_t
{
  off,
  rec_armed,
  rec,
  play_armed,
  play,
};

enum class StepPhase : std::uint8_t
{
  none = 0,
  armed = 1,
  bound = 2,
  draining = 3,
  failed = 4,
};

// True for exactly "1/30" (step mode); otherwise false with the request error "step-unsupported-value".
bool set_step_option(std::string_view value);
StepPhase step_phase();
// A step ride is live (step mode with phase armed, bound or draining); read without the ride mutex.
bool step_active();
void set_live(bool live);

// Arms a recording (a step recording with the step option); false with the reason kept for last_error.
bool start_recording(const std::filesystem::path& path);
// The ride command's "rec-step VALUE FILE".
bool start_step_recording(const std::filesystem::path& path, std::string_view value);
// Loads a ride file and arms its playback; a refused file leaves the active ride as it was.
bool start_playback(const std::filesystem::path& path);
void stop();
void set_hold(bool on);
// An input poll waits in the capture hold now.
bool hold_active();
std::string describe();
// The request error, or the ride error when the request error is "none".
std::string last_error();
// Why the last recording was refused: for a path that cannot take it ("output-file"), the reason it cannot;
// else last_error().
std::string refusal_reason();
Mode mode();

// The port-1 read's hook: records the read or replaces it with the next recorded one.
void on_input_poll(std::uint8_t& result, std::uint16_t& buttons, float& stick_x, float& stick_y);
// Reads consumed by the current playback; no lock.
std::uint64_t played_reads();
// Once, when the program quits: an active recording is written; false when that write failed. An armed one is
// dropped with a line.
bool on_quit();

// The command channel's "ride" command.
void ctl_ride(std::istream& args);

// Back to the process-start state (tests).
void reset();

} // namespace vesk::ride

extern "C"
{
  void vesk_ride_step_begin(std::uint8_t* rdram, xrt_context* ctx);
  void vesk_ride_step_end(std::uint8_t* rdram, xrt_context* ctx);
}
