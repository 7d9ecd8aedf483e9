/* Display-list commands of the F3DEX2 family, written into word buffers. */
#ifndef CART_GBI_H
#define CART_GBI_H

#include "os.h"

/* Masks v to its low w bits, then shifts it left by s, so a value too wide for its field is cut
   rather than spilling into a neighbour: SHL(0x1FF, 4, 8) keeps 0xFF and yields 0xFF0. Every
   encoder below builds its words by ORing such fields, so callers must keep each argument within
   its field's width. */
#define SHL(v, s, w) ((((u32)(v)) & ((1u << (w)) - 1)) << (s))

/* Each opcode lands in bits 24 to 31 of a command's first word through SHL(op, 24, 8); the second
   word carries an address or packed operands. */
#define G_VTX 0x01
#define G_TRI1 0x05
#define G_TRI2 0x06
#define G_TEXTURE 0xD7
#define G_POPMTX 0xD8
#define G_GEOMETRYMODE 0xD9
#define G_MTX 0xDA
#define G_MOVEWORD 0xDB
#define G_MOVEMEM 0xDC
#define G_DL 0xDE
#define G_ENDDL 0xDF
#define G_RDPHALF_1 0xE1
#define G_SETOTHERMODE_L 0xE2
#define G_SETOTHERMODE_H 0xE3
#define G_TEXRECT 0xE4
#define G_RDPLOADSYNC 0xE6
#define G_RDPPIPESYNC 0xE7
#define G_RDPTILESYNC 0xE8
#define G_RDPFULLSYNC 0xE9
#define G_SETSCISSOR 0xED
#define G_RDPHALF_2 0xF1
#define G_SETTILESIZE 0xF2
#define G_LOADBLOCK 0xF3
#define G_LOADTILE 0xF4
#define G_SETTILE 0xF5
#define G_FILLRECT 0xF6
#define G_SETFILLCOLOR 0xF7
#define G_SETFOGCOLOR 0xF8
#define G_SETPRIMCOLOR 0xFA
#define G_SETENVCOLOR 0xFB
#define G_SETCOMBINE 0xFC
#define G_SETTIMG 0xFD
#define G_SETZIMG 0xFE
#define G_SETCIMG 0xFF

/* Geometry mode bits. */
#define G_ZBUFFER 0x00000001
#define G_SHADE 0x00000004
#define G_CULL_BACK 0x00000400
#define G_FOG 0x00010000
#define G_LIGHTING 0x00020000
#define G_SHADING_SMOOTH 0x00200000
#define G_CLIPPING 0x00800000

/* Matrix flags. */
#define G_MTX_MODELVIEW 0x00
/* These flags are ORed into the p argument of gSPMatrix, which flips G_MTX_PUSH before encoding
   it. */
#define G_MTX_PROJECTION 0x04
#define G_MTX_MUL 0x00
#define G_MTX_LOAD 0x02
#define G_MTX_NOPUSH 0x00
#define G_MTX_PUSH 0x01

/* G_MW_ values go in bits 16 to 23 of a G_MOVEWORD command, and G_MV_ values in the low byte of a
   G_MOVEMEM command. */
#define G_MW_NUMLIGHT 0x02
#define G_MW_SEGMENT 0x06
#define G_MW_FOG 0x08
#define G_MV_VIEWPORT 8
#define G_MV_LIGHT 10
#define G_SPNOOP 0xE0

/* The renderer's own command set: the tagged no-op turns it on for one opcode until the frame's full sync. */
#define G_EX_TAG 0x525464
/* G_EX_OPCODE is both the low byte of gEXEnable's second word and the top byte of every gEXCommand
   word, whose low 24 bits carry one of the G_EX_ ids below. */
#define G_EX_OPCODE 0x64
#define G_EX_SETRECTALIGN 6
#define G_EX_MATRIXGROUP 12
#define G_EX_POPMATRIXGROUP 13
#define G_EX_SETRENDERTORAM 18
/* Origins are packed into 12-bit fields by gEXSetRectAlign, and 0x800 still fits such a field. */
#define G_EX_ORIGIN_LEFT 0
#define G_EX_ORIGIN_NONE 0x800
/* Matrix-group settings: push a group, decompose the transform, interpolate position, rotation and scale. */
#define G_EX_GROUP_PUSH 0x1
#define G_EX_GROUP_DECOMPOSE 0x4
/* The three bits make 8 + 32 + 128 = 0xA8; ORed with G_EX_GROUP_PUSH and G_EX_GROUP_DECOMPOSE the
   full settings word is 0xAD. */
#define G_EX_GROUP_INTERPOLATE ((1u << 3) | (1u << 5) | (1u << 7))

/* Other mode. */
#define G_MDSFT_CYCLETYPE 20
#define G_MDSFT_TEXTPERSP 19
#define G_MDSFT_TEXTFILT 12
#define G_MDSFT_RENDERMODE 3
#define G_MDSFT_ZSRCSEL 2
/* Cycle types are already shifted into bits 20 and 21 (G_CYC_FILL is 3 << 20 = 0x300000), so
   gDPSetCycleType passes them as the data word unchanged; G_TP_PERSP and G_TF_BILERP are
   pre-shifted the same way. */
#define G_CYC_1CYCLE (0u << 20)
#define G_CYC_2CYCLE (1u << 20)
#define G_CYC_COPY (2u << 20)
#define G_CYC_FILL (3u << 20)
#define G_TP_PERSP (1u << 19)
#define G_TF_BILERP (2u << 12)

/* Each render mode comes as a cycle-1 word and a cycle-2 word that gDPSetRenderMode ORs together;
   G_RM_AA_ZB_OPA_SURF with G_RM_AA_ZB_OPA_SURF2 gives 0x00552078. */
#define G_RM_AA_ZB_OPA_SURF 0x00442078u
#define G_RM_AA_ZB_OPA_SURF2 0x00112078u
#define G_RM_FOG_SHADE_A 0xC8000000u
#define G_RM_XLU_SURF 0x00404240u
#define G_RM_XLU_SURF2 0x00104240u

/* Image formats. */
#define G_IM_FMT_RGBA 0
/* Format and size are small codes that gDPSetColorImage, gDPSetTextureImage and gDPSetTile pack
   into a 3-bit and a 2-bit field. */
#define G_IM_SIZ_16b 2
#define G_TX_LOADTILE 7
#define G_TX_RENDERTILE 0
#define G_TX_WRAP 0

/* Combiner inputs. */
#define CC_COMBINED 0
#define CC_TEXEL0 1
#define CC_PRIMITIVE 3
#define CC_SHADE 4
#define CC_ENVIRONMENT 5
#define CC_A_ZERO 15
#define CC_B_ZERO 15
#define CC_C_ZERO 31
#define CC_D_ZERO 7
#define AC_COMBINED 0
#define AC_TEXEL0 1
#define AC_PRIMITIVE 3
#define AC_SHADE 4
#define AC_ONE 6
#define AC_ZERO 7

/* Six 16-bit values and four bytes make a 16-byte record with no padding between members. */
typedef struct Vtx
{
  s16 ob[3];
  u16 flag;
  s16 tc[2];
  u8 cn[4];
} Vtx;

/* Two arrays of four 16-bit values make 16 bytes, the size that the (16 - 1) / 8 length field in
   gSPViewport describes. */
typedef struct Vp
{
  s16 vscale[4];
  s16 vtrans[4];
} Vp;

/* Sixteen 32-bit words make 64 bytes, the size gSPMatrix encodes as (64 - 1) / 8 and gSPPopMatrix
   passes as its byte count. */
typedef struct Mtx
{
  s32 m[4][4]; /* integer halves then fraction halves, as the RSP reads them */
} Mtx;

/* 16 bytes on an 8-byte boundary: the RSP's memory moves read whole 64-bit words, so a light in an array of
 * 12-byte records would be read from the wrong place. */
typedef struct Light
{
  u8 col[3];
  u8 pad1;
  u8 colc[3];
  u8 pad2;
  s8 dir[3];
  u8 pad3;
  /* pad4 brings the record to 3 + 1 + 3 + 1 + 3 + 1 + 4 = 16 bytes, the length gSPLight encodes as
     (16 - 1) / 8. */
  u8 pad4[4];
} __attribute__((aligned(8))) Light;

