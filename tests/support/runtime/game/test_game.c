/* The test game: threads, queues, events, tasks, pads and timers, written like translated code. */
#include "test_game.h"

#include "ultraos/exports.h"

#include <string.h>

/* Sign-extends a 32-bit address or value to a 64-bit register the way translated code holds it,
   e.g. 0x80100000 becomes 0xFFFFFFFF80100000. */
#define SX(x) ((gpr)(int64_t)(int32_t)(uint32_t)(x))
/* Thread records sit 0x200 bytes apart, so THREAD(3) is 0x80100600. */
#define THREAD(n) (0x80100000u + (n)*0x200u)
#define QUEUE(n) (0x80110000u + (n)*0x20u)
/* Each queue's message array gets 0x40 bytes, room for sixteen 4-byte messages, the largest
   capacity created below. */
#define MESSAGES(n) (0x80111000u + (n)*0x40u)
/* Thread n's 0x2000-byte stack ends at STACK_TOP(n): thread 0 uses 0x80200000 to 0x80202000 and
   thread 1 the next 0x2000, so no two stacks overlap. */
#define STACK_TOP(n) (0x80200000u + ((n) + 1) * 0x2000u)
#define TIMER(n) (0x80120000u + (n)*0x40u)
/* Word, unsigned byte and unsigned halfword access at a plain 32-bit game address, sign-extended
   first. */
#define W(addr) MEM_W(0, SX(addr))
#define B(addr) MEM_BU(0, SX(addr))
#define H(addr) MEM_HU(0, SX(addr))

/* Record slots for the idle and main threads; the scenarios put their other threads in slots 2 to
   5. */
enum
{
  IDLE = 0,
  MAIN = 1
};

/* Loads the four argument registers a0..a3, each sign-extended. */
static void args(xrt_context* ctx, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3)
{
  ctx->r4 = SX(a0);
  ctx->r5 = SX(a1);
  ctx->r6 = SX(a2);
  ctx->r7 = SX(a3);
}

/* Calls a routine of up to three arguments with a3 zero and returns the low 32 bits of v0. */
static uint32_t call(uint8_t* rdram, xrt_context* ctx, xrt_func* f, uint32_t a0, uint32_t a1, uint32_t a2)
{
  args(ctx, a0, a1, a2, 0);
  f(rdram, ctx);
  return (uint32_t)ctx->r2;
}

/* Thread record, id, entry and argument go in a0..a3; the stack top and priority are the fifth and
   sixth arguments, so a 0x20-byte frame is opened, they are written at sp+0x10 and sp+0x14, and
   the frame is dropped after the call. */
static void create_thread(uint8_t* rdram, xrt_context* ctx, unsigned n, int32_t id, uint32_t entry, uint32_t arg,
                          int32_t priority)
{
  ctx->r29 = SUB32(ctx->r29, 0x20);
  MEM_W(0x10, ctx->r29) = (int32_t)STACK_TOP(n);
  MEM_W(0x14, ctx->r29) = priority;
  args(ctx, THREAD(n), (uint32_t)id, entry, arg);
  osCreateThread_xrt(rdram, ctx);
  ctx->r29 = ADD32(ctx->r29, 0x20);
}

static void start_thread(uint8_t* rdram, xrt_context* ctx, unsigned n)
{
  call(rdram, ctx, osStartThread_xrt, THREAD(n), 0, 0);
}

/* The idle thread has id 9 and priority 1, below every other thread the scenarios create (8 to
   20). */
static void start_idle(uint8_t* rdram, xrt_context* ctx)
{
  create_thread(rdram, ctx, IDLE, 9, TG_IDLE, 0, 1);
  start_thread(rdram, ctx, IDLE);
}

static void create_queue(uint8_t* rdram, xrt_context* ctx, unsigned n, uint32_t capacity)
{
  call(rdram, ctx, osCreateMesgQueue_xrt, QUEUE(n), MESSAGES(n), capacity);
}

