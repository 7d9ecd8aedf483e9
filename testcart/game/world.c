/* The course: items placed around the player, the intro screen, cheats and
 * the level select. */
#include "game.h"

#define LEVEL_COUNT 10
#define CHEAT_SKIP_TO_RESTART 1
#define CHEAT_PERFECT_BALANCE 3
#define CHEAT_ALWAYS_SPECIAL 4
#define CHEAT_SLOW_MOTION 8

typedef struct MsgBox
{
  const char* text;
  u32 shownFrames;
} MsgBox;

typedef struct TrgNode
{
  u32 command;
  u32 arg;
} TrgNode;

static Skater s_skater BIG_BSS;
static u8 s_control[0x40];
static u32 s_levelsUnlocked = 1; /* level 0 only */
static u32 s_cheatBits;
static MsgBox s_msgBox;
static TrgNode s_trgNodes[4];
static u8 s_introObject[INTRO_OBJECT_SIZE] __attribute__((aligned(8)));
static u32 (*s_introUpdate)(void* obj);
static Vtx s_itemVtx[2][WORLD_ITEM_COUNT * 3] BIG_BSS;

FIXED_FN(MsgBox_SetText) void MsgBox_SetText(void* box, const char* text)
{
  MsgBox* b = (MsgBox*)box;
  b->text = text;
  b->shownFrames = 0;
}

FIXED_FN(Level_IsSelectable) s32 Level_IsSelectable(s32 level)
{
  if (level < 0 || level >= LEVEL_COUNT)
    return 0;
  return (s_levelsUnlocked >> level) & 1;
}

FIXED_FN(Cheat_IsOn) s32 Cheat_IsOn(s32 cheat)
{
  if (cheat < 0 || cheat > 31)
    return 0;
  return (s_cheatBits >> cheat) & 1;
}

FIXED_FN(Trig_SkipCommand) void Trig_SkipCommand(void* node)
{
  TrgNode* n = (TrgNode*)node;
  n->command = 0;
}

FIXED_FN(World_FindItem) WorldItem* World_FindItem(WorldItems* list)
{
  s32 i;
  WorldItem* best = 0;
  f32 bestDist = 1.0e9f;
  for (i = 0; i < list->count; i++)
  {
    WorldItem* it = &list->items[i];
    f32 dx = it->pos[0] - g_game.objX;
    f32 dz = it->pos[2] - (g_game.objY - 500.0f);
    f32 d = dx * dx + dz * dz;
    if (it->visible && d < bestDist)
    {
      bestDist = d;
      best = it;
    }
  }
  return best;
}

FIXED_FN(World_SetVisibilityInBox)
void World_SetVisibilityInBox(const f32* minCorner, const f32* maxCorner, s32 unused, s32 inside)
{
  s32 i;
  (void)unused;
  for (i = 0; i < gWorldItems.count; i++)
  {
    WorldItem* it = &gWorldItems.items[i];
    s32 in = it->pos[0] >= minCorner[0] && it->pos[0] <= maxCorner[0] && it->pos[1] >= minCorner[1] &&
             it->pos[1] <= maxCorner[1] && it->pos[2] >= minCorner[2] && it->pos[2] <= maxCorner[2];
    if (in)
      it->visible = (u16)inside != 0;
  }
}

