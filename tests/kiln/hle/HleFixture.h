#pragma once

#include "kiln/hle/DisplayListInterpreter.h"
#include "kiln/hle/State.h"
#include "tests/kiln/hle/DisplayListBuilder.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace KilnTest
{
constexpr uint32_t RDRAMSize = 8 * 1024 * 1024;
constexpr uint32_t TextAddress = 0x1000;
constexpr uint32_t DataAddress = 0x3000;
constexpr uint32_t ListAddress = 0x10000;

// Fills RDRAM bytes with a deterministic sequence (a stand-in microcode).
void fillPattern(std::vector<uint8_t>& rdram, uint32_t address, uint32_t size, uint32_t seed);
uint64_t hashRDRAM(const std::vector<uint8_t>& rdram, uint32_t address, uint32_t size);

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
