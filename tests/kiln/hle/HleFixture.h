#pragma once

#include "kiln/hle/DisplayListInterpreter.h"
#include "kiln/hle/State.h"
#include "tests/kiln/hle/DisplayListBuilder.h"
#include "tests/kiln/hle/StandInMicrocode.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace KilnTest
{
constexpr uint32_t RDRAMSize = 8 * 1024 * 1024;
constexpr uint32_t ListAddress = 0x10000;

// An RDRAM image, a State, an interpreter whose database knows one stand-in F3DEX2 microcode, and a workload.
// The stand-in family handles the list commands (call, branch, end) through the State's handler contract.
class HleFixture : public testing::Test
{
protected:
  HleFixture();

  void SetUp() override;
  void run(const DisplayListBuilder& builder);
  void runRDP(const DisplayListBuilder& builder);
  Kiln::RDP& rdp() { return *state->rdp; }
  Kiln::FramebufferPair& pair() { return workload.currentFramebufferPair(); }

  static void countInterrupt();
  static int s_interrupts;

  std::vector<uint8_t> rdram;
  uint32_t miIntr = 0;
  Kiln::GBIDatabase database;
  std::unique_ptr<Kiln::State> state;
  std::unique_ptr<Kiln::DisplayListInterpreter> interpreter;
  Kiln::Workload workload;
};
} // namespace KilnTest
