// A walk over a game display list in RDRAM, following calls, branches and ends, with the segment
// table kept from move-word commands. Shared by the host's display-list passes.
#pragma once

#include <cstdint>

namespace vesk::gfx
{

// The host-order word at an RDRAM address inside the 8 MiB window (address AND 0x7FFFFC), and its write.
std::uint32_t rdram_word(const std::uint8_t* rdram, std::uint32_t address);
void write_rdram_word(std::uint8_t* rdram, std::uint32_t address, std::uint32_t value);

class DisplayListWalk
{
public:
  static constexpr std::uint32_t max_commands = 200000;
  static constexpr std::uint32_t max_depth = 19;
  static constexpr std::uint32_t rdram_end = 0x800000;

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
  // walk's depth. The current command is read when next() moves to it; words written between
  // two calls at the current address or after it are what the walk follows.
  bool next();
  Stop stop() const { return m_stop; }
  // The current command reads the given bytes after its own eight (texture rectangle halves): the walk goes on
  // after them.
  void skip(std::uint32_t bytes) { m_skip = bytes; }

  std::uint32_t address() const { return m_address; }
  // Where the (called or branched-to) list holding the current command starts.
  std::uint32_t list_start() const { return m_list_start; }
  std::uint32_t w0() const { return m_w0; }
  std::uint32_t w1() const { return m_w1; }
  std::uint8_t opcode() const { return static_cast<std::uint8_t>(m_w0 >> 24); }

  // A segmented address resolved through the segment table, within 24 bits.
  std::uint32_t resolve(std::uint32_t segmented) const;
  // Word access inside the 8 MiB window (address AND 0x7FFFFC). The walk only reads: a pass that edits the list
  // writes RDRAM itself (write_rdram_word).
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
  std::uint32_t m_skip = 0;
  Stop m_stop = Stop::Walking;
};

} // namespace vesk::gfx
