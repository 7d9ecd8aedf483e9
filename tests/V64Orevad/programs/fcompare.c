/* Every float compare condition, single and double, over pairs that include NaNs, infinities and signed zeros.
 * Each pair gives one word: the 16 single-precision conditions in the low half, the 16 double ones in the high. */
#include "diff.h"

/* Quiet NaN in the VR4300's encoding, quiet NaN in the host's (signalling on the VR4300), negative NaN. */
volatile unsigned fbits[] = {0x00000000u, 0x80000000u, 0x3F800000u, 0xBFC00000u, 0x7F800000u,
                             0xFF800000u, 0x7FBFFFFFu, 0x7FC00000u, 0xFFFFFFFFu};
/* test_main indexes dbits with the same i and j as fbits and bounds both by COUNT(fbits), so the
   two tables must keep the same length, nine entries each. */
volatile unsigned long long dbits[] = {0x0000000000000000ull, 0x8000000000000000ull, 0x3FF0000000000000ull,
                                       0xBFF8000000000000ull, 0x7FF0000000000000ull, 0xFFF0000000000000ull,
                                       0x7FF7FFFFFFFFFFFFull, 0x7FF8000000000000ull, 0xFFFFFFFFFFFFFFFFull};

/* Each generated function runs one compare and reads its result through the branch. r is set to 0
   first and changed to 1 only when bc1f falls through, that is when the condition held. The
   early-clobber marks r as written before the compare reads the inputs. noreorder stops the
   assembler from filling slots, so the code supplies the nops itself: one after the compare and
   one in the branch delay slot. push and pop restore the assembler's previous mode. */
#define COMPARE(cond, fmt, type)                                                                                  \
  static unsigned c_##cond##_##fmt(type a, type b)                                                              \
  {                                                                                                              \
    unsigned r;                                                                                                  \
    __asm__(".set push\n\t.set noreorder\n\tli %0, 0\n\tc." #cond "." #fmt " %1, %2\n\tnop\n\tbc1f 1f\n\tnop\n\t" \
            "li %0, 1\n1:\n\t.set pop"                                                                           \
            : "=&r"(r)                                                                                           \
            : "f"(a), "f"(b));                                                                                   \
    return r;                                                                                                    \
  }
/* Generates the 16 functions c_<cond>_<fmt> for one format. The bit each result lands in is fixed
   by MASK, not by the order here. */
#define CONDITIONS(fmt, type)                                                                                     \
  COMPARE(f, fmt, type)                                                                                           \
  COMPARE(un, fmt, type)                                                                                          \
  COMPARE(eq, fmt, type)                                                                                          \
  COMPARE(ueq, fmt, type)                                                                                         \
  COMPARE(olt, fmt, type)                                                                                         \
  COMPARE(ult, fmt, type)                                                                                         \
  COMPARE(ole, fmt, type)                                                                                         \
  COMPARE(ule, fmt, type)                                                                                         \
  COMPARE(sf, fmt, type)                                                                                          \
  COMPARE(ngle, fmt, type)                                                                                        \
  COMPARE(seq, fmt, type)                                                                                         \
  COMPARE(ngl, fmt, type)                                                                                         \
  COMPARE(lt, fmt, type)                                                                                          \
  COMPARE(nge, fmt, type)                                                                                         \
  COMPARE(le, fmt, type)                                                                                          \
  COMPARE(ngt, fmt, type)
/* The two expansions give 32 compare functions, 16 for float and 16 for double, which MASK then
   calls by name. */
CONDITIONS(s, float)
CONDITIONS(d, double)

/* Bit n is condition n of the compare encoding (c.f is 0, c.ngt is 15). */
#define MASK(fmt, a, b)                                                                                           \
  (c_f_##fmt(a, b) | c_un_##fmt(a, b) << 1 | c_eq_##fmt(a, b) << 2 | c_ueq_##fmt(a, b) << 3 |                     \
   c_olt_##fmt(a, b) << 4 | c_ult_##fmt(a, b) << 5 | c_ole_##fmt(a, b) << 6 | c_ule_##fmt(a, b) << 7 |            \
   c_sf_##fmt(a, b) << 8 | c_ngle_##fmt(a, b) << 9 | c_seq_##fmt(a, b) << 10 | c_ngl_##fmt(a, b) << 11 |          \
   c_lt_##fmt(a, b) << 12 | c_nge_##fmt(a, b) << 13 | c_le_##fmt(a, b) << 14 | c_ngt_##fmt(a, b) << 15)

static float as_float(unsigned bits)
{
  /* The union reinterprets the stored bits as a float rather than converting the integer's value.
     The bit patterns in fbits, including NaNs and the negative zero, therefore become the
     operands. */
  union
  {
    unsigned u;
    float f;
  } v = {bits};
  return v.f;
}

/* This is the same reinterpretation for 64-bit patterns, used for the dbits operands. */
static double as_double(unsigned long long bits)
{
  union
  {
    unsigned long long u;
    double d;
  } v = {bits};
  return v.d;
}

void test_main(void)
{
  /* The loop covers 9 × 9 = 81 ordered pairs and puts one word for each. For two equal, ordered
     operands, eq, ueq, ole, ule, seq, ngl, le and ngt are true. That gives 0xCCCC in each half and
     0xCCCCCCCC in the word. */
  for (unsigned i = 0; i < COUNT(fbits); i++)
    for (unsigned j = 0; j < COUNT(fbits); j++)
    {
      const float fa = as_float(fbits[i]), fb = as_float(fbits[j]);
      const double da = as_double(dbits[i]), db = as_double(dbits[j]);
      /* The c_ functions return unsigned, so shifting the double mask by 16 moves its bit 15 into
         bit 31 without signed overflow. */
      put(MASK(s, fa, fb) | MASK(d, da, db) << 16);
    }
}
