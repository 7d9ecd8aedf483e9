#include "tests/kiln/hle/StandInMicrocode.h"

#include "kiln/hle/State.h"
#include "tests/kiln/hle/DisplayListBuilder.h"

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

namespace KilnTest
{
namespace
{
const Kiln::GBIInfo s_standIn{"Stand-in F3DEX2", Kiln::GBIFamily::F3DEX2, 0, false};

// Masks w1 to 24 bits and picks callDisplayList when w0Bits(16, 8) is zero, otherwise
// branchDisplayList.
void displayList(Kiln::State* state, Kiln::DisplayList** cursor)
{
  const uint32_t address = (*cursor)->w1 & 0xFFFFFF;
  if ((*cursor)->w0Bits(16, 8) == 0)
  {
    state->displayList.callDisplayList(cursor, address);
  }
  else
  {
    state->displayList.branchDisplayList(cursor, address);
  }
}

void endDisplayList(Kiln::State* state, Kiln::DisplayList** cursor)
{
  state->displayList.endDisplayList(cursor);
}
} // namespace

void fillPattern(std::vector<uint8_t>& rdram, uint32_t address, uint32_t size, uint32_t seed)
{
  uint32_t value = seed;
  for (uint32_t i = 0; i < size; i += 4)
  {
    storeWord(rdram, address + i, value);
    // Each word comes from the previous one by a multiply-add, so the same seed always writes the
    // same bytes.
    value = value * 1103515245u + 12345u;
  }
}

uint64_t hashRDRAM(const std::vector<uint8_t>& rdram, uint32_t address, uint32_t size)
{
  return XXH3_64bits(rdram.data() + address, size);
}

Kiln::GBIDatabase installStandInMicrocode(std::vector<uint8_t>& rdram)
{
  fillPattern(rdram, TextAddress, 0x1000, 0x1234);
  fillPattern(rdram, DataAddress, 0x800, 0x5678);
  Kiln::GBIDatabase database;
  // Only the first 0x800 text bytes and 0x400 data bytes are hashed, half of each filled area.
  database.text = {{0x800, hashRDRAM(rdram, TextAddress, 0x800), {&s_standIn}}};
  database.data = {{0x400, hashRDRAM(rdram, DataAddress, 0x400), {&s_standIn}}};
  return database;
}

void standInFamilySetup(Kiln::GBI& gbi)
{
  gbi.handlers[0xDE] = &displayList;
  gbi.handlers[0xDF] = &endDisplayList;
}
} // namespace KilnTest
