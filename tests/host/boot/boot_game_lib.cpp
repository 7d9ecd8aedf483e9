// A game library written like translated code, with the layout of the supported cartridge: the boot
// entry at 0x80000400 copies the chunk table and each ERZ chunk out of the cartridge with the PIO copy
// and unpacks it into the main image at 0x80016B20, reads the cartridge header by raw PI DMA, then calls
// GameEntry through the function lookup.
// GameEntry checks the image and starts one graphics task (none with BOOT_GAME_NO_TASK set).
#include "host/firstrun/game_library.h"
#include "xrt/overlays.h"
#include "xrt/recomp.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{

enum HostIndex : uint32_t
{
#define VESK_HOST_FN(name) k_##name,
#define VESK_HOST_SERVICE(name) k_##name,
#include "xrt/host_functions.inc"
#undef VESK_HOST_SERVICE
#undef VESK_HOST_FN
  kCount
};

constexpr uint32_t kEntry = 0x80000400u;
constexpr uint32_t kMainRom = 0x13B70u;
constexpr uint32_t kMainRam = 0x80016B20u;
constexpr uint32_t kMainSize = 0xEBC30u;
constexpr uint32_t kTable = 0x13B74u;
constexpr uint32_t kGameEntry = 0x800BACB8u;
constexpr uint32_t kScratch = 0x80300000u;
constexpr uint32_t kStaging = 0x80400000u;
constexpr uint32_t kTask = 0x80300800u;
constexpr uint32_t kPiQueue = 0x80310000u;
constexpr uint32_t kPiMessages = 0x80310100u;
constexpr uint32_t kHeaderCopy = 0x80320000u;

const vesk::HostFunction* s_host = nullptr;
// The runtime's section load addresses, bound by the host before the boot entry runs.
uint32_t* s_section_addresses = nullptr;

uint32_t load_byte(uint8_t* rdram, uint32_t address)
{
  return rdram[(address ^ 3) - 0x80000000u];
}

uint32_t load_be32(uint8_t* rdram, uint32_t address)
{
  return (load_byte(rdram, address) << 24) | (load_byte(rdram, address + 1) << 16) |
         (load_byte(rdram, address + 2) << 8) | load_byte(rdram, address + 3);
}

void store_word(uint8_t* rdram, uint32_t address, uint32_t value)
{
  *reinterpret_cast<uint32_t*>(rdram + (address - 0x80000000u)) = value;
}

gpr sign_extend(uint32_t value)
{
  return static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(value)));
}

void call(uint8_t* rdram, xrt_context* ctx, HostIndex index, uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0,
          uint32_t a3 = 0)
{
  ctx->r4 = sign_extend(a0);
  ctx->r5 = sign_extend(a1);
  ctx->r6 = sign_extend(a2);
  ctx->r7 = sign_extend(a3);
  reinterpret_cast<xrt_func*>(s_host[index])(rdram, ctx);
}

void game_entry(uint8_t* rdram, xrt_context* ctx)
{
  call(rdram, ctx, k_vesk_on_game_entry, 0);
  if (!s_section_addresses || s_section_addresses[1] != kMainRam)
  {
    std::fprintf(stderr, "boot game: the main section is not bound at 0x%08X\n", kMainRam);
    return;
  }
  if (load_be32(rdram, kHeaderCopy) != 0x80371240u)
  {
    std::fprintf(stderr, "boot game: the raw DMA did not bring the cartridge header\n");
    return;
  }
  // A run without graphics work, for the exit code of such a run.
  if (std::getenv("BOOT_GAME_NO_TASK"))
    return;
  for (uint32_t i = 0; i < 16; ++i)
    store_word(rdram, kTask + 4 * i, 0);
  store_word(rdram, kTask, 1); // graphics task
  call(rdram, ctx, k_osSpTaskStartGo_xrt, kTask);
}

void boot_entry(uint8_t* rdram, xrt_context* ctx)
{
  call(rdram, ctx, k_vesk_boot_pio_copy, kTable, kScratch, 4 + 4 * 64);
  const uint32_t count = load_be32(rdram, kScratch);
  for (uint32_t i = 0; i < count && i < 64; ++i)
  {
    const uint32_t chunk = kTable + load_be32(rdram, kScratch + 4 + 4 * i);
    call(rdram, ctx, k_vesk_boot_pio_copy, chunk, kStaging, 20);
    const uint32_t length = load_be32(rdram, kStaging + 8) + 18;
    // The copy moves whole words; the host completes a container's last bytes when it unpacks it.
    call(rdram, ctx, k_vesk_boot_pio_copy, chunk, kStaging, length);
    call(rdram, ctx, k_vesk_erz_unpack, kStaging, kMainRam + i * 0x10000u, load_byte(rdram, kStaging + 3));
  }
  // The cartridge header by raw PI DMA, with the PI event registered first.
  call(rdram, ctx, k_osCreateMesgQueue_xrt, kPiQueue, kPiMessages, 4);
  call(rdram, ctx, k_vesk_set_event_mesg, 8, kPiQueue, 0x1234);
  call(rdram, ctx, k_vesk_pi_raw_start_dma, 0, 0, kHeaderCopy, 0x40);
  using Lookup = xrt_func* (*)(int32_t);
  reinterpret_cast<Lookup>(s_host[k_get_function])(static_cast<int32_t>(kGameEntry))(rdram, ctx);
}

xrt::overlays::FunctionEntry s_boot_functions[] = {{boot_entry, 0, 4}};
xrt::overlays::FunctionEntry s_main_functions[] = {{game_entry, kGameEntry - kMainRam, 4}};

// Writable: the runtime sorts the table in place.
xrt::overlays::SectionEntry s_sections[] = {
    {0x1000, kEntry, kMainRom - 0x1000, s_boot_functions, 1, nullptr, 0, 0},
    {kMainRom, kMainRam, kMainSize, s_main_functions, 1, nullptr, 0, 1},
};
const uint32_t s_section_index_table[] = {0, 1};

const vesk::GameLibraryDescriptor s_descriptor = {
    7,       sizeof(vesk::GameLibraryDescriptor),
    "us",    reinterpret_cast<const vesk::GameSection*>(s_sections),
    2,       s_section_index_table,
    2,       boot_entry,
    nullptr, reinterpret_cast<int32_t**>(&s_section_addresses),
    nullptr, 0,
};

} // namespace

extern "C" __attribute__((visibility("default"))) const vesk::GameLibraryDescriptor*
vesk_game_init(const vesk::HostInfo* info)
{
  if (!info || info->abi_version != 7 || info->function_count < kCount)
    return nullptr;
  s_host = info->functions;
  return &s_descriptor;
}
