/* Floats with 64-bit float registers (n32, MIPS III): 64-bit conversions and odd double registers.
 * (trunc.l.* has no translation: the recompiler refuses it.) */
#include "diff.h"

double dvalues[] = {0.0, 1.0, -1.5, 2.5, -3.5, 1e15, -7.25e-3, 123456789.125, 0.1, -4503599627370497.0};
long long lvalues[] = {0, 1, -1, 0x7FFFFFFFFFFFll, -0x123456789ll, 9007199254740993ll};

static long long cvt_l_d(double x)
{
  long long r;
  __asm__("cvt.l.d %1, %1\n\tdmfc1 %0, %1" : "=r"(r), "+f"(x));
  return r;
}
static long long cvt_l_s(float x)
{
  long long r;
  double t;
  __asm__("cvt.l.s %1, %2\n\tdmfc1 %0, %1" : "=r"(r), "=f"(t) : "f"(x));
  return r;
}
static double odd_sum(double a, double b)
{
  double r;
  /* $f1 and $f3 are registers of their own with 64-bit float registers */
  __asm__("mov.d $f1, %1\n\tmov.d $f3, %2\n\tadd.d $f5, $f1, $f3\n\tmul.d $f5, $f5, $f3\n\tmov.d %0, $f5"
          : "=f"(r)
          : "f"(a), "f"(b)
          : "$f1", "$f3", "$f5");
  return r;
}

void test_main(void)
{
  for (unsigned i = 0; i < COUNT(dvalues); i++)
  {
    double a = dvalues[i];
    put64((unsigned long long)cvt_l_d(a));
    put64((unsigned long long)cvt_l_s((float)a));
    for (unsigned j = 0; j < COUNT(dvalues); j++)
      put_double(odd_sum(a, dvalues[j]));
  }
  for (unsigned i = 0; i < COUNT(lvalues); i++)
  {
    put_double((double)lvalues[i]);
    put_float((float)lvalues[i]);
  }
  float f[8];
  for (unsigned i = 0; i < 8; i++)
    f[i] = (float)dvalues[i] * 0.5f;
  float s = 0.0f;
  for (unsigned i = 0; i < 8; i++)
    s = s * 0.75f + f[i];
  put_float(s);
}
