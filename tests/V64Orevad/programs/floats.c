/* Single and double arithmetic, comparisons and conversions (o32: paired float registers). */
#include "diff.h"

/* There are 12 entries, so the pair loop below runs 144 times. */
float fvalues[] = {0.0f, -0.0f, 1.0f, -1.5f, 2.5f, 3.5f, -2.5f, 1e10f, -3e-5f, 123456.789f, 0.1f, 16777217.0f};
double dvalues[] = {0.0, 1.0, -1.5, 2.5, -3.5, 1e100, -7.25e-3, 123456789.125, 0.1, 4503599627370497.0};
int ivalues[] = {0, 1, -1, 0x7FFFFFFF, (int)0x80000000, 123456789, -98765};

static int round_w_s(float x)
{
  int r;
  float t;
  /* The converted word stays in the float register t and mfc1 copies its raw bits out. Naming t as
     an output tells the compiler that register is overwritten. */
  __asm__("round.w.s %1, %2\n\tmfc1 %0, %1" : "=r"(r), "=f"(t) : "f"(x));
  return r;
}
static int round_w_d(double x)
{
  int r;
  float t;
  /* The source is a double, but a .w result is one 32-bit word, so a single float temporary holds
     it. */
  __asm__("round.w.d %1, %2\n\tmfc1 %0, %1" : "=r"(r), "=f"(t) : "f"(x));
  return r;
}
static int ceil_w_s(float x)
{
  int r;
  float t;
  __asm__("ceil.w.s %1, %2\n\tmfc1 %0, %1" : "=r"(r), "=f"(t) : "f"(x));
  return r;
}
static int floor_w_d(double x)
{
  int r;
  float t;
  __asm__("floor.w.d %1, %2\n\tmfc1 %0, %1" : "=r"(r), "=f"(t) : "f"(x));
  return r;
}
static int cvt_w_s(float x)
{
  int r;
  float t;
  __asm__("cvt.w.s %1, %2\n\tmfc1 %0, %1" : "=r"(r), "=f"(t) : "f"(x));
  return r;
}
static int cvt_w_d(double x)
{
  int r;
  float t;
  __asm__("cvt.w.d %1, %2\n\tmfc1 %0, %1" : "=r"(r), "=f"(t) : "f"(x));
  return r;
}
static float mov_s(float x)
{
  float r;
  __asm__("mov.s %0, %1" : "=f"(r) : "f"(x));
  return r;
}

/* With 32-bit float registers an odd register is the high half of its even partner. The assembler refuses odd
 * registers for this CPU, so those instructions are spelled as words, with fixed integer registers. */
static double pair_from_words(unsigned hi, unsigned lo)
{
  /* The hand-encoded words name $4 and $5 directly. These variables must stay pinned to those
     registers, or the encodings must change with them. */
  register unsigned a0 __asm__("$4") = hi;
  register unsigned a1 __asm__("$5") = lo;
  double r;
  /* hi goes into the odd register and lo into the even one, then mov.d reads the pair as one
     double, so swapping the arguments swaps the halves. */
  __asm__(".word 0x44840800 # mtc1 $4, $f1\n\t"
          ".word 0x44850000 # mtc1 $5, $f0\n\t"
          "mov.d %0, $f0"
          : "=f"(r)
          : "r"(a0), "r"(a1)
          : "$f0", "$f1");
  return r;
}
static unsigned high_word(double d)
{
  register unsigned v0 __asm__("$2");
  /* Copying into $f2 puts the double in a known pair, so the fixed encoding can read its odd half
     $f3. */
  __asm__("mov.d $f2, %1\n\t.word 0x44021800 # mfc1 $2, $f3" : "=r"(v0) : "f"(d) : "$f2", "$f3");
  return v0;
}
/* mov.s writes 32 bits: the odd partner (the double's high half) keeps its value. */
static unsigned mov_s_keeps_partner(double d, float f)
{
  register unsigned v0 __asm__("$2");
  /* mov.d fills $f6 and $f7, and mov.s then overwrites only $f6. Reading $f7 afterwards returns
     d's high word. */
  __asm__("mov.d $f6, %1\n\tmov.s $f6, %2\n\t.word 0x44023800 # mfc1 $2, $f7"
          : "=r"(v0)
          : "f"(d), "f"(f)
          : "$f6", "$f7");
  return v0;
}
static double loaded_pair(const unsigned* words)
{
  register const unsigned* a0 __asm__("$4") = words;
  double r;
  /* The hand-encoded load puts words[0] into odd $f5 and the next load puts words[1] into $f4, so
     words[0] becomes the double's high half. */
  __asm__(".word 0xC4850000 # lwc1 $f5, 0($4)\n\tlwc1 $f4, 4($4)\n\tmov.d %0, $f4"
          : "=f"(r)
          : "r"(a0)
          : "$f4", "$f5", "memory");
  return r;
}

