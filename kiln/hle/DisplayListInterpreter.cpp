/*
 * Runs a task's display list, or a raw RDP command range, through command tables. loadUCodeGBI
 * picks the microcode's table from its text and data addresses. processDisplayList dispatches each
 * 8-byte command by its top byte and lets handlers move the cursor through DisplayListCursor.
 * processRDPCommands steps through variable-length RDP commands and carries a command cut at the
 * range's end over to the next call. Both walks share prologue and finish, which count the list,
 * refresh framebuffers from RDRAM and log each new early stop once.
 */
#include "kiln/hle/DisplayListInterpreter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Kiln
{
DisplayListInterpreter::DisplayListInterpreter(const GBIDatabase& database)
    : gbiManager(database), extendedHandler(GBIManager::getExtendedGBIHandler())
{
}

void DisplayListInterpreter::setState(State* target)
{
  state = target;
  state->interpreter = this;
  state->rdp->setCommandTable(gbiManager.getRDPCommandGBI());
}

void DisplayListInterpreter::loadUCodeGBI(uint32_t textAddress, uint32_t dataAddress, bool taskStart)
{
  // Only a switch within a task flushes the draw call being recorded; a task start does not.
  if (!taskStart)
  {
    state->recorder.flush();
  }
  textAddress &= 0xFFFFF8;
  dataAddress &= 0xFFFFF8;
  // The table is looked up only when an address changes. A failed lookup is remembered too, so
  // currentGBI stays null until the addresses change, and lists stop with NoMicrocode meanwhile.
  if (textAddress != lastTextAddress || dataAddress != lastDataAddress)
  {
    currentGBI = gbiManager.getGBIForRDRAM(state->rdram, state->rdramSize, textAddress, dataAddress);
    if (currentGBI != nullptr)
    {
      state->gbi = currentGBI;
      state->rsp->setGBI(*currentGBI);
    }
    lastTextAddress = textAddress;
    lastDataAddress = dataAddress;
  }
  if (currentGBI != nullptr)
  {
    GBIFunction hook = taskStart ? currentGBI->taskStartReset : currentGBI->microcodeSwitchReset;
    if (hook != nullptr)
    {
      hook(state, nullptr);
    }
  }
}

void DisplayListInterpreter::prologue(uint32_t address)
{
  state->displayListProfiler.start();
  state->displayList.begin(address);
  m_lastStop = DisplayListStop::None;
  state->recorder.updateFramebuffersFromRDRAM();
}

void DisplayListInterpreter::finish(uint32_t address)
{
  m_lastStop = state->displayList.stopReason();
  stoppedLists += m_lastStop != DisplayListStop::None ? 1 : 0;
  // A list the game sends every frame reports the same stop once.
  if (m_lastStop != DisplayListStop::None && (m_lastStop != m_reportedStop || address != m_reportedAddress))
  {
    std::fprintf(stderr, "Display list at 0x%08X stopped: %s.\n", address, displayListStopText(m_lastStop));
    m_reportedStop = m_lastStop;
    m_reportedAddress = address;
  }
  state->displayList.clearReturnStack();
  state->displayListProfiler.end();
}

void DisplayListInterpreter::processDisplayList(uint32_t address, DisplayList* list)
{
  prologue(address);
  DisplayList* cursor = list;
  // A null list runs nothing and finishes with no stop reason.
  if (cursor != nullptr && currentGBI == nullptr)
  {
    state->displayList.stopDisplayList(&cursor, DisplayListStop::NoMicrocode);
  }
  const uintptr_t base = reinterpret_cast<uintptr_t>(state->rdram);
  uint64_t commands = 0;
  while (cursor != nullptr)
  {
    if (!state->inRDRAM(cursor, sizeof(DisplayList)))
    {
      state->displayList.stopDisplayList(&cursor, DisplayListStop::LeftRDRAM);
      break;
    }
    if (++commands > commandLimit)
    {
      state->displayList.stopDisplayList(&cursor, DisplayListStop::CommandLimit);
      break;
    }
    const uint32_t w0 = cursor->w0;
    if (traceHook != nullptr)
    {
      // The trace gets the command's offset within RDRAM, not its host address.
      traceHook(traceUserData, state, uint32_t(reinterpret_cast<uintptr_t>(cursor) - base), w0, cursor->w1);
    }
    const uint8_t opcode = uint8_t(w0 >> 24);
    // An extendedOpcode of zero turns the extended handler off.
    if (extendedOpcode != 0 && extendedOpcode == opcode)
    {
      extendedHandler(state, &cursor);
    }
    else if (GBIFunction handler = currentGBI->handlers[opcode])
    {
      handler(state, &cursor);
    }
    else
    {
      unhandledCommands++;
    }
    // Handlers end the walk by clearing the cursor, or move it to one command before their target
    // so that the step below lands there.
    if (cursor == nullptr)
    {
      break;
    }
    cursor++;
  }
  finish(address);
}

void DisplayListInterpreter::processRDPCommands(uint32_t address, DisplayList* begin, DisplayList* end)
{
  prologue(address);
  const GBI* table = state->rdp->commandGBI;
  RDP::PendingCommand& pending = state->rdp->pendingCommand;
  const uint8_t* rdramEnd = state->rdram + state->rdramSize;
  // A range that reaches past RDRAM is cut at its end.
  if (end != nullptr && !state->inRDRAM(end, 0))
  {
    end = reinterpret_cast<DisplayList*>(const_cast<uint8_t*>(rdramEnd));
    state->displayList.setStopReason(DisplayListStop::LeftRDRAM);
  }
  // An empty or reversed range stops nothing; only a non-empty one starting outside RDRAM is
  // reported as LeftRDRAM.
  if (begin == nullptr || end == nullptr || begin >= end || !state->inRDRAM(begin, sizeof(DisplayList)))
  {
    if (begin != nullptr && end != nullptr && begin < end)
    {
      state->displayList.setStopReason(DisplayListStop::LeftRDRAM);
    }
    finish(address);
    return;
  }

  uint8_t* cursor = reinterpret_cast<uint8_t*>(begin);
  uint8_t* const stop = reinterpret_cast<uint8_t*>(end);
  // A command cut off at the end of the last range is completed from this one's first bytes. With
  // 24 bytes of a four-word command held, 8 more are copied and it runs. If this range is shorter
  // still, the bytes are kept and the command waits for another range.
  if (pending.missing > 0)
  {
    const uint32_t n = uint32_t(std::min<uintptr_t>(uintptr_t(stop - cursor), pending.missing));
    std::memcpy(pending.bytes + pending.held, cursor, n);
    cursor += n;
    if (n < pending.missing)
    {
      pending.held += n;
      pending.missing -= n;
      finish(address);
      return;
    }
    DisplayList* buffered = reinterpret_cast<DisplayList*>(pending.bytes);
    if (GBIFunction handler = table->handlers[(buffered->w0 >> 24) & 0x3F])
    {
      handler(state, &buffered);
    }
    pending.held = 0;
    pending.missing = 0;
  }

  while (cursor != nullptr && cursor + sizeof(DisplayList) <= stop)
  {
    DisplayList* command = reinterpret_cast<DisplayList*>(cursor);
    const uint8_t id = uint8_t((command->w0 >> 24) & 0x3F);
    uint32_t length = 1;
    if (extendedOpcode != 0 && extendedOpcode == id)
    {
      extendedHandler(state, &command);
      cursor = reinterpret_cast<uint8_t*>(command);
    }
    else
    {
      // RDP commands differ in length; the table gives each id's count of 8-byte words.
      length = state->rdp->commandWordCount[id];
      const uintptr_t available = uintptr_t(stop - cursor);
      if (available < length * sizeof(DisplayList))
      {
        std::memcpy(pending.bytes, cursor, available);
        pending.held = uint32_t(available);
        pending.missing = uint32_t(length * sizeof(DisplayList) - available);
        break;
      }
      if (GBIFunction handler = table->handlers[id])
      {
        // Handlers get a copy, so they cannot move the cursor; only the extended handler may.
        DisplayList* copy = command;
        handler(state, &copy);
      }
    }
    if (cursor == nullptr)
    {
      break;
    }
    cursor += length * sizeof(DisplayList);
  }
  finish(address);
}
} // namespace Kiln
