/* One display list per course frame: clear, projection and modelview matrices,
 * shaded and textured triangles under the game's fixed fog word, and a HUD of plain texture and fill rectangles
 * at the left, the right and the centre of the 320-wide screen, as the game draws it for the console.
 * Each frame turns on the renderer's own command set (tagged no-op) and
 * asks for the frame in RAM: the game reads a pixel of it back afterwards.
 * The ground is lit by one directional light from above and an ambient
 * light, under a pushed, multiplied modelview matrix in its own matrix
 * group; a marker in the sky moves every frame in a matrix group of its own; distant hills stand near the far
 * plane, where the game's fog lies. DOWN switches to a two-view split screen (the two-player layout): each half
 * has its own viewport, view and HUD.
 * Front-end frames draw the clears and the HUD, and in the screen's top-right
 * corner three things the renderer must follow through framebuffers (see
 * Gfx_FrontEndFrame): an image drawn offscreen the frame before and sampled as a
 * texture, a block the CPU writes into the image on screen, and two background
 * rectangles drawn by a second graphics task with the S2DEX2 microcode. */
#include "game.h"

#define DL_BYTES 0x6000
#define MTX_CAPACITY 420
#define VTX_CAPACITY 500
#define FIFO_BYTES 0x2000
/* The projection's near plane: far / near stays small enough for the fog's depth range to matter. */
#define NEAR_PLANE 40.0f
#define RDRAM_ADDR(p) OS_K0_TO_PHYSICAL(p)

extern const u8 gRspBootText[];
extern const u8 gRspBootTextEnd[];
extern const u8 gGfxUcodeText[];
extern const u8 gGfxUcodeTextEnd[];
extern const u8 gGfxUcodeData[];
extern const u8 gGfxUcodeDataEnd[];
extern const u8 gBgUcodeText[];
extern const u8 gBgUcodeTextEnd[];
extern const u8 gBgUcodeData[];
extern const u8 gBgUcodeDataEnd[];
extern const u16 gTexChecker[32 * 32];
extern const u16 gTexHud[32 * 16];

static Renderer s_renderer BIG_BSS;
View g_view;
static OSTask s_gfxTask;
static OSMesgQueue s_spQueue;
static OSMesg s_spMsgs[2];
static OSMesgQueue s_dpQueue;
static OSMesg s_dpMsgs[2];
static Vp s_viewport = {{SCREEN_W * 2, SCREEN_H * 2, 0x1FF, 0}, {SCREEN_W * 2, SCREEN_H * 2, 0x1FF, 0}};
/* The two halves of the split screen. */
static Vp s_halfViewports[2] = {{{SCREEN_W, SCREEN_H * 2, 0x1FF, 0}, {SCREEN_W, SCREEN_H * 2, 0x1FF, 0}},
                                {{SCREEN_W, SCREEN_H * 2, 0x1FF, 0}, {SCREEN_W * 3, SCREEN_H * 2, 0x1FF, 0}}};
static u32 s_splitView;
static u64 s_dramStack[0x400 / 8] BIG_BSS;
static u64 s_fifo[FIFO_BYTES / 8] BIG_BSS;
static u64 s_yield[0xC00 / 8] BIG_BSS;
u32 gFrontEndDl[0x400 / 4] BIG_BSS;
u32 gBackgroundDl[0x100 / 4] BIG_BSS;
/* A directional light from above, then the ambient light. */
static Light s_groundLights[2] = {{{0xC0, 0xC0, 0xB0}, 0, {0xC0, 0xC0, 0xB0}, 0, {0, 127, 0}, 0, {0}},
                                  {{0x30, 0x30, 0x40}, 0, {0x30, 0x30, 0x40}, 0, {0, 0, 0}, 0, {0}}};
/* A HUD pixel of the last frame, read back from the framebuffer. */
u32 gFrameReadBack;

/* A background record of the S2DEX2 microcode (40 bytes; the copied form reads scaleH as TMEM rows a load). */
typedef struct BgRecord
{
  u16 imageX, imageW;
  s16 frameX;
  u16 frameW, imageY, imageH;
  s16 frameY;
  u16 frameH;
  u32 imagePtr;
  u16 imageLoad;
  u8 imageFmt, imageSiz;
  u16 imagePal, imageFlip;
  u16 scaleW, scaleH;
  s32 imageYorig;
  u8 padding[4];
} BgRecord;

static BgRecord s_bgCopy __attribute__((aligned(8)));
static BgRecord s_bgScaled __attribute__((aligned(8)));

static void run_task(u32* start, u32* end, u32 fb);
static void submit_task(u32* start, u32* end, const u8* text, const u8* textEnd, const u8* data, const u8* dataEnd);
static void show_frame(u32 fb);

static Mtx* alloc_mtx(void)
{
  Mtx* pool = (Mtx*)gMtxPools[gDlFrame & 1];
  if (s_renderer.mtxUsed >= gMtxCap)
    return 0;
  return &pool[s_renderer.mtxUsed++];
}

