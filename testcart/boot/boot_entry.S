/* Boot entry: clears the RAM that no image fills, sets the boot stack and
 * runs the boot loader. */
        .set    noreorder
        .set    noat

        .section .fixed.Boot_Entry, "ax", @progbits
        .globl  Boot_Entry
        .type   Boot_Entry, @function
        .ent    Boot_Entry
Boot_Entry:
        la      $t0, _boot_bss_start
        la      $t1, _boot_bss_end
1:      sw      $zero, 0($t0)
        addiu   $t0, $t0, 4
        sltu    $at, $t0, $t1
        bnez    $at, 1b
        nop
        la      $t0, _main_bss_start
        la      $t1, _main_bss_end
2:      sw      $zero, 0($t0)
        addiu   $t0, $t0, 4
        sltu    $at, $t0, $t1
        bnez    $at, 2b
        nop
        la      $sp, _boot_stack_top
        jal     Boot_Main
        addiu   $sp, $sp, -16
3:      b       3b
        nop
        .end    Boot_Entry
        .size   Boot_Entry, . - Boot_Entry
