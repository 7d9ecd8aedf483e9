// The host's replacements for the game's boot routines (PIO copy, raw PI DMA, ERZ unpack, memset and
// memcpy), the PI event registration, front-end overlay loading and the main-image check.
#pragma once

#include "xrt/recomp.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vesk
{

struct FrontEndOverlay
{
  const char* name;
  std::uint32_t rom_offset;  // where the game's raw DMA of the overlay starts
  std::uint32_t size;        // bytes
  std::uint32_t section_rom; // where its code sections lie in the section table's ROM space
};

// The active code class's front-end overlays.
std::vector<FrontEndOverlay> overlay_records();

// True when value is a sign-extended KSEG0 address and [value, value + length) ends by 0x80800000.
bool is_rdram_range(std::uint64_t value, std::uint32_t length);

void load_overlay_code(std::uint32_t rom_offset, std::uint32_t ram_address);

// Names of the overlays loaded so far, in the order of their first load.
std::vector<std::string> overlays_seen();

// "table=N with_code=N funcs=N seen=N names=A,B": the active class's overlay table, the functions of the
// code sections each overlay covers, and the overlays loaded so far ("table=0" without a table).
std::string describe_code_class_symbols();

namespace rom
{
// Copies length ROM bytes at a PI address to a game address in the game's byte order; false (with a
// line on standard error) when the range is not inside the held ROM image.
bool read(std::uint8_t* rdram, std::uint64_t destination, std::uint32_t pi_address, std::uint32_t length);
} // namespace rom

namespace boot
{
// Back to the start state: no PI registration, no PIO copy, no loaded overlays. Called at each boot.
void reset();
} // namespace boot

} // namespace vesk

extern "C"
{
  // Hooks that may decline their work return whether they handled the call.
  bool vesk_boot_pio_copy(uint8_t* rdram, xrt_context* ctx);
  bool vesk_memset(uint8_t* rdram, xrt_context* ctx);
  bool vesk_memcpy(uint8_t* rdram, xrt_context* ctx);
  void vesk_erz_unpack(uint8_t* rdram, xrt_context* ctx);
  void vesk_set_event_mesg(uint8_t* rdram, xrt_context* ctx);
  void vesk_pi_raw_start_dma(uint8_t* rdram, xrt_context* ctx);
  void vesk_on_game_entry(uint8_t* rdram, xrt_context* ctx);
}