static Vtx* alloc_vtx(u32 count)
{
  Vtx* pool = (Vtx*)gVtxPools[gDlFrame & 1];
  Vtx* v;
  if (pool == 0 || s_renderer.vtxUsed + count > gVtxCap)
    return 0;
  v = &pool[s_renderer.vtxUsed];
  s_renderer.vtxUsed += count;
  return v;
}

static void set_vtx(Vtx* v, s32 x, s32 y, s32 z, s32 s, s32 t, u32 rgba)
{
  v->ob[0] = (s16)x;
  v->ob[1] = (s16)y;
  v->ob[2] = (s16)z;
  v->flag = 0;
  v->tc[0] = (s16)(s << 5);
  v->tc[1] = (s16)(t << 5);
  v->cn[0] = (u8)(rgba >> 24);
  v->cn[1] = (u8)(rgba >> 16);
  v->cn[2] = (u8)(rgba >> 8);
  v->cn[3] = (u8)rgba;
}

FIXED_FN(Cop2_GteLoad) void Cop2_GteLoad(const f32* m)
{
  int i;
  for (i = 0; i < 16; i++)
    s_renderer.gte[i] = m[i];
}

FIXED_FN(View_SetFrustum) void View_SetFrustum(View* view, f32 l, f32 r, f32 b, f32 t, f32 n, f32 f)
{
  view->frustum[0] = l;
  view->frustum[1] = r;
  view->frustum[2] = b;
  view->frustum[3] = t;
  view->frustum[4] = n;
  view->frustum[5] = f;
  gWorldFarCache = f;
}

/* Inward normals of the side planes (through the camera) and of the near
 * plane, for a camera that looks down -z. */
FIXED_FN(View_ComputeCullPlanes) void View_ComputeCullPlanes(View* view)
{
  const f32* f = view->frustum;
  f32 n = f[4];
  f32 raw[5][3] = {{n, 0.0f, f[0]}, {-n, 0.0f, -f[1]}, {0.0f, n, f[2]}, {0.0f, -n, -f[3]}, {0.0f, 0.0f, -1.0f}};
  int i;
  for (i = 0; i < 5; i++)
  {
    f32 len = m_sqrt(raw[i][0] * raw[i][0] + raw[i][1] * raw[i][1] + raw[i][2] * raw[i][2]);
    view->planes[i][0] = raw[i][0] / len;
    view->planes[i][1] = raw[i][1] / len;
    view->planes[i][2] = raw[i][2] / len;
  }
}

FIXED_FN(Mesh_PassBegin) void Mesh_PassBegin(Renderer* renderer)
{
  renderer->passOpen = 1;
}

FIXED_FN(Mesh_PassEnd) void Mesh_PassEnd(Renderer* renderer)
{
  renderer->passOpen = 0;
}

FIXED_FN(Mesh_QueueEmit) void Mesh_QueueEmit(Renderer* renderer, const Mesh* m, s32 count)
{
  DlWriter w;
  s32 i;
  w.head = gDlHead;
  for (i = 0; i < count; i++)
  {
    s32 t;
    gSPVertex(&w, RDRAM_ADDR(m[i].vtx), m[i].triangles * 3, 0);
    for (t = 0; t + 1 < m[i].triangles; t += 2)
      gSP2Triangles(&w, t * 3, t * 3 + 1, t * 3 + 2, t * 3 + 3, t * 3 + 4, t * 3 + 5);
    if (t < m[i].triangles)
      gSP1Triangle(&w, t * 3, t * 3 + 1, t * 3 + 2);
  }
  gDlHead = w.head;
  renderer->queueCount += (u32)count;
}

/* The ground: a lit, fogged grid of quads whose vertex normals point up,
 * placed by a translation and a pushed unit scale that is popped after it.
 * Lit from above it is (240, 240, 240); at the screen's bottom edge, about 170 units away, the fog (48, 56, 80)
 * takes 30 to 50 percent, and more toward the horizon. Above the horizon the colour clear (3, 3, 3 of 31: 24 of
 * 255) stays: the sky. */
