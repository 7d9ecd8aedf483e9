#include "tests/kiln/hle/HleFixture.h"

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

namespace KilnTest
{
namespace
{
const Kiln::GBIInfo s_standIn{"Stand-in F3DEX2", Kiln::GBIFamily::F3DEX2, 0, false};

void displayList(Kiln::State* state, Kiln::DisplayList** cursor)
{
  const uint32_t address = (*cursor)->w1 & 0xFFFFFF;
  if ((*cursor)->w0Bits(16, 8) == 0)
  {
    state->callDisplayList(cursor, address);
  }
  else
  {
    state->branchDisplayList(cursor, address);
  }
}

void endDisplayList(Kiln::State* state, Kiln::DisplayList** cursor)
{
  state->endDisplayList(cursor);
}

void standInSetup(Kiln::GBI& gbi)
{
  gbi.handlers[0xDE] = &displayList;
  gbi.handlers[0xDF] = &endDisplayList;
}
} // namespace

int HleFixture::s_interrupts = 0;

void fillPattern(std::vector<uint8_t>& rdram, uint32_t address, uint32_t size, uint32_t seed)
{
  uint32_t value = seed;
  for (uint32_t i = 0; i < size; i += 4)
  {
    storeWord(rdram, address + i, value);
    value = value * 1103515245u + 12345u;
  }
}

uint64_t hashRDRAM(const std::vector<uint8_t>& rdram, uint32_t address, uint32_t size)
{
  return XXH3_64bits(rdram.data() + address, size);
}

HleFixture::HleFixture() : rdram(RDRAMSize, 0)
{
  fillPattern(rdram, TextAddress, 0x1000, 0x1234);
  fillPattern(rdram, DataAddress, 0x800, 0x5678);
  database.text = {{0x800, hashRDRAM(rdram, TextAddress, 0x800), {&s_standIn}}};
  database.data = {{0x400, hashRDRAM(rdram, DataAddress, 0x400), {&s_standIn}}};
}

void HleFixture::countInterrupt()
{
  s_interrupts++;
}

void HleFixture::SetUp()
{
  s_interrupts = 0;
  state = std::make_unique<Kiln::State>(rdram.data(), RDRAMSize, &miIntr, &countInterrupt);
  interpreter = std::make_unique<Kiln::DisplayListInterpreter>(database);
  interpreter->gbiManager.setFamilySetup(Kiln::GBIFamily::F3DEX2, &standInSetup);
  interpreter->setState(state.get());
  state->setWorkload(&workload);
  workload.begin(0);
  interpreter->loadUCodeGBI(TextAddress, DataAddress, true);
  ASSERT_NE(interpreter->currentGBI, nullptr);
}

void HleFixture::run(const DisplayListBuilder& builder)
{
  interpreter->processDisplayList(builder.start(), builder.list());
}

void HleFixture::runRDP(const DisplayListBuilder& builder)
{
  interpreter->processRDPCommands(builder.start(), builder.list(), builder.end());
}
} // namespace KilnTest
