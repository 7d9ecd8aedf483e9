#pragma once

#include "kiln/hle/DisplayList.h"
#include "kiln/hle/GBI.h"
#include "kiln/hle/GBIManager.h"
#include "kiln/hle/State.h"

#include <cstdint>

namespace Kiln
{
using CommandTraceHook = void (*)(void* userData, State* state, uint32_t address, uint32_t w0, uint32_t w1);

// Walks display lists and raw RDP command lists through the command table of the detected microcode.
class DisplayListInterpreter
{
public:
  // Commands one list may run before it is taken for a loop or a list without end.
  static constexpr uint64_t DefaultCommandLimit = uint64_t(1) << 22;

  State* state = nullptr;
  GBIManager gbiManager;
  GBI* currentGBI = nullptr;
  uint8_t extendedOpcode = 0;
  GBIFunction extendedHandler;
  CommandTraceHook traceHook = nullptr;
  void* traceUserData = nullptr;
  uint32_t lastTextAddress = 0;
  uint32_t lastDataAddress = 0;
  uint64_t commandLimit = DefaultCommandLimit;
  // Since construction: lists that stopped before their end, and display-list commands the microcode's table has
  // no handler for (skipped).
  uint64_t stoppedLists = 0;
  uint64_t unhandledCommands = 0;

  explicit DisplayListInterpreter(const GBIDatabase& database = builtInGBIDatabase());

  void setState(State* target);
  void loadUCodeGBI(uint32_t textAddress, uint32_t dataAddress, bool taskStart);
  void processDisplayList(uint32_t address, DisplayList* list);
  void processRDPCommands(uint32_t address, DisplayList* begin, DisplayList* end);

  // Why the last list stopped early, or None.
  DisplayListStop lastStop() const { return m_lastStop; }

private:
  void prologue(uint32_t address);
  void finish(uint32_t address);

  DisplayListStop m_lastStop = DisplayListStop::None;
  uint32_t m_reportedAddress = 0;
  DisplayListStop m_reportedStop = DisplayListStop::None;
};
} // namespace Kiln
