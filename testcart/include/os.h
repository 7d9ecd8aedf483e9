/* N64 operating-system types and entry points used by the test cartridge.
 * Record layouts follow the console OS's public ABI; the entry points are the
 * small functions in boot/os_entry.S that the port binds by name. */
#ifndef CART_OS_H
#define CART_OS_H

/* The fixed-width names rest on char, short, int and long long being 8, 16, 32 and 64 bits;
   uintptr being 32 bits matches the (u32) casts the display-list macros apply to pointers. */
typedef signed char s8;
typedef unsigned char u8;
typedef short s16;
typedef unsigned short u16;
typedef int s32;
typedef unsigned int u32;
typedef long long s64;
typedef unsigned long long u64;
typedef float f32;
typedef unsigned int uintptr;

#define NULL ((void*)0)

/* A message is a 32-bit value, wide enough to carry a pointer cast through u32. */
typedef u32 OSMesg;
typedef s32 OSPri;
typedef s32 OSId;
typedef u64 OSTime;

/* With 32-bit pointers the nine fields before context take 4 + 4 + 4 + 4 + 2 + 2 + 4 + 4 + 4 = 32
   bytes, so context begins at offset 0x20 and the record is 0x1B0 bytes. */
typedef struct OSThread
{
  struct OSThread* next;
  OSPri priority;
  struct OSThread** queue;
  struct OSThread* tlnext;
  u16 state;
  u16 flags;
  OSId id;
  s32 fp;
  u32 thprof;
  u8 context[0x190]; /* register save area; the port keeps its own bookkeeping at 0x20 */
} OSThread;

/* msg points at caller-owned storage for msgCount messages, handed over through osCreateMesgQueue. */
typedef struct OSMesgQueue
{
  OSThread* mtqueue;
  OSThread* fullqueue;
  s32 validCount;
  s32 first;
  s32 msgCount;
  OSMesg* msg;
} OSMesgQueue;

/* The record is 32 bytes with 32-bit pointers: two links, two 64-bit quantities held as word
   pairs, the queue and the message to post. */
typedef struct OSTimer
{
  struct OSTimer* next;
  struct OSTimer* prev;
  u32 interval[2];
  u32 value[2];
  OSMesgQueue* mq;
  OSMesg msg;
} OSTimer;

/* Sixteen 32-bit fields, 64 bytes; type takes M_GFXTASK or M_AUDTASK, and flags can include
   OS_TASK_DP_WAIT. */
typedef struct OSTask
{
  u32 type;
  u32 flags;
  u32 ucode_boot;
  u32 ucode_boot_size;
  u32 ucode;
  u32 ucode_size;
  u32 ucode_data;
  u32 ucode_data_size;
  u32 dram_stack;
  u32 dram_stack_size;
  u32 output_buff;
  u32 output_buff_size;
  u32 data_ptr;
  u32 data_size;
  u32 yield_data_ptr;
  u32 yield_data_size;
} OSTask;

typedef struct OSContStatus
{
  u16 type;
  u8 status;
  u8 errnum;
} OSContStatus;

/* button holds the CONT_ bit masks below; with pad the record is 6 bytes. */
typedef struct OSContPad
{
  u16 button;
  s8 stick_x;
  s8 stick_y;
  u8 errnum;
  u8 pad;
} OSContPad;

/* Controller Pak file-system handle: 0x68 bytes, active bank at 0x65. */
typedef struct OSPfs
{
  s32 status;
  OSMesgQueue* queue;
  s32 channel;
  u8 id[32];
  u8 label[32];
  s32 version;
  s32 dir_size;
  s32 inode_table;
  s32 minode_table;
  s32 dir_table;
  s32 inode_start_page;
  /* The first five members take 76 bytes and the six 32-bit words after them 24 more, so banks
     sits at 0x64. */
  u8 banks;
  u8 activebank;
  u8 pad[2];
} OSPfs;

typedef struct OSPfsState
{
  u32 file_size;
  u32 game_code;
  u16 company_code;
  char ext_name[4];
  char game_name[16];
} OSPfsState;

typedef struct OSViMode
{
  /* type and pad take 4 bytes and the registers 76, so the record is 80 bytes. */
  u8 type;
  u8 pad[3];
  u32 regs[19]; /* common registers (9 words), then two fields of 5 words */
} OSViMode;

typedef struct OSPiHandle OSPiHandle;

typedef struct OSIoMesgHdr
{
  u16 type;
  u8 pri;
  u8 status;
  OSMesgQueue* retQueue;
} OSIoMesgHdr;

typedef struct OSIoMesg
{
  OSIoMesgHdr hdr;
  void* dramAddr;
  u32 devAddr;
  u32 size;
  OSPiHandle* piHandle;
} OSIoMesg;

/* Flag values for the send and receive calls; OS_MESG_BLOCK asks the call to wait on a full or
   empty queue. */
#define OS_MESG_NOBLOCK 0
#define OS_MESG_BLOCK 1
#define OS_READ 0
#define OS_WRITE 1

/* Event numbers passed to vesk_osSetEventMesg. */
#define OS_EVENT_SW1 0
#define OS_EVENT_SW2 1
#define OS_EVENT_CART 2
#define OS_EVENT_COUNTER 3
#define OS_EVENT_SP 4
#define OS_EVENT_SI 5
#define OS_EVENT_AI 6
#define OS_EVENT_VI 7
#define OS_EVENT_PI 8
#define OS_EVENT_DP 9

#define M_GFXTASK 1
#define M_AUDTASK 2
#define OS_TASK_DP_WAIT 0x0002

#define OS_TV_NTSC 1
#define OS_VI_NTSC_LAN1 2