static void draw_ground(DlWriter* w)
{
  Vtx* v = alloc_vtx(16);
  Mtx* m = alloc_mtx();
  Mtx* unit = alloc_mtx();
  f32 model[4][4];
  s32 i;
  if (v == 0 || m == 0 || unit == 0)
    return;
  mtx_translate_rotate(model, 0.0f, -100.0f, -600.0f, 0.0f);
  mtx_to_fixed(m, model);
  gSPMatrix(w, RDRAM_ADDR(m), G_MTX_MODELVIEW | G_MTX_LOAD | G_MTX_NOPUSH);
  mtx_identity(model);
  mtx_to_fixed(unit, model);
  gSPMatrix(w, RDRAM_ADDR(unit), G_MTX_MODELVIEW | G_MTX_MUL | G_MTX_PUSH);
  gSPNumLights(w, 1);
  gSPLight(w, RDRAM_ADDR(&s_groundLights[0]), 1);
  gSPLight(w, RDRAM_ADDR(&s_groundLights[1]), 2);
  gSPSetGeometryMode(w, G_LIGHTING);
  for (i = 0; i < 16; i++)
  {
    s32 x = (i & 3) * 400 - 600;
    s32 z = (i >> 2) * 400 - 600;
    set_vtx(&v[i], x, 0, z, 0, 0, 0x007F00FFu);
  }
  gSPVertex(w, RDRAM_ADDR(v), 16, 0);
  for (i = 0; i < 3; i++)
  {
    s32 r = i * 4;
    gSP2Triangles(w, r, r + 4, r + 1, r + 1, r + 4, r + 5);
    gSP2Triangles(w, r + 1, r + 5, r + 2, r + 2, r + 5, r + 6);
    gSP2Triangles(w, r + 2, r + 6, r + 3, r + 3, r + 6, r + 7);
  }
  gSPClearGeometryMode(w, G_LIGHTING);
  gSPPopMatrix(w);
}

/* Distant hills: an unlit green wall (48, 192, 48) 3600 units away, from the ground to 300 units up and far wider
 * than the view, in rows 103 to 125. The game's fog word fogs them about 72 percent toward (48, 56, 80). */
static void draw_hills(DlWriter* w)
{
  Vtx* v = alloc_vtx(4);
  Mtx* m = alloc_mtx();
  f32 model[4][4];
  if (v == 0 || m == 0)
    return;
  mtx_translate_rotate(model, 0.0f, 0.0f, -3600.0f, 0.0f);
  mtx_to_fixed(m, model);
  set_vtx(&v[0], -8000, -100, 0, 0, 0, 0x30C030FFu);
  set_vtx(&v[1], 8000, -100, 0, 0, 0, 0x30C030FFu);
  set_vtx(&v[2], 8000, 300, 0, 0, 0, 0x30C030FFu);
  set_vtx(&v[3], -8000, 300, 0, 0, 0, 0x30C030FFu);
  gSPMatrix(w, RDRAM_ADDR(m), G_MTX_MODELVIEW | G_MTX_LOAD | G_MTX_NOPUSH);
  gSPVertex(w, RDRAM_ADDR(v), 4, 0);
  gSP2Triangles(w, 0, 1, 2, 0, 2, 3);
}

static void load_texture(DlWriter* w, const u16* tex, s32 width, s32 height, s32 maskS, s32 maskT)
{
  s32 line = (width * 2 + 7) >> 3;
  s32 dxt = ((1 << 11) + line - 1) / line;
  gDPSetTextureImage(w, G_IM_FMT_RGBA, G_IM_SIZ_16b, 1, RDRAM_ADDR(tex));
  gDPSetTile(w, G_IM_FMT_RGBA, G_IM_SIZ_16b, 0, 0, G_TX_LOADTILE, 0, G_TX_WRAP, maskT, 0, G_TX_WRAP, maskS, 0);
  gDPLoadSync(w);
  gDPLoadBlock(w, G_TX_LOADTILE, 0, 0, width * height - 1, dxt);
  gDPPipeSync(w);
  gDPSetTile(w, G_IM_FMT_RGBA, G_IM_SIZ_16b, line, 0, G_TX_RENDERTILE, 0, G_TX_WRAP, maskT, 0, G_TX_WRAP, maskS, 0);
  gDPSetTileSize(w, G_TX_RENDERTILE, 0, 0, (width - 1) << 2, (height - 1) << 2);
}

/* The player's object: a textured, shaded pyramid, about 500 units away and so mostly fogged. Its front face
 * spans (132..188, 112..167): the red and white checker times shades from yellow (left corner) to blue (apex and
 * right corner); (150, 150) shows a red square, (170, 150) a white one tinted blue. */