static uint32_t send(uint8_t* rdram, xrt_context* ctx, unsigned q, uint32_t msg, uint32_t flag)
{
  return call(rdram, ctx, osSendMesg_xrt, QUEUE(q), msg, flag);
}

static uint32_t jam(uint8_t* rdram, xrt_context* ctx, unsigned q, uint32_t msg, uint32_t flag)
{
  return call(rdram, ctx, osJamMesg_xrt, QUEUE(q), msg, flag);
}

/* Blocking receive; returns the message (kept in the caller's frame). */
static uint32_t receive(uint8_t* rdram, xrt_context* ctx, unsigned q)
{
  uint32_t msg;
  ctx->r29 = SUB32(ctx->r29, 0x20);
  /* a1 points at sp+0x18 inside the frame just opened and a2 is 1 for a blocking receive; the
     message is read back from there once the call returns. */
  args(ctx, QUEUE(q), (uint32_t)ADD32(ctx->r29, 0x18), 1, 0);
  osRecvMesg_xrt(rdram, ctx);
  msg = (uint32_t)MEM_W(0x18, ctx->r29);
  ctx->r29 = ADD32(ctx->r29, 0x20);
  return msg;
}

static void stop_self(uint8_t* rdram, xrt_context* ctx)
{
  call(rdram, ctx, osStopThread_xrt, 0, 0, 0);
}

static void set_event(uint8_t* rdram, xrt_context* ctx, uint32_t event, unsigned q, uint32_t msg)
{
  call(rdram, ctx, osSetEventMesg_xrt, event, QUEUE(q), msg);
}

/* Main takes slot 1 with id 1 and priority 10, on a stack starting at 0x80400000; its entry is the
   address given in main_vram. */
void test_game_boot(uint8_t* rdram, xrt_context* ctx, uint32_t main_vram)
{
  ctx->r29 = SX(0x80400000u);
  create_thread(rdram, ctx, MAIN, 1, main_vram, 0, 10);
  start_thread(rdram, ctx, MAIN);
}

static void idle(uint8_t* rdram, xrt_context* ctx)
{
  (void)ctx;
  pause_self(rdram);
}

/* Scheduling order: equal priority, pre-emption, lowering one's own priority, stopping oneself. */
static void order_main(uint8_t* rdram, xrt_context* ctx)
{
  /* Threads A and B share main's priority 10, while A starts H at 20. */
  start_idle(rdram, ctx);
  create_queue(rdram, ctx, 0, 4);
  create_thread(rdram, ctx, 2, 2, TG_ORDER_A, 0, 10);
  create_thread(rdram, ctx, 3, 7, TG_ORDER_B, 0, 10);
  start_thread(rdram, ctx, 2);
  start_thread(rdram, ctx, 3);
  test_log(1);
  test_log(receive(rdram, ctx, 0));
  /* Thread 0 means the caller here: main drops from 10 to 5, then logs the priority it reads back. */
  call(rdram, ctx, osSetThreadPri_xrt, 0, 5, 0);
  test_log(call(rdram, ctx, osGetThreadPri_xrt, 0, 0, 0));
  stop_self(rdram, ctx);
  /* Reached only if main is started again after stopping itself. */
  test_log(99);
}

static void order_a(uint8_t* rdram, xrt_context* ctx)
{
  test_log(20);
  create_thread(rdram, ctx, 4, 4, TG_ORDER_H, 0, 20);
  start_thread(rdram, ctx, 4);
  test_log(21);
}

static void order_b(uint8_t* rdram, xrt_context* ctx)
{
  (void)rdram;
  (void)ctx;
  test_log_thread_name();
  test_log(10);
}

static void order_h(uint8_t* rdram, xrt_context* ctx)
{
  test_log(30);
  /* Flag 1 makes this a blocking send; main receives the 40 from queue 0 and logs it. */
  send(rdram, ctx, 0, 40, 1);
  test_log(31);
}

