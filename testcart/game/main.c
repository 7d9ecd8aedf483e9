/* Game entry, threads and the frame loop. */
#include "game.h"

#define STACK_SIZE 0x2000
#define IDLE_STACK_SIZE 0x400

GameState g_game;
OSMesgQueue g_siQueue;
static OSMesg s_siMsgs[1];
static OSMesgQueue s_viQueue;
static OSMesg s_viMsgs[4];
static OSMesgQueue s_timerQueue;
static OSMesg s_timerMsgs[4];
static OSTimer s_secondTimer;
static OSThread s_mainThread;
static OSThread s_piThread;
static OSThread s_idleThread;
static u8 s_mainStack[STACK_SIZE] BIG_BSS __attribute__((aligned(16)));
static u8 s_piStack[STACK_SIZE] BIG_BSS __attribute__((aligned(16)));
static u8 s_idleStack[IDLE_STACK_SIZE] BIG_BSS __attribute__((aligned(16)));
static OSMesgQueue s_piCmdQueue;
static OSMesg s_piCmdMsgs[8];

/* NTSC low-resolution, anti-aliased, 16-bit mode. */
static OSViMode s_viMode = {
    OS_VI_NTSC_LAN1,
    {0},
    {0x311E, 320, 0x03E52239, 0x020D, 0x0C15, 0x0C150C15, 0x006C02EC, 0x0200, 0, 640, 0x0400, 0x002501FF, 0x000E0204,
     0x02, 640, 0x0400, 0x002501FF, 0x000E0204, 0x02},
};

/* One VI count is 1/46875000 s at the NTSC CPU clock. */
#define COUNTS_PER_SECOND 46875000ull

/* The lowest-priority thread spins in a branch to itself, as the console's idle thread does; the host parks it
 * there while other threads wait. */
static void idle_thread(void* arg)
{
  (void)arg;
  for (;;)
  {
  }
}

static void game_init(void)
{
  osCreateMesgQueue(&s_viQueue, s_viMsgs, 4);
  osCreateMesgQueue(&s_timerQueue, s_timerMsgs, 4);
  osCreateMesgQueue(&g_siQueue, s_siMsgs, 1);
  vesk_osSetEventMesg(OS_EVENT_SI, &g_siQueue, MSG_SI);

  osCreateViManager(254);
  osViSetMode(&s_viMode);
  osViSetSpecialFeatures(0x42); /* gamma dither off, dither filter on */
  osViSetXScale(1.0f);
  osViSetYScale(1.0f);
  osViBlack(1);

  osCartRomInit();
  osCreatePiManager(150, &s_piCmdQueue, s_piCmdMsgs, 8);
  Pi_Init();
  osCreateThread(&s_idleThread, 1, idle_thread, 0, s_idleStack + IDLE_STACK_SIZE, 1);
  osStartThread(&s_idleThread);
  osCreateThread(&s_piThread, 2, Pi_DmaThread, 0, s_piStack + STACK_SIZE, 20);
  osStartThread(&s_piThread);
  osSetThreadPri(0, osGetThreadPri(0));
  g_game.threadId = osGetThreadId(0);

  osViSetEvent(&s_viQueue, MSG_VI, 1);
  osSetTimer(&s_secondTimer, COUNTS_PER_SECOND, COUNTS_PER_SECOND, &s_timerQueue, MSG_TIMER);
}

/* Uptime and stick magnitude through the 64-bit helpers. */
static void update_stats(void)
{
  OSTime now = osGetTime();
  s64 x = g_game.stickX;
  s64 y = g_game.stickY;
  g_game.uptimeMs = (u32)__ull_div(now, COUNTS_PER_SECOND / 1000);
  g_game.subMs = (u32)__ull_rem(now, COUNTS_PER_SECOND / 1000);
  g_game.stickSquared = (u32)__ll_mul(x, x) + (u32)__ll_mul(y, y);
  g_game.stickMean = (s32)__ll_div(x + y, 2);
  g_game.countDelta = osGetCount() - g_game.lastCount;
  g_game.lastCount += g_game.countDelta;
}

static void game_thread(void* arg)
{
  OSMesg msg;

  (void)arg;
  game_init();
  Gfx_Init();
  Audio_Init();
  Input_Init();
  Pak_Init();
  World_Init();
  Audio_PlaySong(0);
  Ovl_LoadIntro();

  osViBlack(0);
  for (;;)
  {
    osRecvMesg(&s_viQueue, &msg, OS_MESG_BLOCK);
    while (osRecvMesg(&s_timerQueue, &msg, OS_MESG_NOBLOCK) == 0)
      g_game.seconds++;
    Input_Frame();
    update_stats();
    World_Frame();
    if (g_game.introDone)
      Gfx_Frame();
    else
      Gfx_FrontEndFrame();
    Audio_Frame();
    g_game.frame++;
  }
}

/* Reached from the boot loader once the main image is in RAM: starts the
 * game's main thread, which sets up everything else. */
FIXED_FN(GameEntry) void GameEntry(void)
{
  osInitialize();
  osCreateThread(&s_mainThread, 3, game_thread, 0, s_mainStack + STACK_SIZE, 10);
  osStartThread(&s_mainThread);
}
