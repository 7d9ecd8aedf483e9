// Bring-up of the runtime's own threads and the hand-over of the host's callbacks.
#pragma once

#include "ultraos/controllers.h"
#include "ultraos/events.h"
#include "ultraos/renderer_context.h"
#include "ultraos/status.h"
#include "ultraos/threads.h"

#include <cstdint>

namespace ultraos
{

void set_callbacks(const RspCallbacks& rsp, const renderer::RendererCallbacks& renderer, const AudioCallbacks& audio,
                   const InputCallbacks& input, const EventsCallbacks& events, const ErrorCallbacks& error,
                   const ThreadCallbacks& threads);

// On the Game Start Thread: marks it as a game thread, starts the Gfx, SP Task and VI Threads, the
// Timer Thread, the audio service and the thread cleaner.
void init_runtime(std::uint8_t* rdram, WindowHandle window);

// Back to the process-start state, for tests: every module's record (status, threads, message queues,
// events, time, controllers, renderer context) made anew. The runtime's own threads must have ended first:
// the caller sets the exit flag, joins the VI, Gfx and SP Task Threads, stops the game threads
// (stop_game_threads) and joins the thread cleaner; the Timer Thread is ended here.
void reset_runtime();

} // namespace ultraos
