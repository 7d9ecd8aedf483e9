#include "tests/kiln/hle/HleFixture.h"

namespace KilnTest
{
int HleFixture::s_interrupts = 0;

HleFixture::HleFixture() : rdram(RDRAMSize, 0), database(installStandInMicrocode(rdram)) {}

void HleFixture::countInterrupt()
{
  s_interrupts++;
}

void HleFixture::SetUp()
{
  // The counter is static, so it is cleared on each SetUp to keep earlier tests' interrupts out.
  s_interrupts = 0;
  state = std::make_unique<Kiln::State>(rdram.data(), RDRAMSize, &miIntr, &countInterrupt);
  interpreter = std::make_unique<Kiln::DisplayListInterpreter>(database);
  interpreter->gbiManager.setFamilySetup(Kiln::GBIFamily::F3DEX2, &standInFamilySetup);
  interpreter->setState(state.get());
  state->submitter.setWorkload(&workload);
  workload.begin(0);
  interpreter->loadUCodeGBI(TextAddress, DataAddress, true);
  // If detection fails, the test stops here instead of running lists with no table.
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
