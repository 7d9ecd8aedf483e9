/*
 * Tracks where the interpreter stands in the game's display lists. Branch, call and end move a
 * handler's cursor over commands read in place from RDRAM, and calls push the calling command onto
 * a capped return stack. Any failure clears the cursor and records a stop reason, which
 * displayListStopText turns into text.
 */
#include "kiln/hle/DisplayListCursor.h"

namespace Kiln
{
const char* displayListStopText(DisplayListStop stop)
{
  switch (stop)
  {
  case DisplayListStop::LeftRDRAM:
    return "the command address left RDRAM";
  case DisplayListStop::ReturnStackFull:
    return "display list calls nested too deeply";
  case DisplayListStop::CommandLimit:
    return "too many commands (no end command or a loop)";
  case DisplayListStop::NoMicrocode:
    return "no command table for the task's microcode";
  default:
    return "no reason";
  }
}

DisplayListCursor::DisplayListCursor(uint8_t* rdram, uint32_t rdramSize) : m_rdram(rdram), m_rdramSize(rdramSize)
{
  m_returnStack.reserve(MaxReturnDepth);
}

void DisplayListCursor::reset()
{
  m_displayListAddress = 0;
  m_displayListCounter = 0;
}

void DisplayListCursor::begin(uint32_t address)
{
  m_displayListAddress = address;
  m_displayListCounter++;
  m_stopReason = DisplayListStop::None;
}

bool DisplayListCursor::pushReturnAddress(DisplayList* address)
{
  if (m_returnStack.size() >= MaxReturnDepth)
  {
    return false;
  }
  m_returnStack.push_back(address);
  return true;
}

DisplayList* DisplayListCursor::popReturnAddress()
{
  if (m_returnStack.empty())
  {
    return nullptr;
  }
  DisplayList* address = m_returnStack.back();
  m_returnStack.pop_back();
  return address;
}

void DisplayListCursor::stopDisplayList(DisplayList** cursor, DisplayListStop reason)
{
  m_stopReason = reason;
  *cursor = nullptr;
}

void DisplayListCursor::branchDisplayList(DisplayList** cursor, uint32_t address)
{
  // Targets are aligned down to a command boundary. The 64-bit sum keeps an address near the top
  // of the range from wrapping past the check, and a command starting at rdramSize - 8 still
  // passes.
  address &= ~7u;
  if (uint64_t(address) + sizeof(DisplayList) > m_rdramSize)
  {
    stopDisplayList(cursor, DisplayListStop::LeftRDRAM);
    return;
  }
  // The loop's step lands on the target.
  *cursor = reinterpret_cast<DisplayList*>(m_rdram + address) - 1;
}

void DisplayListCursor::callDisplayList(DisplayList** cursor, uint32_t address)
{
  // The pushed pointer is the call command itself, so a later end resumes at the command after it.
  if (!pushReturnAddress(*cursor))
  {
    stopDisplayList(cursor, DisplayListStop::ReturnStackFull);
    return;
  }
  branchDisplayList(cursor, address);
}

void DisplayListCursor::endDisplayList(DisplayList** cursor)
{
  *cursor = popReturnAddress();
}
} // namespace Kiln
