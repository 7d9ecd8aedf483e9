/* Entry points of the console OS library. The port binds each of them by name
 * to its own implementation, so on the console side they are minimal: they
 * return 0. The 64-bit arithmetic helpers are real. */
        .set    noreorder
        .set    noat

        .macro  OSFN name, section
        .section \section, "ax", @progbits
        .globl  \name
        .type   \name, @function
        .ent    \name
\name:
        jr      $ra
        move    $v0, $zero
        .end    \name
        .size   \name, . - \name
        .endm

        .macro  OSCALL name
        OSFN    \name, .text.\name
        .endm

        /* Functions the port's tables know by address. */
        OSFN    vesk_osSetEventMesg, .fixed.vesk_osSetEventMesg
        OSFN    vesk_osPiRawStartDma, .fixed.vesk_osPiRawStartDma
        OSFN    vesk_osContGetQuery, .fixed.vesk_osContGetQuery
        OSFN    vesk_osAiGetStatus, .fixed.vesk_osAiGetStatus

        OSCALL  osInitialize
        OSCALL  osCreateThread
        OSCALL  osStartThread
        OSCALL  osStopThread
        OSCALL  osDestroyThread
        OSCALL  osSetThreadPri
        OSCALL  osGetThreadPri
        OSCALL  osGetThreadId
        OSCALL  osCreateMesgQueue
        OSCALL  osSendMesg
        OSCALL  osJamMesg
        OSCALL  osRecvMesg
        OSCALL  osGetCount
        OSCALL  osGetTime
        OSCALL  osSetTimer
        OSCALL  osCreateViManager
        OSCALL  osViSetMode
        OSCALL  osViSetEvent
        OSCALL  osViSwapBuffer
        OSCALL  osViBlack
        OSCALL  osViSetSpecialFeatures
        OSCALL  osViGetCurrentFramebuffer
        OSCALL  osViSetXScale
        OSCALL  osViSetYScale
        OSCALL  osSpTaskLoad
        OSCALL  osSpTaskStartGo
        OSCALL  osSpTaskYield
        OSCALL  osSpTaskYielded
        OSCALL  osContInit
        OSCALL  osContStartQuery
        OSCALL  osContStartReadData
        OSCALL  osContGetReadData
        OSCALL  osMotorInit
        OSCALL  osMotorStart
        OSCALL  osMotorStop
        OSCALL  osPfsInitPak
        OSCALL  osPfsIsPlug
        OSCALL  osPfsFindFile
        OSCALL  osPfsAllocateFile
        OSCALL  osPfsDeleteFile
        OSCALL  osPfsReadWriteFile
        OSCALL  osPfsFileState
        OSCALL  osPfsFreeBlocks
        OSCALL  osPfsNumFiles
        OSCALL  osAiSetFrequency
        OSCALL  osAiSetNextBuffer
        OSCALL  osAiGetLength
        OSCALL  osCartRomInit
        OSCALL  osCreatePiManager
        OSCALL  osEPiRawStartDma
        OSCALL  osVirtualToPhysical
        OSCALL  osInvalDCache
        OSCALL  osInvalICache
        OSCALL  osWritebackDCache
        OSCALL  osWritebackDCacheAll
        OSCALL  osSetIntMask
        OSCALL  __osDisableInt
        OSCALL  __osRestoreInt
        OSCALL  __osSetFpcCsr

/* 64-bit helpers: o32 passes each 64-bit value as a high:low register pair
 * (a0:a1, a2:a3) and returns v0:v1. */
        .set    mips3

        .macro  JOIN64 dst, hi, lo
        dsll32  \dst, \hi, 0
        dsll32  $at, \lo, 0
        dsrl32  $at, $at, 0
        or      \dst, \dst, $at
        .endm

        .macro  SPLIT64 src
        dsra32  $v0, \src, 0
        jr      $ra
        sll     $v1, \src, 0
        .endm

        .section .text.__ll_mul, "ax", @progbits
        .globl  __ll_mul
        .type   __ll_mul, @function
        .ent    __ll_mul
__ll_mul:
        JOIN64  $t0, $a0, $a1
        JOIN64  $t1, $a2, $a3
        dmultu  $t0, $t1
        mflo    $t2
        SPLIT64 $t2
        .end    __ll_mul
        .size   __ll_mul, . - __ll_mul

        .section .text.__ll_div, "ax", @progbits
        .globl  __ll_div
        .type   __ll_div, @function
        .ent    __ll_div
__ll_div:
        JOIN64  $t0, $a0, $a1
        JOIN64  $t1, $a2, $a3
        beqz    $t1, 1f
        move    $t2, $zero
        ddiv    $zero, $t0, $t1
        mflo    $t2
1:      SPLIT64 $t2
        .end    __ll_div
        .size   __ll_div, . - __ll_div

        .section .text.__ull_div, "ax", @progbits
        .globl  __ull_div
        .type   __ull_div, @function
        .ent    __ull_div
__ull_div:
        JOIN64  $t0, $a0, $a1
        JOIN64  $t1, $a2, $a3
        beqz    $t1, 1f
        move    $t2, $zero
        ddivu   $zero, $t0, $t1
        mflo    $t2
1:      SPLIT64 $t2
        .end    __ull_div
        .size   __ull_div, . - __ull_div

        .section .text.__ull_rem, "ax", @progbits
        .globl  __ull_rem
        .type   __ull_rem, @function
        .ent    __ull_rem
__ull_rem:
        JOIN64  $t0, $a0, $a1
        JOIN64  $t1, $a2, $a3
        beqz    $t1, 1f
        move    $t2, $t0
        ddivu   $zero, $t0, $t1
        mfhi    $t2
1:      SPLIT64 $t2
        .end    __ull_rem
        .size   __ull_rem, . - __ull_rem
