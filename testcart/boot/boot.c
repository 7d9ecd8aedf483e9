/* Boot loader: copies the main code's chunks out of the cartridge by PIO,
 * unpacks them into RAM and enters the game. */
#include "cart.h"

/* Each chunk is copied here before it is unpacked. */
#define STAGING ((u8*)RAM_ERZ_STAGING)

static u32 read_be32(const u8* p)
{
  return ((u32)p[0] << 24) | ((u32)p[1] << 16) | ((u32)p[2] << 8) | p[3];
}

/* Word-by-word copy from the cartridge bus; the bus moves whole words, so the
 * last word is read in full even when the size is not a multiple of four. */
FIXED_FN(Boot_PioCopy) void Boot_PioCopy(u32 devAddr, void* dest, u32 size)
{
  volatile const u32* src = (volatile const u32*)(osRomBase | devAddr);
  u32* out = (u32*)dest;
  u32 words = (size + 3) >> 2;
  while (words-- != 0)
    *out++ = *src++;
}

static void boot_halt(void)
{
  for (;;)
  {
  }
}

FIXED_FN(Boot_Main) void Boot_Main(void)
{
  u32 table[1 + MAX_CHUNKS];
  u32 count;
  u32 i;

  Boot_PioCopy(ROM_CHUNK_TABLE, table, 4);
  count = table[0];
  if (count == 0 || count > MAX_CHUNKS)
    boot_halt();
  Boot_PioCopy(ROM_CHUNK_TABLE + 4, table + 1, count * 4);

  for (i = 0; i < count; i++)
  {
    u32 rom = ROM_CHUNK_TABLE + table[1 + i];
    u32 length;
    Boot_PioCopy(rom, STAGING, 4 * 5);
    length = read_be32(STAGING + 8) + ERZ_HEADER_SIZE;
    Boot_PioCopy(rom, STAGING, length);
    Erz_Unpack(STAGING, (u8*)(RAM_MAIN + i * CHUNK_SPAN));
  }
  osWritebackDCacheAll();
  osInvalICache((void*)RAM_MAIN, MAIN_SIZE);
  GameEntry();
}
