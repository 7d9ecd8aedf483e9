/* The game's first-fit heap. A heap record holds the first free block at +0
 * and the smallest failed request at +16; a free block holds the next free
 * block at +4 and its size at +20. */
#include "game.h"

typedef struct HeapBlock
{
  u32 tag;
  struct HeapBlock* next;
  u32 pad[3];
  u32 size;
  u32 user[2];
} HeapBlock;

typedef struct Heap
{
  HeapBlock* free;
  u32 allocated;
  u32 requests;
  u32 failures;
  u32 failed;
} Heap;

#define HEAP_START 0x80600000u
#define HEAP_END 0x80800000u
#define BLOCK_HEADER 32u
#define MIN_SPLIT 64u

Heap g_heap;

void Heap_Init(void)
{
  HeapBlock* b = (HeapBlock*)HEAP_START;
  memset(b, 0, sizeof(*b));
  b->size = HEAP_END - HEAP_START;
  g_heap.free = b;
  g_heap.allocated = 0;
  g_heap.requests = 0;
  g_heap.failures = 0;
  g_heap.failed = 0xFFFFFFFFu;
}

FIXED_FN(Mem_Alloc) void* Mem_Alloc(u32 heapAddr, u32 size, u32 align)
{
  Heap* heap = (Heap*)heapAddr;
  u32 need = ((size + 35) & ~3u) + 8;
  HeapBlock** link = &heap->free;
  HeapBlock* b;
  heap->requests++;
  (void)align;
  for (b = heap->free; b != 0; link = &b->next, b = b->next)
  {
    if (b->size < need)
      continue;
    if (b->size - need >= MIN_SPLIT)
    {
      HeapBlock* rest = (HeapBlock*)((u8*)b + need);
      rest->tag = 0;
      rest->next = b->next;
      rest->size = b->size - need;
      *link = rest;
    }
    else
    {
      need = b->size;
      *link = b->next;
    }
    b->tag = 0x414C4F43; /* "ALOC" */
    b->size = need;
    heap->allocated += need;
    return (u8*)b + BLOCK_HEADER;
  }
  heap->failures++;
  if (size < heap->failed)
    heap->failed = size;
  return 0;
}

/* Pools of two halves. The request is made with the capacity in v0, as the
 * game's own allocation sites leave it there. */
void* Heap_AllocPool(u32 capacity, u32 entrySize)
{
  u32 size = capacity * entrySize * 2;
  void* block;
  __asm__ volatile(".set push\n\t"
                   ".set noreorder\n\t"
                   "move $4, %1\n\t"
                   "move $5, %2\n\t"
                   "li $6, 8\n\t"
                   "jal Mem_Alloc\n\t"
                   "move $2, %3\n\t"
                   "move %0, $2\n\t"
                   ".set pop"
                   : "=r"(block)
                   : "r"(&g_heap), "r"(size), "r"(capacity)
                   : "$1", "$2", "$3", "$4", "$5", "$6", "$7", "$8", "$9", "$10", "$11", "$12", "$13", "$14", "$15",
                     "$24", "$25", "$31", "$f0", "$f1", "$f2", "$f3", "$f4", "$f5", "$f6", "$f7", "$f8", "$f9", "$f10",
                     "$f11", "$f12", "$f13", "$f14", "$f15", "$f16", "$f17", "$f18", "$f19", "hi", "lo", "memory");
  return block;
}