/* Cursor into a display list the caller allocates; head points at the next free pair of words and
   nothing compares it with the buffer's end, so the caller must size the buffer for every command
   it writes. */
typedef struct DlWriter
{
  u32* head;
} DlWriter;

/* Writes one command as two 32-bit words and advances head by two, so each command takes one
   8-byte slot; macros that need several slots call it repeatedly and the slots stay in call order. */
static inline void dl_put(DlWriter* w, u32 w0, u32 w1)
{
  w->head[0] = w0;
  w->head[1] = w1;
  w->head += 2;
}

/* The count n sits in bits 12 to 19 and the end index v0 + n is stored doubled through a shift of
   1; loading n = 4 at v0 = 0 gives 0x01004008 as the first word. v0 + n must stay below 128 or it
   is cut to 7 bits. */
#define gSPVertex(w, v, n, v0) dl_put(w, SHL(G_VTX, 24, 8) | SHL(n, 12, 8) | SHL((v0) + (n), 1, 7), (u32)(v))
/* Vertex indices are stored doubled in 8-bit fields, so each must be below 128; gSP1Triangle(w, 1,
   2, 3) gives 0x05020406 and a zero second word. */
#define gSP1Triangle(w, a, b, c)                                                                                       \
  dl_put(w, SHL(G_TRI1, 24, 8) | SHL((a)*2, 16, 8) | SHL((b)*2, 8, 8) | SHL((c)*2, 0, 8), 0)
#define gSP2Triangles(w, a, b, c, d, e, f)                                                                             \
  dl_put(w, SHL(G_TRI2, 24, 8) | SHL((a)*2, 16, 8) | SHL((b)*2, 8, 8) | SHL((c)*2, 0, 8),                              \
         SHL((d)*2, 16, 8) | SHL((e)*2, 8, 8) | SHL((f)*2, 0, 8))
/* The length field holds (64 - 1) / 8 = 7, and p is XORed with G_MTX_PUSH so the push bit is
   inverted in the command: G_MTX_PROJECTION | G_MTX_LOAD (6) is written as 7, and a request to
   push writes 0 in that bit. */
#define gSPMatrix(w, m, p)                                                                                             \
  dl_put(w, SHL(G_MTX, 24, 8) | SHL((64 - 1) / 8, 19, 5) | SHL((p) ^ G_MTX_PUSH, 0, 8), (u32)(m))
/* The second word, 64, is one Mtx's size in bytes, so each call pops a single matrix. */
#define gSPPopMatrix(w) dl_put(w, SHL(G_POPMTX, 24, 8) | SHL(0x38, 16, 8) | SHL(2, 0, 8), 64)
/* The light count is written as n * 24, so two lights store 48. */
#define gSPNumLights(w, n) dl_put(w, SHL(G_MOVEWORD, 24, 8) | SHL(G_MW_NUMLIGHT, 16, 8), (n)*24)
/* Light n (1-based; n = count + 1 is the ambient light). */
#define gSPLight(w, l, n)                                                                                              \
  dl_put(w, SHL(G_MOVEMEM, 24, 8) | SHL((16 - 1) / 8, 19, 5) | SHL(((n) + 1) * 3, 8, 8) | SHL(G_MV_LIGHT, 0, 8),       \
         (u32)(l))
/* A no-op whose low 24 bits hold G_EX_TAG; its two words come to 0xE0525464 and 0x10000064. */
#define gEXEnable(w) dl_put(w, SHL(G_SPNOOP, 24, 8) | G_EX_TAG, SHL(1, 28, 4) | G_EX_OPCODE)
/* id is masked to 24 bits under the opcode byte, while arg is written as the whole second word
   without masking. */
#define gEXCommand(w, id, arg) dl_put(w, SHL(G_EX_OPCODE, 24, 8) | SHL(id, 0, 24), arg)
/* Takes two slots: the command with the group id, then a slot whose first word is the settings.
   The do-while(0) wrapper makes the pair act as one statement, for instance after an if without
   braces. */
#define gEXMatrixGroup(w, id, settings)                                                                                \
  do                                                                                                                   \
  {                                                                                                                    \
    gEXCommand(w, G_EX_MATRIXGROUP, id);                                                                               \
    dl_put(w, settings, 0);                                                                                            \
  } while (0)
