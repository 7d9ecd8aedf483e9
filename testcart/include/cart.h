/* Shared declarations of the test cartridge. */
#ifndef CART_CART_H
#define CART_CART_H

#include "os.h"

/* Symbols whose addresses the port's tables know sit in sections of their own,
 * which the linker script places at those addresses. Such functions are never
 * inlined, cloned or merged, so every call really reaches them. */
#define FIXED_FN(name) __attribute__((section(".fixed." #name), noipa))
#define FIXED_DATA(name) __attribute__((section(".fixed." #name)))
#define FIXED_BSS(name) __attribute__((section(".fixedbss." #name)))

/* Layout of the boot and main images in ROM and RAM. */
#define ROM_BOOT 0x1000u
#define RAM_BOOT 0x80000400u
#define ROM_MAIN 0x13B70u
#define ROM_CHUNK_TABLE 0x13B74u
#define RAM_MAIN 0x80016B20u
#define MAIN_SIZE 0xEBC30u
#define CHUNK_SPAN 0x10000u
#define MAX_CHUNKS 64

/* RAM the game uses outside its images. */
#define RAM_ERZ_STAGING 0x80400000u
#define RAM_OVERLAY 0x80480000u
#define RAM_FRAMEBUFFER0 0x80500000u
#define RAM_FRAMEBUFFER1 0x80540000u
#define RAM_ZBUFFER 0x80580000u
#define RAM_OFFSCREEN 0x805B0000u
#define OFFSCREEN_W 32

#define SCREEN_W 320
#define SCREEN_H 240

/* ERZ container header. */
#define ERZ_HEADER_SIZE 18

/* Boot. */
void Boot_Entry(void);
void Boot_Main(void);
void Boot_PioCopy(u32 devAddr, void* dest, u32 size);
void Erz_Unpack(const u8* src, u8* dest);
void Erz_UnpackMethod1(const u8* src, u8* dest);
void Erz_UnpackMethod2(const u8* src, u8* dest);
void* memset(void* dest, int c, __SIZE_TYPE__ n);
void* memcpy(void* dest, const void* src, __SIZE_TYPE__ n);
void GameEntry(void);

/* Front-end overlay records kept in ROM (written by the ROM packer). */
typedef struct OverlayHeader
{
  u32 entry;      /* offset of the overlay's entry function */
  u32 update;     /* offset of its per-frame update function */
  u32 reloc_rom;  /* ROM offset of the relocation stream */
  u32 reloc_size; /* its size in bytes */
} OverlayHeader;

/* Game records that the port's hooks read at fixed offsets. */
#define INTRO_TIMER_OFFSET 0x290
#define INTRO_STATE_OFFSET 0x2A0
#define INTRO_OBJECT_SIZE 0x2B0

typedef struct Skater
{
  u8 head[0x100];
  f32 pos[3];
  f32 vel[3];
  f32 yaw;
  u8 body[0x1780 - 0x11C];
  u32 control; /* 0x1780: game address of the control record */
  u8 mid[0x19B8 - 0x1784];
  f32 railBalance; /* 0x19B8 */
  u8 tail[0x1B88 - 0x19BC];
  u32 physState; /* 0x1B88 */
  u8 end[0x1C00 - 0x1B8C];
} Skater;

/* A camera view. The far plane is frustum[5]; the five clip planes are
 * inward normals relative to the camera. */
typedef struct View
{
  u8 head[0x90];
  f32 camera[3]; /* 0x90 */
  u8 mid[0x160 - 0x9C];
  f32 frustum[6]; /* 0x160: left, right, bottom, top, near, far */
  u8 gap[0x1D0 - 0x178];
  f32 planes[5][3]; /* 0x1D0: left, right, bottom, top, near */
  u8 tail[0x210 - 0x20C];
} View;

