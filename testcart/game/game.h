/* Internal declarations shared by the game's files. */
#ifndef CART_GAME_H
#define CART_GAME_H

#include "cart.h"
#include "gbi.h"

/* Large buffers live after the fixed variables, outside the first BSS block. */
#define BIG_BSS __attribute__((section(".bigbss")))

#define MSG_VI 1
#define MSG_SP 2
#define MSG_DP 3
#define MSG_SI 4
#define MSG_PI 5
#define MSG_TIMER 6

/* Passed to osAiSetFrequency. Each buffer holds AUDIO_FRAMES stereo 16-bit frames, which is 544*4
   = 2176 bytes, about 17 ms at 32000 Hz. The 220 Hz step works out as 220*65536/32000 = 450. */
#define AUDIO_FREQUENCY 32000
#define AUDIO_FRAMES 544

typedef struct GameState
{
  u32 frame;
  u32 seconds;
  /* Audio_Frame tests CONT_A here to switch the tone from 220 to 330 Hz. */
  u32 buttons;
  u32 pressed;
  s32 stickX;
  s32 stickY;
  f32 objX;
  f32 objY;
  f32 objAngle;
  s32 introDone;
  s32 pakReady;
  s32 pakFile;
  u32 pakBoots;
  s32 rumble;
  u32 rumbleFrames;
  s32 threadId;
  u32 uptimeMs;
  u32 subMs;
  u32 stickSquared;
  s32 stickMean;
  u32 countDelta;
  u32 lastCount;
} GameState;

extern GameState g_game;
extern OSMesgQueue g_siQueue;
extern View g_view;

/* math.c */
f32 m_sin(f32 x);
f32 m_cos(f32 x);
f32 m_sqrt(f32 x);
void mtx_identity(f32 m[4][4]);
void mtx_perspective(f32 m[4][4], f32 fovy, f32 aspect, f32 n, f32 f);
void mtx_translate_rotate(f32 m[4][4], f32 x, f32 y, f32 z, f32 yaw);
void mtx_to_fixed(Mtx* out, const f32 m[4][4]);

/* gfx.c */
void Gfx_Init(void);
void Gfx_Frame(void);
void Gfx_FrontEndFrame(void);
/* Audio_Frame starts its RSP task and then blocks until one message arrives on this queue. */
OSMesgQueue* Gfx_SpQueue(void);

/* audio.c */
void Audio_Init(void);
void Audio_Frame(void);
/* Needs Audio_Init first: the song is written to the buffer that Audio_Init gives the player. */
void Audio_PlaySong(u32 song);

/* input.c */
void Input_Init(void);
void Input_Frame(void);

/* pak.c */
void Pak_Init(void);
void Pak_Save(void);

/* pi.c */
void Pi_Init(void);
u32 Ovl_LoadIntro(void);

/* world.c */
void World_Init(void);
void World_Frame(void);
void World_SetIntroUpdate(u32 (*update)(void* obj));
void* World_IntroObject(void);

/* heap.c */
extern struct Heap g_heap;
void Heap_Init(void);
void* Heap_AllocPool(u32 capacity, u32 entrySize);

#endif
