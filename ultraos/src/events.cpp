/*
 * Drives video, signal-processor, serial, audio and display events on three host threads and posts
 * them to the message queues the game registered. The VI Thread ticks 60 times a second times the
 * speed multiplier. The game's VI calls edit the second of two ViRecords under the mutex. Each
 * tick hands the registers latched on the previous tick to the Gfx Thread, then latches and swaps
 * in the edited record and posts VI and AI messages. The Gfx Thread owns the renderer context and
 * drains a queue of graphics tasks, screen updates, config updates and dummy workloads; the SP
 * Task Thread runs all other tasks through the RSP callback. init_events starts the Gfx and SP
 * Task Threads, waits for both and then starts the VI Thread; join_event_threads must finish
 * before reset_events swaps in a fresh record.
 */
#include "ultraos/events.h"

#include "common/assert.h"
#include "common/console.h"
#include "common/refusals.h"
#include "ultraos/mesgqueue.h"
#include "ultraos/src/events_private.h"
#include "ultraos/src/reset_private.h"
#include "ultraos/status.h"
#include "ultraos/threads.h"
#include "ultraos/time.h"
#include "xrt/rdram.h"

#include <atomic>
#include <blockingconcurrentqueue.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <variant>

namespace ultraos
{

namespace
{

struct EventRegistration
{
  // mq 0 means nobody registered; post then sends nothing.
  std::uint32_t mq = 0;
  std::uint32_t msg = 0;
};

struct ViRecord
{
  // Null until a mode is set; while the edited record's mode is null, the VI Thread neither
  // latches nor swaps.
  const std::uint8_t* mode = nullptr; // OSViMode in RDRAM or the built-in default
  std::uint32_t framebuffer = 0;
  std::uint32_t mq = 0;
  std::uint32_t msg = 0;
  std::uint32_t flags = 0;
  std::uint32_t control = 0;
  // Ticks between VI messages: 1 sends a message on every tick and 2 on every other tick.
  std::uint32_t retrace_count = 1;
};

struct SpTaskAction
{
  // A whole copy of the game's task record, so later writes to RDRAM do not change what the
  // renderer receives.
  OSTask task;
};

struct ScreenUpdateAction
{
  renderer::ViRegisters registers;
};

struct UpdateConfigAction
{
  renderer::GraphicsConfig config;
};

struct DummyWorkloadAction
{
  std::uint32_t framebuffer;
};

using GfxAction = std::variant<SpTaskAction, ScreenUpdateAction, UpdateConfigAction, DummyWorkloadAction>;

// The mode shown before the game starts, laid out like an OSViMode in RDRAM.
constexpr std::uint32_t s_default_mode[os_vi_mode::size / 4] = {
    0x02000000, 0x311E, 0x140,      0x03E52239, 0x20D, 0xC15, 0x0C150C15, 0x006C02EC, 0x200,      0,
    0x280,      0x400,  0x002501FF, 0x000E0204, 2,     0x280, 0x400,      0x002501FF, 0x000E0204, 2,
};

struct EventsState
{
  std::mutex mutex;
  // One registration per event, each replaced whole by set_event_mesg.
  EventRegistration sp, si, ai, dp;
  // Double buffer: vi[current_vi] is the state on screen, and the other record is the one the
  // game's VI calls edit; the mutex guards both.
  ViRecord vi[2];
  int current_vi = 0;

  EventsCallbacks callbacks;
  RspCallbacks rsp;
  std::uint8_t* rdram = nullptr;

  // Drained only by the Gfx Thread, in order, so graphics tasks, screen updates and config changes
  // are handled in the order they were queued.
  moodycamel::BlockingConcurrentQueue<GfxAction> gfx_actions;
  // Host pointers into RDRAM, not copies; a null pointer tells the SP Task Thread to end.
  moodycamel::BlockingConcurrentQueue<OSTask*> sp_tasks;
  // Waited on by the Gfx Thread after its loop ends and before it shuts the renderer down;
  // main_loop_semaphore exposes it so it can be signalled.
  moodycamel::LightweightSemaphore main_loop_ended{0, 10000};
  std::thread gfx_thread, vi_thread, sp_thread;