/* Stopping: a thread that stops itself waits until it is started again; stopping another does nothing. */
static void stop_main(uint8_t* rdram, xrt_context* ctx)
{
  start_idle(rdram, ctx);
  /* Priority 12 is above main's 10. */
  create_thread(rdram, ctx, 2, 2, TG_STOP_SELF, 0, 12);
  start_thread(rdram, ctx, 2);
  test_log(2);
  start_thread(rdram, ctx, 2);
  test_log(4);
  /* Priority 8 is below main's 10, and main stops the thread right after starting it; 6 is logged
     only if it ever runs. */
  create_thread(rdram, ctx, 3, 3, TG_STOP_OTHER, 0, 8);
  start_thread(rdram, ctx, 3);
  call(rdram, ctx, osStopThread_xrt, THREAD(3), 0, 0);
  test_log(5);
  stop_self(rdram, ctx);
}

static void stop_self_entry(uint8_t* rdram, xrt_context* ctx)
{
  test_log(1);
  stop_self(rdram, ctx);
  test_log(3);
}

static void stop_other_entry(uint8_t* rdram, xrt_context* ctx)
{
  (void)rdram;
  (void)ctx;
  test_log(6);
}

/* Destroying threads that wait in a message queue, by another thread and by themselves. */
static void destroy_main(uint8_t* rdram, xrt_context* ctx)
{
  start_idle(rdram, ctx);
  create_queue(rdram, ctx, 1, 4);
  /* Three waiters with arguments 1, 2 and 3 at priorities 12, 11 and 13, all above main's; each
     logs 100 plus its argument and waits on queue 1. */
  create_thread(rdram, ctx, 2, 2, TG_DESTROY_WAITER, 1, 12);
  create_thread(rdram, ctx, 3, 3, TG_DESTROY_WAITER, 2, 11);
  create_thread(rdram, ctx, 5, 5, TG_DESTROY_WAITER, 3, 13);
  start_thread(rdram, ctx, 2);
  start_thread(rdram, ctx, 3);
  start_thread(rdram, ctx, 5);
  /* Thread 2 is destroyed while it waits, leaving threads 3 and 5 to wait for the two messages
     sent next. */
  call(rdram, ctx, osDestroyThread_xrt, THREAD(2), 0, 0);
  test_log(1);
  send(rdram, ctx, 1, 0x55, 1);
  test_log(2);
  send(rdram, ctx, 1, 0x66, 1);
  test_log(3);
  /* A second destroy of the same record. */
  call(rdram, ctx, osDestroyThread_xrt, THREAD(2), 0, 0);
  /* The OR of the words at offsets 0x20 and 0x24 is zero only when both words are. */
  test_log((uint32_t)(W(THREAD(2) + 0x20) | W(THREAD(2) + 0x24)));
  test_log((uint32_t)(W(THREAD(5) + 0x20) | W(THREAD(5) + 0x24)));
  stop_self(rdram, ctx);
}

static void destroy_waiter(uint8_t* rdram, xrt_context* ctx)
{
  /* The argument given at creation arrives in a0. */
  const uint32_t which = (uint32_t)ctx->r4;
  test_log(100 + which);
  receive(rdram, ctx, 1);
  test_log(200 + which);
  /* 0 names the calling thread, as in stop_self; 900 plus the argument is logged only if this call
     returns. */
  call(rdram, ctx, osDestroyThread_xrt, 0, 0, 0);
  test_log(900 + which);
}

