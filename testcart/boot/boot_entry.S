/* Boot entry: clears the RAM that no image fills, sets the boot stack and
 * runs the boot loader. The console never comes back from the game's first
 * thread; a host that runs the boot code beside the game's threads gets a
 * return. */
        .set    noreorder
        .set    noat

        .section .fixed.Boot_Entry, "ax", @progbits
        .globl  Boot_Entry
        .type   Boot_Entry, @function
        .ent    Boot_Entry
Boot_Entry:
        move    $s0, $ra
        move    $s1, $sp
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
        move    $sp, $s1
        jr      $s0
        nop
        .end    Boot_Entry
        .size   Boot_Entry, . - Boot_Entry
