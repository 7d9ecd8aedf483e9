/*
 * Walks a game display list in RDRAM one 8-byte command at a time and lets several passes share
 * that one walk. DisplayListWalk holds the cursor, a 16-entry segment table filled from move-word
 * segment commands, and a return stack that pushing display-list calls fill and end commands
 * empty. next() first applies the previous command's control flow through advance() and then
 * rereads the two words at the new address. walk_display_list runs a single walk with the widest
 * command and depth limits of its visitors, hands each command to every visitor still live, and
 * calls finish once for each non-null visitor entry with the stop its own limits would have
 * produced.
 */
#include "host/gfx/dl_walk.h"

#include "kiln/public/GBICommands.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vesk::gfx
{

namespace F3DEX2 = Kiln::GBICommands::F3DEX2;

// The start is masked to 24 bits, so 0x80123456 starts at offset 0x123456; a depth above max_depth
// is clamped so m_stack, sized max_depth, cannot be indexed past its end.
DisplayListWalk::DisplayListWalk(const std::uint8_t* rdram, std::uint32_t dl_address, std::uint32_t command_limit,
                                 std::uint32_t depth)
    : m_rdram(rdram), m_address(dl_address & 0xFFFFFF), m_list_start(m_address), m_command_limit(command_limit),
      m_max_depth(depth < max_depth ? depth : max_depth)
{
}

std::uint32_t rdram_word(const std::uint8_t* rdram, std::uint32_t address)
{
  std::uint32_t word;
  // The mask keeps the read word-aligned inside the 8 MiB window: 0x801236 becomes 0x1234. memcpy
  // avoids an unaligned pointer cast, and the word is returned in host order.
  std::memcpy(&word, rdram + (address & 0x7FFFFC), sizeof(word));
  return word;
}

std::uint32_t DisplayListWalk::read_word(std::uint32_t address) const
{
  return rdram_word(m_rdram, address);
}

void write_rdram_word(std::uint8_t* rdram, std::uint32_t address, std::uint32_t value)
{
  std::memcpy(rdram + (address & 0x7FFFFC), &value, sizeof(value));
}

std::uint32_t DisplayListWalk::resolve(std::uint32_t segmented) const
{
  // The low four bits of the top byte pick the segment; the base is added and the sum masked to 24
  // bits, which also drops the segment number: with segment 6 at 0x100000, 0x06000010 gives
  // 0x100010.
  return (segmented + m_segments[(segmented >> 24) & 0xF]) & 0xFFFFFF;
}

bool DisplayListWalk::advance()
{
  switch (opcode())
  {
  case F3DEX2::MoveWord:
    // Only the segment form of move-word changes the table; other move-words fall through to the
    // plain 8-byte step.
    if (F3DEX2::moveWordIndex(m_w0) == F3DEX2::MoveWordSegment)
      m_segments[F3DEX2::moveWordSegment(m_w0)] = m_w1 & 0xFFFFFF;
    break;
  case F3DEX2::DisplayList:
    if (F3DEX2::displayListPushes(m_w0))
    {
      // Depth counts stacked returns; a call that would stack beyond m_max_depth ends the walk as
      // TooDeep before the stack is written.
      if (m_depth == m_max_depth)
      {
        m_stop = Stop::TooDeep;
        return false;
      }
      // A call saves the next command and the caller's list start; a branch saves nothing, so its
      // list's end returns to whoever called the branching list.
      m_stack[m_depth++] = {m_address + 8, m_list_start};
    }
    // Calls and branches both continue at the resolved target, which becomes the new list start;
    // returning here skips the 8-byte step below.
    m_address = resolve(m_w1);
    m_list_start = m_address;
    return true;
  case F3DEX2::EndDisplayList:
    // An end with nothing stacked finishes the top-level list; otherwise the walk resumes after
    // the call with that list's start restored.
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
  // Once m_stop leaves Walking every later call returns false; the first call only reads the start
  // command, later ones apply the current command's control flow first.
  if (m_stop != Stop::Walking || (m_started && !advance()))
    return false;
  m_started = true;
  // Both limits are checked before counting; when the address has left RDRAM that reason wins over
  // the command count.
  if (m_address >= rdram_end || m_count == m_command_limit)
  {
    m_stop = m_address >= rdram_end ? Stop::LeftRDRAM : Stop::CommandLimit;
    return false;
  }
  ++m_count;
  reread();
  return true;
}

void DisplayListWalk::reread()
{
  m_w0 = read_word(m_address);
  m_w1 = read_word(m_address + 4);
}

namespace
{

struct Taker
{
  DisplayListVisitor* visitor = nullptr;
  std::uint32_t command_limit = 0;
  std::uint32_t depth_limit = 0;
};

// Up to this many visitors use the stack array below; more move the takers into the vector.
constexpr std::size_t s_inline_visitors = 8;

} // namespace

void walk_display_list(const std::uint8_t* rdram, std::uint32_t dl_address,
                       std::initializer_list<DisplayListVisitor*> visitors)
{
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
  std::uint32_t command_limit = 0;
  std::uint32_t depth_limit = 0;
  for (DisplayListVisitor* visitor : visitors)
  {
    if (visitor == nullptr)
      continue;
    // Each visitor's depth is clamped to what the walk can stack; the shared walk uses the largest
    // command and depth limits so every visitor's range is covered.
    const std::uint32_t depth = std::min(visitor->depth_limit(), DisplayListWalk::max_depth);
    takers[live++] = {visitor, visitor->command_limit(), depth};
    command_limit = std::max(command_limit, visitor->command_limit());
    depth_limit = std::max(depth_limit, depth);
  }
  if (live == 0)
    return;

  // A pass whose own limits the walk went past ends as its own walk would have: deeper than its depth first,
  // then past its command count.
  const auto own_stop = [](const DisplayListWalk& walk, const Taker& t, DisplayListWalk::Stop walk_stop)
  {
    // Depth is checked on every command, so a visitor with a smaller depth limit is finished as
    // TooDeep while the shared walk goes on deeper; the command count only overrides while the
    // walk is still running.
    if (walk.depth() > t.depth_limit)
      return DisplayListWalk::Stop::TooDeep;
    if (walk_stop == DisplayListWalk::Stop::Walking && walk.count() > t.command_limit)
      return DisplayListWalk::Stop::CommandLimit;
    return walk_stop;
  };

  DisplayListWalk walk(rdram, dl_address, command_limit, depth_limit);
  while (live != 0 && walk.next())
  {
    // Survivors are compacted to the front in their order, so the loop stops early once no visitor
    // is left.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < live; ++i)
    {
      Taker& t = takers[i];
      if (const DisplayListWalk::Stop stop = own_stop(walk, t, DisplayListWalk::Stop::Walking);
          stop != DisplayListWalk::Stop::Walking)
      {
        t.visitor->finish(stop);
        continue;
      }
      const bool wants_more = t.visitor->visit(walk);
      // A visitor may have rewritten the current command in RDRAM; rereading lets the next visitor
      // and advance() see the edited words.
      walk.reread();
      if (!wants_more)
      {
        // Finishing with Walking marks a visitor that stopped by its own choice.
        t.visitor->finish(DisplayListWalk::Stop::Walking);
        continue;
      }
      takers[kept++] = t;
    }
    live = kept;
  }
  for (std::size_t i = 0; i < live; ++i)
    takers[i].visitor->finish(own_stop(walk, takers[i], walk.stop()));
}

} // namespace vesk::gfx
