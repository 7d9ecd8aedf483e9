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

static Skater s_skater BIG_BSS;
static u8 s_control[0x40];
static u32 s_levelsUnlocked = 1; /* level 0 only */
static u32 s_cheatBits;
static MsgBox s_msgBox;
static u8 s_trgScript[64] __attribute__((aligned(4)));
static u32 s_trgNodeTable[1];
static WorldItem s_items[WORLD_ITEM_COUNT];
static ItemInstance s_instances[WORLD_ITEM_COUNT];
static u32 s_itemTable[WORLD_ITEM_COUNT];
static const WorldItem s_itemTemplate = {.radius = 40.0f, .distance = 3000.0f};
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

static u32 read_u16(const u8* p)
{
  return *(const u16*)p;
}

/* The address of the command after this one. A box command holds a mode, an
 * inside flag and boxes of six s32 (each at the next multiple of 4) up to a
 * halfword 255; other commands hold a halfword count of halfwords. */
FIXED_FN(Trig_SkipCommand) const u8* Trig_SkipCommand(const u8* command)
{
  u32 opcode = read_u16(command);
  const u8* p;
  if (opcode == TRG_CMD_END)
    return command;
  if (opcode != TRG_CMD_BOX)
    return command + 4 + 2 * read_u16(command + 2);
  p = command + 6;
  while (read_u16(p) != 255)
    p = (const u8*)(((u32)p + 3) & ~3u) + 24;
  return p + 2;
}

static void write_u16(u8* p, u32 v)
{
  *(u16*)p = (u16)v;
}

/* One trigger node of type 4 whose script hides the items beyond z = -4000
 * (a culling box with the inside flag clear), then ends. */
static void build_triggers(void)
{
  u8* node = s_trgScript;
  u8* cmd = node + 2;
  s32* box;
  memset(s_trgScript, 0, sizeof(s_trgScript));
  write_u16(node, TRG_NODE_COMMANDS);
  write_u16(cmd, TRG_CMD_BOX);
  write_u16(cmd + 2, 0); /* mode 0: hide */
  write_u16(cmd + 4, 0); /* applies outside the box */
  box = (s32*)(((u32)(cmd + 6) + 3) & ~3u);
  box[0] = -3000;
  box[1] = -1000;
  box[2] = -4000;
  box[3] = 3000;
  box[4] = 1000;
  box[5] = 1000;
  write_u16((u8*)(box + 6), 255);
  write_u16((u8*)(box + 6) + 2, TRG_CMD_END);
  s_trgNodeTable[0] = (u32)node;
  gTrgNodes = s_trgNodeTable;
  gTrgNodeCount = 1;
}

/* Runs the command lists of the course's trigger nodes. */
static void run_triggers(void)
{
  s32 n;
  for (n = 0; n < gTrgNodeCount; n++)
  {
    const u8* node = (const u8*)gTrgNodes[n];
    const u8* cmd = node + 2;
    if (read_u16(node) != TRG_NODE_COMMANDS)
      continue;
    while (read_u16(cmd) != TRG_CMD_END)
    {
      if (read_u16(cmd) == TRG_CMD_BOX)
      {
        u32 mode = read_u16(cmd + 2);
        u32 inside = read_u16(cmd + 4);
        const u8* p = cmd + 6;
        while (read_u16(p) != 255)
        {
          const s32* box = (const s32*)(((u32)p + 3) & ~3u);
          f32 lo[3] = {(f32)box[0], (f32)box[1], (f32)box[2]};
          f32 hi[3] = {(f32)box[3], (f32)box[4], (f32)box[5]};
          World_SetVisibilityInBox(lo, hi, (s32)mode, (s32)inside);
          p = (const u8*)(box + 6);
        }
      }
      cmd = Trig_SkipCommand(cmd);
    }
  }
}

static WorldItem* item_at(const WorldItems* list, u32 i)
{
  return (WorldItem*)((const u32*)list->items)[i];
}

static ItemInstance* instance_of(const WorldItem* item)
{
  return (ItemInstance*)item->instance;
}

/* The shown item nearest to the player, or 0. */
FIXED_FN(World_FindItem) WorldItem* World_FindItem(WorldItems* list)
{
  u32 i;
  WorldItem* best = 0;
  f32 bestDist = 1.0e9f;
  for (i = 0; i < list->count; i++)
  {
    WorldItem* it = item_at(list, i);
    f32 dx = it->pos[0] - g_game.objX;
    f32 dz = it->pos[2] - (g_game.objY - 500.0f);
    f32 d = dx * dx + dz * dz;
    if ((instance_of(it)->flags & (ITEM_HIDE_BOX | ITEM_HIDE_EVENT)) == 0 && d < bestDist)
    {
      bestDist = d;
      best = it;
    }
  }
  return best;
}

