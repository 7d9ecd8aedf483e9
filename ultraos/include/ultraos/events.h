// Event registrations, the video interface, and the VI, Gfx and SP Task Threads.
#pragma once

#include <cstdint>

// lightweightsemaphore.h relies on concurrentqueue.h for its macros.
#include "ultraos/renderer_context.h"

#include <cassert>
#include <concurrentqueue.h>
#include <lightweightsemaphore.h>

namespace ultraos
{

// libultra event numbers accepted by set_event_mesg.
namespace os_event
{
constexpr std::uint32_t sp = 4;
constexpr std::uint32_t si = 5;
constexpr std::uint32_t ai = 6;
constexpr std::uint32_t pi = 8;
constexpr std::uint32_t dp = 9;
} // namespace os_event

// Fields of the game's OSViMode record (game-view offsets); field-register sets at 0x28 and 0x3C.
namespace os_vi_mode
{
constexpr std::uint32_t type = 0x00;
constexpr std::uint32_t control = 0x04;
constexpr std::uint32_t width = 0x08;
constexpr std::uint32_t burst = 0x0C;
constexpr std::uint32_t v_sync = 0x10;
constexpr std::uint32_t h_sync = 0x14;
constexpr std::uint32_t leap = 0x18;
constexpr std::uint32_t h_start = 0x1C;
constexpr std::uint32_t x_scale = 0x20;
constexpr std::uint32_t v_current = 0x24;
constexpr std::uint32_t field0 = 0x28;
constexpr std::uint32_t field1 = 0x3C;
// Within a field-register set.
constexpr std::uint32_t origin = 0x00;
constexpr std::uint32_t y_scale = 0x04;
constexpr std::uint32_t v_start = 0x08;
constexpr std::uint32_t v_burst = 0x0C;
constexpr std::uint32_t v_intr = 0x10;
constexpr std::uint32_t size = 0x50;
} // namespace os_vi_mode

constexpr std::uint32_t vi_flag_black = 0x20;
constexpr std::uint32_t vi_flag_repeat_line = 0x40;

// Framebuffers of the blank frames shown before the game starts, alternating.
constexpr std::uint32_t dummy_framebuffers[2] = {0x80700000u, 0x80725800u};

struct EventsCallbacks
{
  void (*vi_callback)() = nullptr;       // every VI tick, on the VI Thread
  void (*gfx_init_callback)() = nullptr; // once on the Gfx Thread when the renderer context is valid
};

// The runtime's RSP services: init on the Gfx Thread, run_task on the SP Task Thread.
struct RspCallbacks
{
  void (*init)() = nullptr;
  bool (*run_task)(std::uint8_t* rdram, const OSTask* task) = nullptr;
};

void set_events_callbacks(const EventsCallbacks& callbacks);
void set_rsp_callbacks(const RspCallbacks& callbacks);
bool run_rsp_task(std::uint8_t* rdram, const OSTask* task);

void set_event_mesg(std::uint32_t event, std::uint32_t mq, std::uint32_t msg);
void set_vi_event(std::uint32_t mq, std::uint32_t msg, std::uint32_t retrace_count);
void vi_set_mode(std::uint8_t* rdram, std::uint32_t mode);
void vi_swap_buffer(std::uint32_t framebuffer);
void vi_set_special_features(std::uint32_t features);
void vi_black(bool on);
void vi_repeat_line(bool on);
std::uint32_t get_current_framebuffer();
std::uint32_t get_next_framebuffer();

void submit_rsp_task(std::uint8_t* rdram, std::uint32_t task);
void send_sp_event();
void send_dp_event();
void send_si_event();

// Starts the Gfx and SP Task Threads, waits for them, then starts the VI Thread. A renderer that
// failed to set up is reported and ends the process.
void init_events(std::uint8_t* rdram, WindowHandle window);
void join_event_threads();
// Signalled by the main thread when its loop has ended; the Gfx Thread waits for it before it
// shuts the renderer down.
moodycamel::LightweightSemaphore& main_loop_semaphore();

// Current graphics API and setup result published by the Gfx Thread; display rate and resolution
// scale refreshed after every screen update.
std::uint32_t display_framerate();
float resolution_scale();

} // namespace ultraos