#define gEXPopMatrixGroup(w, count) gEXCommand(w, G_EX_POPMATRIXGROUP, count)
/* left fills bits 0 to 11 and right bits 12 to 23 of the argument word, followed by a second slot
   of zeros. */
#define gEXSetRectAlign(w, left, right)                                                                                \
  do                                                                                                                   \
  {                                                                                                                    \
    gEXCommand(w, G_EX_SETRECTALIGN, SHL(left, 0, 12) | SHL(right, 12, 12));                                           \
    dl_put(w, 0, 0);                                                                                                   \
  } while (0)
#define gEXSetRenderToRAM(w, on) gEXCommand(w, G_EX_SETRENDERTORAM, on)
#define gSPViewport(w, v)                                                                                              \
  dl_put(w, SHL(G_MOVEMEM, 24, 8) | SHL((16 - 1) / 8, 19, 5) | SHL(G_MV_VIEWPORT, 0, 8), (u32)(v))
/* The clear mask is stored complemented in the low 24 bits: clearing G_CULL_BACK gives 0xD9FFFBFF
   with a zero second word, while setting a mode gives 0xD9FFFFFF with the mode as the second word.
   Bits above 23 of clr never reach the command. */
#define gSPGeometryMode(w, clr, set) dl_put(w, SHL(G_GEOMETRYMODE, 24, 8) | SHL(~(u32)(clr), 0, 24), (u32)(set))
#define gSPSetGeometryMode(w, m) gSPGeometryMode(w, 0, m)
#define gSPClearGeometryMode(w, m) gSPGeometryMode(w, m, 0)
/* s and t share the second word as two 16-bit halves; on is shifted up one bit, and level and tile
   take 3 bits each. */
#define gSPTexture(w, s, t, level, tile, on)                                                                           \
  dl_put(w, SHL(G_TEXTURE, 24, 8) | SHL(level, 11, 3) | SHL(tile, 8, 3) | SHL(on, 1, 7), SHL(s, 16, 16) | SHL(t, 0, 16))
/* The segment number is written times four: segment 6 stores 24 in the low 16 bits. */
#define gSPSegment(w, seg, base)                                                                                       \
  dl_put(w, SHL(G_MOVEWORD, 24, 8) | SHL(G_MW_SEGMENT, 16, 8) | SHL((seg)*4, 0, 16), (u32)(base))
#define gSPFogFactor(w, fm, fo)                                                                                        \
  dl_put(w, SHL(G_MOVEWORD, 24, 8) | SHL(G_MW_FOG, 16, 8), SHL(fm, 16, 16) | SHL(fo, 0, 16))
/* Derives multiplier and offset from a fog range: min = 996, max = 1000 gives 128000 / 4 = 32000
   and (500 - 996) * 256 / 4 = -31744, which SHL keeps as 0x8400. max must differ from min or both
   divisions are by zero. */
#define gSPFogPosition(w, min, max) gSPFogFactor(w, (128000 / ((max) - (min))), ((500 - (min)) * 256 / ((max) - (min))))
#define gSPDisplayList(w, dl) dl_put(w, SHL(G_DL, 24, 8), (u32)(dl))
#define gSPEndDisplayList(w) dl_put(w, SHL(G_ENDDL, 24, 8), 0)
/* Encodes the field as a shift of 32 - sft - len and a length of len - 1; the cycle type (sft 20,
   len 2) becomes 0xE3000A01, and data must already be shifted into place. */
#define gSPOtherMode(w, cmd, sft, len, data)                                                                           \
  dl_put(w, SHL(cmd, 24, 8) | SHL(32 - (sft) - (len), 8, 8) | SHL((len)-1, 0, 8), data)
#define gDPSetCycleType(w, t) gSPOtherMode(w, G_SETOTHERMODE_H, G_MDSFT_CYCLETYPE, 2, t)
#define gDPSetTexturePersp(w, t) gSPOtherMode(w, G_SETOTHERMODE_H, G_MDSFT_TEXTPERSP, 1, t)
#define gDPSetTextureFilter(w, t) gSPOtherMode(w, G_SETOTHERMODE_H, G_MDSFT_TEXTFILT, 2, t)
/* The render mode spans 29 bits from bit 3, so the shift is 32 - 3 - 29 = 0 and the length 28,
   giving 0xE200001C. */
