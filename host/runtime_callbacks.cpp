/*
 * Implements the callbacks through which the runtime calls into the host: the game's entry and
 * on-init hooks, the RSP task choice, and the input, audio, idle and message paths. The entry
 * publishes rdram, binds the game library, resets the boot hooks and re-registers the main
 * sections before it runs the code class's entry. Port 0's pad passes through the intro skip, the
 * command channel, the latency probe and the ride in get_input before the game sees it.
 */
#include "host/runtime_callbacks.h"

#include "common/console.h"
#include "common/platform.h"
#include "host/boot_hooks.h"
#include "host/core/host_state.h"
#include "host/core/run_stats.h"
#include "host/core/version.h"
#include "host/firstrun/game_library.h"
#include "host/harness/command_channel.h"
#include "host/harness/latency_probe.h"
#include "host/harness/ride.h"
#include "host/input/audio_output.h"
#include "host/input/audio_task.h"
#include "host/input/input.h"
#include "host/skip_intro.h"
#include "xrt/overlays.h"
#include "xrt/rdram.h"
#include "xrt/start.h"

#include <cstdio>

namespace vesk
{

namespace
{

// The RDRAM word where set_tv_type stores tv_type(), the value the verbose line prints as
// osTvType.
constexpr std::uint32_t s_tv_type_word = 0x80000300u;

void print_first_audio_task(const ultraos::OSTask& t)
{
  print_flush("[vesk] first audio task: flags 0x%X ucode_boot 0x%08X/0x%X ucode 0x%08X/0x%X ucode_data 0x%08X/0x%X "
              "dram_stack 0x%08X/0x%X output_buff 0x%08X data 0x%08X/0x%X yield 0x%08X/0x%X\n",
              t.flags, t.ucode_boot, t.ucode_boot_size, t.ucode, t.ucode_size, t.ucode_data, t.ucode_data_size,
              t.dram_stack, t.dram_stack_size, t.output_buff, t.data_ptr, t.data_size, t.yield_data_ptr,
              t.yield_data_size);
}

} // namespace

namespace game_library
{
void bind_runtime()
{
  const GameLibraryDescriptor* descriptor = loaded().descriptor;
  // A run with no game library, or with a library that has no slot, leaves the table unbound.
  if (!descriptor || !descriptor->section_addresses_slot)
    return;
  *descriptor->section_addresses_slot = reinterpret_cast<std::int32_t*>(xrt::overlays::section_addresses);
}
} // namespace game_library

void set_tv_type(std::uint8_t* rdram, xrt_context*)
{
  xrt::store_u32(rdram, s_tv_type_word, tv_type());
  if (g_host_options.verbose)
  {
    std::printf("[vesk] osTvType = %d\n", static_cast<int>(tv_type()));
  }
}

void register_main_sections()
{
  // Dereferenced without a check, so a version must be active before the entry runs.
  const VersionInfo& version = *active_version();
  // The entry copy put the main code's sections at the entry address plus their distance from ROM
  // 0x1000; take them away there first, so the unload at main_ram never cuts a section in part.
  const std::uint32_t entry_placed = version.entry_address + (version.main_rom - xrt::entry_code_rom);
  // The main code must lie wholly inside the entry copy's ROM range; the 64-bit sums keep main_rom
  // + main_size from wrapping past 32 bits.
  if (version.main_rom >= xrt::entry_code_rom &&
      std::uint64_t{version.main_rom} + version.main_size <= xrt::entry_code_rom + std::uint64_t{xrt::entry_code_size})
  {
    xrt::overlays::unload_overlays(entry_placed, version.main_size);
  }
  // Any sections still registered at main_ram go first, so the load below starts from an empty
  // range.
  xrt::overlays::unload_overlays(version.main_ram, version.main_size);
  xrt::overlays::load_overlays(version.main_rom, version.main_ram, version.main_size);
}

void run_game_entrypoint(std::uint8_t* rdram, xrt_context* ctx)
{
  // Published before anything else runs, for the host threads that read the game's memory.
  g_host_state.rdram.exchange(rdram);
  const VersionInfo& version = *active_version();
  game_library::bind_runtime();
  boot::reset();
  register_main_sections();
  if (g_host_options.verbose)
  {
    std::printf("[vesk] entrypoint (%s, code class %s): main sections registered at 0x%08X; running Boot_Entry\n",
                version.short_id, version.code_class, version.main_ram);
  }
  std::fflush(stdout);
  // The entry state is 1 while Boot_Entry runs and 2 once it returns, which happens while the
  // game's threads keep running.
  g_host_state.entry_state.store(1);
  find_code_class(version.code_class)->entry(rdram, ctx);
  g_host_state.entry_state.store(2);
  if (g_host_options.verbose)
  {
    std::printf("[vesk] boot thread returned from Boot_Entry (game threads keep running)\n");
  }
  std::fflush(stdout);
}

xrt::RspUcodeFunc* get_rsp_microcode(const ultraos::OSTask* task)
{
  if (task->type == ultraos::task_type_audio)
  {
    // fetch_add returns the count before the increment, so only the first audio task is printed.
    if (g_run_counters.audio_tasks.fetch_add(1) == 0 && g_host_options.verbose)
    {
      print_first_audio_task(*task);
    }
    return g_host_options.null_audio ? audio::null_audio_task : audio::run_audio_task;
  }
  // Any other task type is counted and logged on every call, and gets the null audio task.
  g_run_counters.unexpected_rsp_tasks.fetch_add(1);
  print_error_flush("[vesk] unexpected RSP task type %u ucode 0x%08X\n", task->type, task->ucode);
  return audio::null_audio_task;
}

void poll_input() {}

bool get_input(int port, std::uint16_t* buttons, float* x, float* y)
{
  const bool read = input::read_pad(port, buttons, x, y);
  // Only port 0 goes through the intro skip, the command channel, the latency probe, the ride and
  // the counters.
  if (port != 0)
  {
    return read;
  }
  skip_intro::press_b(buttons);
  if (g_host_options.control)
  {
    ctl::on_input_poll(*buttons, *x, *y);
    latency::on_input_poll(*buttons);
  }
  std::uint8_t result = read ? 1 : 0;
  ride::on_input_poll(result, *buttons, *x, *y);
  g_run_counters.input_reads.fetch_add(1);
  // A poll counts as active when any button is held or either stick axis is off zero.
  if (*buttons != 0 || *x != 0.0f || *y != 0.0f)
  {
    g_run_counters.input_active.fetch_add(1);
  }
  return result != 0;
}

void set_rumble(int port, bool on)
{
  input::request_rumble(port, on);
}

std::uint64_t get_connected_device_info(int port)
{
  if (!input::controller_present(port))
  {
    return 0;
  }
  // Bit 0 marks a present controller; bit 32 is added only with the rumble_pak option.
  return 1ull | (g_host_options.rumble_pak ? (1ull << 32) : 0ull);
}

void queue_audio_samples(std::int16_t* samples, std::size_t sample_count)
{
  audio::queue_samples(samples, sample_count);
}

std::size_t get_audio_frames_remaining()
{
  return static_cast<std::size_t>(audio::frames_queued());
}

void set_audio_frequency(std::uint32_t hz)
{
  audio::set_frequency(hz);
}

void vi_callback() {}

void game_idle(std::uint8_t*)
{
  if (g_host_options.control)
    ctl::take_ramsave();
}

void show_message_box(const char* text)
{
  print_error_flush("[vesk] message_box: %s\n", text);
}

} // namespace vesk
