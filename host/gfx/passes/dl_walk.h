// A walk over a game display list in RDRAM, following calls, branches and ends, with the segment
// table kept from move-word commands, and the visitors the host's display-list passes run as: one walk per
// task carries several passes, each seeing each command in the walk's order.
#pragma once

#include "host/gfx/passes/dl_commands.h"

#include <bitset>
#include <cstdint>
#include <initializer_list>

namespace vesk::gfx
{

class DisplayListWalk
{
public:
  static constexpr std::uint32_t max_commands = 200000;
  static constexpr std::uint32_t max_depth = 19;
  static constexpr std::uint32_t rdram_end = gbi::rdram_size;

  // Why next() returned false.
  enum class Stop
  {
    Walking,
    End,
    LeftRDRAM,
    CommandLimit,
    TooDeep,
  };

  // rdram: the 8 MiB of RDRAM (host-order words); the walk starts at dl_address AND 0xFFFFFF, reads at most
  // command_limit commands and ends at a call made with depth return addresses already stacked (at most max_depth).
  DisplayListWalk(const std::uint8_t* rdram, std::uint32_t dl_address, std::uint32_t command_limit = max_commands,
                  std::uint32_t depth = max_depth);

  // Moves to the next command (the first on the first call); false when the walk has ended: the list
  // left RDRAM, ran past max_commands, ended with an empty return stack or nested deeper than the
  // walk's depth. The current command is read when next() moves to it (and again by reread()); words
  // written after it are what the walk follows.
  bool next();
  Stop stop() const { return m_stop; }
  // Reads the current command again after a pass edited it: later readers and the walk's own control flow
  // see the edit.
  void reread();

  std::uint32_t address() const { return m_address; }
  // Where the (called or branched-to) list holding the current command starts.
  std::uint32_t list_start() const { return m_list_start; }
  std::uint32_t w0() const { return m_w0; }
  std::uint32_t w1() const { return m_w1; }
  std::uint8_t opcode() const { return gbi::opcode(m_w0); }
  // Commands read so far, and return addresses stacked.
  std::uint32_t count() const { return m_count; }
  std::uint32_t depth() const { return m_depth; }

  // A segmented address resolved through the segment table, within 24 bits.
  std::uint32_t resolve(std::uint32_t segmented) const;
  // Word access inside the 8 MiB window (gbi::word_at). The walk only reads: a pass that edits the list writes RDRAM
  // itself (gbi::write_word).
  std::uint32_t read_word(std::uint32_t address) const;

private:
  // Applies the control flow of the current command; false when the walk ends there.
  bool advance();

  struct Return
  {
    std::uint32_t address;
    std::uint32_t list_start;
  };

  const std::uint8_t* m_rdram;
  std::uint32_t m_address;
  std::uint32_t m_list_start;
  std::uint32_t m_command_limit;
  std::uint32_t m_w0 = 0;
  std::uint32_t m_w1 = 0;
  std::uint32_t m_count = 0;
  bool m_started = false;
  std::uint32_t m_segments[16] = {};
  Return m_stack[max_depth] = {};
  std::uint32_t m_depth = 0;
  std::uint32_t m_max_depth;
  Stop m_stop = Stop::Walking;
};

// One pass over a task's display list, run by walk_display_list beside the other passes of the same walk.
class DisplayListVisitor
{
public:
  using Opcodes = std::bitset<256>;

  virtual ~DisplayListVisitor() = default;

  // The opcodes of the commands this pass reads; the walk shows it no others. All of them unless it names fewer.
  virtual Opcodes opcodes() const { return Opcodes().set(); }

  // The most commands this pass reads and the most return addresses it stacks; the walk ends for it there, as a
  // DisplayListWalk of these limits would.
  virtual std::uint32_t command_limit() const { return DisplayListWalk::max_commands; }
  virtual std::uint32_t depth_limit() const { return DisplayListWalk::max_depth; }
  // One command, after the passes before this one saw (and may have edited) it; false when this pass needs no
  // more of the list. A pass edits RDRAM itself (gbi::write_word).
  virtual bool visit(const DisplayListWalk& walk) = 0;
  // The walk is over for this pass: why it ended, or Stop::Walking when visit() returned false.
  virtual void finish(DisplayListWalk::Stop stop) = 0;
};

// Walks the list at dl_address once for the given passes, in their order; null entries are passes that sit
// this task out. No walk at all when none takes part.
// The set of the given opcodes.
DisplayListVisitor::Opcodes opcode_set(std::initializer_list<std::uint8_t> opcodes);
void walk_display_list(const std::uint8_t* rdram, std::uint32_t dl_address,
                       std::initializer_list<DisplayListVisitor*> visitors);

} // namespace vesk::gfx