/* Blocking, full and empty queues, jam order, and which waiter gets the first message. */
static void queue_main(uint8_t* rdram, xrt_context* ctx)
{
  start_idle(rdram, ctx);
  /* Queue 2 holds one message, queues 3 and 4 hold four. */
  create_queue(rdram, ctx, 2, 1);
  create_queue(rdram, ctx, 3, 4);
  create_queue(rdram, ctx, 4, 4);
  /* Flag 0 makes both sends non-blocking: the first fills queue 2, the second finds it full; each
     result is logged. */
  test_log(send(rdram, ctx, 2, 1, 0));
  test_log(send(rdram, ctx, 2, 2, 0));
  create_thread(rdram, ctx, 2, 2, TG_QUEUE_SENDER, 0, 12);
  /* The sender at priority 12 makes a blocking send of 3 into the still-full queue 2. */
  start_thread(rdram, ctx, 2);
  test_log(1000);
  test_log(receive(rdram, ctx, 2));
  test_log(receive(rdram, ctx, 2));
  /* A non-blocking receive with a null message pointer, after two messages were taken; its result
     is logged. */
  test_log(call(rdram, ctx, osRecvMesg_xrt, QUEUE(2), 0, 0));

  send(rdram, ctx, 3, 10, 1);
  /* 11 is jammed after 10 was sent; the two receives log which comes out first. */
  jam(rdram, ctx, 3, 11, 1);
  test_log(receive(rdram, ctx, 3));
  test_log(receive(rdram, ctx, 3));

  /* Receivers with arguments 1 and 2 at priorities 11 and 12 both wait on queue 4; the sends of
     0x44 and 0x45 show which waiter gets the first. */
  create_thread(rdram, ctx, 3, 3, TG_QUEUE_RECEIVER, 1, 11);
  create_thread(rdram, ctx, 4, 4, TG_QUEUE_RECEIVER, 2, 12);
  start_thread(rdram, ctx, 3);
  start_thread(rdram, ctx, 4);
  send(rdram, ctx, 4, 0x44, 1);
  send(rdram, ctx, 4, 0x45, 1);
  stop_self(rdram, ctx);
}

static void queue_sender(uint8_t* rdram, xrt_context* ctx)
{
  test_log(50);
  send(rdram, ctx, 2, 3, 1);
  test_log(51);
}

static void queue_receiver(uint8_t* rdram, xrt_context* ctx)
{
  const uint32_t which = (uint32_t)ctx->r4;
  /* Receiver 2 taking 0x44 logs 300 + 0x2000 + 0x44 = 8560, so each entry tells both receiver and
     message. */
  test_log(300 + which * 0x1000 + receive(rdram, ctx, 4));
}

/* A thread started with a pointer into game memory reads through it. */
static void arg_main(uint8_t* rdram, xrt_context* ctx)
{
  start_idle(rdram, ctx);
  W(TG_THREAD_ARG) = 0x1234;
  create_thread(rdram, ctx, 2, 2, TG_ARG_READER, TG_THREAD_ARG, 12);
  start_thread(rdram, ctx, 2);
  stop_self(rdram, ctx);
}

static void arg_reader(uint8_t* rdram, xrt_context* ctx)
{
  /* Logs the upper half of a0, showing how the pointer was widened, then the word it points at. */
  test_log((uint32_t)(ctx->r4 >> 32));
  test_log((uint32_t)MEM_W(0, ctx->r4));
}

/* The idle thread, which says when it first runs (every other thread waits then). */
static void idle_logged(uint8_t* rdram, xrt_context* ctx)
{
  (void)ctx;
  test_log(100);
  pause_self(rdram);
}

/* Main writes its round, then waits for a message: the idle thread holds the CPU meanwhile. */
static void idle_main(uint8_t* rdram, xrt_context* ctx)
{
  uint32_t round;
  /* An idle thread at priority 1 like start_idle's, but with the entry that logs 100. */
  create_thread(rdram, ctx, IDLE, 9, TG_IDLE_LOGGED, 0, 1);
  start_thread(rdram, ctx, IDLE);
  create_queue(rdram, ctx, 0, 1);
  /* Each round resumes only once a message arrives on queue 0. */
  for (round = 1;; ++round)
  {
    W(TG_IDLE_WORD) = (int32_t)round;
    test_log(round);
    receive(rdram, ctx, 0);
  }
}

/* The only thread blocks: nothing is left to run. */
static void lonely_main(uint8_t* rdram, xrt_context* ctx)
{
  /* No idle thread is started, so once main blocks on the empty queue no thread is ready to run. */
  create_queue(rdram, ctx, 0, 1);
  receive(rdram, ctx, 0);
}

