/* Cartridge reads through the PI thread, and the front-end overlay loader. */
#include "game.h"

/* Directory of front-end overlays in ROM, written by the ROM packer: per
 * overlay code ROM offset, code size, relocation stream ROM offset and size,
 * entry and update offsets, two reserved words. */
#define ROM_OVERLAY_DIRECTORY 0x001FF000u
#define RELOC_BUFFER_BYTES 0x2000

typedef struct PiRequest
{
  u32 rom;
  void* dest;
  u32 size;
  OSMesgQueue* reply;
} PiRequest;

typedef struct OverlayEntry
{
  u32 codeRom;
  u32 codeSize;
  u32 relocRom;
  u32 relocSize;
  u32 entry;
  u32 update;
  u32 reserved[2];
} OverlayEntry;

static OSMesgQueue s_piRequests;
static OSMesg s_piRequestMsgs[8];
static OSMesgQueue s_piEvents;
static OSMesg s_piEventMsgs[2];
static OSMesgQueue s_piReply;
static OSMesg s_piReplyMsgs[1];
static OverlayEntry s_directory __attribute__((aligned(16)));
static u32 s_relocs[RELOC_BUFFER_BYTES / 4] BIG_BSS __attribute__((aligned(16)));

void Pi_Init(void)
{
  osCreateMesgQueue(&s_piRequests, s_piRequestMsgs, 8);
  osCreateMesgQueue(&s_piEvents, s_piEventMsgs, 2);
  osCreateMesgQueue(&s_piReply, s_piReplyMsgs, 1);
  vesk_osSetEventMesg(OS_EVENT_PI, &s_piEvents, MSG_PI);
}

/* Serves one raw DMA at a time and answers on the requester's queue. */
FIXED_FN(Pi_DmaThread) void Pi_DmaThread(void* arg)
{
  (void)arg;
  for (;;)
  {
    OSMesg msg;
    PiRequest* req;
    osRecvMesg(&s_piRequests, &msg, OS_MESG_BLOCK);
    req = (PiRequest*)msg;
    osInvalDCache(req->dest, (s32)req->size);
    vesk_osPiRawStartDma(OS_READ, req->rom, req->dest, req->size);
    osRecvMesg(&s_piEvents, &msg, OS_MESG_BLOCK);
    osSendMesg(req->reply, (OSMesg)req, OS_MESG_BLOCK);
  }
}

void Pi_ReadRom(u32 romAddr, void* dest, u32 size)
{
  PiRequest req;
  OSMesg msg;
  req.rom = romAddr;
  req.dest = dest;
  req.size = size;
  req.reply = &s_piReply;
  osSendMesg(&s_piRequests, (OSMesg)&req, OS_MESG_BLOCK);
  osRecvMesg(&s_piReply, &msg, OS_MESG_BLOCK);
}

/* Applies a relocation stream: site words (offset | type), a target word after
 * types 1 and 2, and 0xFFFFFFFF at the end. */
void Ovl_Relocate(u8* code, u32 codeSize, const u32* stream, u32 streamSize)
{
  u32 base = (u32)code;
  u32 words = streamSize / 4;
  u32 i = 0;
  while (i < words)
  {
    u32 w = stream[i++];
    u32 type = w & 3;
    u32 site = w & ~3u;
    u32 target = 0;
    u32* p;
    if (w == 0xFFFFFFFFu)
      break;
    if (type == 1 || type == 2)
    {
      if (i >= words)
        break;
      target = stream[i++];
    }
    if (site + 4 > codeSize)
      break;
    p = (u32*)(code + site);
    switch (type)
    {
    case 0:
      *p += base;
      break;
    case 1:
      *p = (*p & 0xFFFF0000u) | (((target + base + 0x8000u) >> 16) & 0xFFFF);
      break;
    case 2:
      *p = (*p & 0xFFFF0000u) | ((target + base) & 0xFFFF);
      break;
    default:
      *p = (*p & 0xFC000000u) | ((*p + base / 4) & 0x03FFFFFFu);
      break;
    }
  }
  osWritebackDCache(code, (s32)codeSize);
  osInvalICache(code, (s32)codeSize);
}

/* Loads the intro screen and runs its entry; returns its size, 0 when absent. */
u32 Ovl_LoadIntro(void)
{
  u8* code = (u8*)RAM_OVERLAY;
  void (*entry)(void*);

  Pi_ReadRom(ROM_OVERLAY_DIRECTORY, &s_directory, sizeof(s_directory));
  if (s_directory.codeSize == 0 || s_directory.relocSize > sizeof(s_relocs))
    return 0;
  Pi_ReadRom(s_directory.codeRom, code, s_directory.codeSize);
  Pi_ReadRom(s_directory.relocRom, s_relocs, s_directory.relocSize);
  Ovl_Relocate(code, s_directory.codeSize, s_relocs, s_directory.relocSize);
  entry = (void (*)(void*))(code + s_directory.entry);
  World_SetIntroUpdate((u32(*)(void*))(code + s_directory.update));
  entry(World_IntroObject());
  return s_directory.codeSize;
}