FIXED_FN(SceneObjects_Draw) void SceneObjects_Draw(View* view)
{
  DlWriter w;
  Vtx* v = alloc_vtx(12);
  Mtx* m = alloc_mtx();
  f32 model[4][4];
  static const s16 apex[3] = {0, 120, 0};
  static const s16 base[4][3] = {{-60, 0, -60}, {60, 0, -60}, {60, 0, 60}, {-60, 0, 60}};
  static const u32 colors[4] = {0xFF4040FFu, 0x40FF40FFu, 0x4040FFFFu, 0xFFFF40FFu};
  s32 i;
  (void)view;
  if (v == 0 || m == 0)
    return;
  w.head = gDlHead;
  mtx_translate_rotate(model, g_game.objX, -100.0f, g_game.objY - 500.0f, g_game.objAngle);
  Cop2_GteLoad(&model[0][0]);
  mtx_to_fixed(m, model);
  gSPMatrix(&w, RDRAM_ADDR(m), G_MTX_MODELVIEW | G_MTX_LOAD | G_MTX_NOPUSH);
  gDPPipeSync(&w);
  gSPTexture(&w, 0xFFFF, 0xFFFF, 0, G_TX_RENDERTILE, 1);
  gDPSetCombineLERP(&w, CC_TEXEL0, CC_B_ZERO, CC_SHADE, CC_D_ZERO, AC_ZERO, AC_ZERO, AC_ZERO, AC_SHADE, CC_A_ZERO,
                    CC_B_ZERO, CC_C_ZERO, CC_COMBINED, AC_ZERO, AC_ZERO, AC_ZERO, AC_COMBINED);
  load_texture(&w, gTexChecker, 32, 32, 5, 5);
  for (i = 0; i < 4; i++)
  {
    const s16* a = base[i];
    const s16* b = base[(i + 1) & 3];
    /* Counter-clockwise seen from outside, so that back-face culling keeps the outer faces. */
    set_vtx(&v[i * 3 + 0], apex[0], apex[1], apex[2], 16, 0, colors[i]);
    set_vtx(&v[i * 3 + 1], b[0], b[1], b[2], 31, 31, colors[(i + 1) & 3]);
    set_vtx(&v[i * 3 + 2], a[0], a[1], a[2], 0, 31, colors[i]);
  }
  gDlHead = w.head;
  {
    Mesh mesh = {v, 4};
    Mesh_QueueEmit(gRenderer, &mesh, 1);
  }
  w.head = gDlHead;
  gSPTexture(&w, 0xFFFF, 0xFFFF, 0, G_TX_RENDERTILE, 0);
  gDlHead = w.head;
}

/* A marker in the sky that moves 30 units to the right every game frame (x = 40 + 30 * (frame & 3), at y = 120 and
 * the pyramid's depth), in its own matrix group so the renderer can blend it between game frames: a white,
 * partly fogged 40-unit square, drawn about 17 pixels wide around (177 + 12.5 * (frame & 3), 70). */
static void draw_marker(DlWriter* w)
{
  Vtx* v = alloc_vtx(4);
  Mtx* m = alloc_mtx();
  f32 model[4][4];
  if (v == 0 || m == 0)
    return;
  mtx_translate_rotate(model, 40.0f + 30.0f * (f32)(g_game.frame & 3), 120.0f, -500.0f, 0.0f);
  mtx_to_fixed(m, model);
  set_vtx(&v[0], -20, -20, 0, 0, 0, 0xFFFFFFFFu);
  set_vtx(&v[1], 20, -20, 0, 0, 0, 0xFFFFFFFFu);
  set_vtx(&v[2], 20, 20, 0, 0, 0, 0xFFFFFFFFu);
  set_vtx(&v[3], -20, 20, 0, 0, 0, 0xFFFFFFFFu);
  gEXMatrixGroup(w, 0x4D41524B, G_EX_GROUP_PUSH | G_EX_GROUP_DECOMPOSE | G_EX_GROUP_INTERPOLATE);
  gSPMatrix(w, RDRAM_ADDR(m), G_MTX_MODELVIEW | G_MTX_LOAD | G_MTX_NOPUSH);
  gSPVertex(w, RDRAM_ADDR(v), 4, 0);
  gSP2Triangles(w, 0, 1, 2, 0, 2, 3);
  gEXPopMatrixGroup(w, 1);
}

static void hud_texture_mode(DlWriter* w)
{
  gDPPipeSync(w);
  gDPSetCycleType(w, G_CYC_1CYCLE);
  gDPSetRenderMode(w, G_RM_XLU_SURF, G_RM_XLU_SURF2);
  gDPSetCombineLERP(w, CC_A_ZERO, CC_B_ZERO, CC_C_ZERO, CC_TEXEL0, AC_ZERO, AC_ZERO, AC_ZERO, AC_TEXEL0, CC_A_ZERO,
                    CC_B_ZERO, CC_C_ZERO, CC_TEXEL0, AC_ZERO, AC_ZERO, AC_ZERO, AC_TEXEL0);
  gSPTexture(w, 0xFFFF, 0xFFFF, 0, G_TX_RENDERTILE, 1);
  load_texture(w, gTexHud, 32, 16, 5, 4);
}

/* An orange fill rectangle (RGBA5551 31, 16, 0), corners inclusive. */
static void hud_block(DlWriter* w, s32 ulx, s32 uly, s32 lrx, s32 lry)
{
  gDPPipeSync(w);
  gDPSetCycleType(w, G_CYC_FILL);
  gDPSetRenderMode(w, 0, 0);
  gDPSetFillColor(w, 0xFC01FC01u);
  gDPFillRectangle(w, ulx, uly, lrx, lry);
}

/* The HUD bar: the 32x16 texture magnified twice at x = 8 + (frame & 31), y = 20 (64x32 pixels), always in the
 * screen's left band: in its middle row red follows the texel column (about 131 halfway), green is full and blue
 * 16 of 255; its top and bottom rows are transparent. The renderer's scene test probes these. */
