/* 32-bit integer arithmetic, logic, shifts, comparisons, multiply and divide. */
#include "diff.h"

/* Besides small values, the list holds INT_MAX, INT_MIN, and 65535 and -32768, which sit at the
   16-bit edges. */
int values[] = {0, 1, -1, 7, -7, 0x7FFFFFFF, (int)0x80000000, 0x12345678, (int)0xDEADBEEF, 65535, -32768, 100};
/* After the & 31 below, the counts 32, 33 and 63 become 0, 1 and 31, which keeps every C shift
   defined. */
int shifts[] = {0, 1, 4, 15, 16, 31, 32, 33, 63};

void test_main(void)
{
  for (unsigned i = 0; i < COUNT(values); i++)
  {
    int a = values[i];
    unsigned ua = (unsigned)a;
    put(a + 0x1234);
    put(a - 77);
    put(ua ^ 0xF0F0u);
    put(ua | 0x8001u);
    put(ua & 0xFFF0u);
    put(~(ua | 0x00FF0000u));
    put(a < 5);
    put(ua < 5u);
    put(a < -3);
    put(ua < (unsigned)-3);
    for (unsigned k = 0; k < COUNT(shifts); k++)
    {
      unsigned s = (unsigned)shifts[k];
      put(ua << (s & 31));
      put(ua >> (s & 31));
      put((unsigned)(a >> (s & 31)));
    }
    put(ua << 3);
    put(ua >> 7);
    put((unsigned)(a >> 9));
    for (unsigned j = 0; j < COUNT(values); j++)
    {
      int b = values[j];
      unsigned ub = (unsigned)b;
      long long p = (long long)a * b;
      unsigned long long up = (unsigned long long)ua * ub;
      /* This folds the high and low halves of the 64-bit product into one word; for a = b = -1, p
         is 1 and the result is 0 ^ 1 = 1. */
      put((unsigned)(p >> 32) ^ (unsigned)p);
      put((unsigned)(up >> 32) + (unsigned)up);
      put(a + b);
      put(a - b);
      /* Results that overflow 32 bits must be sign-extended before signed compares and arithmetic shifts. */
      int diff = (int)(ua - ub), sum = (int)(ua + ub), shifted = (int)(ua << (j & 31));
      put((diff < 0) | (sum < 0) << 1 | (diff < sum) << 2 | (shifted < 0) << 3);
      put((unsigned)(diff >> 7) ^ (unsigned)(sum >> 13) ^ (unsigned)(shifted >> 3));
      put(a < b);
      put(ua < ub);
      put(a == b);
      /* The guard skips a zero divisor and INT_MIN / -1, which C leaves undefined; those pairs
         print no quotient or remainder. */
      if (b != 0 && !(a == (int)0x80000000 && b == -1))
      {
        put((unsigned)(a / b));
        put((unsigned)(a % b));
        put(ua / ub);
        put(ua % ub);
      }
    }
  }
  /* INT_MIN / -1: quotient INT_MIN, remainder 0 on the CPU. */
  volatile int min = (int)0x80000000, minus_one = -1;
  /* volatile makes the operands load at run time, so the division is done by the code under test. */
  put((unsigned)(min / minus_one));
  put((unsigned)(min % minus_one));
}
