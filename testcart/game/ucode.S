/* RSP microcode carried in the main image. The two graphics microcodes (3D and
 * 2D backgrounds) and the RSP boot code are placeholder bytes of this cartridge
 * (the port renders display lists itself and recognises each placeholder by
 * its hash); the audio
 * microcode is a real scalar RSP program, assembled from rsp/aspMain.S. */
        .section .rodata.ucode, "a", @progbits

        /* Deterministic filler: a 32-bit linear congruential sequence. */
        .macro  FILLER words, seed
        .set    fill_value, \seed
        .rept   \words
        .word   fill_value
        .set    fill_value, (fill_value * 1103515245 + 12345) & 0xFFFFFFFF
        .endr
        .endm

        .balign 16
        .globl  gRspBootText, gRspBootTextEnd
gRspBootText:
        .ascii  "VESK3 RSP boot placeholder\0\0\0\0\0\0"
        FILLER  44, 0x52535042
gRspBootTextEnd:

        .balign 16
        .globl  gGfxUcodeText, gGfxUcodeTextEnd
gGfxUcodeText:
        .ascii  "VESK3 graphics microcode placeholder, F3DEX2 family\0\0\0\0\0\0\0\0\0\0\0\0\0"
        FILLER  1008, 0x46334458
gGfxUcodeTextEnd:

        .balign 16
        .globl  gGfxUcodeData, gGfxUcodeDataEnd
gGfxUcodeData:
        .ascii  "VESK3 F3DEX2 placeholder data\0\0\0"
        FILLER  248, 0x44415441
gGfxUcodeDataEnd:

        .balign 16
        .globl  gBgUcodeText, gBgUcodeTextEnd
gBgUcodeText:
        .ascii  "VESK3 graphics microcode placeholder, S2DEX2 family\0\0\0\0\0\0\0\0\0\0\0\0\0"
        FILLER  1008, 0x53324458
gBgUcodeTextEnd:

        .balign 16
        .globl  gBgUcodeData, gBgUcodeDataEnd
gBgUcodeData:
        .ascii  "VESK3 S2DEX2 placeholder data\0\0\0"
        FILLER  248, 0x42474441
gBgUcodeDataEnd:

        .balign 16
        .globl  gAspMainText, gAspMainTextEnd
gAspMainText:
        .incbin "aspMain.text.bin"
gAspMainTextEnd:

        .balign 16
        .globl  gAspMainData, gAspMainDataEnd
gAspMainData:
        .incbin "aspMain.data.bin"
gAspMainDataEnd:
