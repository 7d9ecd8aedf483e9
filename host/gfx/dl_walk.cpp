#include "host/gfx/dl_walk.h"

#include <cstring>

namespace vesk::gfx
{

DisplayListWalk::DisplayListWalk(std::uint8_t* rdram, std::uint32_t dl_address, std::uint32_t depth)
    : m_rdram(rdram), m_address(dl_address & 0xFFFFFF), m_max_depth(depth < max_depth ? depth : max_depth)
{
}

std::uint32_t rdram_word(const std::uint8_t* rdram, std::uint32_t address)
{
  std::uint32_t word;
  std::memcpy(&word, rdram + (address & 0x7FFFFC), sizeof(word));
  return word;
}

std::uint32_t DisplayListWalk::read_word(std::uint32_t address) const
{
  return rdram_word(m_rdram, address);
}

void DisplayListWalk::write_word(std::uint32_t address, std::uint32_t value)
{
  std::memcpy(m_rdram + (address & 0x7FFFFC), &value, sizeof(value));
}

std::uint32_t DisplayListWalk::resolve(std::uint32_t segmented) const
{
  return (segmented + m_segments[(segmented >> 24) & 0xF]) & 0xFFFFFF;
}

bool DisplayListWalk::advance()
{
  switch (opcode())
  {
  case 0xDB: // move word; index 6 sets a segment
    if (((m_w0 >> 16) & 0xFF) == 6)
      m_segments[(m_w0 & 0x3C) / 4] = m_w1 & 0xFFFFFF;
    break;
  case 0xDE: // call (push) or branch (no push)
    if ((m_w0 & 0xFF0000) == 0)
    {
      if (m_depth == m_max_depth)
        return false;
      m_stack[m_depth++] = m_address + 8;
    }
    m_address = resolve(m_w1);
    return true;
  case 0xDF: // end of list
    if (m_depth == 0)
      return false;
    m_address = m_stack[--m_depth];
    return true;
  default:
    break;
  }
  m_address += 8;
  return true;
}

bool DisplayListWalk::next()
{
  if (m_started && !advance())
    return false;
  m_started = true;
  if (m_address >= rdram_end || m_count == max_commands)
    return false;
  ++m_count;
  m_w0 = read_word(m_address);
  m_w1 = read_word(m_address + 4);
  return true;
}

} // namespace vesk::gfx