  // Written by the Gfx Thread before it signals ready and read by init_events after that wait, so
  // the value read is final.
  std::atomic<renderer::SetupResult> setup_result{renderer::SetupResult::Success};
  std::atomic<renderer::GraphicsApi> chosen_api{renderer::GraphicsApi::Auto};
  std::atomic<std::uint32_t> display_framerate{0};
  std::atomic<float> resolution_scale{1.0f};

  // Written by the VI Thread only.
  renderer::ViRegisters latched{};
  // The number of the next tick to wait for, kept as ticks since the time base start plus one.
  std::uint64_t vi_counter = 0;
  // Picks which of the two dummy framebuffers the next pre-game tick uses.
  int dummy_toggle = 0;
  // Written and read by the Gfx Thread only.
  renderer::ViRegisters stored{};
};

// Never destroyed: runtime threads use it until the process ends (a reset leaves the old one to them).
std::atomic<EventsState*>& state_slot()
{
  static std::atomic<EventsState*> s_state{new EventsState};
  return s_state;
}

EventsState& state()
{
  return *state_slot().load();
}

ViRecord& next_vi()
{
  // The record the game edits, not the one on screen; every caller holds the mutex.
  return state().vi[1 - state().current_vi];
}

std::uint32_t mode_word(const std::uint8_t* mode, std::uint32_t offset)
{
  std::uint32_t value;
  // Reads the 32-bit word at offset as it lies in memory, without needing the pointer to be
  // aligned.
  std::memcpy(&value, mode + offset, sizeof(value));
  return value;
}

void post(const EventRegistration& registration, EventKind kind)
{
  if (registration.mq != 0)
  {
    enqueue_external_message(registration.mq, registration.msg, false, kind);
  }
}

renderer::ViRegisters latch(const ViRecord& record)
{
  const std::uint8_t* mode = record.mode;
  const bool black = record.flags & vi_flag_black;
  const bool repeat_line = record.flags & vi_flag_repeat_line;
  // Only field 0 of the mode is used, for origin, interrupt line, vertical start, vertical burst
  // and Y scale.
  const std::uint32_t field = os_vi_mode::field0;
  renderer::ViRegisters regs{};
  regs.status = record.control;
  // With repeat_line, the origin is the framebuffer's physical address alone and Y scale is 0;
  // otherwise the mode's origin offset is added. A black record gets h_start 0.
  regs.origin =
      xrt::physical_address(record.framebuffer) + (repeat_line ? 0 : mode_word(mode, field + os_vi_mode::origin));
  regs.width = mode_word(mode, os_vi_mode::width);
  regs.intr = mode_word(mode, field + os_vi_mode::v_intr);
  regs.current = 0;
  regs.burst = mode_word(mode, os_vi_mode::burst);
  regs.v_sync = mode_word(mode, os_vi_mode::v_sync);
  regs.h_sync = mode_word(mode, os_vi_mode::h_sync);
  regs.leap = mode_word(mode, os_vi_mode::leap);
  regs.h_start = black ? 0 : mode_word(mode, os_vi_mode::h_start);
  regs.v_start = mode_word(mode, field + os_vi_mode::v_start);
  regs.v_burst = mode_word(mode, field + os_vi_mode::v_burst);
  regs.x_scale = mode_word(mode, os_vi_mode::x_scale);
  regs.y_scale = repeat_line ? 0 : mode_word(mode, field + os_vi_mode::y_scale);
  return regs;
}

void vi_thread_body()
{
  EventsState& s = state();
  set_native_thread_name("VI Thread");
  set_native_thread_priority(4);
  if (exit_requested())
  {
    return;
  }
  const std::uint64_t multiplier = get_speed_multiplier();
  const std::uint64_t start = time_base_start();
  std::uint32_t remaining = 1;
  for (;;)
  {
    const std::uint64_t now = clock().now_ns();
    // Tick n is due at start + n / (60 * multiplier) seconds, rounded down to a microsecond, so
    // with multiplier 1 tick 60 is due 1,000,000 us after start. A deadline already passed, or one
    // 2 s or more ahead, makes the tick run at once.
    std::uint64_t deadline = start + (s.vi_counter * 1000000 / (multiplier * 60)) * 1000;
    if (deadline < now || (deadline - now) / 1000000000 >= 2)
    {
      deadline = now;
    }
    sleep_until(deadline);
    // The counter is recomputed from the time actually reached, so late ticks are skipped rather
    // than caught up: waking 1.5 s after start with multiplier 1 gives 60 * 1.5 + 1 = 91.
    s.vi_counter = multiplier * 60 * (clock().now_ns() - start) / 1000000000 + 1;

    // Before the game starts, the VI Thread sets the default mode itself and alternates two dummy
    // framebuffers, so the screen is fed with no game calls.
    if (!is_game_started())
    {
      std::uint32_t framebuffer;
      {
        std::lock_guard lock(s.mutex);
        ViRecord& next = next_vi();
        next.mode = reinterpret_cast<const std::uint8_t*>(s_default_mode);
        next.control = 0x311E;
        framebuffer = dummy_framebuffers[s.dummy_toggle];
        next.framebuffer = framebuffer;
      }
      s.dummy_toggle ^= 1;
      s.gfx_actions.enqueue(DummyWorkloadAction{framebuffer});
    }

    // The registers latched on the previous tick are shown now, so a change the game makes reaches
    // the screen one tick after it is latched.
    s.gfx_actions.enqueue(ScreenUpdateAction{s.latched});

    {
      std::lock_guard lock(s.mutex);
      // With no mode set there is no swap. After a swap, the new edited record starts as a copy of
      // the record now on screen, so the game's next edits build on it.
      if (next_vi().mode != nullptr)
      {
        s.latched = latch(next_vi());
        s.current_vi = 1 - s.current_vi;
        next_vi() = s.vi[s.current_vi];
      }
    }

    if (is_game_started())
    {
      std::lock_guard lock(s.mutex);
      const ViRecord& current = s.vi[s.current_vi];
      // remaining starts at 1, so the first tick after the game starts sends a VI message; the
      // count is then reloaded from the record now on screen.
      if (--remaining == 0)
      {
        if (current.mq != 0)
        {
          enqueue_external_message(current.mq, current.msg, false, EventKind::Vi);
        }
        remaining = current.retrace_count;
      }
      // AI messages go out on every tick, whatever retrace_count is.
      post(s.ai, EventKind::Ai);
    }

    if (s.callbacks.vi_callback)
    {
      s.callbacks.vi_callback();
    }
    if (exit_requested())
    {
      return;
    }
  }
}

void gfx_thread_body(WindowHandle window, moodycamel::LightweightSemaphore* ready)
{
  EventsState& s = state();
  set_native_thread_name("Gfx Thread");
  set_native_thread_priority(1);

  renderer::GraphicsConfig config = renderer::get_graphics_config();
  std::unique_ptr<renderer::RendererContext> context =
      renderer::create_render_context(s.rdram, window, config.developer_mode);
  s.chosen_api.store(context->get_chosen_api());
  // On failure the result is published and ready is signalled before returning, so init_events
  // does not wait forever; chosen_api is stored either way for the error message.
  if (!context->valid())
  {
    s.setup_result.store(context->get_setup_result());
    ready->signal();
    return;
  }
  if (s.callbacks.gfx_init_callback)
  {
    s.callbacks.gfx_init_callback();
  }
  if (s.rsp.init)
  {
    s.rsp.init();
  }
  // Signalled only after the init callbacks, so init_events returns once they have run.
  ready->signal();

  GfxAction action;
  while (!exit_requested())
  {
    // The timeout is 1000 microseconds, so exit_requested is checked at least once a millisecond
    // even while the queue is empty.
    if (!s.gfx_actions.wait_dequeue_timed(action, 1000))
    {
      continue;
    }
    if (auto* task = std::get_if<SpTaskAction>(&action))
    {
      // The display list is sent synchronously here, and the SP event and then the DP event are
      // posted only after it has been sent.
      context->send_dl(task->task);
      send_sp_event();
      send_dp_event();
    }
    else if (auto* update = std::get_if<ScreenUpdateAction>(&action))
    {
      // Stored before update_screen, so a get_vi_regs call made during it sees this tick's
      // registers.
      s.stored = update->registers;
      context->update_screen();
      s.display_framerate.store(context->get_display_framerate());
      s.resolution_scale.store(context->get_resolution_scale());
    }
    else if (auto* update = std::get_if<UpdateConfigAction>(&action))
    {
      // The running config is replaced only when the context accepts the update.
      if (context->update_config(config, update->config))
      {
        config = std::move(update->config);
      }
    }
    else if (auto* dummy = std::get_if<DummyWorkloadAction>(&action))
    {
      context->send_dummy_workload(dummy->framebuffer);
    }
  }
  // Shutdown waits until main_loop_semaphore is signalled, even after exit has been requested.
  s.main_loop_ended.wait();
  context->shutdown();
}

void sp_thread_body(moodycamel::LightweightSemaphore* ready)
{
  EventsState& s = state();
  set_native_thread_name("SP Task Thread");
  set_native_thread_priority(1);
  ready->signal();
  OSTask* task = nullptr;
  for (;;)
  {
    // Blocks with no timeout; only the null task queued by join_event_threads ends the thread.
    s.sp_tasks.wait_dequeue(task);
    if (task == nullptr)
    {
      return;
    }
    // The task runs on this thread against RDRAM as it is now, and only success posts the SP
    // event; a task the RSP callback cannot run ends the process.
    if (run_rsp_task(s.rdram, task))
    {
      send_sp_event();
    }
    else
    {
      vesk::print_error_flush("Failed to execute task type: %u\n", task->type);
      fatal_exit("runtime\\ultraos\\src\\events", 293, "task_thread_func", 1);
    }
  }
}

std::string setup_failure_message(renderer::SetupResult result, renderer::GraphicsApi api)
{
  constexpr const char* update_drivers = "\nPlease make sure your GPU drivers and your OS are up to date.";
  switch (result)
  {
  case renderer::SetupResult::DynamicLibrariesNotFound:
    return "Failed to load dynamic libraries. Make sure the DLLs are next to the xrt executable.";
  case renderer::SetupResult::GraphicsApiNotSupported:
    return renderer::get_graphics_api_name(api) +
           " is not supported on this platform. Please select a different graphics API.";
  case renderer::SetupResult::GraphicsApiFailure:
    return "Unable to initialize " + renderer::get_graphics_api_name(api) + "." + update_drivers;
  case renderer::SetupResult::GraphicsDeviceNotFound:
    return std::string("Unable to find compatible graphics device.") + update_drivers;
  case renderer::SetupResult::Success:
    break;
  }
  // Success gives an empty message, for which init_events shows no dialog.
  return {};
}

} // namespace

void set_events_callbacks(const EventsCallbacks& callbacks)
{
  state().callbacks = callbacks;
}

void set_rsp_callbacks(const RspCallbacks& callbacks)
{
  state().rsp = callbacks;
}

bool run_rsp_task(std::uint8_t* rdram, const OSTask* task)
{
  // False when no run_task callback is set.
  return state().rsp.run_task && state().rsp.run_task(rdram, task);
}

void set_event_mesg(std::uint32_t event, std::uint32_t mq, std::uint32_t msg)
{
  std::lock_guard lock(state().mutex);
  EventRegistration* registration = nullptr;
  // Event numbers other than SP, SI, AI and DP are ignored; registering mq 0 stops that event's
  // messages.
  switch (event)
  {
  case os_event::sp:
    registration = &state().sp;
    break;
  case os_event::si:
    registration = &state().si;
    break;
  case os_event::ai:
    registration = &state().ai;
    break;
  case os_event::dp:
    registration = &state().dp;
    break;
  default:
    return;
  }
  *registration = EventRegistration{mq, msg};
}

void set_vi_event(std::uint32_t mq, std::uint32_t msg, std::uint32_t retrace_count)
{
  std::lock_guard lock(state().mutex);
  // VI changes go to the edited record and take effect at the next VI tick's latch.
  next_vi().mq = mq;
  next_vi().msg = msg;
  next_vi().retrace_count = retrace_count;
}

void vi_set_mode(std::uint8_t* rdram, std::uint32_t mode)
{
  std::lock_guard lock(state().mutex);
  // Keeps a host pointer into RDRAM, so later edits to the mode record are seen at the next latch;
  // the control word is copied now.
  next_vi().mode = xrt::to_host(rdram, mode);
  next_vi().control = xrt::load_u32(rdram, mode + os_vi_mode::control);
}

void vi_swap_buffer(std::uint32_t framebuffer)
{
  std::lock_guard lock(state().mutex);
  next_vi().framebuffer = framebuffer;
}

void vi_set_special_features(std::uint32_t features)
{
  std::lock_guard lock(state().mutex);
  std::uint32_t& control = next_vi().control;
  // The bits are tested in order and each pair sets a bit and then clears it, so a request with
  // both bits of a pair ends cleared: 0x03 clears 0x08. 0x40 clears 0x10300 and sets 0x10000. 0x80
  // clears 0x10000 and restores bits 0x300 from the mode's own control word, or zeroes them when
  // no mode is set; with both, 0x80 is applied last.
  if (features & 0x01)
  {
    control |= 0x08;
  }
  if (features & 0x02)
  {
    control &= ~0x08u;
  }
  if (features & 0x04)
  {
    control |= 0x04;
  }
  if (features & 0x08)
  {
    control &= ~0x04u;
  }
  if (features & 0x10)
  {
    control |= 0x10;
  }
  if (features & 0x20)
  {
    control &= ~0x10u;
  }
  if (features & 0x40)
  {
    control = (control & ~0x10300u) | 0x10000u;
  }
  if (features & 0x80)
  {
    const std::uint32_t mode_control = next_vi().mode != nullptr ? mode_word(next_vi().mode, os_vi_mode::control) : 0;
    control = (control & ~0x10000u) | (mode_control & 0x300u);
  }
}

void vi_black(bool on)
{
  std::lock_guard lock(state().mutex);
  next_vi().flags = on ? (next_vi().flags | vi_flag_black) : (next_vi().flags & ~vi_flag_black);
}

void vi_repeat_line(bool on)
{
  std::lock_guard lock(state().mutex);
  next_vi().flags = on ? (next_vi().flags | vi_flag_repeat_line) : (next_vi().flags & ~vi_flag_repeat_line);
}

std::uint32_t get_current_framebuffer()
{
  std::lock_guard lock(state().mutex);
  // The record on screen, unlike get_next_framebuffer, which reads the record still being edited.
  return state().vi[state().current_vi].framebuffer;
}

std::uint32_t get_next_framebuffer()
{
  std::lock_guard lock(state().mutex);
  return next_vi().framebuffer;
}

void submit_rsp_task(std::uint8_t* rdram, std::uint32_t task)
{
  // The type is the first word of OSTask. Graphics tasks are copied whole and go to the Gfx
  // Thread; every other type goes by pointer to the SP Task Thread, which reads the record only
  // when it runs it.
  if (xrt::load_u32(rdram, task) == task_type_graphics)
  {
    SpTaskAction action;
    std::memcpy(&action.task, xrt::to_host(rdram, task), sizeof(OSTask));
    state().gfx_actions.enqueue(action);
    return;
  }
  state().sp_tasks.enqueue(reinterpret_cast<OSTask*>(xrt::to_host(rdram, task)));
}

void send_sp_event()
{
  // The mutex is held while posting, so a concurrent set_event_mesg cannot change the registration
  // halfway through.
  std::lock_guard lock(state().mutex);
  post(state().sp, EventKind::Sp);
}

void send_dp_event()
{
  std::lock_guard lock(state().mutex);
  post(state().dp, EventKind::Dp);
}

void send_si_event()
{
  std::lock_guard lock(state().mutex);
  post(state().si, EventKind::Si);
}

void init_events(std::uint8_t* rdram, WindowHandle window)
{
  EventsState& s = state();
  // Local semaphores: each thread signals its own once it is ready, and both outlive the waits
  // below.
  moodycamel::LightweightSemaphore gfx_ready{0, 10000};
  moodycamel::LightweightSemaphore sp_ready{0, 10000};
  s.rdram = rdram;
  s.gfx_thread = vesk::start_thread("Gfx Thread", gfx_thread_body, window, &gfx_ready);
  s.sp_thread = vesk::start_thread("SP Task Thread", sp_thread_body, &sp_ready);
  gfx_ready.wait();
  sp_ready.wait();

  const renderer::SetupResult result = s.setup_result.load();
  if (result == renderer::SetupResult::Success)
  {
    // Started only on success; otherwise the process ends below, and join_event_threads would find
    // no VI thread to join.
    s.vi_thread = vesk::start_thread("VI Thread", vi_thread_body);
    return;
  }
  const std::string message = setup_failure_message(result, s.chosen_api.load());
  if (!message.empty())
  {
    show_error_message(("An error has been encountered on startup: " + message).c_str());
  }
  // The message has been shown; the process ends with a failure status rather than an abort.
  vesk::print_error_flush("Failed to initialize the renderer\n");
  end_process(1);
}

void join_event_threads()
{
  EventsState& s = state();
  if (s.gfx_thread.joinable())
  {
    // The Gfx Thread ends only after exit is requested and main_loop_semaphore is signalled; the
    // VI Thread ends at its next tick after an exit request.
    s.gfx_thread.join();
  }
  if (s.vi_thread.joinable())
  {
    s.vi_thread.join();
  }
  // The null task ends the SP Task Thread, which otherwise stays blocked in wait_dequeue.
  s.sp_tasks.enqueue(nullptr);
  if (s.sp_thread.joinable())
  {
    s.sp_thread.join();
  }
}

void reset_events()
{
  // The VI, Gfx and SP Task Threads must have been joined (join_event_threads): running on a record that
  // is no longer the module's, they would post to queues nobody reads.
  const EventsState& old = state();
  VESK_ASSERT(!old.gfx_thread.joinable() && !old.vi_thread.joinable() && !old.sp_thread.joinable());
  // keep_replaced_record takes the old record; the new one starts with no registrations, no
  // callbacks, no mode and a VI counter of 0.
  keep_replaced_record(state_slot().exchange(new EventsState));
}

moodycamel::LightweightSemaphore& main_loop_semaphore()
{
  return state().main_loop_ended;
}

std::uint32_t display_framerate()
{
  return state().display_framerate.load();
}

float resolution_scale()
{
  return state().resolution_scale.load();
}

} // namespace ultraos

namespace ultraos::renderer
{

ViRegisters get_vi_regs()
{
  // Returns a copy of the registers stored by the latest screen update.
  return state().stored;
}

void queue_update_config(const GraphicsConfig& config)
{
  // Applied on the Gfx Thread in queue order, after anything already queued; update_config decides
  // whether the change is kept.
  state().gfx_actions.enqueue(UpdateConfigAction{config});
}

} // namespace ultraos::renderer
