/*
 * Diagnoses display lists that change while Kiln reads them. snapshot walks the list from its
 * start and keeps each command's address and words. It also copies the bytes behind each vertex,
 * matrix and MoveMem command. report then rereads RDRAM and counts the commands and data blocks
 * that differ. It prints what changed, with running totals in the shared counters. The snapshot is
 * thread_local, so report sees only what snapshot stored on the same thread, and snapshot has to
 * run first for each task.
 */
#include "host/gfx/dl_canary.h"

#include "common/console.h"
#include "host/gfx/dl_walk.h"
#include "kiln/public/GBICommands.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vesk::canary
{

namespace F3DEX2 = Kiln::GBICommands::F3DEX2;

Counters counters;

namespace
{

struct Command
{
  std::uint32_t address;
  std::uint32_t w0;
  std::uint32_t w1;
};

struct Block
{
  std::uint32_t address;
  std::uint32_t length;
  char kind;
  // Where this block's copy starts in bytes.
  std::uint64_t offset;
};

// One per thread; the Gfx Thread's lives from one task's snapshot to the next.
struct Snapshot
{
  std::uint32_t start = 0;
  std::vector<Command> commands;
  std::vector<Block> blocks;
  std::vector<std::uint8_t> bytes;
};
thread_local Snapshot s_snapshot;

unsigned long long ull(std::uint64_t value)
{
  return static_cast<unsigned long long>(value);
}

} // namespace

bool enabled()
{
  static const bool on = std::getenv("VESK_DL_CANARY") != nullptr;
  return on;
}

void snapshot(std::uint8_t* rdram, std::uint32_t dl_address)
{
  Snapshot& s = s_snapshot;
  // Kept to 24 bits, matching the 0x%06X it is printed as.
  s.start = dl_address & 0xFFFFFFu;
  s.commands.clear();
  s.blocks.clear();
  s.bytes.clear();
  gfx::DisplayListWalk walk(rdram, dl_address);
  while (walk.next())
  {
    const std::uint32_t w0 = walk.w0();
    const std::uint32_t w1 = walk.w1();
    s.commands.push_back({walk.address(), w0, w1});
    std::uint32_t length = 0;
    char kind = 0;
    switch (walk.opcode())
    {
    case F3DEX2::Vertex:
      // Equal to the field in bits 12 to 19 times 16. For example, w0 0x01020040 gives 0x200, so
      // 512 bytes.
      length = (w0 >> 8) & 0xFF0;
      kind = 'V';
      break;
    case F3DEX2::Matrix:
      length = 64;
      kind = 'M';
      break;
    case F3DEX2::MoveMem:
      // For example, w0 0xDC080008 gives 0x08 + 8, so 16 bytes.
      length = ((w0 >> 16) & 0xF8) + 8;
      kind = 'L';
      break;
    default:
      // Other opcodes are only recorded as commands, with no data block.
      continue;
    }
    const std::uint32_t address = walk.resolve(w1);
    // Blocks of zero length, or that reach past rdram_end, are skipped, so the copy stays inside
    // RDRAM.
    if (length == 0 || address + length > gfx::DisplayListWalk::rdram_end)
      continue;
    s.blocks.push_back({address, length, kind, s.bytes.size()});
    s.bytes.insert(s.bytes.end(), rdram + address, rdram + address + length);
  }
}

void report(std::uint8_t* rdram, std::uint64_t task)
{
  const Snapshot& s = s_snapshot;
  std::uint32_t changed = 0;
  std::uint32_t first_changed = 0;
  std::uint32_t lowest = 0xFFFFFFFFu;
  std::uint32_t highest = 0;
  int shown = 0;
  for (const Command& c : s.commands)
  {
    lowest = std::min(lowest, c.address);
    highest = std::max(highest, c.address);
    const std::uint32_t w0 = gfx::rdram_word(rdram, c.address);
    const std::uint32_t w1 = gfx::rdram_word(rdram, c.address + 4);
    if (w0 == c.w0 && w1 == c.w1)
      continue;
    // first_changed is set only by the first mismatch. changed counts them all.
    if (changed++ == 0)
      first_changed = c.address;
    // Detail lines are printed only for tasks below 8, and at most four per task.
    if (task < 8 && shown < 4)
    {
      ++shown;
      print_flush("[canary]   0x%06X: %08X %08X -> %08X %08X\n", c.address, c.w0, c.w1, w0, w1);
    }
  }

  std::uint32_t total[3] = {};
  std::uint32_t hit[3] = {};
  std::uint32_t first_block = 0;
  bool data_changed = false;
  for (const Block& b : s.blocks)
  {
    // Vertices are index 0 and matrices 1. Everything else, here MoveMem, is 2.
    const int k = b.kind == 'V' ? 0 : b.kind == 'M' ? 1 : 2;
    ++total[k];
    if (std::memcmp(s.bytes.data() + b.offset, rdram + b.address, b.length) == 0)
      continue;
    ++hit[k];
    if (!data_changed)
      first_block = b.address;
    data_changed = true;
  }

  // fetch_add returns the old value, so t is this task's 1-based count.
  const std::uint64_t t = counters.tasks.fetch_add(1) + 1;
  if (data_changed)
  {
    const std::uint64_t hits = counters.data_hits.fetch_add(1) + 1;
    print_flush("[canary] task %llu: DATA rewritten while Kiln was parsing: vertices %u/%u, matrices %u/%u, movemem "
                "%u/%u (first at 0x%06X)  [%llu data hits / %llu tasks]\n",
                ull(task), hit[0], total[0], hit[1], total[1], hit[2], total[2], first_block, ull(hits), ull(t));
  }
  if (changed > 0)
  {
    const std::uint64_t hits = counters.list_hits.fetch_add(1) + 1;
    print_flush("[canary] task %llu: DL 0x%06X (%zu cmds, 0x%06X-0x%06X): %u commands rewritten while Kiln was "
                "parsing (first at 0x%06X)  [%llu/%llu tasks]\n",
                ull(task), s.start, s.commands.size(), lowest, highest, changed, first_changed, ull(hits), ull(t));
  }
  else if (t <= 16 || t % 600 == 0)
  {
    print_flush("[canary] task %llu: DL 0x%06X (%zu cmds, 0x%06X-0x%06X) intact  [%llu/%llu tasks]\n", ull(task),
                s.start, s.commands.size(), lowest, highest, ull(counters.list_hits.load()), ull(t));
  }
}

void reset()
{
  counters.tasks = 0;
  counters.data_hits = 0;
  counters.list_hits = 0;
}

} // namespace vesk::canary
