/* A MIPS test program compiled into the differential test as translated C. Plain C: the generated files
 * include it. */
#pragma once

#include "xrt/recomp.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

  typedef struct
  {
    uint32_t vram;
    xrt_func* function;
  } DiffFunction;

  typedef struct
  {
    const char* name;
    const uint8_t* image; /* big-endian memory from `base` on */
    size_t image_size;
    uint32_t base;
    uint32_t entry;   /* test_main */
    uint32_t results; /* the result area compared with qemu */
    uint32_t special; /* values checked against the CPU's defined results, or 0 */
    int fr;           /* 1 for n32 programs: 64-bit float registers */
    const DiffFunction* functions;
    size_t function_count;
  } DiffProgram;

#ifdef __cplusplus
}
#endif