static void draw_hud(DlWriter* w)
{
  s32 x = 8 + (s32)(g_game.frame & 31);
  hud_texture_mode(w);
  gSPTextureRectangle(w, x << 2, 20 << 2, (x + 64) << 2, (20 + 32) << 2, G_TX_RENDERTILE, 0, 0, 1 << 9, 1 << 9);
  gSPTexture(w, 0xFFFF, 0xFFFF, 0, G_TX_RENDERTILE, 0);
}

/* The course's HUD: the bar at the left, the bar 1:1 at the top centre, (144, 8)-(176, 24), and an orange block
 * at the right, (276, 20)-(311, 43). */
static void draw_course_hud(DlWriter* w)
{
  draw_hud(w);
  hud_texture_mode(w);
  gSPTextureRectangle(w, 144 << 2, 8 << 2, 176 << 2, 24 << 2, G_TX_RENDERTILE, 0, 0, 1 << 10, 1 << 10);
  gSPTexture(w, 0xFFFF, 0xFFFF, 0, G_TX_RENDERTILE, 0);
  hud_block(w, 276, 20, 311, 43);
}

/* The split screen's HUD per half: the bar 1:1 at the half's left, (8, 20)-(40, 36) and (168, 20)-(200, 36), and an
 * orange block at its right, (130, 20)-(151, 35) and (290, 20)-(311, 35). */
static void draw_split_hud(DlWriter* w)
{
  s32 half;
  hud_texture_mode(w);
  for (half = 0; half < 2; half++)
  {
    s32 x = 8 + half * 160;
    gSPTextureRectangle(w, x << 2, 20 << 2, (x + 32) << 2, 36 << 2, G_TX_RENDERTILE, 0, 0, 1 << 10, 1 << 10);
  }
  gSPTexture(w, 0xFFFF, 0xFFFF, 0, G_TX_RENDERTILE, 0);
  for (half = 0; half < 2; half++)
    hud_block(w, 130 + half * 160, 20, 151 + half * 160, 35);
}

static void wait_rsp(OSMesgQueue* q)
{
  OSMesg msg;
  osRecvMesg(q, &msg, OS_MESG_BLOCK);
}

/* The renderer's command set and the frame in RAM, segment, viewport,
 * scissor, and the depth and colour clears in fill mode. */
static void begin_frame(DlWriter* w, u32 fb)
{
  gEXEnable(w);
  gEXSetRenderToRAM(w, 1);
  gSPSegment(w, 0, 0);
  gSPViewport(w, RDRAM_ADDR(&s_viewport));
  gSPClearGeometryMode(w, 0xFFFFFFFF);
  gDPPipeSync(w);
  gDPSetScissor(w, 0, 0, SCREEN_W, SCREEN_H);
  /* Clear depth, then colour, in fill mode. */
  gDPSetCycleType(w, G_CYC_FILL);
  gDPSetRenderMode(w, 0, 0);
  gDPSetColorImage(w, G_IM_FMT_RGBA, G_IM_SIZ_16b, SCREEN_W, RDRAM_ADDR(RAM_ZBUFFER));
  gDPSetFillColor(w, 0xFFFCFFFC);
  gDPFillRectangle(w, 0, 0, SCREEN_W - 1, SCREEN_H - 1);
  gDPPipeSync(w);
  gDPSetColorImage(w, G_IM_FMT_RGBA, G_IM_SIZ_16b, SCREEN_W, RDRAM_ADDR(fb));
  gDPSetFillColor(w, 0x18C718C7);
  gDPFillRectangle(w, 0, 0, SCREEN_W - 1, SCREEN_H - 1);
  gDPPipeSync(w);
  gDPSetDepthImage(w, RDRAM_ADDR(RAM_ZBUFFER));
}

void Gfx_Init(void)
{
  memset(&s_renderer, 0, sizeof(s_renderer));
  s_renderer.batch = 1; /* a pass may be ended and begun between batches of meshes */
  gRenderer = &s_renderer;
  osCreateMesgQueue(&s_spQueue, s_spMsgs, 2);
  osCreateMesgQueue(&s_dpQueue, s_dpMsgs, 2);
  vesk_osSetEventMesg(OS_EVENT_SP, &s_spQueue, MSG_SP);
  vesk_osSetEventMesg(OS_EVENT_DP, &s_dpQueue, MSG_DP);
  Heap_Init();
  gMtxCap = MTX_CAPACITY;
  gMtxPools[0] = Heap_AllocPool(gMtxCap, sizeof(Mtx));
  gMtxPools[1] = (u8*)gMtxPools[0] + gMtxCap * sizeof(Mtx);
  gMtxPools[2] = 0;
}