/* Mode 0 hides, any other mode shows the items the box applies to: those
 * inside it when the inside flag is set, those outside it when it is clear. */
FIXED_FN(World_SetVisibilityInBox)
void World_SetVisibilityInBox(const f32* minCorner, const f32* maxCorner, s32 mode, s32 inside)
{
  u32 i;
  for (i = 0; i < gWorldItems.count; i++)
  {
    WorldItem* it = item_at(&gWorldItems, i);
    ItemInstance* inst = instance_of(it);
    s32 in = it->pos[0] >= minCorner[0] && it->pos[0] <= maxCorner[0] && it->pos[1] >= minCorner[1] &&
             it->pos[1] <= maxCorner[1] && it->pos[2] >= minCorner[2] && it->pos[2] <= maxCorner[2];
    if (in != ((u16)inside != 0))
      continue;
    if (mode == 0)
      inst->flags |= ITEM_HIDE_BOX;
    else
      inst->flags &= (u16)~ITEM_HIDE_BOX;
  }
}

/* Draws the shown items inside the view and their own draw distance; items
 * past the far plane are left for the deferred pass. */
FIXED_FN(World_DrawItems) void World_DrawItems(WorldItems* items, View* view, s32 viewNo)
{
  Vtx* v = s_itemVtx[gDlFrame & 1];
  u32 skip = viewNo == 0 ? 0x1001u : 0x1040u;
  s32 used = 0;
  u32 i;
  f32 far = view->frustum[5];
  gDeferredItemCount = 0;
  for (i = 0; i < items->count && used < 10; i++)
  {
    WorldItem* it = item_at(items, i);
    f32 d[3];
    f32 dist2;
    f32 reach;
    s32 x, y, z, k;
    if ((instance_of(it)->flags & skip) != 0 || it->distance < 0.0f)
      continue;
    d[0] = it->center[0] - view->camera[0];
    d[1] = it->center[1] - view->camera[1];
    d[2] = it->center[2] - view->camera[2];
    dist2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    reach = it->distance * gModelDistanceScale + it->radius;
    if (dist2 > reach * reach)
      continue;
    if (dist2 > (far + it->radius) * (far + it->radius))
    {
      gDeferredItemCount++;
      continue;
    }
    for (k = 0; k < 5; k++)
    {
      const f32* n = view->planes[k];
      if (n[0] * d[0] + n[1] * d[1] + n[2] * d[2] + it->radius < 0.0f)
        break;
    }
    if (k < 5)
      continue;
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
    for (k = 0; k < 3; k++)
    {
      Vtx* p = &v[used * 3 + k];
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
    } mesh = {v, used};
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
  build_triggers();
  gWorldItems.items = (u32)s_itemTable;
  gWorldItems.count = WORLD_ITEM_COUNT;
  for (i = 0; i < WORLD_ITEM_COUNT; i++)
  {
    WorldItem* it = &s_items[i];
    ItemInstance* inst = &s_instances[i];
    memcpy(it, &s_itemTemplate, sizeof(*it));
    memset(inst, 0, sizeof(*inst));
    inst->id = (u32)(100 + i);
    it->kind = (u32)(i & 3);
    it->instance = (u32)inst;
    it->pos[0] = (f32)((i & 3) * 300 - 450);
    it->pos[1] = -100.0f;
    it->pos[2] = (f32)(-(i >> 2) * 1500 - 300);
    it->center[0] = it->pos[0];
    it->center[1] = it->pos[1] + 20.0f;
    it->center[2] = it->pos[2];
    s_itemTable[i] = (u32)it;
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
  s32 i;
  Gfx_SetupCourse(0);
  run_triggers();
  for (i = 0; i < LEVEL_COUNT; i++)
  {
    if (Level_IsSelectable(i))
      s_levelsUnlocked |= 1u << i;
  }
  gRunActive = 1;
  g_game.introDone = 1;
  Audio_PlaySong(1);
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
  /* A held makes the player crouch (state 3), so the physics state follows the input that rides replay. */
  if (Cheat_IsOn(CHEAT_ALWAYS_SPECIAL))
    s_skater.physState = 2u;
  else
    s_skater.physState = (g_game.buttons & CONT_A) ? 3u : 1u;
  if ((g_game.pressed & CONT_L) && Cheat_IsOn(CHEAT_SKIP_TO_RESTART))
    run_triggers();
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
