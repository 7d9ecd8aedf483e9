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
static u8 s_trgScript[256] __attribute__((aligned(4)));
static u32 s_trgNodeTable[5];
static WorldItem s_items[WORLD_ITEM_COUNT];
static ItemInstance s_instances[WORLD_ITEM_COUNT];
static u32 s_itemTable[WORLD_ITEM_COUNT];
static const WorldItem s_itemTemplate = {.radius = 40.0f, .distance = 3000.0f};
static u8 s_introObject[INTRO_OBJECT_SIZE] __attribute__((aligned(8)));
static u32 (*s_introUpdate)(void* obj);
static Vtx s_itemVtx[2][WORLD_ITEM_COUNT * 3] BIG_BSS;
static u32 s_itemVtxFrame;
static u32 s_itemVtxUsed; /* vertices of this frame's block in use */
static u32 s_deferred[WORLD_ITEM_COUNT];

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

static u8* align4(u8* p)
{
  return (u8*)(((u32)p + 3) & ~3u);
}

/* A box command with one box; returns the next command. */
static u8* write_box(u8* cmd, u32 mode, u32 inside, s32 x1, s32 y1, s32 z1, s32 x2, s32 y2, s32 z2)
{
  s32* box = (s32*)align4(cmd + 6);
  write_u16(cmd, TRG_CMD_BOX);
  write_u16(cmd + 2, mode);
  write_u16(cmd + 4, inside);
  box[0] = x1;
  box[1] = y1;
  box[2] = z1;
  box[3] = x2;
  box[4] = y2;
  box[5] = z2;
  write_u16((u8*)(box + 6), 255);
  return (u8*)(box + 6) + 2;
}

static u8* write_links_command(u8* cmd)
{
  write_u16(cmd, TRG_CMD_LINKS);
  write_u16(cmd + 2, 0);
  return cmd + 4;
}

/* An item trigger linked to one node; returns its command list. */
static u8* write_item_node(u8* node, u32 link, u32 itemId)
{
  u8* id = align4(node + 6);
  write_u16(node, TRG_NODE_ITEM);
  write_u16(node + 2, 1);
  write_u16(node + 4, link);
  *(u32*)id = itemId;
  return id + 4;
}

/* Ends a command list; returns where the next node starts. */
static u8* end_node(u8* cmd)
{
  write_u16(cmd, TRG_CMD_END);
  return align4(cmd + 2);
}

/* The course's trigger scripts, as the game's own: item 0's trigger shows the items beyond z = -4000 and runs
 * node 1, which hides them again (a culling box: shown and hidden from an item's trigger); the triggers of items 1
 * and 2 both run node 4, which hides and shows the box around them (a room: reached from two item triggers at its
 * edge). At course start every node runs once, in order, so the far items stay hidden and the near ones shown. */
static void build_triggers(void)
{
  u8* node = s_trgScript;
  u8* cmd;
  memset(s_trgScript, 0, sizeof(s_trgScript));

  s_trgNodeTable[0] = (u32)node;
  cmd = write_item_node(node, 1, 100);
  cmd = write_box(cmd, TRG_MODE_SHOW, 0, -3000, -1000, -4000, 3000, 1000, 1000);
  node = end_node(write_links_command(cmd));

  s_trgNodeTable[1] = (u32)node;
  write_u16(node, TRG_NODE_COMMANDS);
  cmd = write_box(node + 2, TRG_MODE_HIDE, 0, -3000, -1000, -4000, 3000, 1000, 1000);
  node = end_node(cmd);

  s_trgNodeTable[2] = (u32)node;
  node = end_node(write_links_command(write_item_node(node, 4, 101)));
  s_trgNodeTable[3] = (u32)node;
  node = end_node(write_links_command(write_item_node(node, 4, 102)));

  s_trgNodeTable[4] = (u32)node;
  write_u16(node, TRG_NODE_COMMANDS);
  cmd = write_box(node + 2, TRG_MODE_HIDE, 1, -200, -200, -400, 200, 0, -200);
  cmd = write_box(cmd, TRG_MODE_SHOW, 1, -200, -200, -400, 200, 0, -200);
  end_node(cmd);

  gTrgNodes = s_trgNodeTable;
  gTrgNodeCount = 5;
}

/* The command list of a node, or 0 for a node without one. */
static const u8* node_commands(const u8* node)
{
  u32 type = read_u16(node);
  if (type == TRG_NODE_COMMANDS)
    return node + 2;
  if (type == TRG_NODE_ITEM)
    return align4((u8*)node + 4 + 2 * read_u16(node + 2)) + 4;
  return 0;
}