/* Course set-up: the vertex pools and the two display lists come from the heap. */
FIXED_FN(Gfx_SetupCourse) void Gfx_SetupCourse(s32 course)
{
  gVtxCap = VTX_CAPACITY;
  gVtxPools[0] = Heap_AllocPool(gVtxCap, sizeof(Vtx));
  gVtxPools[1] = gVtxPools[0] ? (u8*)gVtxPools[0] + gVtxCap * sizeof(Vtx) : 0;
  gDlBufSize = DL_BYTES;
  gDlBufs[0] = (u32*)Mem_Alloc((u32)&g_heap, gDlBufSize, 8);
  gDlBufs[1] = (u32*)Mem_Alloc((u32)&g_heap, gDlBufSize, 8);
  gFarPlane = 4000.0f + 1000.0f * (f32)course;
  gModelDistanceScale = 1.0f;
}

/* The split screen's two views: the ground and the hills through each half's viewport and scissor, with a
 * projection of the half's 2:3 aspect; the full viewport and scissor come back for the HUD. */
static void draw_split_views(DlWriter* w)
{
  s32 half;
  for (half = 0; half < 2; half++)
  {
    f32 proj[4][4];
    Mtx* pm = alloc_mtx();
    if (pm == 0)
      return;
    mtx_perspective(proj, 60.0f, 2.0f / 3.0f, NEAR_PLANE, gFarPlane);
    mtx_to_fixed(pm, proj);
    gSPViewport(w, RDRAM_ADDR(&s_halfViewports[half]));
    gDPSetScissor(w, half * 160, 0, half * 160 + 160, SCREEN_H);
    gSPMatrix(w, RDRAM_ADDR(pm), G_MTX_PROJECTION | G_MTX_LOAD | G_MTX_NOPUSH);
    draw_ground(w);
    draw_hills(w);
  }
  gSPViewport(w, RDRAM_ADDR(&s_viewport));
  gDPSetScissor(w, 0, 0, SCREEN_W, SCREEN_H);
}

void Gfx_Frame(void)
{
  DlWriter w;
  u32* start;
  f32 proj[4][4];
  Mtx* pm;
  u32 fb = (g_game.frame & 1) ? RAM_FRAMEBUFFER1 : RAM_FRAMEBUFFER0;

  if (gDlBufs[0] == 0 || gDlBufs[1] == 0)
    return;
  gDlFrame++;
  s_renderer.frame = gDlFrame;
  s_renderer.framebuffer = fb;
  s_renderer.mtxUsed = 0;
  s_renderer.vtxUsed = 0;
  start = gDlBufs[gDlFrame & 1];
  w.head = start;

  g_view.camera[0] = 0.0f;
  g_view.camera[1] = 0.0f;
  g_view.camera[2] = 0.0f;
  View_SetFrustum(&g_view, -1.33f, 1.33f, -1.0f, 1.0f, 10.0f, gFarPlane);
  View_ComputeCullPlanes(&g_view);
  if (g_game.pressed & CONT_DOWN)
    s_splitView ^= 1;

  begin_frame(&w, fb);

  /* 3D: two cycles, fog from shade alpha with the game's fog word (fog from 996 to 1000 of the depth range). */
  gDPSetCycleType(&w, G_CYC_2CYCLE);
  gDPSetRenderMode(&w, G_RM_FOG_SHADE_A, G_RM_AA_ZB_OPA_SURF2);
  gDPSetTexturePersp(&w, G_TP_PERSP);
  gDPSetTextureFilter(&w, G_TF_BILERP);
  gDPSetFogColor(&w, 0x30, 0x38, 0x50, 0xFF);
  gSPFogPosition(&w, 996, 1000);
  gSPSetGeometryMode(&w, G_ZBUFFER | G_SHADE | G_SHADING_SMOOTH | G_CULL_BACK | G_FOG | G_CLIPPING);
  gDPSetCombineLERP(&w, CC_A_ZERO, CC_B_ZERO, CC_C_ZERO, CC_SHADE, AC_ZERO, AC_ZERO, AC_ZERO, AC_SHADE, CC_A_ZERO,
                    CC_B_ZERO, CC_C_ZERO, CC_COMBINED, AC_ZERO, AC_ZERO, AC_ZERO, AC_COMBINED);
  if (s_splitView)
  {
    draw_split_views(&w);
    gSPClearGeometryMode(&w, G_FOG | G_ZBUFFER | G_CULL_BACK);
    draw_split_hud(&w);
    gDPFullSync(&w);
    gSPEndDisplayList(&w);
    gDlHead = w.head;
    run_task(start, w.head, fb);
    return;
  }
  pm = alloc_mtx();
  mtx_perspective(proj, 60.0f, 4.0f / 3.0f, NEAR_PLANE, gFarPlane);
  mtx_to_fixed(pm, proj);
  gSPMatrix(&w, RDRAM_ADDR(pm), G_MTX_PROJECTION | G_MTX_LOAD | G_MTX_NOPUSH);
  gEXMatrixGroup(&w, 0x47524E44, G_EX_GROUP_PUSH | G_EX_GROUP_DECOMPOSE | G_EX_GROUP_INTERPOLATE);
  draw_ground(&w);
  gEXPopMatrixGroup(&w, 1);
  draw_marker(&w);
  draw_hills(&w);

  gDlHead = w.head;
  s_renderer.queueCount = 0;
  Mesh_PassBegin(&s_renderer);
  SceneObjects_Draw(&g_view);
  World_DrawItems(&gWorldItems, &g_view, 0);
  World_DrawDeferredItems(&g_view);
  Mesh_PassEnd(&s_renderer);
  w.head = gDlHead;

  gSPClearGeometryMode(&w, G_FOG | G_ZBUFFER | G_CULL_BACK);
  draw_course_hud(&w);
  gDPFullSync(&w);
  gSPEndDisplayList(&w);
  gDlHead = w.head;
  run_task(start, w.head, fb);
}