/* VI events every second retrace, AI events every retrace, and the latched video registers. */
static void vi_main(uint8_t* rdram, xrt_context* ctx)
{
  static const uint32_t mode[20] = {0x02000000, 0x3016, 0x280, 0x03E52239, 0x20D,      0xC15,      0x0C150C15,
                                    0x006C02EC, 0x400,  0,     0x500,      0x800,      0x002501FF, 0x000E0204,
                                    2,          0x500,  0x800, 0x002501FF, 0x000E0204, 2};
  unsigned i;
  start_idle(rdram, ctx);
  create_queue(rdram, ctx, 5, 8);
  /* Copies the 20-word mode table into game memory for osViSetMode. */
  for (i = 0; i < 20; ++i)
  {
    W(TG_VI_MODE + 4 * i) = (int32_t)mode[i];
  }
  call(rdram, ctx, osViSetMode_xrt, TG_VI_MODE, 0, 0);
  /* Swaps in the buffer at 0x80300000, then passes 1 to osViBlack. */
  call(rdram, ctx, osViSwapBuffer_xrt, 0x80300000u, 0, 0);
  call(rdram, ctx, osViBlack_xrt, 1, 0, 0);
  call(rdram, ctx, osViSetEvent_xrt, QUEUE(5), 0x56, 2);
  /* Event 6 posts 0xA1 to the same queue 5, so both kinds of message appear in the receive loop's
     log. */
  set_event(rdram, ctx, 6, 5, 0xA1);
  test_log(1);
  for (;;)
  {
    test_log(receive(rdram, ctx, 5));
  }
}

/* A graphics task reaches the renderer, an audio task the RSP runner; each reports back by events. */
static void task_main(uint8_t* rdram, xrt_context* ctx)
{
  start_idle(rdram, ctx);
  create_queue(rdram, ctx, 6, 8);
  /* Events 4 and 9 report on queue 6 with messages 5 and 9. */
  set_event(rdram, ctx, 4, 6, 0x5);
  set_event(rdram, ctx, 9, 6, 0x9);
  /* memset works on host memory, so the record's address is turned into a host offset rather than
     going through MEM_W. */
  memset(rdram + XRT_HOST_OFFSET(SX(TG_GFX_TASK), 0), 0, 0x80);
  W(TG_GFX_TASK) = 1;
  W(TG_GFX_TASK + 0x30) = (int32_t)0x80150000u;
  W(TG_GFX_TASK + 0x34) = 0x100;
  W(TG_AUDIO_TASK) = 2;
  W(TG_AUDIO_TASK + 0x10) = (int32_t)0x80170000u;
  W(TG_AUDIO_TASK + 0x18) = 0x00160007;
  /* Known values at 0x80160000 and 0x80160F7F, set before the tasks start. */
  W(0x80160000u) = 0x11223344;
  B(0x80160F7Fu) = 0xAB;
  call(rdram, ctx, osSpTaskStartGo_xrt, TG_GFX_TASK, 0, 0);
  /* The game may reuse its task record at once: the renderer has a copy. */
  W(TG_GFX_TASK + 0x30) = 0;
  /* Two messages are logged after the graphics task and one after the audio task. */
  test_log(receive(rdram, ctx, 6));
  test_log(receive(rdram, ctx, 6));
  call(rdram, ctx, osSpTaskStartGo_xrt, TG_AUDIO_TASK, 0, 0);
  test_log(receive(rdram, ctx, 6));
  stop_self(rdram, ctx);
}

