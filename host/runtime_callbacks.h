// The callbacks through which the runtime reaches the host: the game's entry and on-init callbacks,
// the RSP microcode choice, audio, input, VI and message callbacks, and the window and main-thread
// pump. Filled into xrt::GameRegistration and xrt::RuntimeConfig by start-up.
#pragma once

#include "ultraos/renderer_context.h"
#include "ultraos/task.h"
#include "xrt/recomp.h"
#include "xrt/runtime_config.h"

#include <cstddef>
#include <cstdint>

namespace vesk
{

// Registration callbacks (Game Start Thread).
void set_tv_type(std::uint8_t* rdram, xrt_context* ctx);
void run_game_entrypoint(std::uint8_t* rdram, xrt_context* ctx);

// Where the entry load places the main code, and the registration of the main sections at main_ram:
// the entry copy loads the sections of ROM 0x1000..0x101000 at the entry address, which puts the main
// code elsewhere than the game unpacks it.
void register_main_sections();

xrt::RspUcodeFunc* get_rsp_microcode(const ultraos::OSTask* task);
void queue_audio_samples(std::int16_t* samples, std::size_t sample_count);
std::size_t get_audio_frames_remaining();
void set_audio_frequency(std::uint32_t hz);
void poll_input();
bool get_input(int port, std::uint16_t* buttons, float* x, float* y);
void set_rumble(int port, bool on);
std::uint64_t get_connected_device_info(int port);
void vi_callback();
// A game thread in the game's idle loop (it holds the CPU): the command channel's ramsave.
void game_idle(std::uint8_t* rdram);
void show_message_box(const char* text);

// Window and pump (main thread).
// Starts SDL's video and sound, which may fork a helper (D-Bus's session bus launcher, a sound server): before any
// thread starts, as a child forked from a process with threads can wait for good on a lock no thread of its holds.
void start_sdl();
void* create_gfx();
ultraos::WindowHandle create_window(void* gfx_data);
void update_gfx(void* gfx_data);

// Window state read by the renderer.
bool window_visible();

namespace game_library
{
// Hands the runtime's current section-address table to the loaded game library (nothing without one).
void bind_runtime();
} // namespace game_library

} // namespace vesk