#define CONT_A 0x8000
#define CONT_B 0x4000
#define CONT_G 0x2000
#define CONT_START 0x1000
#define CONT_UP 0x0800
#define CONT_DOWN 0x0400
#define CONT_LEFT 0x0200
#define CONT_RIGHT 0x0100
#define CONT_L 0x0020
#define CONT_R 0x0010

#define PFS_ERR_INVALID 5
#define PFS_ERR_EXIST 9

/* K0_TO_PHYSICAL keeps the low 29 bits and PHYSICAL_TO_K0 sets bit 31, so 0xA0001000 maps to
   0x00001000 and back to 0x80001000, not to the value it started from. */
#define OS_K0_TO_PHYSICAL(x) ((u32)(x)&0x1FFFFFFF)
#define OS_PHYSICAL_TO_K0(x) ((void*)((u32)(x) | 0x80000000))

/* Values the console's boot code leaves in low RDRAM. */
#define osTvType (*(volatile s32*)0x80000300)
#define osRomBase (*(volatile u32*)0x80000308)
#define osMemSize (*(volatile u32*)0x80000318)

void osInitialize(void);
void osCreateThread(OSThread* t, OSId id, void (*entry)(void*), void* arg, void* sp, OSPri pri);
void osStartThread(OSThread* t);
void osStopThread(OSThread* t);
void osDestroyThread(OSThread* t);
void osSetThreadPri(OSThread* t, OSPri pri);
OSPri osGetThreadPri(OSThread* t);
OSId osGetThreadId(OSThread* t);

void osCreateMesgQueue(OSMesgQueue* mq, OSMesg* msg, s32 count);
s32 osSendMesg(OSMesgQueue* mq, OSMesg msg, s32 flag);
s32 osJamMesg(OSMesgQueue* mq, OSMesg msg, s32 flag);
s32 osRecvMesg(OSMesgQueue* mq, OSMesg* msg, s32 flag);
void vesk_osSetEventMesg(u32 event, OSMesgQueue* mq, OSMesg msg);

u32 osGetCount(void);
OSTime osGetTime(void);
s32 osSetTimer(OSTimer* t, OSTime countdown, OSTime interval, OSMesgQueue* mq, OSMesg msg);

void osCreateViManager(OSPri pri);
void osViSetMode(OSViMode* mode);
void osViSetEvent(OSMesgQueue* mq, OSMesg msg, u32 retraceCount);
void osViSwapBuffer(void* frameBufPtr);
void osViBlack(u8 active);
void osViSetSpecialFeatures(u32 func);
void* osViGetCurrentFramebuffer(void);
void osViSetXScale(f32 scale);
void osViSetYScale(f32 scale);

void osSpTaskLoad(OSTask* task);
void osSpTaskStartGo(OSTask* task);
void osSpTaskYield(void);
u32 osSpTaskYielded(OSTask* task);

s32 osContInit(OSMesgQueue* mq, u8* bitpattern, OSContStatus* status);
s32 osContStartQuery(OSMesgQueue* mq);
s32 osContStartReadData(OSMesgQueue* mq);
void osContGetReadData(OSContPad* pad);
void vesk_osContGetQuery(OSContStatus* status);
s32 osMotorInit(OSMesgQueue* mq, OSPfs* pfs, s32 channel);
s32 osMotorStart(OSPfs* pfs);
s32 osMotorStop(OSPfs* pfs);

s32 osPfsInitPak(OSMesgQueue* mq, OSPfs* pfs, s32 channel);
s32 osPfsIsPlug(OSMesgQueue* mq, u8* pattern);
s32 osPfsFindFile(OSPfs* pfs, u16 company, u32 game, u8* game_name, u8* ext_name, s32* file_no);
s32 osPfsAllocateFile(OSPfs* pfs, u16 company, u32 game, u8* game_name, u8* ext_name, s32 length, s32* file_no);
s32 osPfsDeleteFile(OSPfs* pfs, u16 company, u32 game, u8* game_name, u8* ext_name);
s32 osPfsReadWriteFile(OSPfs* pfs, s32 file_no, u8 flag, s32 offset, s32 size, u8* data);
s32 osPfsFileState(OSPfs* pfs, s32 file_no, OSPfsState* state);
s32 osPfsFreeBlocks(OSPfs* pfs, s32* bytes_free);
s32 osPfsNumFiles(OSPfs* pfs, s32* max_files, s32* files_used);

s32 osAiSetFrequency(u32 frequency);
s32 osAiSetNextBuffer(void* buf, u32 size);
u32 osAiGetLength(void);
u32 vesk_osAiGetStatus(void);

OSPiHandle* osCartRomInit(void);
void osCreatePiManager(OSPri pri, OSMesgQueue* cmdQ, OSMesg* cmdBuf, s32 cmdMsgCnt);
s32 osEPiRawStartDma(OSPiHandle* handle, s32 direction, u32 devAddr, void* dramAddr, u32 size);
s32 vesk_osPiRawStartDma(s32 direction, u32 devAddr, void* dramAddr, u32 size);

u32 osVirtualToPhysical(void* addr);
void osInvalDCache(void* addr, s32 bytes);
void osInvalICache(void* addr, s32 bytes);
void osWritebackDCache(void* addr, s32 bytes);
void osWritebackDCacheAll(void);
u32 osSetIntMask(u32 mask);
u32 __osDisableInt(void);
void __osRestoreInt(u32 saved);
u32 __osSetFpcCsr(u32 value);

s64 __ll_mul(s64 a, s64 b);
s64 __ll_div(s64 a, s64 b);
u64 __ull_div(u64 a, u64 b);
u64 __ull_rem(u64 a, u64 b);

#endif
