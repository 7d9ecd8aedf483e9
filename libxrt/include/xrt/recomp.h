/* The translated-code contract: the register context, RDRAM access and the runtime
 * calls that translated functions make. Shared by the runtime (C++) and the
 * generated C of the game library and of mods. */
#pragma once

#include <fenv.h>
#include <math.h>
#include <stdint.h>
#include <string.h>
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#ifdef __cplusplus
extern "C"
{
#endif

  typedef uint64_t gpr;

  typedef union
  {
    float fl;
    double d;
    uint32_t u32l;
    uint64_t u64;
  } fpr;

  typedef struct
  {
    gpr r0, r1, r2, r3, r4, r5, r6, r7, r8, r9, r10, r11, r12, r13, r14, r15, r16, r17, r18, r19, r20, r21, r22, r23,
        r24, r25, r26, r27, r28, r29, r30, r31;
    fpr f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21, f22, f23,
        f24, f25, f26, f27, f28, f29, f30, f31;
    uint64_t hi, lo;
    uint32_t* f_odd;
    uint32_t status;
    uint8_t fr_mode;
  } xrt_context;

#ifdef __cplusplus
  static_assert(sizeof(xrt_context) == 544, "xrt_context is a binary interface");
#else
_Static_assert(sizeof(xrt_context) == 544, "xrt_context is a binary interface");
#endif

  typedef void(xrt_func)(uint8_t* rdram, xrt_context* ctx);

#define XRT_STATUS_FR 0x04000000u

/* Game address (sign-extended KSEG0) to host offset from rdram. */
#define XRT_ADDR(a) ((uint64_t)(a)-0xFFFFFFFF80000000ull)

  /* Runtime calls made by translated code. */
  gpr cop0_status_read(xrt_context* ctx);
  void cop0_status_write(xrt_context* ctx, gpr value);
  /* End the process (normal exit, status 1) after printing what happened. */
  void switch_error(const char* func, uint32_t vram, uint32_t jtbl);
  void do_break(uint32_t vram);
  /* Parks the calling game thread for good while delivering external messages. */
  void pause_self(uint8_t* rdram);
  /* The translated function at a game address; fatal when there is none. */
  xrt_func* get_function(int32_t vram);

  /* ---- Generated-C contract: the macros and helpers translated functions are written in. ----
   * Every translated function has `rdram` and `ctx` in scope; code around the generated functions defines
   * `base_event_index`, `section_addresses` and `reference_section_addresses` where it uses events or
   * relocations. */

#ifndef XRT_FUNC
#define XRT_FUNC
#endif

#define S32(x) ((int32_t)(x))
#define U32(x) ((uint32_t)(x))
#define S64(x) ((int64_t)(x))
#define U64(x) ((uint64_t)(x))
#define SIGNED(x) ((int64_t)(x))

#define ADD32(a, b) ((gpr)(int32_t)((uint32_t)(a) + (uint32_t)(b)))
#define SUB32(a, b) ((gpr)(int32_t)((uint32_t)(a) - (uint32_t)(b)))

#define MUL_S(a, b) ((a) * (b))
#define MUL_D(a, b) ((a) * (b))
#define DIV_S(a, b) ((a) / (b))
#define DIV_D(a, b) ((a) / (b))

  /* RDRAM holds big-endian memory as host-order 32-bit words; the sum of the two arguments is a sign-extended
   * KSEG0 address. Words are plain 32-bit accesses and halfwords are may_alias (like bytes), so the accesses stay
   * ordered among themselves with strict aliasing too, while word accesses need not be ordered with the context's
   * 64-bit registers. */
  typedef int32_t xrt_s32;
  typedef uint32_t xrt_u32;
#if defined(__GNUC__) || defined(__clang__)
  typedef int16_t xrt_s16 __attribute__((may_alias));
  typedef uint16_t xrt_u16 __attribute__((may_alias));
#else
typedef int16_t xrt_s16;
typedef uint16_t xrt_u16;
#endif
#define XRT_HOST_OFFSET(a, b) ((uint64_t)(a) + (uint64_t)(b) + 0x80000000ull)
#define MEM_W(a, b) (*(xrt_s32*)(rdram + XRT_HOST_OFFSET(a, b)))
#define MEM_WU(a, b) (*(xrt_u32*)(rdram + XRT_HOST_OFFSET(a, b)))
#define MEM_H(a, b) (*(xrt_s16*)(rdram + (XRT_HOST_OFFSET(a, b) ^ 2)))
#define MEM_HU(a, b) (*(xrt_u16*)(rdram + (XRT_HOST_OFFSET(a, b) ^ 2)))
#define MEM_B(a, b) (*(int8_t*)(rdram + (XRT_HOST_OFFSET(a, b) ^ 3)))
#define MEM_BU(a, b) (*(uint8_t*)(rdram + (XRT_HOST_OFFSET(a, b) ^ 3)))

  /* Doublewords: the high word first in RDRAM, so the host's 64-bit view has its halves swapped. */
  static inline uint64_t xrt_load_doubleword(const uint8_t* p)
  {
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return (v << 32) | (v >> 32);
  }
  static inline void xrt_store_doubleword(uint8_t* p, uint64_t value)
  {
    const uint64_t v = (value << 32) | (value >> 32);
    memcpy(p, &v, sizeof v);
  }
#define LD(a, b) xrt_load_doubleword(rdram + XRT_HOST_OFFSET(a, b))
#define SD(value, a, b) xrt_store_doubleword(rdram + XRT_HOST_OFFSET(a, b), (uint64_t)(value))

  /* Unaligned loads merge into the old register value; unaligned stores merge into memory. A partial lwr keeps
   * the upper 32 bits of the register; a full-word lwl or lwr sign-extends. */
  static inline gpr do_lwl(uint8_t* rdram, gpr old, gpr base, gpr offset)
  {
    const uint64_t address = base + offset;
    const uint32_t word = (uint32_t)MEM_WU(address & ~(uint64_t)3, 0);
    const unsigned shift = (unsigned)(address & 3) * 8;
    const uint32_t mask = 0xFFFFFFFFu << shift;
    return (gpr)(int32_t)(((word << shift) & mask) | ((uint32_t)old & ~mask));
  }
  static inline gpr do_lwr(uint8_t* rdram, gpr old, gpr base, gpr offset)
  {
    const uint64_t address = base + offset;
    const uint32_t word = (uint32_t)MEM_WU(address & ~(uint64_t)3, 0);
    const unsigned shift = (3 - (unsigned)(address & 3)) * 8;
    const uint64_t mask = (uint64_t)(int64_t)(int32_t)(0xFFFFFFFFu >> shift);
    const uint64_t value = (uint64_t)(int64_t)(int32_t)word >> shift;
    return (value & mask) | (old & ~mask);
  }
  static inline gpr do_ldl(uint8_t* rdram, gpr old, gpr base, gpr offset)
  {
    const uint64_t address = base + offset;
    const uint64_t dword = LD(address & ~(uint64_t)7, 0);
    const unsigned shift = (unsigned)(address & 7) * 8;
    const uint64_t mask = ~(uint64_t)0 << shift;
    return ((dword << shift) & mask) | (old & ~mask);
  }
  static inline gpr do_ldr(uint8_t* rdram, gpr old, gpr base, gpr offset)
  {
    const uint64_t address = base + offset;
    const uint64_t dword = LD(address & ~(uint64_t)7, 0);
    const unsigned shift = (7 - (unsigned)(address & 7)) * 8;
    const uint64_t mask = ~(uint64_t)0 >> shift;
    return ((dword >> shift) & mask) | (old & ~mask);
  }
  static inline void do_swl(uint8_t* rdram, gpr offset, gpr base, gpr value)
  {
    const uint64_t address = base + offset;
    const uint64_t aligned = address & ~(uint64_t)3;
    const unsigned shift = (unsigned)(address & 3) * 8;
    const uint32_t mask = 0xFFFFFFFFu >> shift;
    const uint32_t old = MEM_WU(aligned, 0);
    MEM_WU(aligned, 0) = (old & ~mask) | (((uint32_t)value >> shift) & mask);
  }
  static inline void do_swr(uint8_t* rdram, gpr offset, gpr base, gpr value)
  {
    const uint64_t address = base + offset;
    const uint64_t aligned = address & ~(uint64_t)3;
    const unsigned shift = (3 - (unsigned)(address & 3)) * 8;
    const uint32_t mask = 0xFFFFFFFFu << shift;
    const uint32_t old = MEM_WU(aligned, 0);
    MEM_WU(aligned, 0) = (old & ~mask) | (((uint32_t)value << shift) & mask);
  }
  static inline void do_sdl(uint8_t* rdram, gpr offset, gpr base, gpr value)
  {
    const uint64_t address = base + offset;
    const uint64_t aligned = address & ~(uint64_t)7;
    const unsigned shift = (unsigned)(address & 7) * 8;
    const uint64_t mask = ~(uint64_t)0 >> shift;
    const uint64_t old = LD(aligned, 0);
    SD((old & ~mask) | ((value >> shift) & mask), aligned, 0);
  }
  static inline void do_sdr(uint8_t* rdram, gpr offset, gpr base, gpr value)
  {
    const uint64_t address = base + offset;
    const uint64_t aligned = address & ~(uint64_t)7;
    const unsigned shift = (7 - (unsigned)(address & 7)) * 8;
    const uint64_t mask = ~(uint64_t)0 << shift;
    const uint64_t old = LD(aligned, 0);
    SD((old & ~mask) | ((value << shift) & mask), aligned, 0);
  }

/* Float to integer. A NaN or an out-of-range value gives the integer-indefinite value 0x80000000
 * (0x8000000000000000 for 64 bits), where the CPU would raise an unimplemented-operation exception. */
#if defined(__SSE2__) || defined(_M_X64)
  static inline int32_t xrt_cvt_w_s(float x)
  {
    return _mm_cvtss_si32(_mm_set_ss(x));
  }
  static inline int32_t xrt_cvt_w_d(double x)
  {
    return _mm_cvtsd_si32(_mm_set_sd(x));
  }
  static inline int32_t xrt_trunc_w_s(float x)
  {
    return _mm_cvttss_si32(_mm_set_ss(x));
  }
  static inline int32_t xrt_trunc_w_d(double x)
  {
    return _mm_cvttsd_si32(_mm_set_sd(x));
  }
  static inline int64_t xrt_cvt_l_s(float x)
  {
    return _mm_cvtss_si64(_mm_set_ss(x));
  }
  static inline int64_t xrt_cvt_l_d(double x)
  {
    return _mm_cvtsd_si64(_mm_set_sd(x));
  }
  static inline int64_t xrt_trunc_l_s(float x)
  {
    return _mm_cvttss_si64(_mm_set_ss(x));
  }
  static inline int64_t xrt_trunc_l_d(double x)
  {
    return _mm_cvttsd_si64(_mm_set_sd(x));
  }
#else
static inline int32_t xrt_trunc_w_d(double x)
{
  return (x > -2147483649.0 && x < 2147483648.0) ? (int32_t)x : INT32_MIN;
}
static inline int64_t xrt_trunc_l_d(double x)
{
  return (x >= -9223372036854775808.0 && x < 9223372036854775808.0) ? (int64_t)x : INT64_MIN;
}
static inline int32_t xrt_trunc_w_s(float x)
{
  return xrt_trunc_w_d(x);
}
static inline int64_t xrt_trunc_l_s(float x)
{
  return xrt_trunc_l_d(x);
}
static inline int32_t xrt_cvt_w_d(double x)
{
  return xrt_trunc_w_d(nearbyint(x));
}
static inline int32_t xrt_cvt_w_s(float x)
{
  return xrt_trunc_w_d(nearbyintf(x));
}
static inline int64_t xrt_cvt_l_d(double x)
{
  return xrt_trunc_l_d(nearbyint(x));
}
static inline int64_t xrt_cvt_l_s(float x)
{
  return xrt_trunc_l_d(nearbyintf(x));
}
#endif

  /* round.w/round.l: nearest, halves to even, whatever the current rounding mode. */
  static inline double xrt_round_even(double x)
  {
    double r = floor(x);
    const double diff = x - r;
    if (diff > 0.5 || (diff == 0.5 && fmod(r, 2.0) != 0.0))
      r += 1.0;
    return r;
  }

#define CVT_S_W(x) ((float)(int32_t)(x))
#define CVT_D_W(x) ((double)(int32_t)(x))
#define CVT_S_L(x) ((float)(int64_t)(x))
#define CVT_D_L(x) ((double)(int64_t)(x))
#define CVT_D_S(x) ((double)(x))
#define CVT_S_D(x) ((float)(x))
#define CVT_W_S(x) xrt_cvt_w_s(x)
#define CVT_W_D(x) xrt_cvt_w_d(x)
#define CVT_L_S(x) xrt_cvt_l_s(x)
#define CVT_L_D(x) xrt_cvt_l_d(x)
#define TRUNC_W_S(x) xrt_trunc_w_s(x)
#define TRUNC_W_D(x) xrt_trunc_w_d(x)
#define TRUNC_L_S(x) xrt_trunc_l_s(x)
#define TRUNC_L_D(x) xrt_trunc_l_d(x)
#define ROUND_W_S(x) xrt_trunc_w_d(xrt_round_even((double)(x)))
#define ROUND_W_D(x) xrt_trunc_w_d(xrt_round_even(x))
#define ROUND_L_S(x) xrt_trunc_l_d(xrt_round_even((double)(x)))
#define ROUND_L_D(x) xrt_trunc_l_d(xrt_round_even(x))

  /* Multiply and divide into lo and hi. Division by zero gives the CPU's values: hi = the dividend,
   * lo = -1 (unsigned, or a dividend of 0 or more) or 1 (negative dividend); the most negative value divided
   * by -1 gives itself and a remainder of 0. */
  static inline void DIV(int32_t a, int32_t b, uint64_t* lo, uint64_t* hi)
  {
    if (b == 0)
    {
      *lo = a < 0 ? 1 : (uint64_t)-1;
      *hi = (uint64_t)(int64_t)a;
      return;
    }
    *lo = (uint64_t)(int64_t)(int32_t)((int64_t)a / b);
    *hi = (uint64_t)(int64_t)(int32_t)((int64_t)a % b);
  }
  static inline void DIVU(uint32_t a, uint32_t b, uint64_t* lo, uint64_t* hi)
  {
    if (b == 0)
    {
      *lo = (uint64_t)-1;
      *hi = (uint64_t)(int64_t)(int32_t)a;
      return;
    }
    *lo = (uint64_t)(int64_t)(int32_t)(a / b);
    *hi = (uint64_t)(int64_t)(int32_t)(a % b);
  }
  static inline void DDIV(int64_t a, int64_t b, uint64_t* lo, uint64_t* hi)
  {
    if (b == 0)
    {
      *lo = a < 0 ? 1 : (uint64_t)-1;
      *hi = (uint64_t)a;
      return;
    }
    if (a == INT64_MIN && b == -1)
    {
      *lo = (uint64_t)a;
      *hi = 0;
      return;
    }
    *lo = (uint64_t)(a / b);
    *hi = (uint64_t)(a % b);
  }
  static inline void DDIVU(uint64_t a, uint64_t b, uint64_t* lo, uint64_t* hi)
  {
    if (b == 0)
    {
      *lo = (uint64_t)-1;
      *hi = a;
      return;
    }
    *lo = a / b;
    *hi = a % b;
  }
#if defined(__SIZEOF_INT128__)
  static inline void DMULT(int64_t a, int64_t b, uint64_t* lo, uint64_t* hi)
  {
    const __int128 p = (__int128)a * b;
    *lo = (uint64_t)p;
    *hi = (uint64_t)((unsigned __int128)p >> 64);
  }
  static inline void DMULTU(uint64_t a, uint64_t b, uint64_t* lo, uint64_t* hi)
  {
    const unsigned __int128 p = (unsigned __int128)a * b;
    *lo = (uint64_t)p;
    *hi = (uint64_t)(p >> 64);
  }
#else
static inline void DMULTU(uint64_t a, uint64_t b, uint64_t* lo, uint64_t* hi)
{
  const uint64_t a_lo = (uint32_t)a, a_hi = a >> 32, b_lo = (uint32_t)b, b_hi = b >> 32;
  const uint64_t ll = a_lo * b_lo, lh = a_lo * b_hi, hl = a_hi * b_lo, hh = a_hi * b_hi;
  const uint64_t mid = (ll >> 32) + (uint32_t)lh + (uint32_t)hl;
  *lo = (mid << 32) | (uint32_t)ll;
  *hi = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
}
static inline void DMULT(int64_t a, int64_t b, uint64_t* lo, uint64_t* hi)
{
  DMULTU((uint64_t)a, (uint64_t)b, lo, hi);
  *hi -= (a < 0 ? (uint64_t)b : 0) + (b < 0 ? (uint64_t)a : 0);
}
#endif

  /* The float control/status word: only the rounding mode (0 nearest, 1 toward zero, 2 up, 3 down) takes
   * effect, in the calling thread's float environment; reading it back gives the mode. */
  static inline void set_cop1_cs(gpr value)
  {
    static const int modes[4] = {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD};
    fesetround(modes[value & 3]);
  }
  static inline uint32_t get_cop1_cs(void)
  {
    switch (fegetround())
    {
    case FE_TOWARDZERO:
      return 1;
    case FE_UPWARD:
      return 2;
    case FE_DOWNWARD:
      return 3;
    default:
      return 0;
    }
  }

/* Relocated immediates: halves of a section's run-time address plus an offset. */
#define XRT_RELOC_HI(addr) (((uint32_t)(addr) + 0x8000u) >> 16)
#define XRT_RELOC_LO(addr) ((uint32_t)(addr)&0xFFFFu)
#define RELOC_HI16(section, offset) XRT_RELOC_HI((uint32_t)section_addresses[section] + (uint32_t)(offset))
#define RELOC_LO16(section, offset) XRT_RELOC_LO((uint32_t)section_addresses[section] + (uint32_t)(offset))
#define REF_RELOC_HI16(section, offset)                                                                                \
  XRT_RELOC_HI((uint32_t)reference_section_addresses[section] + (uint32_t)(offset))
#define REF_RELOC_LO16(section, offset)                                                                                \
  XRT_RELOC_LO((uint32_t)reference_section_addresses[section] + (uint32_t)(offset))

#define LOOKUP_FUNC(vram) get_function((int32_t)(vram))

/* Check and trace hooks; empty unless the including code defines them. */
#ifndef CHECK_FR
#define CHECK_FR(ctx, fpr)
#endif
#ifndef NAN_CHECK
#define NAN_CHECK(value)
#endif
#ifndef TRACE_ENTRY
#define TRACE_ENTRY()
#endif
#ifndef TRACE_RETURN
#define TRACE_RETURN()
#endif

  void xrt_syscall_handler(uint8_t* rdram, xrt_context* ctx, uint32_t vram);
  void xrt_trigger_event(uint8_t* rdram, xrt_context* ctx, uint32_t event_index);

#ifdef __cplusplus
}
#endif
