// What the host hands to the runtime: its callbacks and settings, the game registrations and the
// project version.
#pragma once

#include "libxrt/src/mods/version.h"
#include "ultraos/controllers.h"
#include "ultraos/events.h"
#include "ultraos/renderer_context.h"
#include "ultraos/status.h"
#include "ultraos/threads.h"
#include "xrt/recomp.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace xrt
{

// Translated RSP microcode: returns its exit reason (1 = ended normally).
using RspUcodeFunc = int(std::uint8_t* rdram, std::uint32_t ucode_address);

struct RspCallbacks
{
  // The translated microcode for a task, or null.
  RspUcodeFunc* (*get_rsp_microcode)(const ultraos::OSTask* task) = nullptr;
};

struct GfxCallbacks
{
  void* (*create_gfx)() = nullptr;
  ultraos::WindowHandle (*create_window)(void* gfx_data) = nullptr;
  void (*update_gfx)(void* gfx_data) = nullptr; // every main-loop iteration
};

struct GameRegistration
{
  std::uint64_t rom_hash = 0; // XXH3-64 of the big-endian ROM image
  std::string internal_name;
  std::string display_name;
  std::string game_id; // UTF-8
  std::string mod_game_id;
  // Decompresses the game's code out of the ROM image for hooking mods; may be null.
  std::vector<std::uint8_t> (*decompress_rom)(std::span<const std::uint8_t> rom) = nullptr;
  bool has_compressed_code = false;
  std::uint32_t save_type = 0;
  bool enabled = true;
  std::int64_t entrypoint_address = 0;
  xrt_func* entrypoint = nullptr;
  // Called with every new game thread's context before its entry function runs.
  void (*thread_create_callback)(std::uint8_t* rdram, xrt_context* ctx) = nullptr;
  xrt_func* on_init = nullptr;
};

struct RuntimeConfig
{
  int game_argument_count = 0;
  char** game_arguments = nullptr;
  Version project_version;
  ultraos::WindowHandle window_handle;
  RspCallbacks rsp;
  ultraos::renderer::RendererCallbacks renderer;
  ultraos::AudioCallbacks audio;
  ultraos::InputCallbacks input;
  GfxCallbacks gfx;
  ultraos::EventsCallbacks events;
  ultraos::ErrorCallbacks error;
  ultraos::ThreadCallbacks threads;
  // Timer, SP, SI, AI, VI, PI, DP.
  std::array<bool, 7> event_requeue_flags{};
};

} // namespace xrt