#define gDPSetRenderMode(w, c0, c1) gSPOtherMode(w, G_SETOTHERMODE_L, G_MDSFT_RENDERMODE, 29, (c0) | (c1))
/* The four sync commands carry only their opcode and a zero second word. */
#define gDPNoParam(w, cmd) dl_put(w, SHL(cmd, 24, 8), 0)
#define gDPPipeSync(w) gDPNoParam(w, G_RDPPIPESYNC)
#define gDPLoadSync(w) gDPNoParam(w, G_RDPLOADSYNC)
#define gDPTileSync(w) gDPNoParam(w, G_RDPTILESYNC)
#define gDPFullSync(w) gDPNoParam(w, G_RDPFULLSYNC)
/* Width is stored minus one in 12 bits, so it must be 1 to 4096; an RGBA 16-bit image 320 wide
   gives 0xFF10013F. */
#define gDPSetColorImage(w, fmt, siz, width, img)                                                                      \
  dl_put(w, SHL(G_SETCIMG, 24, 8) | SHL(fmt, 21, 3) | SHL(siz, 19, 2) | SHL((width)-1, 0, 12), (u32)(img))
#define gDPSetDepthImage(w, img) dl_put(w, SHL(G_SETZIMG, 24, 8), (u32)(img))
#define gDPSetTextureImage(w, fmt, siz, width, img)                                                                    \
  dl_put(w, SHL(G_SETTIMG, 24, 8) | SHL(fmt, 21, 3) | SHL(siz, 19, 2) | SHL((width)-1, 0, 12), (u32)(img))
/* Coordinates are multiplied by four into 12-bit fields, so each must be below 1024; a right edge
   of 320 is stored as 0x500. */
#define gDPSetScissor(w, ulx, uly, lrx, lry)                                                                           \
  dl_put(w, SHL(G_SETSCISSOR, 24, 8) | SHL((ulx)*4, 12, 12) | SHL((uly)*4, 0, 12),                                     \
         SHL((lrx)*4, 12, 12) | SHL((lry)*4, 0, 12))
#define gDPSetFillColor(w, c) dl_put(w, SHL(G_SETFILLCOLOR, 24, 8), c)
#define gDPSetFogColor(w, r, g, b, a)                                                                                  \
  dl_put(w, SHL(G_SETFOGCOLOR, 24, 8), SHL(r, 24, 8) | SHL(g, 16, 8) | SHL(b, 8, 8) | SHL(a, 0, 8))
#define gDPSetPrimColor(w, m, l, r, g, b, a)                                                                           \
  dl_put(w, SHL(G_SETPRIMCOLOR, 24, 8) | SHL(m, 8, 8) | SHL(l, 0, 8),                                                  \
         SHL(r, 24, 8) | SHL(g, 16, 8) | SHL(b, 8, 8) | SHL(a, 0, 8))
/* The lower-right corner comes first and the upper-left second; each coordinate is masked to 10
   bits and placed two bits above its 12-bit field's base, which multiplies it by four as in
   gDPSetScissor. */
#define gDPFillRectangle(w, ulx, uly, lrx, lry)                                                                        \
  dl_put(w, SHL(G_FILLRECT, 24, 8) | SHL(lrx, 14, 10) | SHL(lry, 2, 10), SHL(ulx, 14, 10) | SHL(uly, 2, 10))
/* The sixteen inputs are split over the two words out of argument order: the a and c inputs of
   both colour cycles and the alpha a and c of cycle 0 go in the first word, the rest in the
   second. */
#define gDPSetCombineLERP(w, a0, b0, c0, d0, Aa0, Ab0, Ac0, Ad0, a1, b1, c1, d1, Aa1, Ab1, Ac1, Ad1)                   \
  dl_put(w,                                                                                                            \
         SHL(G_SETCOMBINE, 24, 8) | SHL(a0, 20, 4) | SHL(c0, 15, 5) | SHL(Aa0, 12, 3) | SHL(Ac0, 9, 3) |               \
             SHL(a1, 5, 4) | SHL(c1, 0, 5),                                                                            \
         SHL(b0, 28, 4) | SHL(d0, 15, 3) | SHL(Ab0, 12, 3) | SHL(Ad0, 9, 3) | SHL(b1, 24, 4) | SHL(Aa1, 21, 3) |       \
             SHL(Ac1, 18, 3) | SHL(d1, 6, 3) | SHL(Ab1, 3, 3) | SHL(Ad1, 0, 3))