/* Controllers, rumble and audio through the host's callbacks. */
static void pad_main(uint8_t* rdram, xrt_context* ctx)
{
  unsigned port;
  start_idle(rdram, ctx);
  create_queue(rdram, ctx, 7, 8);
  /* Logs osContInit's result, then the pattern byte it wrote. */
  test_log(call(rdram, ctx, osContInit_xrt, QUEUE(7), TG_CONT_PATTERN, TG_CONT_STATUS));
  test_log(B(TG_CONT_PATTERN));
  for (port = 0; port < 4; ++port)
  {
    /* Each 4-byte status packs as halfword << 16 | byte 2 << 8 | byte 3: halfword 0x0005 with
       bytes 0x01 and 0x00 logs 0x00050100. */
    const uint32_t s = TG_CONT_STATUS + 4 * port;
    test_log(((uint32_t)H(s) << 16) | ((uint32_t)B(s + 2) << 8) | B(s + 3));
  }
  /* A marker in the first halfword of the third pad record (2 * 6 = 12), written before the read
     that fills the records. */
  H(TG_PADS + 12) = 0xBEEF;
  /* Event 5 posts 0x33 to queue 7; the receive after the read start logs it. */
  set_event(rdram, ctx, 5, 7, 0x33);
  test_log(call(rdram, ctx, osContStartReadData_xrt, QUEUE(7), 0, 0));
  test_log(receive(rdram, ctx, 7));
  call(rdram, ctx, osContGetReadData_xrt, TG_PADS, 0, 0);
  for (port = 0; port < 3; ++port)
  {
    /* Pad records are 6 bytes: the first halfword and bytes 2 and 3 pack as for the status, and
       byte 4 is logged alone. */
    const uint32_t p = TG_PADS + 6 * port;
    test_log(((uint32_t)H(p) << 16) | ((uint32_t)B(p + 2) << 8) | B(p + 3));
    test_log(B(p + 4));
  }
  /* Motor init on TG_PFS0 with channel 0 and TG_PFS1 with channel 1; every result is logged. */
  test_log(call(rdram, ctx, osMotorInit_xrt, QUEUE(7), TG_PFS0, 0));
  test_log(call(rdram, ctx, osMotorStart_xrt, TG_PFS0, 0, 0));
  test_log(call(rdram, ctx, osMotorStop_xrt, TG_PFS0, 0, 0));
  test_log(call(rdram, ctx, osMotorInit_xrt, QUEUE(7), TG_PFS1, 1));
  test_log(call(rdram, ctx, osMotorStart_xrt, TG_PFS1, 0, 0));

  test_log(call(rdram, ctx, osAiSetFrequency_xrt, 32000, 0, 0));
  /* Buffers of lengths 1 and 8 at TG_AUDIO_BUFFER, then the length the host reports. */
  test_log(call(rdram, ctx, osAiSetNextBuffer_xrt, TG_AUDIO_BUFFER, 1, 0));
  test_log(call(rdram, ctx, osAiSetNextBuffer_xrt, TG_AUDIO_BUFFER, 8, 0));
  test_log(call(rdram, ctx, osAiGetLength_xrt, 0, 0, 0));
  stop_self(rdram, ctx);
}

/* a1 is filler because the 64-bit countdown must start at an even register, taking a2 (high word)
   and a3 (low word); the interval's two words, queue and message go at sp+0x10 to sp+0x1C. */
static void set_timer(uint8_t* rdram, xrt_context* ctx, uint32_t timer, uint64_t countdown, uint64_t interval,
                      unsigned q, uint32_t msg)
{
  ctx->r29 = SUB32(ctx->r29, 0x20);
  MEM_W(0x10, ctx->r29) = (int32_t)(uint32_t)(interval >> 32);
  MEM_W(0x14, ctx->r29) = (int32_t)(uint32_t)interval;
  MEM_W(0x18, ctx->r29) = (int32_t)QUEUE(q);
  MEM_W(0x1C, ctx->r29) = (int32_t)msg;
  args(ctx, timer, 0xDEAD, (uint32_t)(countdown >> 32), (uint32_t)countdown);
  osSetTimer_xrt(rdram, ctx);
  ctx->r29 = ADD32(ctx->r29, 0x20);
}

/* 46875 counts per n of 1000: MS(1000) = 46875, MS(2000) = 93750, MS(500) = 23437 after integer
   division drops the half. */
