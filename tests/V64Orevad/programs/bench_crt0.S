/* Process entry of the benchmark kernels under qemu-user: exit(bench_main(argc, argv)). */
  .set noreorder
  .text
  .globl _start
  .ent _start
_start:
  lw $4, 0($29)
  addiu $5, $29, 4
  addiu $29, $29, -32
  jal bench_main
  nop
  move $4, $2
  li $2, 4001
  syscall
  .end _start
