/* 64-bit integer operations (built as n32 for MIPS III): add, shifts, multiply, divide, doubleword memory. */
#include "diff.h"

/* The values cover zero, plus and minus one, both 64-bit extremes, words with the high half set,
   the 32-bit boundaries 0xFFFFFFFF and -2^32, and a prime. */
long long values[] = {0,
                      1,
                      -1,
                      0x7FFFFFFFFFFFFFFFll,
                      (long long)0x8000000000000000ull,
                      0x123456789ABCDEFll,
                      (long long)0xFEDCBA9876543210ull,
                      0xFFFFFFFFll,
                      -0x100000000ll,
                      1000000007ll};
/* Every count is below 64, so each shift is defined in C; 0, 31, 32, 33 and 63 sit on either side
   of the 32-bit word edge. */
int shifts[] = {0, 1, 5, 31, 32, 33, 47, 63};
/* Only the first 20 bytes are set and the rest start as zero; words[2] is later written over bytes
   16 to 23. */
unsigned char bytes[40] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

struct __attribute__((packed)) Unaligned
{
  char pad;
  long long value;
};
struct Unaligned unaligned[4];

void test_main(void)
{
  for (unsigned i = 0; i < COUNT(values); i++)
  {
    long long a = values[i];
    unsigned long long ua = (unsigned long long)a;
    /* 0x7FFF and 0x8000 sit at the ends of the signed 16-bit immediate range. */
    put64(ua + 0x7FFF);
    put64(ua - 0x8000);
    put64(ua ^ 0xFFFF);
    /* The arithmetic and logical shifts differ once the sign bit is set: for a = -1, a >> 40 is
       all ones and ua >> 40 is 0xFFFFFF. */
    put64(a >> 40);
    put64(ua >> 40);
    put64(ua << 36);
    for (unsigned k = 0; k < COUNT(shifts); k++)
    {
      put64(ua << shifts[k]);
      put64(ua >> shifts[k]);
      put64((unsigned long long)(a >> shifts[k]));
    }
    for (unsigned j = 0; j < COUNT(values); j++)
    {
      long long b = values[j];
      unsigned long long ub = (unsigned long long)b;
      put64(ua + ub);
      put64(ua - ub);
      put64(ua * ub);
      /* These take the high 64 bits of the 128-bit product, signed and then unsigned. For -1 times
         -1 the signed high word is 0, while the unsigned one is 0xFFFFFFFFFFFFFFFE. */
      put64((unsigned long long)(((__int128)a * b) >> 64));
      put64((unsigned long long)(((unsigned __int128)ua * ub) >> 64));
      put(a < b);
      put(ua < ub);
      /* The guard skips a zero divisor and INT64_MIN / -1, whose quotient does not fit. The
         unsigned divisions share the guard, so they print nothing for those pairs either. */
      if (b != 0 && !(a == (long long)0x8000000000000000ull && b == -1))
      {
        put64((unsigned long long)(a / b));
        put64((unsigned long long)(a % b));
        put64(ua / ub);
        put64(ua % ub);
      }
    }
    /* 32-bit values held sign-extended in 64-bit registers */
    int lo = (int)a;
    /* (int)a keeps the low 32 bits. The cast through long long sign-extends them and the cast
       through unsigned zero-extends them, so a = -1 prints 0xFFFFFFFFFFFFFFFF and then 0xFFFFFFFF. */
    put64((unsigned long long)(long long)(lo + 5));
    put64((unsigned long long)(unsigned)lo);
  }
  /* doubleword and unaligned doubleword memory */
  long long* words = (long long*)bytes;
  /* words[1] covers bytes 8 to 15, so the value printed depends on the target's byte order. */
  put64((unsigned long long)words[1]);
  words[2] = values[5];
  put64((unsigned long long)words[2]);
  for (unsigned i = 0; i < 4; i++)
    unaligned[i].value = values[i + 4] + i;
  for (unsigned i = 0; i < 4; i++)
    put64((unsigned long long)unaligned[i].value);
  for (unsigned i = 0; i < 24; i++)
    put(bytes[i]);
  /* unsigned word load into a 64-bit register */
  unsigned int* w = (unsigned int*)bytes;
  unsigned long long sum = 0;
  for (unsigned i = 0; i < 6; i++)
    sum += w[i] * 0x100000001ull;
  put64(sum);
}