/* Placed items. Addresses inside these records are game addresses (u32). */
typedef struct ItemInstance
{
  u16 flags; /* 0x01 and 0x40: the two hide bits */
  u8 pad[26];
  u32 id; /* 0x1C */
} ItemInstance;

#define ITEM_HIDE_BOX 0x0001
#define ITEM_HIDE_EVENT 0x0040

typedef struct WorldItem
{
  u32 kind;
  u32 instance; /* 0x04: ItemInstance */
  u8 pad[0x24 - 0x08];
  f32 pos[3];    /* 0x24 */
  u32 pad2;      /* 0x30 */
  f32 center[3]; /* 0x34: centre of the bounding sphere */
  f32 radius;    /* 0x40 */
  f32 distance;  /* 0x44: draw distance; negative = not drawn */
} WorldItem;

#define WORLD_ITEM_COUNT 16

typedef struct WorldItems
{
  u32 pad[3];
  u32 items; /* 0x0C: table of item addresses */
  u32 count; /* 0x10 */
} WorldItems;

/* The renderer record: counters the port reads at fixed offsets. */
typedef struct Renderer
{
  u32 frame;
  u32 framebuffer;
  u32 mtxUsed;
  u32 vtxUsed;
  u32 passOpen;
  f32 gte[16];
  u8 pad[0x369C - 0x54];
  u32 queueCount; /* 0x369C */
  u8 pad2[0x3FA8 - 0x36A0];
  u32 blendCount; /* 0x3FA8 */
  u32 pad3;
  u32 batch; /* 0x3FB0: 1 = meshes are batched */
  u8 tail[0x4000 - 0x3FB4];
} Renderer;

/* The music player and its channels, which the port's song-load guard reads at fixed offsets. Addresses
 * are game addresses (u32). */
typedef struct MusPlayer
{
  u8 head[0x54];
  u32 songBuffer; /* 0x54 */
  u32 song;
  u32 songSize; /* 0x5C: bytes */
} MusPlayer;

#define MUS_NO_EVENTS 0xFFFFFFFFu

typedef struct MusChannel
{
  u32 playing;
  u32 readPos; /* 0x04: inside the song buffer while the channel plays */
  u32 pad[2];
  s32 fade; /* 0x10: frames left of a fade-out */
  u8 mid[0x3C - 0x14];
  u32 event; /* 0x3C: MUS_NO_EVENTS stops the channel */
  u8 tail[304 - 0x40];
} MusChannel;

#define RECORD_OFFSET(type, field) __builtin_offsetof(type, field)
_Static_assert(RECORD_OFFSET(View, camera) == 0x90, "view camera");
_Static_assert(RECORD_OFFSET(View, frustum) == 0x160, "View_Frustum");
_Static_assert(RECORD_OFFSET(View, frustum[5]) == 0x174, "view far plane");
_Static_assert(RECORD_OFFSET(View, planes) == 0x1D0, "view clip planes");
_Static_assert(RECORD_OFFSET(ItemInstance, id) == 0x1C, "item id");
_Static_assert(RECORD_OFFSET(WorldItem, pos) == 0x24, "item position");
_Static_assert(RECORD_OFFSET(WorldItem, center) == 0x34, "item sphere");
_Static_assert(RECORD_OFFSET(WorldItem, distance) == 0x44, "item distance");
_Static_assert(RECORD_OFFSET(WorldItems, count) == 0x10, "item count");
_Static_assert(RECORD_OFFSET(Skater, control) == 0x1780, "Skater_ControlPtr");
_Static_assert(RECORD_OFFSET(Skater, physState) == 0x1B88, "Skater_PhysState");
_Static_assert(RECORD_OFFSET(Skater, railBalance) == 0x19B8, "Skater_RailBalance");
_Static_assert(RECORD_OFFSET(Renderer, queueCount) == 0x369C, "renderer queue count");
_Static_assert(RECORD_OFFSET(Renderer, batch) == 0x3FB0, "renderer batch word");
_Static_assert(RECORD_OFFSET(MusPlayer, songBuffer) == 0x54, "song buffer");
_Static_assert(RECORD_OFFSET(MusPlayer, songSize) == 0x5C, "song buffer size");
_Static_assert(RECORD_OFFSET(MusChannel, readPos) == 4, "channel read position");
_Static_assert(RECORD_OFFSET(MusChannel, fade) == 16, "channel fade");
_Static_assert(RECORD_OFFSET(MusChannel, event) == 60, "channel event word");
_Static_assert(sizeof(MusChannel) == 304, "channel record");

