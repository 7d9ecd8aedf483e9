/*
 * Passes the host's callbacks to each module, keeps the records that resets replace, resets every
 * module, and starts the runtime's services.
 */
#include "ultraos/runtime.h"

#include "ultraos/src/reset_private.h"
#include "ultraos/time.h"

#include <mutex>
#include <vector>

namespace ultraos
{

void set_callbacks(const RspCallbacks& rsp, const renderer::RendererCallbacks& renderer, const AudioCallbacks& audio,
                   const InputCallbacks& input, const EventsCallbacks& events, const ErrorCallbacks& error,
                   const ThreadCallbacks& threads)
{
  set_rsp_callbacks(rsp);
  renderer::set_callbacks(renderer);
  set_audio_callbacks(audio);
  set_input_callbacks(input);
  set_events_callbacks(events);
  set_error_callbacks(error);
  set_thread_callbacks(threads);
}

void keep_replaced_record(const void* record)
{
  // Static and never freed, so every record handed here stays reachable until the process ends;
  // the mutex orders pushes from concurrent resets.
  static std::mutex s_mutex;
  static auto* s_kept = new std::vector<const void*>;
  std::lock_guard lock(s_mutex);
  s_kept->push_back(record);
}

void reset_runtime()
{
  reset_time();
  reset_events();
  reset_mesgqueue();
  reset_threads();
  reset_controllers();
  reset_exports();
  renderer::reset_renderer_context();
  reset_status();
}

void init_runtime(std::uint8_t* rdram, WindowHandle window)
{
  // Marks the caller a game thread, so its sends push straight into queues instead of the external
  // queue.
  set_is_game_thread(true);
  init_events(rdram, window);
  start_timer_thread(rdram);
  init_audio();
  start_thread_cleaner();
}

} // namespace ultraos
