#pragma once

#include "kiln/hle/DisplayListInterpreter.h"
#include "kiln/hle/State.h"
#include "tests/kiln/hle/DisplayListBuilder.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace KilnTest
{
constexpr uint32_t FamilyRDRAMSize = 4 * 1024 * 1024;
constexpr uint32_t ColorImageAddress = 0x200000;

// An interpreter with the shipped command families and a stand-in microcode per family. Each test picks a
// family with useFamily; lists are written from ListAddress.
class FamilyFixture : public testing::Test
{
protected:
  FamilyFixture();

  void SetUp() override;
  void useFamily(Kiln::GBIFamily family, uint32_t flags = 0);
  void run(const DisplayListBuilder& builder);
  Kiln::RSP& rsp() { return *state->rsp; }
  Kiln::DrawData& data() { return workload.drawData; }
  Kiln::FramebufferPair& pair() { return workload.currentFramebufferPair(); }

  // RDRAM helpers in N64 byte order.
  void storeHalf(uint32_t address, uint16_t value);
  // A fixed-point matrix from sixteen values row by row.
  void storeMatrix(uint32_t address, const float (&values)[16]);
  void storeVertex(uint32_t address, int16_t x, int16_t y, int16_t z, int16_t s, int16_t t, uint32_t rgba);
  void storeViewport(uint32_t address, int16_t sx, int16_t sy, int16_t sz, int16_t tx, int16_t ty, int16_t tz);

  std::vector<uint8_t> rdram;
  uint32_t miIntr = 0;
  Kiln::GBIDatabase database;
  std::unique_ptr<Kiln::State> state;
  std::unique_ptr<Kiln::DisplayListInterpreter> interpreter;
  Kiln::Workload workload;
};
} // namespace KilnTest