/* Meshes a pass hands to the renderer: a vertex block and its triangle count. */
typedef struct Mesh
{
  struct Vtx* vtx;
  s32 triangles;
} Mesh;

/* Trigger scripts: a node is a u16 type; type 4 holds a command list at +2, type 6 (an item's trigger) a
 * link list at +2 (a u16 count and u16 node indices), then at the next multiple of 4 the item id (u32) and
 * its command list. A command starts with a u16 opcode; 0xFFFF ends a list. A box command's mode 1 or 3
 * hides the items it applies to, any other mode shows them; command 3 runs the node's linked nodes. */
#define TRG_NODE_COMMANDS 4
#define TRG_NODE_ITEM 6
#define TRG_CMD_LINKS 3
#define TRG_CMD_BOX 141
#define TRG_CMD_END 0xFFFF
#define TRG_MODE_HIDE 1
#define TRG_MODE_SHOW 2

/* Game functions whose addresses the port's tables know. */
void Cop2_GteLoad(const f32* m);
void Pi_DmaThread(void* arg);
void View_SetFrustum(View* view, f32 l, f32 r, f32 b, f32 t, f32 n, f32 f);
void View_ComputeCullPlanes(View* view);
void MsgBox_SetText(void* box, const char* text);
s32 Level_IsSelectable(s32 level);
s32 Cheat_IsOn(s32 cheat);
void World_DrawItems(WorldItems* items, View* view, s32 viewNo);
void SceneObjects_Draw(View* view);
void* Mem_Alloc(u32 heap, u32 size, u32 align);
void World_SetVisibilityInBox(const f32* minCorner, const f32* maxCorner, s32 mode, s32 inside);
WorldItem* World_FindItem(WorldItems* list);
void Gfx_SetupCourse(s32 course);
void Mesh_PassBegin(Renderer* renderer);
void Mesh_PassEnd(Renderer* renderer);
void Mesh_QueueEmit(Renderer* renderer, const Mesh* mesh, s32 count);
void World_DrawDeferredItems(View* view);
void Music_LoadSong(MusPlayer* player, u32 song);
const u8* Trig_SkipCommand(const u8* command);

extern const char gTextExpansionFound[];
extern const char gTextExpansionNotFound[];
extern void* gSControl;
extern Skater* gSkater;
extern f32 gTimeScale;
extern s32 gRunActive;
extern f32 gFarPlane;
extern f32 gModelDistanceScale;
extern f32 gWorldFarCache;
extern u32 gDlBufSize;
extern u32* gDlBufs[2];
extern u32* gDlHead;
extern u32 gDlFrame;
extern void* gMtxPools[3];
extern u32 gMtxCap;
extern void* gVtxPools[4];
extern u32 gVtxCap;
extern WorldItems gWorldItems;
extern Renderer* gRenderer;
extern s32 gDeferredItemCount;
extern s32 gMusNumChannels;
extern MusChannel* gMusChannels;
extern u32* gTrgNodes;
extern s32 gTrgNodeCount;

/* Game services used by the front-end overlay and the game's own files. */
void Pi_ReadRom(u32 romAddr, void* dest, u32 size);
void Ovl_Relocate(u8* code, u32 codeSize, const u32* stream, u32 streamSize);
u32 Gfx_AllocDl(u32 words);

#endif