/* The colour of the offscreen image that frame n draws: red on even frames, green on odd ones (RGBA5551). */
static u32 offscreen_color(u32 frame)
{
  return (frame & 1) ? 0x07C107C1u : 0xF801F801u;
}

/* The 32x32 offscreen image the previous frame drew, copied 1:1 to (280, 4)-(311, 35) with a tile load (the renderer
 * serves it from the drawn image: a tile copy); then this frame's image is drawn for the next frame. */
static void draw_offscreen_corner(DlWriter* w, u32 fb)
{
  s32 line = OFFSCREEN_W * 2 / 8;
  gDPPipeSync(w);
  gDPSetCycleType(w, G_CYC_COPY);
  gDPSetRenderMode(w, 0, 0);
  gDPSetTextureImage(w, G_IM_FMT_RGBA, G_IM_SIZ_16b, OFFSCREEN_W, RDRAM_ADDR(RAM_OFFSCREEN));
  gDPSetTile(w, G_IM_FMT_RGBA, G_IM_SIZ_16b, line, 0, G_TX_LOADTILE, 0, G_TX_WRAP, 0, 0, G_TX_WRAP, 0, 0);
  gDPLoadSync(w);
  gDPLoadTile(w, G_TX_LOADTILE, 0, 0, (OFFSCREEN_W - 1) << 2, 31 << 2);
  gDPPipeSync(w);
  gDPSetTile(w, G_IM_FMT_RGBA, G_IM_SIZ_16b, line, 0, G_TX_RENDERTILE, 0, G_TX_WRAP, 5, 0, G_TX_WRAP, 5, 0);
  gDPSetTileSize(w, G_TX_RENDERTILE, 0, 0, (OFFSCREEN_W - 1) << 2, 31 << 2);
  gSPTextureRectangle(w, 280 << 2, 4 << 2, 311 << 2, 35 << 2, G_TX_RENDERTILE, 0, 0, 4 << 10, 1 << 10);
  gDPPipeSync(w);
  gDPSetCycleType(w, G_CYC_FILL);
  gDPSetColorImage(w, G_IM_FMT_RGBA, G_IM_SIZ_16b, OFFSCREEN_W, RDRAM_ADDR(RAM_OFFSCREEN));
  gDPSetFillColor(w, offscreen_color(g_game.frame));
  gDPFillRectangle(w, 0, 0, OFFSCREEN_W - 1, 31);
  gDPPipeSync(w);
  gDPSetColorImage(w, G_IM_FMT_RGBA, G_IM_SIZ_16b, SCREEN_W, RDRAM_ADDR(fb));
}

/* The CPU's own pixels: a blue 16x8 block at (288, 44)-(303, 51), written into the image the screen shows (drawn
 * and written back to RAM the frame before) before the next frame is built. */
static void paint_cpu_block(u32 fb)
{
  u16* pixels = (u16*)fb;
  s32 x, y;
  for (y = 44; y < 52; y++)
  {
    for (x = 288; x < 304; x++)
      pixels[y * SCREEN_W + x] = 0x003F;
  }
  osWritebackDCache(pixels + 44 * SCREEN_W, 8 * SCREEN_W * 2);
}

/* The background task, with the S2DEX2 microcode: the HUD bar (32x16) as a copied background at (208, 4) and as a
 * scaled background magnified twice at (208, 24)-(271, 55). */
