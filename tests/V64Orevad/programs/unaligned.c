/* Unaligned word loads and stores (lwl/lwr/swl/swr), bytes and halfwords. */
#include "diff.h"

/* Only the first 20 bytes are set and the rest start as zero. */
unsigned char buffer[64] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9,
                            0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F, 0x80, 0x7F, 0xFF, 0x01};

struct __attribute__((packed)) Packed
{
  char c;
  int i;
  short s;
  unsigned u;
};
struct Packed packed[3];

void test_main(void)
{
  for (unsigned offset = 0; offset < 8; offset++)
  {
    /* A packed struct with one member reads four bytes at each offset from 0 to 7, aligned or not. */
    struct __attribute__((packed)) W
    {
      unsigned v;
    } const* w = (const struct W*)(buffer + offset);
    put(w->v);
  }
  for (unsigned offset = 0; offset < 8; offset++)
  {
    struct __attribute__((packed)) W
    {
      unsigned v;
    }* w = (struct W*)(buffer + 24 + offset);
    w->v = 0xA1B2C3D4u + offset;
    put(((unsigned*)buffer)[6 + offset / 4]);
    put(((unsigned*)buffer)[7 + offset / 4]);
  }
  for (unsigned i = 0; i < 3; i++)
  {
    packed[i].c = (char)(i + 1);
    /* In the 11-byte packed layout, i sits at byte 1, s at byte 5 and u at byte 7 of each element,
       so these stores are misaligned. */
    packed[i].i = -123456 * (int)(i + 1);
    packed[i].s = (short)(-1000 * (int)i);
    packed[i].u = 0xCAFEBABEu >> i;
  }
  for (unsigned i = 0; i < 3; i++)
  {
    put((unsigned)packed[i].c);
    put((unsigned)packed[i].i);
    put((unsigned)(int)packed[i].s);
    put(packed[i].u);
  }
  for (unsigned i = 0; i < 20; i++)
  {
    /* The signed char cast sign-extends, so 0x87 prints as 0xFFFFFF87, while the plain byte prints
       0x87. */
    put((unsigned)(signed char)buffer[i]);
    put(buffer[i]);
  }
  const short* halves = (const short*)buffer;
  const unsigned short* uhalves = (const unsigned short*)buffer;
  for (unsigned i = 0; i < 10; i++)
  {
    /* Halfwords are printed sign-extended and then zero-extended; their values depend on byte
       order. */
    put((unsigned)(int)halves[i]);
    put(uhalves[i]);
  }
}
