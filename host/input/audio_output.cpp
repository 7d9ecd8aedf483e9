#include "host/input/audio_output.h"

#include "host/host_state.h"
#include "host/platform/platform.h"
#include "xrt/arguments.h"

#include <algorithm>

namespace vesk::audio
{
namespace
{

AudioState s_state;
Counters s_counters;
std::atomic<bool> s_started{false};

std::int64_t now_ns()
{
  return static_cast<std::int64_t>(s_state.clock ? s_state.clock() : platform::monotonic_ns());
}

} // namespace

AudioState& state()
{
  return s_state;
}

Counters& counters()
{
  return s_counters;
}

std::atomic<bool>& started()
{
  return s_started;
}

void advance_virtual_clock()
{
  const std::int64_t now = now_ns();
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
  // No output device exists in this build: the virtual clock stands in for one.
  advance_virtual_clock();
  const auto queued = static_cast<std::uint64_t>(s_state.virtual_queue);
  s_counters.queued.store(queued);
  return queued;
}

void reset()
{
  std::lock_guard lock(s_state.mutex);
  s_state.current_frequency = 0;
  s_state.virtual_queue = 0.0;
  s_state.clock = nullptr;
  s_state.virtual_clock = now_ns();
  s_started.store(false);
}

} // namespace vesk::audio

extern "C" void vesk_ai_get_status(std::uint8_t*, xrt_context* ctx)
{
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
