// The developer harness's ride services that start-up uses: ride options and the step-ride hooks.
#pragma once

#include "xrt/recomp.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::ride
{

// True for exactly "1/30" (step mode); otherwise false with the reason "step-unsupported-value".
bool set_step_option(std::string_view value);
bool step_mode();

enum class StepPhase : std::uint8_t
{
  none = 0,
  armed = 1,
  bound = 2,
  draining = 3,
  failed = 4,
};
StepPhase step_phase();
// A step ride is live (step mode with phase armed, bound or draining); read without the ride mutex.
bool step_active();
void set_live(bool live);
// Remember a recording or playback file; false with the reason kept for last_error. With the step
// option a recording arms a step ride, refused while a game version is active.
bool start_recording(const std::filesystem::path& path);
bool start_playback(const std::filesystem::path& path);
// The request error, or the ride error when the request error is "none".
std::string last_error();
void reset();

} // namespace vesk::ride

extern "C"
{
  void vesk_ride_step_begin(std::uint8_t* rdram, xrt_context* ctx);
  void vesk_ride_step_end(std::uint8_t* rdram, xrt_context* ctx);
}

namespace vesk
{
// The developer harness back to its process-start state, for tests: the ride, the crash reporter, the
// command channel (its registrations included) and the statistics lines.
void reset_harness();
} // namespace vesk
