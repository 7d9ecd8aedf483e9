/* Audio microcode: a scalar RSP program. It reads its command block
 * (output address, frame count, oscillator phase, step and volume shift) from
 * the task's data pointer (addresses may be KSEG0 or physical: the low 24
 * bits are used), renders a stereo sawtooth into DMEM in blocks of
 * 256 frames and writes each block to RDRAM by DMA. */
        .set    noreorder
        .set    noat

        /* COP0 registers: $0 DMA memory address, $1 DMA DRAM address, $2 read length,
         * $3 write length, $6 DMA busy. */
        .equ    TASK_DATA_PTR, 0xFF0    /* OSTask at DMEM 0xFC0, data_ptr at +0x30 */
        .equ    COMMAND, 0x000
        .equ    SAMPLES, 0x100
        .equ    BLOCK_FRAMES, 256

        .text
        .globl  aspMain
aspMain:
        lw      $t0, TASK_DATA_PTR($zero)
        sll     $t0, $t0, 8                     /* DRAM addresses are 24 bits */
        srl     $t0, $t0, 8
        mtc0    $zero, $0
        mtc0    $t0, $1
        addiu   $t1, $zero, 15
        mtc0    $t1, $2
1:      mfc0    $t2, $6
        bnez    $t2, 1b
        nop
        lw      $s0, COMMAND + 0($zero)         /* output */
        sll     $s0, $s0, 8
        srl     $s0, $s0, 8
        lw      $s1, COMMAND + 4($zero)         /* frames */
        lw      $s2, COMMAND + 8($zero)         /* phase */
        lw      $s3, COMMAND + 12($zero)        /* step | shift */
        lui     $t3, 0xFFFF
        and     $s4, $s3, $t3                   /* phase step */
        andi    $s5, $s3, 0xF                   /* volume shift */
block:
        beqz    $s1, done
        nop
        move    $t4, $s1
        sltiu   $t5, $t4, BLOCK_FRAMES + 1
        bnez    $t5, 2f
        nop
        addiu   $t4, $zero, BLOCK_FRAMES
2:      addiu   $t6, $zero, SAMPLES
        move    $t7, $t4
3:      sra     $t8, $s2, 16
        srav    $t8, $t8, $s5
        sh      $t8, 0($t6)
        sh      $t8, 2($t6)
        addiu   $t6, $t6, 4
        addiu   $t7, $t7, -1
        bnez    $t7, 3b
        addu    $s2, $s2, $s4
        addiu   $t6, $zero, SAMPLES
        mtc0    $t6, $0
        mtc0    $s0, $1
        sll     $t9, $t4, 2
        addiu   $t9, $t9, -1
        mtc0    $t9, $3
4:      mfc0    $t2, $6
        bnez    $t2, 4b
        nop
        sll     $t9, $t4, 2
        addu    $s0, $s0, $t9
        b       block
        subu    $s1, $s1, $t4
done:
        break
        nop

        .data
        .globl  aspMainData
aspMainData:
        .ascii  "VESK3 audio microcode data 1.0\0\0"
        .word   SAMPLES, BLOCK_FRAMES, 0, 0
