/*
 * Runs the game's translated audio microcode as the RSP audio task and lets other threads read
 * RDRAM between tasks: both hold s_task_mutex, so a read never overlaps a running task. The entry
 * point is stored atomically by set_audio_entry and loaded for each task.
 */
#include "host/input/audio_task.h"

#include "common/console.h"
#include "common/platform.h"
#include "host/core/frame_time.h"
#include "host/input/audio_output.h"
#include "xrt/rsp.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace vesk::audio
{

namespace
{
std::atomic<AudioEntry> s_audio_entry{nullptr};
// Held while an audio task runs.
std::mutex s_task_mutex;
} // namespace

void set_audio_entry(AudioEntry entry)
{
  s_audio_entry.store(entry);
}

int call_aspMain(std::uint8_t* rdram, std::uint32_t ucode_address)
{
  const AudioEntry entry = s_audio_entry.load();
  if (!entry)
    return 0;
  return entry(rdram, ucode_address, xrt::rsp::dmem());
}

int run_audio_task(std::uint8_t* rdram, std::uint32_t ucode_address)
{
  const std::uint64_t start = platform::monotonic_ns();
  int exit_reason = 0;
  {
    std::lock_guard lock(s_task_mutex);
    exit_reason = call_aspMain(rdram, ucode_address);
  }
  // The span includes any wait for the mutex.
  ftime::record_span("audio", start);
  // fetch_add returns the earlier count, so counts 0 to 4 print: the first five failures.
  if (exit_reason != 1 && counters().ucode_errors.fetch_add(1) <= 4)
  {
    print_error_flush("[vesk] n_aspMain exited with reason %d\n", exit_reason);
  }
  return 1;
}

int null_audio_task(std::uint8_t*, std::uint32_t)
{
  return 1;
}

void between_audio_tasks(const std::function<void()>& read)
{
  std::lock_guard lock(s_task_mutex);
  read();
}

} // namespace vesk::audio
