/* The translated-code contract: the register context, RDRAM access and the runtime
 * calls that translated functions make. Shared by the runtime (C++) and the
 * generated C of the game library and of mods. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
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
#define XRT_ADDR(a) ((uint64_t)(a) - 0xFFFFFFFF80000000ull)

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

#ifdef __cplusplus
}
#endif
