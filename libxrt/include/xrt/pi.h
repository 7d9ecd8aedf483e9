// The cartridge side of the runtime: the ROM image held in memory, ROM copies into RDRAM in the game's
// byte order, the PI handles and the PI DMA routine with its three regions (unknown, SRAM, ROM).
#pragma once

#include "xrt/recomp.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace xrt
{

// PI address regions.
constexpr std::uint32_t pi_sram_base = 0x08000000u;
constexpr std::uint32_t pi_rom_base = 0x10000000u;

// Handles written into RDRAM for the game.
constexpr std::uint32_t cart_rom_handle_address = 0x80800000u;
constexpr std::uint32_t drive_rom_handle_address = 0x8080005Cu;

// Replaces the held image (big-endian cartridge bytes); the previous storage is released.
void set_rom_contents(std::vector<std::uint8_t>&& rom);
// Valid until the next set_rom_contents.
std::span<const std::uint8_t> get_rom();
bool is_rom_loaded();

// Copies size bytes from image offset (pi_address - 0x10000000) to the game address, byte i to game
// byte address + i. Bytes past the end of the image read as zero.
void do_rom_read(std::uint8_t* rdram, std::int64_t game_address, std::uint32_t pi_address, std::uint64_t size);
// One 32-bit word the same way.
void do_rom_pio(std::uint8_t* rdram, std::int64_t game_address, std::uint32_t pi_address);

// One PI transfer (direction 0: device to RDRAM) followed by the PI completion message to mq.
void do_dma(std::uint8_t* rdram, std::uint32_t mq, std::uint32_t rdram_address, std::uint32_t pi_address,
            std::uint32_t size, std::uint32_t direction);

// PI entry points outside the host function table (translated-function signature).
void init_drive_rom_handle(std::uint8_t* rdram, xrt_context* ctx);
void pi_start_dma_args(std::uint8_t* rdram, xrt_context* ctx);
void pi_start_dma_message(std::uint8_t* rdram, xrt_context* ctx);
void pi_read_io(std::uint8_t* rdram, xrt_context* ctx);
void pi_get_status(std::uint8_t* rdram, xrt_context* ctx);
void pi_no_op(std::uint8_t* rdram, xrt_context* ctx);

} // namespace xrt

extern "C"
{
  void osCartRomInit_xrt(uint8_t* rdram, xrt_context* ctx);
  void osCreatePiManager_xrt(uint8_t* rdram, xrt_context* ctx);
  void osEPiRawStartDma_xrt(uint8_t* rdram, xrt_context* ctx);
  void osPiRawStartDma_xrt(uint8_t* rdram, xrt_context* ctx);
}
