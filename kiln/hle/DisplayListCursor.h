#pragma once

#include "kiln/hle/DisplayList.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Kiln
{
// Why a display list ended before its end command.
enum class DisplayListStop
{
  None,
  LeftRDRAM,
  ReturnStackFull,
  CommandLimit,
  NoMicrocode,
};

const char* displayListStopText(DisplayListStop stop);

// Where the interpreter stands in the game's display lists: the list started last, how many were started, the
// return-address stack of the calls and why the current list stopped.
class DisplayListCursor
{
public:
  static constexpr uint32_t MaxReturnDepth = 1024;

  DisplayListCursor(uint8_t* rdram, uint32_t rdramSize);

  void reset();
  // A display list at the RDRAM address starts: it is counted and has no stop reason yet.
  void begin(uint32_t address);
  // The list is done: calls that did not return are dropped.
  void clearReturnStack() { m_returnStack.clear(); }

  // The return-address stack is capped; a push on a full stack fails.
  bool pushReturnAddress(DisplayList* address);
  DisplayList* popReturnAddress();

  // The handler contract for lists: jump, call and end. Targets are physical RDRAM addresses; a target
  // outside RDRAM or a call past the stack limit ends the list with a stop reason.
  void branchDisplayList(DisplayList** cursor, uint32_t address);
  void callDisplayList(DisplayList** cursor, uint32_t address);
  void endDisplayList(DisplayList** cursor);
  void stopDisplayList(DisplayList** cursor, DisplayListStop reason);
  // A stop found outside a handler, with no cursor to clear.
  void setStopReason(DisplayListStop reason) { m_stopReason = reason; }

  uint32_t displayListAddress() const { return m_displayListAddress; }
  uint64_t displayListCounter() const { return m_displayListCounter; }
  DisplayListStop stopReason() const { return m_stopReason; }
  size_t returnDepth() const { return m_returnStack.size(); }

private:
  uint8_t* m_rdram;
  uint32_t m_rdramSize;
  std::vector<DisplayList*> m_returnStack;
  uint32_t m_displayListAddress = 0;
  uint64_t m_displayListCounter = 0;
  DisplayListStop m_stopReason = DisplayListStop::None;
};
} // namespace Kiln
