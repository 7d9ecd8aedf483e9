// The ROM store, ROM copies in the game's byte order, PI DMA regions and the cartridge handle.
#include "tests/support/boot_test_support.h"
#include "tests/support/wait.h"
#include "ultraos/mesgqueue.h"
#include "xrt/arguments.h"
#include "xrt/pi.h"
#include "xrt/rdram.h"
#include "xrt/saves.h"

#include <fstream>
#include <numeric>
#include <stdexcept>

namespace
{

using boot_test::rdram;

// The message queue and its buffer live at these game addresses; create_mesg_queue below gives the
// queue room for 8 messages.
constexpr std::uint32_t kQueue = 0x80200000u;
constexpr std::uint32_t kMessages = 0x80200100u;

// Byte i holds i mod 256, so each copied byte tells which ROM offset it came from.
std::vector<std::uint8_t> counting_rom(std::size_t size)
{
  std::vector<std::uint8_t> rom(size);
  std::iota(rom.begin(), rom.end(), std::uint8_t{0});
  return rom;
}

// Messages delivered to the test queue so far.
std::uint32_t delivered()
{
  // Pending external messages are moved into the queue first, so valid_count counts them.
  ultraos::dequeue_external_messages(rdram());
  return xrt::load_u32(rdram(), kQueue + ultraos::os_mesg_queue::valid_count);
}

TEST(RomStore, HeldImageAndMoves)
{
  EXPECT_FALSE(xrt::is_rom_loaded());
  std::vector<std::uint8_t> rom = counting_rom(16);
  xrt::set_rom_contents(std::move(rom));
  // The contents are taken by move, leaving the caller's vector empty.
  EXPECT_TRUE(rom.empty());
  ASSERT_EQ(xrt::get_rom().size(), 16u);
  EXPECT_EQ(xrt::get_rom()[5], 5);
  EXPECT_TRUE(xrt::is_rom_loaded());
}

TEST(RomRead, GameByteOrderAndPastTheEnd)
{
  xrt::set_rom_contents(counting_rom(12));
  struct Case
  {
    std::uint32_t destination;
    std::uint32_t pi_address;
    std::uint64_t size;
  };
  // Unaligned start; a range that runs 6 bytes past the image; size 0.
  for (const Case c :
       {Case{0x80000001u, 0x10000000u, 7}, Case{0x80000100u, 0x10000006u, 12}, Case{0x80000200u, 0x10000000u, 0}})
  {
    // Guard bytes of 0xEE from one before the destination show that nothing outside the copied
    // range is written.
    for (std::uint32_t i = 0; i < 16; ++i)
      xrt::store_u8(rdram(), c.destination - 1 + i, 0xEE);
    // PI addresses count from 0x10000000, so 0x10000006 with size 12 reads offsets 6..17 of a
    // 12-byte image: 6..11 copy over and the six past the end arrive as 0.
    xrt::do_rom_read(rdram(), xrt::sign_extend32(c.destination), c.pi_address, c.size);
    EXPECT_EQ(xrt::load_u8(rdram(), c.destination - 1), 0xEE);
    for (std::uint32_t i = 0; i < c.size; ++i)
    {
      const std::uint32_t offset = c.pi_address - 0x10000000u + i;
      EXPECT_EQ(xrt::load_u8(rdram(), c.destination + i), offset < 12 ? offset : 0) << std::hex << c.destination + i;
    }
    EXPECT_EQ(xrt::load_u8(rdram(), c.destination + static_cast<std::uint32_t>(c.size)), 0xEE);
  }
  // A single-word read at offset 4 gives bytes 4, 5, 6, 7 in big-endian order, 0x04050607.
  xrt::do_rom_pio(rdram(), xrt::sign_extend32(0x80000300u), 0x10000004u);
  EXPECT_EQ(xrt::load_u32(rdram(), 0x80000300u), 0x04050607u);
}

TEST(PiDma, RegionsAndCompletionMessages)
{
  ultraos::create_mesg_queue(rdram(), kQueue, kMessages, 8);
  xrt::set_rom_contents(counting_rom(64));

  // A ROM read copies and queues the completion message, even for size 0.
  xrt::do_dma(rdram(), kQueue, 0x80001000u, 0x10000010u, 4, 0);
  // Direction 0 copies from the cartridge into game memory: ROM offsets 0x10..0x13 read back as
  // the word 0x10111213.
  EXPECT_EQ(xrt::load_u32(rdram(), 0x80001000u), 0x10111213u);
  EXPECT_EQ(delivered(), 1u);
  xrt::do_dma(rdram(), kQueue, 0x80001000u, 0x10000000u, 0, 0);
  EXPECT_EQ(delivered(), 2u);

  // Below the SRAM region nothing moves and no message is sent, in either direction.
  ::testing::internal::CaptureStderr();
  xrt::do_dma(rdram(), kQueue, 0x80001000u, 0x07FFFFFFu, 4, 0);
  xrt::do_dma(rdram(), kQueue, 0x80001000u, 0x07FFFFFFu, 4, 1);
  const std::string warnings = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(warnings.find("[WARN] PI DMA read from unknown region, phys address 0x07FFFFFF"), std::string::npos);
  EXPECT_NE(warnings.find("[WARN] PI DMA write to unknown region, phys address 0x07FFFFFF"), std::string::npos);
  EXPECT_EQ(delivered(), 2u);

  // Direction 1 toward the ROM region throws instead of copying.
  EXPECT_THROW(xrt::do_dma(rdram(), kQueue, 0x80001000u, 0x10000000u, 4, 1), std::runtime_error);
}

TEST(PiDmaDeath, SramNeedsAnSramSaveType)
{
  // With save type 0, a DMA at the start of the SRAM region at 0x08000000 ends the process.
  xrt::set_save_type(0);
  EXPECT_EXIT(xrt::do_dma(rdram(), kQueue, 0x80001000u, 0x08000000u, 4, 0), ::testing::ExitedWithCode(1),
              "Attempted to use SRAM saving with other save type");
}

TEST(PiDma, SramWriteReachesTheSaveFileAfterTheBurst)
{
  const auto folder = boot_test::temp_folder("pi");
  xrt::set_config_path(folder);
  xrt::register_game(boot_test::registration("sram.game", 1, 3));
  xrt::start_game("sram.game", "");
  xrt::set_save_type(3);
  xrt::init_saving(rdram());
  ultraos::create_mesg_queue(rdram(), kQueue, kMessages, 8);
  for (std::uint32_t i = 0; i < 16; ++i)
    xrt::store_u8(rdram(), 0x80002000u + i, static_cast<std::uint8_t>(0xA0 + i));
  // Writes 16 bytes to SRAM offset 0x10, the physical address minus 0x08000000, so save buffer
  // bytes 16..31 take 0xA0..0xAF and byte 15 stays 0.
  xrt::do_dma(rdram(), kQueue, 0x80002000u, 0x08000010u, 16, 1);
  EXPECT_EQ(delivered(), 1u);
  EXPECT_EQ(xrt::save_buffer_byte(15), 0);
  EXPECT_EQ(xrt::save_buffer_byte(16), 0xA0);
  EXPECT_EQ(xrt::save_buffer_byte(31), 0xAF);

  const auto file = folder / "saves" / "sram.game.bin";
  // The save file appears some time after the DMA returns, so the test polls for it; its size is
  // 32768 though only 16 bytes were written.
  ASSERT_TRUE(vesk::test::eventually([&] { return std::filesystem::exists(file); }));
  EXPECT_EQ(std::filesystem::file_size(file), 32768u);

  // And back: SRAM offset 16 read into other game memory.
  xrt::do_dma(rdram(), kQueue, 0x80003001u, 0x08000010u, 3, 0);
  EXPECT_EQ(xrt::load_u8(rdram(), 0x80003001u), 0xA0);
  EXPECT_EQ(xrt::load_u8(rdram(), 0x80003003u), 0xA2);
}

TEST(CartHandle, FieldsAndResult)
{
  xrt::store_u32(rdram(), xrt::cart_rom_handle_address, 0x12345678u);
  xrt_context ctx{};
  osCartRomInit_xrt(rdram(), &ctx);
  // r2 gets the handle's address sign-extended to 64 bits.
  EXPECT_EQ(ctx.r2, 0xFFFFFFFF80800000ull);
  // The first word, written before the call, is left as it was.
  EXPECT_EQ(xrt::load_u32(rdram(), xrt::cart_rom_handle_address), 0x12345678u);
  EXPECT_EQ(xrt::load_u8(rdram(), xrt::cart_rom_handle_address + 4), 0);
  EXPECT_EQ(xrt::load_u32(rdram(), xrt::cart_rom_handle_address + 12), 0xB0000000u);

  xrt::init_drive_rom_handle(rdram(), &ctx);
  // The drive handle's result is 0x8080005C; its byte at 4 and word at 12 differ from the cart
  // handle's.
  EXPECT_EQ(ctx.r2, 0xFFFFFFFF8080005Cull);
  EXPECT_EQ(xrt::load_u8(rdram(), xrt::drive_rom_handle_address + 4), 1);
  EXPECT_EQ(xrt::load_u32(rdram(), xrt::drive_rom_handle_address + 12), 0xA6000000u);
}

} // namespace