#define MS(n) ((uint64_t)(n)*46875u / 1000u)

/* One-shot, periodic, equal expiries, an immediate timer and a timer set again while active.
 * Durations are in thousandths of a millisecond. */
static void timer_main(uint8_t* rdram, xrt_context* ctx)
{
  start_idle(rdram, ctx);
  create_queue(rdram, ctx, 8, 16);
  /* Timers 1 and 2 expire together with messages 3 and 2; timer 3 repeats every MS(1000) from a
     zero countdown; timer 4 fires at MS(4400). */
  set_timer(rdram, ctx, TIMER(1), MS(2000), 0, 8, 3);
  set_timer(rdram, ctx, TIMER(2), MS(2000), 0, 8, 2);
  set_timer(rdram, ctx, TIMER(3), 0, MS(1000), 8, 1);
  set_timer(rdram, ctx, TIMER(4), MS(4400), 0, 8, 9);
  set_timer(rdram, ctx, TIMER(5), MS(500), 0, 8, 7);
  /* Timer 5 is set again while its MS(500) countdown runs, now for MS(3000) with message 8. */
  set_timer(rdram, ctx, TIMER(5), MS(3000), 0, 8, 8);
  /* Fires at once, after the Timer Thread took every request above. */
  set_timer(rdram, ctx, TIMER(0), 0, 0, 8, 4);
  for (;;)
  {
    test_log(receive(rdram, ctx, 8));
    /* Each message is logged with the count read right after it. */
    test_log(call(rdram, ctx, osGetCount_xrt, 0, 0, 0));
  }
}

/* A game's frames: a periodic 1 ms timer, and at each of its ticks a one-shot timer 0.5 ms later. Message 4 says
 * that the Timer Thread took the periodic timer. */
static void timer_frames_main(uint8_t* rdram, xrt_context* ctx)
{
  start_idle(rdram, ctx);
  create_queue(rdram, ctx, 8, 16);
  set_timer(rdram, ctx, TIMER(3), 0, MS(1000), 8, 1);
  set_timer(rdram, ctx, TIMER(0), 0, 0, 8, 4);
  for (;;)
  {
    const uint32_t message = receive(rdram, ctx, 8);
    /* Message 1 is the periodic tick; each one sets timer 1 again for MS(500) with message 2. */
    if (message == 1)
    {
      set_timer(rdram, ctx, TIMER(1), MS(500), 0, 8, 2);
    }
    test_log(message);
  }
}

/* Maps each TG_ entry address to its host function; every address used above as a thread entry has
   a row. */
const struct TestGameFunction test_game_functions[] = {
    {TG_IDLE, idle},
    {TG_ORDER_MAIN, order_main},
    {TG_ORDER_A, order_a},
    {TG_ORDER_B, order_b},
    {TG_ORDER_H, order_h},
    {TG_DESTROY_MAIN, destroy_main},
    {TG_DESTROY_WAITER, destroy_waiter},
    {TG_QUEUE_MAIN, queue_main},
    {TG_QUEUE_SENDER, queue_sender},
    {TG_QUEUE_RECEIVER, queue_receiver},
    {TG_LONELY_MAIN, lonely_main},
    {TG_VI_MAIN, vi_main},
    {TG_TASK_MAIN, task_main},
    {TG_PAD_MAIN, pad_main},
    {TG_TIMER_MAIN, timer_main},
    {TG_STOP_MAIN, stop_main},
    {TG_STOP_SELF, stop_self_entry},
    {TG_STOP_OTHER, stop_other_entry},
    {TG_ARG_MAIN, arg_main},
    {TG_ARG_READER, arg_reader},
    {TG_TIMER_FRAMES_MAIN, timer_frames_main},
    {TG_IDLE_MAIN, idle_main},
    {TG_IDLE_LOGGED, idle_logged},
};
/* The row count, from the array's size. */
const unsigned test_game_function_count = sizeof(test_game_functions) / sizeof(test_game_functions[0]);
