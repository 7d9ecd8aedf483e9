/* libultra entry points that the runtime gives the game library (translated-function signature). */
#pragma once

#include "xrt/recomp.h"

#ifdef __cplusplus
/* C linkage keeps each declared symbol under its bare listed name, with no C++ name mangling, so C
   and C++ translation units that include this header refer to the same symbols. */
extern "C"
{
#endif

/* This is an X-macro list. Each entry hands one name to whatever macro is passed as X, so a single
   list can be expanded several ways while staying in one order. The token is used exactly as
   written, including the _xrt suffix. Every line but the last ends in a backslash. Adding an entry
   at the end therefore means putting a backslash on the line that is currently last; otherwise the
   macro stops early and the new line becomes a stray statement. */
#define ULTRAOS_EXPORTS(X)                                                                                             \
  X(__ll_div_xrt)                                                                                                      \
  X(__ll_mul_xrt)                                                                                                      \
  X(__ull_div_xrt)                                                                                                     \
  X(__ull_rem_xrt)                                                                                                     \
  X(osCreateThread_xrt)                                                                                                \
  X(osStartThread_xrt)                                                                                                 \
  X(osStopThread_xrt)                                                                                                  \
  X(osDestroyThread_xrt)                                                                                               \
  X(osSetThreadPri_xrt)                                                                                                \
  X(osGetThreadPri_xrt)                                                                                                \
  X(osGetThreadId_xrt)                                                                                                 \
  X(osCreateMesgQueue_xrt)                                                                                             \
  X(osSendMesg_xrt)                                                                                                    \
  X(osJamMesg_xrt)                                                                                                     \
  X(osRecvMesg_xrt)                                                                                                    \
  X(osSetEventMesg_xrt)                                                                                                \
  X(osViSetEvent_xrt)                                                                                                  \
  X(osGetCount_xrt)                                                                                                    \
  X(osGetTime_xrt)                                                                                                     \
  X(osSetTimer_xrt)                                                                                                    \
  X(osViSetMode_xrt)                                                                                                   \
  X(osViSwapBuffer_xrt)                                                                                                \
  X(osViBlack_xrt)                                                                                                     \
  X(osViSetSpecialFeatures_xrt)                                                                                        \
  X(osViGetCurrentFramebuffer_xrt)                                                                                     \
  X(osViSetXScale_xrt)                                                                                                 \
  X(osViSetYScale_xrt)                                                                                                 \
  X(osCreateViManager_xrt)                                                                                             \
  X(osSpTaskStartGo_xrt)                                                                                               \
  X(osSpTaskLoad_xrt)                                                                                                  \
  X(osSpTaskYield_xrt)                                                                                                 \
  X(osSpTaskYielded_xrt)                                                                                               \
  X(osContInit_xrt)                                                                                                    \
  X(osContStartQuery_xrt)                                                                                              \
  X(osContStartReadData_xrt)                                                                                           \
  X(osContGetReadData_xrt)                                                                                             \
  X(osContGetQuery_xrt)                                                                                                \
  X(osMotorInit_xrt)                                                                                                   \
  X(osMotorStart_xrt)                                                                                                  \
  X(osMotorStop_xrt)                                                                                                   \
  X(osAiSetFrequency_xrt)                                                                                              \
  X(osAiSetNextBuffer_xrt)                                                                                             \
  X(osAiGetLength_xrt)                                                                                                 \
  X(osVirtualToPhysical_xrt)                                                                                           \
  X(osInitialize_xrt)                                                                                                  \
  X(osInvalDCache_xrt)                                                                                                 \
  X(osInvalICache_xrt)                                                                                                 \
  X(osWritebackDCache_xrt)                                                                                             \
  X(osWritebackDCacheAll_xrt)                                                                                          \
  X(osSetIntMask_xrt)                                                                                                  \
  X(__osDisableInt_xrt)                                                                                                \
  X(__osRestoreInt_xrt)                                                                                                \
  X(__osSetFpcCsr_xrt)                                                                                                 \
  X(__osCheckPackId_xrt)                                                                                               \
  X(__osContRamRead_xrt)                                                                                               \
  X(__osContRamWrite_xrt)                                                                                              \
  X(__osPfsRWInode_xrt)                                                                                                \
  X(__osPfsSelectBank_xrt)                                                                                             \
  X(__osRepairPackId_xrt)                                                                                              \
  X(__osContAddressCrc_xrt)                                                                                            \
  X(__osEnqueueThread_xrt)                                                                                             \
  X(__osPopThread_xrt)                                                                                                 \
  X(__osTimerInterrupt_xrt)                                                                                            \
  X(__osViSwapContext_xrt)                                                                                             \
  X(__osPiCreateAccessQueue_xrt)                                                                                       \
  X(__osSiCreateAccessQueue_xrt)

/* Turns one listed name into a prototype with the translated-function signature. The first
   argument is the RDRAM base pointer and the second is the xrt_context pointer declared in
   xrt/recomp.h. The trailing semicolon is part of the macro, so the expansion needs no separators
   between entries. */
#define ULTRAOS_DECLARE_EXPORT(name) void name(uint8_t* rdram, xrt_context* ctx);
  /* Expands the list once, declaring every entry with the same signature. The helper macro is
     undefined right after, so its name does not leak to files that include this header.
     ULTRAOS_EXPORTS stays defined, so other code can expand the same list with its own X. */
  ULTRAOS_EXPORTS(ULTRAOS_DECLARE_EXPORT)
#undef ULTRAOS_DECLARE_EXPORT

#ifdef __cplusplus
}
#endif
