/* Front-end overlay "q2_intro": the legal screen and the Expansion Pak
 * notice. Loaded by raw PI DMA and relocated by the game. */
#include "game.h"

/* Every function here carries near and noinline, so none is merged into its caller. */
#define NEAR __attribute__((near, noinline))
/* The timer grows by 1/60 each update, so the legal screen lasts about 9.4 * 60 = 564 updates. */
#define LEGAL_SECONDS 9.4f
#define NOTICE_FRAMES 180

typedef struct IntroBox
{
  const char* text;
  u32 shownFrames;
} IntroBox;

enum
{
  INTRO_LEGAL,
  INTRO_NOTICE,
  INTRO_FADE,
  INTRO_DONE,
  INTRO_HOLD,
  INTRO_RESTART
};

/* File-level state shared by the steps; Intro_Entry resets s_fade and the box text, and
   show_notice resets s_noticeFrames. */
static IntroBox s_box;
static u32 s_noticeFrames;
static u32 s_fade;

/* The timer and state word live in the caller's object at fixed offsets, so the overlay holds no
   pointer to it between calls. */
static f32* timer_of(void* obj)
{
  return (f32*)((u8*)obj + INTRO_TIMER_OFFSET);
}

static u32* state_of(void* obj)
{
  return (u32*)((u8*)obj + INTRO_STATE_OFFSET);
}

NEAR static void show_notice(void)
{
  /* More than 0x400000 bytes (4 MiB) of RDRAM selects the found text. */
  MsgBox_SetText(&s_box, osMemSize > 0x400000 ? gTextExpansionFound : gTextExpansionNotFound);
  s_noticeFrames = 0;
}

NEAR static u32 step_legal(void* obj)
{
  *timer_of(obj) += 1.0f / 60.0f;
  if (*timer_of(obj) < LEGAL_SECONDS)
    return INTRO_LEGAL;
  show_notice();
  return INTRO_NOTICE;
}

NEAR static u32 step_notice(void* obj)
{
  (void)obj;
  s_noticeFrames++;
  s_box.shownFrames = s_noticeFrames;
  /* The notice ends when B is set in g_game.pressed or after 180 updates, whichever comes first. */
  if ((g_game.pressed & CONT_B) || s_noticeFrames >= NOTICE_FRAMES)
    return INTRO_FADE;
  return INTRO_NOTICE;
}

NEAR static u32 step_fade(void* obj)
{
  (void)obj;
  /* Adding 16 per update passes 255 on the sixteenth update, at 256. */
  s_fade += 16;
  return s_fade >= 255 ? INTRO_DONE : INTRO_FADE;
}

NEAR static u32 step_done(void* obj)
{
  (void)obj;
  return INTRO_DONE;
}

/* Indexed by state, so its order must match the enum's first four values; INTRO_HOLD and
   INTRO_RESTART have no entry and are handled in Intro_Update's switch. */
static u32 (*const s_steps[])(void*) = {step_legal, step_notice, step_fade, step_done};

NEAR void Intro_Entry(void* obj)
{
  *timer_of(obj) = 0.0f;
  *state_of(obj) = 0;
  s_fade = 0;
  s_box.text = 0;
}

/* Returns 1 once the intro is over. The state word is 0 while the legal
 * screen runs. */
NEAR u32 Intro_Update(void* obj)
{
  u32 state = *state_of(obj);
  switch (state)
  {
  case INTRO_LEGAL:
  case INTRO_NOTICE:
  case INTRO_FADE:
  case INTRO_DONE:
    state = s_steps[state](obj);
    break;
  case INTRO_HOLD:
    break;
  /* Only the state is rewritten; the timer, s_fade and s_noticeFrames keep their values. */
  case INTRO_RESTART:
    state = INTRO_LEGAL;
    break;
  /* Any unknown state is treated as finished. */
  default:
    state = INTRO_DONE;
    break;
  }
  *state_of(obj) = state;
  /* Only INTRO_DONE reports 1; INTRO_HOLD keeps returning 0. */
  return state == INTRO_DONE;
}
