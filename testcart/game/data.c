/* Game variables whose addresses the port's tables know. */
#include "game.h"

FIXED_DATA(gTextExpansionFound) const char gTextExpansionFound[] = "EXPANSION PAK FOUND";
FIXED_DATA(gTextExpansionNotFound) const char gTextExpansionNotFound[] = "NO EXPANSION PAK";

/* These start with the values given here; the FIXED_BSS ones below have no initialiser. */
FIXED_DATA(gWorldFarCache) f32 gWorldFarCache = 0.0f;
FIXED_DATA(gRunActive) s32 gRunActive = 0;
FIXED_DATA(gWorldItems) WorldItems gWorldItems;
FIXED_DATA(gFarPlane) f32 gFarPlane = 4000.0f;
FIXED_DATA(gDeferredItemCount) s32 gDeferredItemCount = 0;
FIXED_DATA(gTimeScale) f32 gTimeScale = 1.0f;
/* Pointers start as 0 until game code sets them. */
FIXED_DATA(gSkater) Skater* gSkater = 0;
FIXED_DATA(gSControl) void* gSControl = 0;
FIXED_DATA(gTrgNodes) u32* gTrgNodes = 0;
FIXED_DATA(gTrgNodeCount) s32 gTrgNodeCount = 0;
FIXED_DATA(gDlFrame) u32 gDlFrame = 0;
FIXED_DATA(gDlHead) u32* gDlHead = 0;
FIXED_DATA(gRenderer) Renderer* gRenderer = 0;
FIXED_DATA(gModelDistanceScale) f32 gModelDistanceScale = 1.0f;

FIXED_BSS(gDlBufSize) u32 gDlBufSize;
FIXED_BSS(gDlBufs) u32* gDlBufs[2];
FIXED_BSS(gMtxPools) void* gMtxPools[3];
FIXED_BSS(gMtxCap) u32 gMtxCap;
FIXED_BSS(gVtxPools) void* gVtxPools[4];
FIXED_BSS(gVtxCap) u32 gVtxCap;
/* Audio_Init points these at audio.c's four channels. Music_LoadSong walks them, so no song may
   load before Audio_Init. */
FIXED_BSS(gMusNumChannels) s32 gMusNumChannels;
FIXED_BSS(gMusChannels) MusChannel* gMusChannels;
