/* Controller Pak note: a boot counter and the object's position. */
#include "game.h"

#define COMPANY_CODE 0x3330  /* "30" */
#define GAME_CODE 0x4E395145 /* "N9QE" */
#define NOTE_BYTES 256
#define PFS_READ 0
#define PFS_WRITE 1

typedef struct PakNote
{
  u32 magic;
  u32 boots;
  u32 saves;
  f32 objX;
  f32 objY;
  /* The padding brings the record to NOTE_BYTES, since the five fields above take 20 bytes. */
  u8 pad[NOTE_BYTES - 20];
} PakNote;

static OSPfs s_pfs;
static PakNote s_note __attribute__((aligned(16)));
/* Note names use the pak's own character set ('0' = 0x10, 'A' = 0x1A): "VESK3". */
static u8 s_noteName[16] = {0x2F, 0x1E, 0x2C, 0x24, 0x13};
static u8 s_noteExt[4] = {0};

static s32 write_note(void)
{
  return osPfsReadWriteFile(&s_pfs, g_game.pakFile, PFS_WRITE, 0, NOTE_BYTES, (u8*)&s_note);
}

void Pak_Init(void)
{
  u8 pattern = 0;
  s32 freeBytes = 0;
  s32 maxFiles = 0;
  s32 usedFiles = 0;
  OSPfsState state;

  g_game.pakReady = 0;
  osPfsIsPlug(&g_siQueue, &pattern);
  /* Bit 0 of the pattern reports a pak in the first controller; without one, pakReady stays 0. */
  if ((pattern & 1) == 0 || osPfsInitPak(&g_siQueue, &s_pfs, 0) != 0)
    return;
  osPfsFreeBlocks(&s_pfs, &freeBytes);
  osPfsNumFiles(&s_pfs, &maxFiles, &usedFiles);
  /* A nonzero result means the note was not found, so a fresh one is allocated when enough free
     space remains. */
  if (osPfsFindFile(&s_pfs, COMPANY_CODE, GAME_CODE, s_noteName, s_noteExt, &g_game.pakFile) != 0)
  {
    if (freeBytes < NOTE_BYTES ||
        osPfsAllocateFile(&s_pfs, COMPANY_CODE, GAME_CODE, s_noteName, s_noteExt, NOTE_BYTES, &g_game.pakFile) != 0)
      return;
    /* A fresh note starts zeroed with only the magic set, so the read below accepts it and the
       first boot counts as 1. */
    memset(&s_note, 0, sizeof(s_note));
    s_note.magic = GAME_CODE;
    if (write_note() != 0)
      return;
  }
  if (osPfsFileState(&s_pfs, g_game.pakFile, &state) != 0 || state.file_size < NOTE_BYTES)
    return;
  if (osPfsReadWriteFile(&s_pfs, g_game.pakFile, PFS_READ, 0, NOTE_BYTES, (u8*)&s_note) != 0)
    return;
  /* On a magic mismatch the note is deleted and pakReady stays 0, so the next Pak_Init allocates a
     fresh note. */
  if (s_note.magic != GAME_CODE)
  {
    /* Someone else's data under our name: start over. */
    osPfsDeleteFile(&s_pfs, COMPANY_CODE, GAME_CODE, s_noteName, s_noteExt);
    return;
  }
  s_note.boots++;
  g_game.pakBoots = s_note.boots;
  g_game.objX = s_note.objX;
  g_game.objY = s_note.objY;
  /* Pak_Save writes only when this final write succeeded. */
  g_game.pakReady = write_note() == 0;
}

void Pak_Save(void)
{
  if (!g_game.pakReady)
    return;
  s_note.saves++;
  s_note.objX = g_game.objX;
  s_note.objY = g_game.objY;
  /* The write result is ignored, so pakReady stays set even after a failed save. */
  write_note();
}
