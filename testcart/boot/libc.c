/* The two memory routines the compiler and the game rely on. */
#include "cart.h"

/* Writes bytes until dest is 4-aligned, then whole words with c in every byte (0x41 gives
   0x41414141), then any tail bytes. */
void* memset(void* dest, int c, __SIZE_TYPE__ n)
{
  u8* d = (u8*)dest;
  while (n != 0 && ((u32)d & 3) != 0)
  {
    *d++ = (u8)c;
    n--;
  }
  if (n >= 4)
  {
    u32 word = (u8)c;
    word |= word << 8;
    word |= word << 16;
    while (n >= 4)
    {
      *(u32*)d = word;
      d += 4;
      n -= 4;
    }
  }
  while (n-- != 0)
    *d++ = (u8)c;
  return dest;
}

void* memcpy(void* dest, const void* src, __SIZE_TYPE__ n)
{
  u8* d = (u8*)dest;
  const u8* s = (const u8*)src;
  /* Word copies happen only when both pointers share the same alignment mod 4; otherwise the byte
     loop copies all n. */
  if ((((u32)d ^ (u32)s) & 3) == 0)
  {
    while (n != 0 && ((u32)d & 3) != 0)
    {
      *d++ = *s++;
      n--;
    }
    while (n >= 4)
    {
      *(u32*)d = *(const u32*)s;
      d += 4;
      s += 4;
      n -= 4;
    }
  }
  while (n-- != 0)
    *d++ = *s++;
  return dest;
}
