/*
 * Walks an F3DEX2 display list in RDRAM and shares one walk among several visitor passes.
 * DisplayListWalk follows segment updates, calls, branches and list ends, and keeps a return stack
 * bounded by max_depth. It stops at the end of the top list, on too deep nesting, on leaving RDRAM
 * or at its command limit. walk_display_list runs one walk with the widest limits of all the
 * passes and hands each command to the passes whose opcode set includes it. Each pass is then
 * ended with the stop reason its own walk would have had.
 */
#include "host/gfx/passes/dl_walk.h"

#include <algorithm>
#include <vector>

namespace vesk::gfx
{

// The requested depth is clamped to max_depth, and the address is cut to its low 24 bits.
DisplayListWalk::DisplayListWalk(const std::uint8_t* rdram, std::uint32_t dl_address, std::uint32_t command_limit,
                                 std::uint32_t depth)
    : m_rdram(rdram), m_address(dl_address & 0xFFFFFF), m_list_start(m_address), m_command_limit(command_limit),
      m_max_depth(depth < max_depth ? depth : max_depth)
{
}

std::uint32_t DisplayListWalk::read_word(std::uint32_t address) const
{
  return gbi::word_at(m_rdram, address);
}

std::uint32_t DisplayListWalk::resolve(std::uint32_t segmented) const
{
  // Bits 24 to 27 pick one of 16 segment bases, and the sum keeps 24 bits: 0x06001000 with segment
  // 6 at 0x120000 gives 0x121000.
  return (segmented + m_segments[(segmented >> 24) & 0xF]) & 0xFFFFFF;
}

bool DisplayListWalk::advance()
{
  switch (opcode())
  {
  case F3DEX2::MoveWord:
    // Segment bases change when the walk reaches the move-word that sets them, so only later
    // commands resolve with the new base.
    if (F3DEX2::moveWordIndex(m_w0) == F3DEX2::MoveWordSegment)
      m_segments[F3DEX2::moveWordSegment(m_w0)] = m_w1 & 0xFFFFFF;
    break;
  case F3DEX2::DisplayList:
    // Only a pushing call saves a return point (the next command and the current list's start); a
    // non-pushing one is a branch that never comes back here.
    if (F3DEX2::displayListPushes(m_w0))
    {
      // At the depth limit the walk stops with TooDeep instead of pushing past the stack.
      if (m_depth == m_max_depth)
      {
        m_stop = Stop::TooDeep;
        return false;
      }
      m_stack[m_depth++] = {m_address + 8, m_list_start};
    }
    m_address = resolve(m_w1);
    m_list_start = m_address;
    // Returns without the 8-byte step, so the target's first command is the next one read.
    return true;
  case F3DEX2::EndDisplayList:
    // An end at depth 0 finishes the top list; at any greater depth it pops back to the caller's
    // next command.
    if (m_depth == 0)
    {
      m_stop = Stop::End;
      return false;
    }
    --m_depth;
    m_address = m_stack[m_depth].address;
    m_list_start = m_stack[m_depth].list_start;
    return true;
  default:
    break;
  }
  m_address += 8;
  return true;
}

bool DisplayListWalk::next()
{
  // The first call reads the starting command without advancing, and later calls advance first. A
  // stop sticks: once it is set, next keeps returning false.
  if (m_stop != Stop::Walking || (m_started && !advance()))
    return false;
  m_started = true;
  // The count is checked before it is raised, so a limit of N yields N commands and the next
  // attempt stops with CommandLimit.
  if (m_address >= rdram_end || m_count == m_command_limit)
  {
    m_stop = m_address >= rdram_end ? Stop::LeftRDRAM : Stop::CommandLimit;
    return false;
  }
  ++m_count;
  reread();
  return true;
}

// Lets a caller pick up words that a visitor changed in RDRAM at the current address.
void DisplayListWalk::reread()
{
  m_w0 = read_word(m_address);
  m_w1 = read_word(m_address + 4);
}

namespace
{

struct Taker
{
  DisplayListVisitor* visitor;
  std::uint32_t command_limit;
  std::uint32_t depth_limit;
  DisplayListVisitor::Opcodes opcodes;
};

// Up to eight passes fit on the stack; more spill into a vector.
constexpr std::size_t s_inline_visitors = 8;

// Why the walk ends for a pass whose own limits it went past (deeper than its depth first, then past its command
// count), as its own walk would have; walk_stop when it did not.
DisplayListWalk::Stop own_stop(const DisplayListWalk& walk, const Taker& t, DisplayListWalk::Stop walk_stop)
{
  // Depth is checked before commands, so a pass past both of its limits ends with TooDeep.
  if (walk.depth() > t.depth_limit)
    return DisplayListWalk::Stop::TooDeep;
  // The command check applies only while the shared walk still runs; once that walk has stopped,
  // its own reason stands.
  if (walk_stop == DisplayListWalk::Stop::Walking && walk.count() > t.command_limit)
    return DisplayListWalk::Stop::CommandLimit;
  return walk_stop;
}

} // namespace

DisplayListVisitor::Opcodes opcode_set(std::initializer_list<std::uint8_t> opcodes)
{
  DisplayListVisitor::Opcodes set;
  // Each listed opcode sets its bit, so a duplicate changes nothing.
  for (const std::uint8_t opcode : opcodes)
    set.set(opcode);
  return set;
}

void walk_display_list(const std::uint8_t* rdram, std::uint32_t dl_address,
                       std::initializer_list<DisplayListVisitor*> visitors)
{
  // When every pass is null, the list is not read at all.
  if (std::all_of(visitors.begin(), visitors.end(), [](const DisplayListVisitor* v) { return v == nullptr; }))
    return;
  // A task's walk carries a handful of passes: no allocation for them.
  Taker inline_takers[s_inline_visitors];
  std::vector<Taker> more;
  Taker* takers = inline_takers;
  if (visitors.size() > s_inline_visitors)
  {
    more.resize(visitors.size());
    takers = more.data();
  }
  std::size_t live = 0;
  for (DisplayListVisitor* visitor : visitors)
  {
    if (visitor != nullptr)
      takers[live++] = {visitor, visitor->command_limit(), std::min(visitor->depth_limit(), DisplayListWalk::max_depth),
                        visitor->opcodes()};
  }
  // The walk goes as far as the most patient pass; below the least patient one's limits no pass needs checking.
  std::uint32_t command_limit = 0;
  std::uint32_t depth_limit = 0;
  // Starts high so that the minimum of the passes' limits replaces it.
  std::uint32_t checked_commands = DisplayListWalk::max_commands * 2;
  std::uint32_t checked_depth = DisplayListWalk::max_depth;
  for (std::size_t i = 0; i < live; ++i)
  {
    command_limit = std::max(command_limit, takers[i].command_limit);
    depth_limit = std::max(depth_limit, takers[i].depth_limit);
    checked_commands = std::min(checked_commands, takers[i].command_limit);
    checked_depth = std::min(checked_depth, takers[i].depth_limit);
  }

  DisplayListWalk walk(rdram, dl_address, command_limit, depth_limit);
  while (live != 0 && walk.next())
  {
    // Example: with passes limited to 100 and 500 commands, the walk runs to 500, and from the
    // 101st command the check ends the first pass with CommandLimit.
    const bool check = walk.count() > checked_commands || walk.depth() > checked_depth;
    for (std::size_t i = 0; i < live;)
    {
      Taker& t = takers[i];
      DisplayListWalk::Stop stop =
          check ? own_stop(walk, t, DisplayListWalk::Stop::Walking) : DisplayListWalk::Stop::Walking;
      if (stop == DisplayListWalk::Stop::Walking)
      {
        if (!t.opcodes.test(walk.opcode()))
        {
          ++i;
          continue;
        }
        const bool wants_more = t.visitor->visit(walk);
        // Rereads after each visit so that later passes see any words this visitor wrote.
        walk.reread();
        if (wants_more)
        {
          ++i;
          continue;
        }
      }
      // A pass that wants no more, or that went past its own limits, is finished and removed. The
      // rest shift down in order, and i stays put to look at the pass that moved in.
      t.visitor->finish(stop);
      std::copy(takers + i + 1, takers + live, takers + i);
      --live;
    }
  }
  // Passes still live when the walk stops are finished with the walk's reason, or with their own
  // if they went past their limits.
  for (std::size_t i = 0; i < live; ++i)
    takers[i].visitor->finish(own_stop(walk, takers[i], walk.stop()));
}

} // namespace vesk::gfx
