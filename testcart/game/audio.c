/* Audio: one RSP task per frame renders a tone into a buffer that goes to the AI. */
#include "game.h"

#define AI_STATUS_FULL 0x80000000u
#define SONG_BYTES 0x400

extern const u8 gRspBootText[];
extern const u8 gRspBootTextEnd[];
extern const u8 gAspMainText[];
extern const u8 gAspMainTextEnd[];
extern const u8 gAspMainData[];
extern const u8 gAspMainDataEnd[];

/* The audio microcode's command block: read from data_ptr, 16 bytes. */
typedef struct AudioCommand
{
  u32 output; /* physical address of the stereo 16-bit output */
  u32 frames; /* number of stereo frames */
  u32 phase;  /* 16.16 oscillator phase */
  u32 step;   /* phase step per frame; the volume shift in the low 4 bits of 'shift' */
} AudioCommand;

typedef struct MusChannel
{
  const u8* readPos;
  u32 active;
} MusChannel;

static OSTask s_audTask;
static AudioCommand s_command __attribute__((aligned(16)));
static s16 s_buffers[3][AUDIO_FRAMES * 2] BIG_BSS __attribute__((aligned(16)));
static u8 s_songBuffer[SONG_BYTES] BIG_BSS __attribute__((aligned(16)));
static MusChannel s_channels[4];
static u32 s_phase;
static u32 s_buffer;
static u32 s_song;

FIXED_FN(Music_LoadSong) void Music_LoadSong(s32 song)
{
  s32 i;
  for (i = 0; i < SONG_BYTES; i++)
    s_songBuffer[i] = (u8)(song * 31 + i);
  gMusNumChannels = 4;
  for (i = 0; i < 4; i++)
  {
    s_channels[i].readPos = s_songBuffer + i * 64;
    s_channels[i].active = 1;
    gMusChannels[i] = &s_channels[i];
  }
  s_song = (u32)song;
}

void Audio_Init(void)
{
  osAiSetFrequency(AUDIO_FREQUENCY);
  s_phase = 0;
  s_buffer = 0;
}

void Audio_Frame(void)
{
  OSMesg msg;
  s16* out = s_buffers[s_buffer];
  u32 i;

  for (i = 0; i < 4; i++)
  {
    if (s_channels[i].active)
    {
      s_channels[i].readPos++;
      if (s_channels[i].readPos >= s_songBuffer + SONG_BYTES)
        s_channels[i].readPos = s_songBuffer;
    }
  }

  s_command.output = (u32)out;
  s_command.frames = AUDIO_FRAMES;
  s_command.phase = s_phase;
  /* 220 Hz, or 330 Hz while A is held; the low bits hold the volume shift. */
  s_command.step = (((g_game.buttons & CONT_A) ? 330u : 220u) * 65536u / AUDIO_FREQUENCY) << 16 | 3;
  s_phase += (s_command.step >> 16) * AUDIO_FRAMES << 16;

  memset(&s_audTask, 0, sizeof(s_audTask));
  s_audTask.type = M_AUDTASK;
  s_audTask.ucode_boot = (u32)gRspBootText;
  s_audTask.ucode_boot_size = (u32)(gRspBootTextEnd - gRspBootText);
  s_audTask.ucode = (u32)gAspMainText;
  s_audTask.ucode_size = (u32)(gAspMainTextEnd - gAspMainText);
  s_audTask.ucode_data = (u32)gAspMainData;
  s_audTask.ucode_data_size = (u32)(gAspMainDataEnd - gAspMainData);
  s_audTask.data_ptr = (u32)&s_command;
  s_audTask.data_size = sizeof(s_command);
  osWritebackDCache(&s_command, sizeof(s_command));
  osSpTaskLoad(&s_audTask);
  osSpTaskStartGo(&s_audTask);
  osRecvMesg(Gfx_SpQueue(), &msg, OS_MESG_BLOCK);

  if ((vesk_osAiGetStatus() & AI_STATUS_FULL) == 0 && osAiGetLength() < AUDIO_FRAMES * 8)
  {
    osAiSetNextBuffer(out, AUDIO_FRAMES * 4);
    s_buffer = (s_buffer + 1) % 3;
  }
}