/* Following loaded_pair, index 0 is the high word and index 1 is the low word. */
unsigned pair_words[2] = {0x400921FBu, 0x54442D18u};

static int in_int_range(double x)
{
  /* Both bounds are exclusive, which keeps every (int) cast below within range, where C defines
     the conversion. */
  return x > -2147483648.0 && x < 2147483647.0;
}

void test_main(void)
{
  put_double(pair_from_words(0x3FF80000u, 0x00000001u));
  put(high_word(dvalues[5]));
  put(mov_s_keeps_partner(dvalues[3], fvalues[4]));
  put_double(loaded_pair(pair_words) * 2.0);
  for (unsigned i = 0; i < COUNT(fvalues); i++)
  {
    float a = fvalues[i];
    put_float(-a);
    put_float(a < 0 ? -a : a);
    put_float(__builtin_sqrtf(a < 0 ? -a : a));
    put_double((double)a);
    put_float(mov_s(a));
    if (in_int_range(a))
    {
      put((unsigned)(int)a);
      put((unsigned)round_w_s(a));
      put((unsigned)ceil_w_s(a));
      put((unsigned)cvt_w_s(a));
    }
    for (unsigned j = 0; j < COUNT(fvalues); j++)
    {
      float b = fvalues[j];
      put_float(a + b);
      put_float(a - b);
      put_float(a * b);
      if (b != 0.0f)
        put_float(a / b);
      /* There are six relation bits per pair. For a = 1.0f and b = -1.5f, a > b, a >= b and a != b
         hold, giving 0x38. */
      put((a < b) | (a <= b) << 1 | (a == b) << 2 | (a > b) << 3 | (a >= b) << 4 | (a != b) << 5);
    }
  }
  for (unsigned i = 0; i < COUNT(dvalues); i++)
  {
    double a = dvalues[i];
    put_double(-a);
    put_double(__builtin_fabs(a));
    put_double(__builtin_sqrt(__builtin_fabs(a)));
    put_float((float)a);
    if (in_int_range(a))
    {
      put((unsigned)(int)a);
      put((unsigned)round_w_d(a));
      put((unsigned)floor_w_d(a));
      put((unsigned)cvt_w_d(a));
    }
    for (unsigned j = 0; j < COUNT(dvalues); j++)
    {
      double b = dvalues[j];
      put_double(a + b);
      put_double(a - b);
      put_double(a * b);
      if (b != 0.0)
        put_double(a / b);
      put((a < b) | (a <= b) << 1 | (a == b) << 2 | (a > b) << 3 | (a >= b) << 4 | (a != b) << 5);
    }
  }
  for (unsigned i = 0; i < COUNT(ivalues); i++)
  {
    put_float((float)ivalues[i]);
    put_double((double)ivalues[i]);
    /* The unsigned cast changes the result for negatives: -1 becomes 4294967295.0 instead of -1.0. */
    put_double((double)(unsigned)ivalues[i]);
  }
  /* a float product kept in a register pair beside a double */
  double acc = 1.0;
  float facc = 1.0f;
  /* i runs from 1 to 19 and the modulo wraps both tables. For example, i = 10 reads dvalues[0] and
     fvalues[10]. */
  for (unsigned i = 1; i < 20; i++)
  {
    acc = acc * 1.5 + dvalues[i % COUNT(dvalues)] / 1024.0;
    facc = facc * 1.25f - fvalues[i % COUNT(fvalues)] / 512.0f;
  }
  put_double(acc);
  put_float(facc);
}
