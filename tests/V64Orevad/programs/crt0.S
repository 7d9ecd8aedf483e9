/* Process entry for qemu-user: run test_main, write the result area to standard output, exit. */
#define RESULT_BYTES 1024
#if _MIPS_SIM == _ABIO32
  /* FP32 rather than "any FPU": qemu-user then runs with 32-bit float registers (FR clear), as the VR4300
   * does for o32 code. */
  .gnu_attribute 4, 1
#endif
  .set noreorder
  .text
  .globl _start
  .ent _start
_start:
  jal test_main
  nop
  li $4, 1
  lui $5, %hi(results)
  addiu $5, $5, %lo(results)
  li $6, RESULT_BYTES
#if _MIPS_SIM == _ABIN32
  li $2, 6001
#else
  li $2, 4004
#endif
  syscall
  li $4, 0
#if _MIPS_SIM == _ABIN32
  li $2, 6058
#else
  li $2, 4001
#endif
  syscall
  .end _start

  .bss
  .globl results
  .align 4
results:
  .space RESULT_BYTES