/* line and tmem take 9 bits each; masks and shifts take 4, the cm values 2 and tile 3. */
#define gDPSetTile(w, fmt, siz, line, tmem, tile, pal, cmt, maskt, shiftt, cms, masks, shifts)                         \
  dl_put(w, SHL(G_SETTILE, 24, 8) | SHL(fmt, 21, 3) | SHL(siz, 19, 2) | SHL(line, 9, 9) | SHL(tmem, 0, 9),             \
         SHL(tile, 24, 3) | SHL(pal, 20, 4) | SHL(cmt, 18, 2) | SHL(maskt, 14, 4) | SHL(shiftt, 10, 4) |               \
             SHL(cms, 8, 2) | SHL(masks, 4, 4) | SHL(shifts, 0, 4))
/* lrs and dxt are 12-bit fields and tile 3 bits; uls and ult share the first word. */
#define gDPLoadBlock(w, tile, uls, ult, lrs, dxt)                                                                      \
  dl_put(w, SHL(G_LOADBLOCK, 24, 8) | SHL(uls, 12, 12) | SHL(ult, 0, 12),                                              \
         SHL(tile, 24, 3) | SHL(lrs, 12, 12) | SHL(dxt, 0, 12))
#define gDPLoadTile(w, tile, uls, ult, lrs, lrt)                                                                       \
  dl_put(w, SHL(G_LOADTILE, 24, 8) | SHL(uls, 12, 12) | SHL(ult, 0, 12),                                               \
         SHL(tile, 24, 3) | SHL(lrs, 12, 12) | SHL(lrt, 0, 12))
#define gDPSetTileSize(w, tile, uls, ult, lrs, lrt)                                                                    \
  dl_put(w, SHL(G_SETTILESIZE, 24, 8) | SHL(uls, 12, 12) | SHL(ult, 0, 12),                                            \
         SHL(tile, 24, 3) | SHL(lrs, 12, 12) | SHL(lrt, 0, 12))
/* Three adjacent slots: the rectangle with (xh, yh) in the first word and tile with (xl, yl) in
   the second, then s and t, then dsdx and dtdy, each pair as 16-bit halves. The slots must stay in
   this order with nothing between them. */
#define gSPTextureRectangle(w, xl, yl, xh, yh, tile, s, t, dsdx, dtdy)                                                 \
  do                                                                                                                   \
  {                                                                                                                    \
    dl_put(w, SHL(G_TEXRECT, 24, 8) | SHL(xh, 12, 12) | SHL(yh, 0, 12),                                                \
           SHL(tile, 24, 3) | SHL(xl, 12, 12) | SHL(yl, 0, 12));                                                       \
    dl_put(w, SHL(G_RDPHALF_1, 24, 8), SHL(s, 16, 16) | SHL(t, 0, 16));                                                \
    dl_put(w, SHL(G_RDPHALF_2, 24, 8), SHL(dsdx, 16, 16) | SHL(dtdy, 0, 16));                                          \
  } while (0)

/* Commands of the S2DEX2 family: backgrounds from a 40-byte record, and the object render mode. */
#define G_BG_1CYC 0x09
#define G_BG_COPY 0x0A
#define G_OBJ_RENDERMODE 0x0B
/* Each takes the record's address as the second word; gSPObjRenderMode sends mode there the same
   way. */
#define gSPBgRect1Cyc(w, bg) dl_put(w, SHL(G_BG_1CYC, 24, 8), (u32)(bg))
#define gSPBgRectCopy(w, bg) dl_put(w, SHL(G_BG_COPY, 24, 8), (u32)(bg))
#define gSPObjRenderMode(w, mode) dl_put(w, SHL(G_OBJ_RENDERMODE, 24, 8), (u32)(mode))

#endif
