/*
 * Snapshots a display list before interpretation and compares it with RDRAM afterwards. begin
 * resets the snapshot and returns the canary as the walk's visitor. visit records every command's
 * two words and copies the bytes that vertex, matrix and move-memory commands reference. report,
 * called after interpretation, counts the rewritten commands and data blocks and prints a line for
 * each kind of change. The counters accumulate over all reported tasks, so the calls go begin,
 * walk, then report for each task.
 */
#include "host/gfx/passes/dl_canary.h"

#include "common/console.h"
#include "host/gfx/passes/dl_commands.h"
#include "host/gfx/passes/dl_walk.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vesk::canary
{

namespace
{

unsigned long long ull(std::uint64_t value)
{
  return static_cast<unsigned long long>(value);
}

} // namespace

bool enabled()
{
  // Evaluated once per process: setting or clearing the variable after the first call has no
  // effect.
  static const bool on = std::getenv("VESK_DL_CANARY") != nullptr;
  return on;
}

gfx::DisplayListVisitor* Canary::begin(const std::uint8_t* rdram, std::uint32_t dl_address)
{
  m_rdram = rdram;
  // Kept as the low 24 bits of the address, and used only in the report lines.
  m_start = dl_address & 0xFFFFFFu;
  m_commands.clear();
  m_blocks.clear();
  m_bytes.clear();
  return this;
}

bool Canary::visit(const gfx::DisplayListWalk& walk)
{
  const std::uint32_t w0 = walk.w0();
  const std::uint32_t w1 = walk.w1();
  // Every visited command is recorded whatever its opcode, so report checks the whole list and not
  // just the commands that carry data.
  m_commands.push_back({walk.address(), w0, w1});
  std::uint32_t length = 0;
  char kind = 0;
  switch (walk.opcode())
  {
  case F3DEX2::Vertex:
    // Sixteen bytes per vertex: a count of 4 copies 64 bytes.
    length = gbi::vertex_count(w0) * 16;
    kind = 'V';
    break;
  case F3DEX2::Matrix:
    length = 64;
    kind = 'M';
    break;
  case F3DEX2::MoveMem:
    // move_mem_length gives (length byte & 0xF8) + 8, so at least 8 bytes.
    length = gbi::move_mem_length(w0);
    kind = 'L';
    break;
  default:
    return true;
  }
  const std::uint32_t address = walk.resolve(w1);
  // Blocks of zero length, or ending past the walk's RDRAM end, are not snapshotted, so report
  // never compares outside what was copied.
  if (length == 0 || address + length > gfx::DisplayListWalk::rdram_end)
    return true;
  // All blocks share one byte buffer, and offset marks where this block's copy starts in it.
  m_blocks.push_back({address, length, kind, m_bytes.size()});
  m_bytes.insert(m_bytes.end(), m_rdram + address, m_rdram + address + length);
  return true;
}

void Canary::report(const std::uint8_t* rdram, std::uint64_t task)
{
  std::uint32_t changed = 0;
  std::uint32_t first_changed = 0;
  std::uint32_t lowest = 0xFFFFFFFFu;
  std::uint32_t highest = 0;
  int shown = 0;
  for (const Command& c : m_commands)
  {
    lowest = std::min(lowest, c.address);
    highest = std::max(highest, c.address);
    // Each recorded command is compared word for word with what RDRAM holds at its address now.
    const std::uint32_t w0 = gbi::word_at(rdram, c.address);
    const std::uint32_t w1 = gbi::word_at(rdram, c.address + 4);
    if (w0 == c.w0 && w1 == c.w1)
      continue;
    // first_changed keeps the address of the first differing command in walk order.
    if (changed++ == 0)
      first_changed = c.address;
    // Per-command detail is printed only for task numbers below 8, and for at most four commands
    // each.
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
  for (const Block& b : m_blocks)
  {
    // The kinds map to indexes 0 for vertices, 1 for matrices and 2 for move memory in the
    // per-kind counts.
    const int k = b.kind == 'V' ? 0 : b.kind == 'M' ? 1 : 2;
    ++total[k];
    // The snapshot copy is compared with the current bytes at the block's address; an unchanged
    // block counts only in the total.
    if (std::memcmp(m_bytes.data() + b.offset, rdram + b.address, b.length) == 0)
      continue;
    ++hit[k];
    if (!data_changed)
      first_block = b.address;
    data_changed = true;
  }

  // Raised on every report, whether anything changed or not, and printed as the denominator of the
  // hit ratios.
  const std::uint64_t t = ++counters.tasks;
  if (data_changed)
  {
    const std::uint64_t hits = ++counters.data_hits;
    print_flush("[canary] task %llu: DATA rewritten while Kiln was parsing: vertices %u/%u, matrices %u/%u, movemem "
                "%u/%u (first at 0x%06X)  [%llu data hits / %llu tasks]\n",
                ull(task), hit[0], total[0], hit[1], total[1], hit[2], total[2], first_block, ull(hits), ull(t));
  }
  if (changed > 0)
  {
    const std::uint64_t hits = ++counters.list_hits;
    print_flush("[canary] task %llu: DL 0x%06X (%zu cmds, 0x%06X-0x%06X): %u commands rewritten while Kiln was "
                "parsing (first at 0x%06X)  [%llu/%llu tasks]\n",
                ull(task), m_start, m_commands.size(), lowest, highest, changed, first_changed, ull(hits), ull(t));
  }
  else if (t <= 16 || t % 600 == 0)
  {
    print_flush("[canary] task %llu: DL 0x%06X (%zu cmds, 0x%06X-0x%06X) intact  [%llu/%llu tasks]\n", ull(task),
                m_start, m_commands.size(), lowest, highest, ull(counters.list_hits), ull(t));
  }
}

} // namespace vesk::canary