/* Runs the command lists of the course's trigger nodes. */
static void run_triggers(void)
{
  s32 n;
  for (n = 0; n < gTrgNodeCount; n++)
  {
    const u8* cmd = node_commands((const u8*)gTrgNodes[n]);
    if (cmd == 0)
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

/* Modes 1 and 3 hide, any other mode shows the items the box applies to: those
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
    if (mode == TRG_MODE_HIDE || mode == 3)
      inst->flags |= ITEM_HIDE_BOX;
    else
      inst->flags &= (u16)~ITEM_HIDE_BOX;
  }
}

/* Three vertices of an item's marker in this frame's item vertex block, or 0 when the block is full. */
static Vtx* item_vertices(const WorldItem* it)
{
  Vtx* v;
  s32 x = (s32)it->pos[0];
  s32 y = (s32)it->pos[1];
  s32 z = (s32)it->pos[2];
  s32 k;
  if (s_itemVtxFrame != gDlFrame)
  {
    s_itemVtxFrame = gDlFrame;
    s_itemVtxUsed = 0;
  }
  if (s_itemVtxUsed + 3 > WORLD_ITEM_COUNT * 3)
    return 0;
  v = &s_itemVtx[gDlFrame & 1][s_itemVtxUsed];
  s_itemVtxUsed += 3;
  v[0].ob[0] = (s16)x;
  v[0].ob[1] = (s16)(y + 40);
  v[0].ob[2] = (s16)z;
  v[1].ob[0] = (s16)(x - 30);
  v[1].ob[1] = (s16)y;
  v[1].ob[2] = (s16)z;
  v[2].ob[0] = (s16)(x + 30);
  v[2].ob[1] = (s16)y;
  v[2].ob[2] = (s16)z;
  for (k = 0; k < 3; k++)
  {
    v[k].flag = 0;
    v[k].tc[0] = 0;
    v[k].tc[1] = 0;
    v[k].cn[0] = (u8)(0x80 + it->kind * 0x20);
    v[k].cn[1] = 0xC0;
    v[k].cn[2] = 0x40;
    v[k].cn[3] = 0xFF;
  }
  return v;
}

/* One mesh of the markers of up to 10 items (their vertices follow each other in the block). */
static void emit_items(WorldItems* items, const u32* indices, s32 count)
{
  Mesh mesh = {0, 0};
  s32 i;
  for (i = 0; i < count && i < 10; i++)
  {
    Vtx* v = item_vertices(item_at(items, indices[i]));
    if (v == 0)
      break;
    if (mesh.vtx == 0)
      mesh.vtx = v;
    mesh.triangles++;
  }
  if (mesh.triangles != 0)
    Mesh_QueueEmit(gRenderer, &mesh, 1);
}

/* Draws the shown items inside the view and their own draw distance; items
 * past the game's far plane but inside the view's are left for the deferred pass. */
FIXED_FN(World_DrawItems) void World_DrawItems(WorldItems* items, View* view, s32 viewNo)
{
  u32 drawn[10];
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
    s32 k;
    if ((instance_of(it)->flags & skip) != 0 || it->distance < 0.0f)
      continue;
    d[0] = it->center[0] - view->camera[0];
    d[1] = it->center[1] - view->camera[1];
    d[2] = it->center[2] - view->camera[2];
    dist2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    reach = it->distance * gModelDistanceScale + it->radius;
    if (dist2 > reach * reach || dist2 > (far + it->radius) * (far + it->radius))
      continue;
    for (k = 0; k < 5; k++)
    {
      const f32* n = view->planes[k];
      if (n[0] * d[0] + n[1] * d[1] + n[2] * d[2] + it->radius < 0.0f)
        break;
    }
    if (k < 5)
      continue;
    if (dist2 > (gFarPlane + it->radius) * (gFarPlane + it->radius))
    {
      if (gDeferredItemCount < WORLD_ITEM_COUNT)
        s_deferred[gDeferredItemCount++] = i;
    }
    else
      drawn[used++] = i;
  }
  emit_items(items, drawn, used);
}

/* Draws the items the last World_DrawItems left for later. */
FIXED_FN(World_DrawDeferredItems) void World_DrawDeferredItems(View* view)
{
  (void)view;
  emit_items(&gWorldItems, s_deferred, gDeferredItemCount);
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
    /* The farthest row, beyond the game's far plane, is drawn when a longer far plane lets it. */
    if (it->pos[2] < -4000.0f)
      it->distance = 8000.0f;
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
