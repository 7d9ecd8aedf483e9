/* Controllers: the stick moves the player's object, buttons drive the rest. */
#include "game.h"

static OSContPad s_pads[4];
static OSContStatus s_status[4];
static u8 s_pattern;
static OSPfs s_motor;

void Input_Init(void)
{
  OSMesg msg;
  osContInit(&g_siQueue, &s_pattern, s_status);
  osContStartQuery(&g_siQueue);
  osRecvMesg(&g_siQueue, &msg, OS_MESG_BLOCK);
  vesk_osContGetQuery(s_status);
  /* Rumble needs bit 0 of the pattern (the first port answered) and an osMotorInit that returns 0. */
  g_game.rumble = (s_pattern & 1) && osMotorInit(&g_siQueue, &s_motor, 0) == 0;
  g_game.objX = 0.0f;
  g_game.objY = 0.0f;
}

void Input_Frame(void)
{
  OSMesg msg;
  /* Last frame's buttons; masking with their complement leaves only buttons newly down in pressed. */
  u32 old = g_game.buttons;
  osContStartReadData(&g_siQueue);
  osRecvMesg(&g_siQueue, &msg, OS_MESG_BLOCK);
  osContGetReadData(s_pads);
  /* On a read error the stick and pressed are zeroed but buttons keeps its last value, so nothing
     triggers. */
  if (s_pads[0].errnum != 0)
  {
    g_game.stickX = 0;
    g_game.stickY = 0;
    g_game.pressed = 0;
    return;
  }
  g_game.buttons = s_pads[0].button;
  g_game.pressed = g_game.buttons & ~old;
  g_game.stickX = s_pads[0].stick_x;
  g_game.stickY = s_pads[0].stick_y;

  /* A quarter unit per stick count, times gTimeScale: stick_x 80 at scale 1 moves 20 units;
     stick_y is subtracted, so up lowers objY. */
  g_game.objX += (f32)g_game.stickX * 0.25f * gTimeScale;
  g_game.objY -= (f32)g_game.stickY * 0.25f * gTimeScale;
  if (g_game.buttons & CONT_LEFT)
    g_game.objAngle += 0.05f;
  if (g_game.buttons & CONT_RIGHT)
    g_game.objAngle -= 0.05f;

  if (g_game.rumble)
  {
    if (g_game.pressed & CONT_G)
    {
      osMotorStart(&s_motor);
      g_game.rumbleFrames = 20;
    }
    else if (g_game.rumbleFrames != 0 && --g_game.rumbleFrames == 0)
      osMotorStop(&s_motor);
  }
  if (g_game.pressed & CONT_START)
    Pak_Save();
}
