/* Operations whose results qemu does not model like the VR4300: division by zero and float-to-integer of
 * NaN or out-of-range values. The values land in `special` and are checked against the defined results. */
#include "diff.h"

unsigned int special[32];
volatile int dividends[] = {7, -7, 0};
volatile int zero = 0;
volatile float fbad[] = {__builtin_nanf(""), __builtin_inff(), 3e9f};

static int trunc_w_s(float x)
{
  int r;
  float t;
  __asm__("trunc.w.s %1, %2\n\tmfc1 %0, %1" : "=r"(r), "=f"(t) : "f"(x));
  return r;
}

void test_main(void)
{
  unsigned n = 0;
  for (unsigned i = 0; i < 3; i++)
  {
    int lo, hi;
    __asm__("div $0, %2, %3\n\tmflo %0\n\tmfhi %1" : "=r"(lo), "=r"(hi) : "r"(dividends[i]), "r"(zero));
    special[n++] = (unsigned)lo;
    special[n++] = (unsigned)hi;
    __asm__("divu $0, %2, %3\n\tmflo %0\n\tmfhi %1" : "=r"(lo), "=r"(hi) : "r"(dividends[i]), "r"(zero));
    special[n++] = (unsigned)lo;
    special[n++] = (unsigned)hi;
  }
  for (unsigned i = 0; i < 3; i++)
    special[n++] = (unsigned)trunc_w_s(fbad[i]);
  put(n);
}
