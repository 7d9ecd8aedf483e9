/* A small game library written by hand in the style of translated code, and the hooks through which
 * it reports to the test harness. */
#pragma once

#include "xrt/recomp.h"

#ifdef __cplusplus
extern "C"
{
#endif

  /* Implemented by the harness. */
  void test_log(uint32_t value);
  void test_log_thread_name(void);

/* Game addresses of the test game's functions (registered with the function lookup). */
#define TG_IDLE 0x80001000u
#define TG_ORDER_MAIN 0x80001100u
#define TG_ORDER_A 0x80001200u
#define TG_ORDER_B 0x80001300u
#define TG_ORDER_H 0x80001400u
#define TG_DESTROY_MAIN 0x80001500u
#define TG_DESTROY_WAITER 0x80001600u
#define TG_QUEUE_MAIN 0x80001700u
#define TG_QUEUE_SENDER 0x80001800u
#define TG_QUEUE_RECEIVER 0x80001900u
#define TG_LONELY_MAIN 0x80001A00u
#define TG_VI_MAIN 0x80001B00u
#define TG_TASK_MAIN 0x80001C00u
#define TG_PAD_MAIN 0x80001D00u
#define TG_TIMER_MAIN 0x80001E00u
#define TG_STOP_MAIN 0x80001F00u
#define TG_STOP_SELF 0x80002000u
#define TG_STOP_OTHER 0x80002100u
#define TG_ARG_MAIN 0x80002200u
#define TG_ARG_READER 0x80002300u
#define TG_TIMER_FRAMES_MAIN 0x80002400u
#define TG_IDLE_MAIN 0x80002500u
#define TG_IDLE_LOGGED 0x80002600u

  struct TestGameFunction
  {
    uint32_t vram;
    xrt_func* func;
  };
  extern const struct TestGameFunction test_game_functions[];
  extern const unsigned test_game_function_count;

  /* Boot code: creates and starts the main thread with entry `main_vram` (id 1, priority 10). */
  void test_game_boot(uint8_t* rdram, xrt_context* ctx, uint32_t main_vram);

/* Fixed game addresses used by the scenarios. */
#define TG_VI_MODE 0x80130000u
#define TG_GFX_TASK 0x80140000u
#define TG_AUDIO_TASK 0x80140040u
#define TG_PADS 0x80141000u
#define TG_CONT_STATUS 0x80141100u
#define TG_CONT_PATTERN 0x80141200u
#define TG_PFS0 0x80141300u
#define TG_PFS1 0x80141400u
#define TG_AUDIO_BUFFER 0x80142000u
#define TG_THREAD_ARG 0x80150000u
#define TG_IDLE_WORD 0x80150010u

#ifdef __cplusplus
}
#endif
