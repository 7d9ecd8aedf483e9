/*
 * Serves the game's parallel-interface calls against one process-wide ROM image and the save
 * buffer. set_rom_contents fills the image, and reset_pi empties it. do_dma sends each transfer,
 * by physical address, to the ROM reader, to the SRAM save functions or to a warning. After a
 * completed transfer it posts a Pi event to the given message queue. The handle functions write a
 * small record into RDRAM, and the base word at offset 12 of that record is later OR-ed with a
 * device offset to form the physical address.
 */
#include "xrt/pi.h"

#include "libxrt/src/reset_private.h"
#include "ultraos/mesgqueue.h"
#include "ultraos/status.h"
#include "xrt/arguments.h"
#include "xrt/games.h"
#include "xrt/rdram.h"
#include "xrt/registration.h"
#include "xrt/saves.h"

#include <cstdio>
#include <stdexcept>

namespace xrt
{

namespace
{

// Written before the game's threads start, read without a lock afterwards.
std::vector<std::uint8_t>& rom_store()
{
  // Allocated once and never deleted, so it stays valid while other statics are being destroyed.
  static std::vector<std::uint8_t>* s_rom = new std::vector<std::uint8_t>;
  return *s_rom;
}

} // namespace

void reset_pi()
{
  rom_store().clear();
  // clear keeps the capacity; shrink_to_fit then asks for the image's memory back.
  rom_store().shrink_to_fit();
}

namespace
{

// Writes the fields at offsets 4, 9 and 12 of the handle record; the base at 12 is what
// pi_start_dma_message and pi_read_io read back.
void write_handle(std::uint8_t* rdram, std::uint32_t handle, std::uint8_t type, std::uint32_t base)
{
  store_u8(rdram, handle + 4, type);
  store_u8(rdram, handle + 9, 0);
  store_u32(rdram, handle + 12, base);
}

bool sram_allowed()
{
  return save_type_allows_sram(get_save_type());
}

[[noreturn]] void sram_not_allowed()
{
  ultraos::show_error_message("Attempted to use SRAM saving with other save type");
  ultraos::fatal_exit("runtime/libxrt/src/pi", __LINE__, "do_dma", 1);
}

// Shows a message naming the stub that was reached and ends the program.
[[noreturn]] void raw_dma_stub(const char* name)
{
  const std::string text = std::string("Stub `") + name +
                           "` function called!\nGames rarely call this function directly, so the libultra function "
                           "that calls it\nwas probably not named when the game was translated.\n\nCheck that every "
                           "libultra function of the translated game is identified.\nIf they all are and this "
                           "message still appears, report it with the steps\nthat lead here.\n\nThe application "
                           "will now close.";
  ultraos::show_error_message(text.c_str());
  ultraos::fatal_exit("runtime/libxrt/src/pi", __LINE__, name, 1);
}

} // namespace

void set_rom_contents(std::vector<std::uint8_t>&& rom)
{
  std::vector<std::uint8_t>& store = rom_store();
  // If the store itself were passed in, the move and clear below would empty it, so that call
  // changes nothing.
  if (&rom == &store)
  {
    return;
  }
  store = std::move(rom);
  // A moved-from vector is left in an unspecified state; clearing and shrinking it leaves the
  // caller's vector empty and without storage.
  rom.clear();
  rom.shrink_to_fit();
}

std::span<const std::uint8_t> get_rom()
{
  return rom_store();
}

bool is_rom_loaded()
{
  return !rom_store().empty();
}

void do_rom_read(std::uint8_t* rdram, std::int64_t game_address, std::uint32_t pi_address, std::uint64_t size)
{
  const std::span<const std::uint8_t> rom = get_rom();
  // Callers pass addresses at or above pi_rom_base, so offset counts bytes into the image.
  const std::uint64_t offset = pi_address - pi_rom_base;
  const std::uint32_t destination = static_cast<std::uint32_t>(game_address);
  for (std::uint64_t i = 0; i < size; ++i)
  {
    const std::uint64_t at = offset + i;
    // Bytes past the image's end read as zero: with a 0x100-byte image, offset 0xF0 and size 0x20,
    // the last 0x10 destination bytes get 0.
    store_u8(rdram, destination + static_cast<std::uint32_t>(i), at < rom.size() ? rom[at] : 0);
  }
}

void do_rom_pio(std::uint8_t* rdram, std::int64_t game_address, std::uint32_t pi_address)
{
  // Reads a single four-byte word through the same bounds handling.
  do_rom_read(rdram, game_address, pi_address, 4);
}

void do_dma(std::uint8_t* rdram, std::uint32_t mq, std::uint32_t rdram_address, std::uint32_t pi_address,
            std::uint32_t size, std::uint32_t direction)
{
  // A nonzero direction moves RDRAM to the device and zero moves the device to RDRAM. Addresses at
  // or above pi_rom_base are ROM and those below pi_sram_base are unknown; the rest go to the save
  // buffer at pi_address - pi_sram_base.
  if (direction != 0)
  {
    if (pi_address >= pi_rom_base)
    {
      throw std::runtime_error("ROM DMA write unimplemented");
    }
    if (pi_address < pi_sram_base)
    {
      std::fprintf(stderr, "[WARN] PI DMA write to unknown region, phys address 0x%08X\n", pi_address);
      // Returns without posting the queue message that completed transfers post.
      return;
    }
    // The save type must permit SRAM, otherwise the program ends.
    if (!sram_allowed())
    {
      sram_not_allowed();
    }
    save_write_rdram(rdram, rdram_address, pi_address - pi_sram_base, size);
  }
  else
  {
    if (pi_address >= pi_rom_base)
    {
      // The sign extension to int64 is undone when do_rom_read truncates back to 32 bits, so the
      // address arrives unchanged.
      do_rom_read(rdram, static_cast<std::int32_t>(rdram_address), pi_address, size);
    }
    else if (pi_address < pi_sram_base)
    {
      std::fprintf(stderr, "[WARN] PI DMA read from unknown region, phys address 0x%08X\n", pi_address);
      return;
    }
    else
    {
      if (!sram_allowed())
      {
        sram_not_allowed();
      }
      save_read_rdram(rdram, rdram_address, pi_address - pi_sram_base, size);
    }
  }
  // Posted only after a ROM or save transfer has finished; transfers to unknown regions return
  // before reaching this.
  ultraos::enqueue_external_message(mq, 0, false, ultraos::EventKind::Pi);
}

void init_drive_rom_handle(std::uint8_t* rdram, xrt_context* ctx)
{
  write_handle(rdram, drive_rom_handle_address, 1, 0xA6000000u);
  set_return_u32(ctx, drive_rom_handle_address);
}

void pi_start_dma_args(std::uint8_t* rdram, xrt_context* ctx)
{
  // Reads the third and fourth register arguments, then three stack words: the RDRAM address, the
  // size and the queue.
  const std::uint32_t direction = third_argument_u32(rdram, ctx);
  const std::uint32_t device = fourth_argument_u32(rdram, ctx);
  const std::uint32_t ram = stack_argument_u32(rdram, ctx, 0);
  const std::uint32_t size = stack_argument_u32(rdram, ctx, 1);
  const std::uint32_t mq = stack_argument_u32(rdram, ctx, 2);
  // Keeps the low 28 bits of the device address and ORs in pi_rom_base.
  do_dma(rdram, mq, ram, (device & 0x0FFFFFFFu) | pi_rom_base, size, direction);
  set_return_u32(ctx, 0);
}

void pi_start_dma_message(std::uint8_t* rdram, xrt_context* ctx)
{
  const std::uint32_t handle = first_argument_u32(rdram, ctx);
  const std::uint32_t message = second_argument_u32(rdram, ctx);
  const std::uint32_t direction = third_argument_u32(rdram, ctx);
  // The message record holds the queue at offset 4, the RDRAM address at 8, the device offset at
  // 12 and the size at 16.
  const std::uint32_t mq = load_u32(rdram, message + 4);
  const std::uint32_t ram = load_u32(rdram, message + 8);
  const std::uint32_t device = load_u32(rdram, message + 12);
  const std::uint32_t size = load_u32(rdram, message + 16);
  const std::uint32_t base = load_u32(rdram, handle + 12);
  // ORs the device offset with the handle's base and drops the top three bits: base 0xB0000000
  // with offset 0x1000 gives 0x10001000.
  do_dma(rdram, mq, ram, (device | base) & 0x1FFFFFFFu, size, direction);
  set_return_u32(ctx, 0);
}

void pi_read_io(std::uint8_t* rdram, xrt_context* ctx)
{
  const std::uint32_t handle = first_argument_u32(rdram, ctx);
  const std::uint32_t device = second_argument_u32(rdram, ctx);
  const std::uint32_t result = third_argument_u32(rdram, ctx);
  // Uses the same combination of handle base and device offset as pi_start_dma_message.
  const std::uint32_t pi_address = (load_u32(rdram, handle + 12) | device) & 0x1FFFFFFFu;
  // Only addresses above pi_rom_base are read; otherwise nothing is written to result, and 0 is
  // still returned.
  if (pi_address > pi_rom_base)
  {
    // result is the RDRAM address that receives the four bytes.
    do_rom_pio(rdram, static_cast<std::int32_t>(result), pi_address);
  }
  set_return_u32(ctx, 0);
}

void pi_get_status(std::uint8_t*, xrt_context* ctx)
{
  // Always reports 0.
  set_return_u32(ctx, 0);
}

void pi_no_op(std::uint8_t*, xrt_context*) {}

} // namespace xrt

extern "C" void osCartRomInit_xrt(uint8_t* rdram, xrt_context* ctx)
{
  // Writes type 0 and its base into the shared handle record, whose address becomes the return
  // value.
  xrt::write_handle(rdram, xrt::cart_rom_handle_address, 0, 0xB0000000u);
  xrt::set_return_u32(ctx, xrt::cart_rom_handle_address);
}

// Has nothing to start, because transfers complete inside do_dma.
extern "C" void osCreatePiManager_xrt(uint8_t*, xrt_context*) {}

extern "C" void osEPiRawStartDma_xrt(uint8_t*, xrt_context*)
{
  // Ends the program.
  xrt::raw_dma_stub("osEPiRawStartDma_xrt");
}

extern "C" void osPiRawStartDma_xrt(uint8_t*, xrt_context*)
{
  xrt::raw_dma_stub("osPiRawStartDma_xrt");
}