/* Items closer than the far plane are drawn now; the rest are deferred. */
FIXED_FN(World_DrawItems) void World_DrawItems(WorldItems* items, View* view, s32 viewNo)
{
  Vtx* v = s_itemVtx[gDlFrame & 1];
  s32 used = 0;
  s32 i;
  f32 far = view->frustum[5] * gModelDistanceScale;
  (void)viewNo;
  gDeferredItemCount = 0;
  for (i = 0; i < items->count; i++)
  {
    WorldItem* it = &items->items[i];
    s32 x, y, z;
    if (!it->visible)
      continue;
    if (-it->pos[2] > far)
    {
      gDeferredItemCount++;
      continue;
    }
    x = (s32)it->pos[0];
    y = (s32)it->pos[1];
    z = (s32)it->pos[2];
    v[used * 3 + 0].ob[0] = (s16)x;
    v[used * 3 + 0].ob[1] = (s16)(y + 40);
    v[used * 3 + 0].ob[2] = (s16)z;
    v[used * 3 + 1].ob[0] = (s16)(x - 30);
    v[used * 3 + 1].ob[1] = (s16)y;
    v[used * 3 + 1].ob[2] = (s16)z;
    v[used * 3 + 2].ob[0] = (s16)(x + 30);
    v[used * 3 + 2].ob[1] = (s16)y;
    v[used * 3 + 2].ob[2] = (s16)z;
    for (x = 0; x < 3; x++)
    {
      Vtx* p = &v[used * 3 + x];
      p->flag = 0;
      p->tc[0] = 0;
      p->tc[1] = 0;
      p->cn[0] = (u8)(0x80 + it->kind * 0x20);
      p->cn[1] = 0xC0;
      p->cn[2] = 0x40;
      p->cn[3] = 0xFF;
    }
    used++;
  }
  if (used != 0)
  {
    struct
    {
      Vtx* vtx;
      s32 triangles;
    } mesh = {v, used > 10 ? 10 : used};
    Mesh_QueueEmit(&mesh, 1);
  }
}

FIXED_FN(World_DrawDeferredItems) void World_DrawDeferredItems(View* view)
{
  (void)view;
  gDeferredItemCount = 0;
}

void World_Init(void)
{
  s32 i;
  memset(&s_skater, 0, sizeof(s_skater));
  s_skater.control = (u32)s_control;
  s_skater.railBalance = 0.5f;
  gSkater = &s_skater;
  gSControl = s_control;
  gTrgNodes = s_trgNodes;
  gTrgNodeCount = 4;
  for (i = 0; i < 4; i++)
  {
    s_trgNodes[i].command = (u32)(i + 1);
    s_trgNodes[i].arg = 0;
  }
  gWorldItems.count = WORLD_ITEM_COUNT;
  for (i = 0; i < WORLD_ITEM_COUNT; i++)
  {
    WorldItem* it = &gWorldItems.items[i];
    it->pos[0] = (f32)((i & 3) * 300 - 450);
    it->pos[1] = -100.0f;
    it->pos[2] = (f32)(-(i >> 2) * 1500 - 300);
    it->radius = 40.0f;
    it->visible = 1;
    it->kind = (u32)(i & 3);
  }
  memset(s_introObject, 0, sizeof(s_introObject));
  MsgBox_SetText(&s_msgBox, osMemSize > 0x400000 ? gTextExpansionFound : gTextExpansionNotFound);
}

/* The intro overlay's update function runs until it reports the intro done. */
void World_SetIntroUpdate(u32 (*update)(void* obj))
{
  s_introUpdate = update;
}

void* World_IntroObject(void)
{
  return s_introObject;
}

static void start_course(void)
{
  f32 lo[3] = {-2000.0f, -500.0f, -7000.0f};
  f32 hi[3] = {2000.0f, 500.0f, 0.0f};
  Gfx_SetupCourse(0);
  World_SetVisibilityInBox(lo, hi, 0, 1);
  gRunActive = 1;
  g_game.introDone = 1;
}

void World_Frame(void)
{
  s32 i;
  if (!g_game.introDone)
  {
    u32 done = 1;
    if (s_introUpdate != 0)
      done = s_introUpdate(s_introObject);
    if (done || (g_game.pressed & CONT_START))
      start_course();
    return;
  }
  gTimeScale = Cheat_IsOn(CHEAT_SLOW_MOTION) ? 0.25f : 1.0f;
  if (Cheat_IsOn(CHEAT_PERFECT_BALANCE))
    s_skater.railBalance = 0.5f;
  s_skater.physState = Cheat_IsOn(CHEAT_ALWAYS_SPECIAL) ? 2u : 1u;
  if ((g_game.pressed & CONT_L) && Cheat_IsOn(CHEAT_SKIP_TO_RESTART))
    Trig_SkipCommand(&s_trgNodes[0]);
  if (g_game.pressed & CONT_R)
  {
    for (i = 0; i < LEVEL_COUNT; i++)
    {
      if (Level_IsSelectable(i))
        s_levelsUnlocked |= 1u << i;
    }
  }
  {
    WorldItem* near = World_FindItem(&gWorldItems);
    if (near != 0)
      s_skater.pos[0] = near->pos[0];
  }
  s_skater.pos[2] = g_game.objY;
}
