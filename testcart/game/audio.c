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

#define MUS_CHANNELS 4
#define MUS_FADE_FRAMES 30

static OSTask s_audTask;
static AudioCommand s_command __attribute__((aligned(16)));
static s16 s_buffers[3][AUDIO_FRAMES * 2] BIG_BSS __attribute__((aligned(16)));
static u8 s_songBuffer[SONG_BYTES] BIG_BSS __attribute__((aligned(16)));
static MusPlayer s_player;
static MusChannel s_channels[MUS_CHANNELS];
static u32 s_phase;
static u32 s_buffer;

/* Fills the player's buffer with the song and starts every channel on its part of it. */
FIXED_FN(Music_LoadSong) void Music_LoadSong(MusPlayer* player, u32 song)
{
  u8* buffer = (u8*)player->songBuffer;
  s32 i;
  for (i = 0; i < (s32)player->songSize; i++)
    buffer[i] = (u8)(song * 31 + i);
  player->song = song;
  for (i = 0; i < gMusNumChannels; i++)
  {
    MusChannel* channel = &gMusChannels[i];
    channel->playing = 1;
    channel->readPos = player->songBuffer + (u32)i * 64;
    channel->fade = 0;
    channel->event = 0;
  }
}

void Audio_Init(void)
{
  osAiSetFrequency(AUDIO_FREQUENCY);
  s_phase = 0;
  s_buffer = 0;
  s_player.songBuffer = (u32)s_songBuffer;
  s_player.songSize = SONG_BYTES;
  gMusChannels = s_channels;
  gMusNumChannels = MUS_CHANNELS;
}

/* A new song fades the playing one out but loads at once, over channels that still read the buffer. */
void Audio_PlaySong(u32 song)
{
  s32 i;
  for (i = 0; i < MUS_CHANNELS; i++)
  {
    if (s_channels[i].playing)
      s_channels[i].fade = MUS_FADE_FRAMES;
  }
  Music_LoadSong(&s_player, song);
}

void Audio_Frame(void)
{
  OSMesg msg;
  s16* out = s_buffers[s_buffer];
  u32 i;

  for (i = 0; i < MUS_CHANNELS; i++)
  {
    MusChannel* channel = &s_channels[i];
    if (!channel->playing || channel->event == MUS_NO_EVENTS)
      continue;
    channel->readPos++;
    if (channel->readPos >= (u32)s_songBuffer + SONG_BYTES)
      channel->readPos = (u32)s_songBuffer;
    if (channel->fade > 0 && --channel->fade == 0)
      channel->playing = 0;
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