static void draw_backgrounds(DlWriter* w, u32 fb)
{
  BgRecord* c = &s_bgCopy;
  BgRecord* b = &s_bgScaled;
  memset(c, 0, sizeof(*c));
  c->imageW = 32 << 2;
  c->frameX = 208 << 2;
  c->frameW = 32 << 2;
  c->imageH = 16 << 2;
  c->frameY = 4 << 2;
  c->frameH = 16 << 2;
  c->imagePtr = RDRAM_ADDR(gTexHud);
  c->imageFmt = G_IM_FMT_RGBA;
  c->imageSiz = G_IM_SIZ_16b;
  c->scaleH = 8 << 2; /* TMEM rows a load */
  *b = *c;
  b->frameY = 24 << 2;
  b->frameW = 64 << 2;
  b->frameH = 32 << 2;
  b->scaleW = 1 << 9; /* half a texel a pixel */
  b->scaleH = 1 << 9;
  osWritebackDCache(&s_bgCopy, sizeof(s_bgCopy));
  osWritebackDCache(&s_bgScaled, sizeof(s_bgScaled));
  gDPPipeSync(w);
  gDPSetColorImage(w, G_IM_FMT_RGBA, G_IM_SIZ_16b, SCREEN_W, RDRAM_ADDR(fb));
  gDPSetScissor(w, 0, 0, SCREEN_W, SCREEN_H);
  gDPSetCycleType(w, G_CYC_COPY);
  gDPSetRenderMode(w, 0, 0);
  gSPBgRectCopy(w, RDRAM_ADDR(c));
  gDPPipeSync(w);
  gDPSetCycleType(w, G_CYC_1CYCLE);
  gDPSetCombineLERP(w, CC_A_ZERO, CC_B_ZERO, CC_C_ZERO, CC_TEXEL0, AC_ZERO, AC_ZERO, AC_ZERO, AC_TEXEL0, CC_A_ZERO,
                    CC_B_ZERO, CC_C_ZERO, CC_TEXEL0, AC_ZERO, AC_ZERO, AC_ZERO, AC_TEXEL0);
  gSPObjRenderMode(w, 0);
  gSPBgRect1Cyc(w, RDRAM_ADDR(b));
  gDPFullSync(w);
  gSPEndDisplayList(w);
}

/* Front-end frames (legal screen, notices) before the course has its display lists: clears, the HUD and the
 * top-right corner's offscreen image, CPU block and backgrounds (above); two graphics tasks. */
void Gfx_FrontEndFrame(void)
{
  DlWriter w;
  u32 fb = (g_game.frame & 1) ? RAM_FRAMEBUFFER1 : RAM_FRAMEBUFFER0;
  paint_cpu_block((g_game.frame & 1) ? RAM_FRAMEBUFFER0 : RAM_FRAMEBUFFER1);
  w.head = gFrontEndDl;
  begin_frame(&w, fb);
  draw_offscreen_corner(&w, fb);
  draw_hud(&w);
  gDPFullSync(&w);
  gSPEndDisplayList(&w);
  submit_task(gFrontEndDl, w.head, gGfxUcodeText, gGfxUcodeTextEnd, gGfxUcodeData, gGfxUcodeDataEnd);
  w.head = gBackgroundDl;
  draw_backgrounds(&w, fb);
  submit_task(gBackgroundDl, w.head, gBgUcodeText, gBgUcodeTextEnd, gBgUcodeData, gBgUcodeDataEnd);
  show_frame(fb);
}

static void run_task(u32* start, u32* end, u32 fb)
{
  submit_task(start, end, gGfxUcodeText, gGfxUcodeTextEnd, gGfxUcodeData, gGfxUcodeDataEnd);
  show_frame(fb);
}

static void submit_task(u32* start, u32* end, const u8* text, const u8* textEnd, const u8* data, const u8* dataEnd)
{
  memset(&s_gfxTask, 0, sizeof(s_gfxTask));
  s_gfxTask.type = M_GFXTASK;
  s_gfxTask.flags = OS_TASK_DP_WAIT;
  s_gfxTask.ucode_boot = (u32)gRspBootText;
  s_gfxTask.ucode_boot_size = (u32)(gRspBootTextEnd - gRspBootText);
  s_gfxTask.ucode = (u32)text;
  s_gfxTask.ucode_size = (u32)(textEnd - text);
  s_gfxTask.ucode_data = (u32)data;
  s_gfxTask.ucode_data_size = (u32)(dataEnd - data);
  s_gfxTask.dram_stack = (u32)s_dramStack;
  s_gfxTask.dram_stack_size = sizeof(s_dramStack);
  s_gfxTask.output_buff = (u32)s_fifo;
  s_gfxTask.output_buff_size = (u32)s_fifo + sizeof(s_fifo);
  s_gfxTask.data_ptr = (u32)start;
  s_gfxTask.data_size = (u32)((u8*)end - (u8*)start);
  s_gfxTask.yield_data_ptr = (u32)s_yield;
  s_gfxTask.yield_data_size = sizeof(s_yield);
  osWritebackDCacheAll();
  osSpTaskLoad(&s_gfxTask);
  osSpTaskStartGo(&s_gfxTask);
  wait_rsp(&s_spQueue);
  wait_rsp(&s_dpQueue);
}

static void show_frame(u32 fb)
{
  {
    volatile u16* pixel = (volatile u16*)(fb + (30 * SCREEN_W + 40) * 2);
    osInvalDCache((void*)pixel, 16);
    gFrameReadBack = *pixel;
  }
  osViSwapBuffer((void*)fb);
}

/* Audio tasks share the SP event queue with graphics tasks. */
OSMesgQueue* Gfx_SpQueue(void)
{
  return &s_spQueue;
}
