#include "host/harness/harness.h"

#include "common/console.h"
#include "common/platform.h"
#include "host/core/host_state.h"
#include "host/core/version.h"
#include "host/harness/command_channel.h"
#include "host/harness/crash_report.h"
#include "host/harness/periodic_stats.h"
#include "xrt/rdram.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace vesk
{
namespace
{

struct RideState
{
  std::mutex mutex;
  bool step = false;
  std::filesystem::path record_path;
  std::filesystem::path play_path;
  std::string error;
  std::string ride_error;
  bool step_ride = false;
  ride::StepPhase phase = ride::StepPhase::none;
  bool draining = false;
  bool stop_pending = false;
  std::atomic<bool> step_active{false};
};

RideState s_ride;

// Ride mutex held.
void publish_step_active()
{
  const bool live =
      s_ride.step_ride && (s_ride.phase == ride::StepPhase::armed || s_ride.phase == ride::StepPhase::bound ||
                           s_ride.phase == ride::StepPhase::draining);
  s_ride.step_active.store(live);
}

// Ride mutex held: ends the ride with a ride error and no file.
void fail_ride(const char* id)
{
  s_ride.ride_error = id;
  s_ride.error = "none";
  s_ride.phase = ride::StepPhase::failed;
  s_ride.record_path.clear();
  s_ride.play_path.clear();
  s_ride.draining = false;
  s_ride.stop_pending = false;
  publish_step_active();
  print_flush("[vesk] ride: %s\n", id);
}

// Ride mutex held: no new ride while a step ride records, plays or waits to be written.
bool can_begin()
{
  const bool step_live = s_ride.step_ride && (s_ride.phase == ride::StepPhase::bound || !s_ride.record_path.empty() ||
                                              !s_ride.play_path.empty());
  if (s_ride.phase == ride::StepPhase::draining || s_ride.draining || step_live)
  {
    s_ride.error = "step-stop-and-drain-first";
    return false;
  }
  return true;
}

// Ride mutex held: a step ride can only be armed before a game version is active.
bool step_arm_refused()
{
  if (active_version() != nullptr)
  {
    const std::uint32_t skater = symbol_value(GameSymbol::gSkater);
    std::uint8_t* rdram = g_host_state.rdram.load();
    const bool body = rdram && skater >= 0x80000000u && skater <= 0x807FFFFCu && xrt::load_u32(rdram, skater) != 0;
    s_ride.error = body ? "step-present-body-arm" : "step-unsupported-version";
    return true;
  }
  return false;
}

} // namespace

bool ride::set_step_option(std::string_view value)
{
  std::lock_guard lock(s_ride.mutex);
  if (value == "1/30")
  {
    s_ride.step = true;
    return true;
  }
  s_ride.error = "step-unsupported-value";
  return false;
}

bool ride::step_mode()
{
  std::lock_guard lock(s_ride.mutex);
  return s_ride.step;
}

ride::StepPhase ride::step_phase()
{
  std::lock_guard lock(s_ride.mutex);
  return s_ride.phase;
}

bool ride::step_active()
{
  return s_ride.step_active.load();
}

void ride::set_live(bool)
{
  std::lock_guard lock(s_ride.mutex);
}

bool ride::start_recording(const std::filesystem::path& path)
{
  {
    std::lock_guard lock(s_ride.mutex);
    if (!can_begin() || (s_ride.step && step_arm_refused()))
      return false;
  }
  std::FILE* file = platform::open_file(path, "wb");
  std::lock_guard lock(s_ride.mutex);
  if (!file)
  {
    s_ride.error = "can't write " + platform::path_to_utf8(path) + " (" + std::strerror(errno) + ")";
    return false;
  }
  std::fclose(file);
  s_ride.record_path = path;
  s_ride.step_ride = s_ride.step;
  s_ride.phase = s_ride.step ? StepPhase::armed : StepPhase::none;
  publish_step_active();
  return true;
}

bool ride::start_playback(const std::filesystem::path& path)
{
  {
    std::lock_guard lock(s_ride.mutex);
    if (!can_begin())
      return false;
  }
  std::FILE* file = platform::open_file(path, "rb");
  std::lock_guard lock(s_ride.mutex);
  if (!file)
  {
    s_ride.error = std::strerror(errno);
    return false;
  }
  std::fclose(file);
  s_ride.play_path = path;
  return true;
}

std::string ride::last_error()
{
  std::lock_guard lock(s_ride.mutex);
  return s_ride.error == "none" ? s_ride.ride_error : s_ride.error;
}

void ride::reset()
{
  std::lock_guard lock(s_ride.mutex);
  s_ride.step = false;
  s_ride.record_path.clear();
  s_ride.play_path.clear();
  s_ride.error.clear();
  s_ride.ride_error.clear();
  s_ride.step_ride = false;
  s_ride.phase = StepPhase::none;
  s_ride.draining = false;
  s_ride.stop_pending = false;
  publish_step_active();
}

} // namespace vesk

extern "C" void vesk_ride_step_begin(std::uint8_t*, xrt_context*)
{
  using namespace vesk;
  if (!s_ride.step_active.load())
    return;
  std::lock_guard lock(s_ride.mutex);
  const bool live = s_ride.phase == ride::StepPhase::armed || s_ride.phase == ride::StepPhase::bound ||
                    s_ride.phase == ride::StepPhase::draining;
  if (s_ride.step_ride && live)
  {
    // No game version has a step profile, so no body can be bound: a null or foreign RDRAM pointer and
    // an empty profile end the ride alike.
    fail_ride("step-invalid-profile");
  }
}

// The step scope opened by vesk_ride_step_begin closes before it returns (no body can be bound
// without a step profile), so there is never a scope left to close here.
extern "C" void vesk_ride_step_end(std::uint8_t*, xrt_context*) {}

namespace vesk
{

void reset_harness()
{
  ride::reset();
  crash::reset();
  ctl::reset();
  stats::reset();
}

} // namespace vesk
