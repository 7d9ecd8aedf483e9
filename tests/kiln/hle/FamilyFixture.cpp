/*
 * Builds a microcode database with one text and one data entry for each GBI family from 2 up, with
 * and without flags, by filling seeded patterns into a fixed RDRAM area and hashing them. SetUp
 * creates a fresh state and interpreter over that database for each test. useFamily then loads a
 * family's text and data so the interpreter selects it, and run executes a built list from its
 * start address.
 */
#include "tests/kiln/hle/FamilyFixture.h"

#include "tests/kiln/hle/StandInMicrocode.h"

#include <array>

namespace KilnTest
{
namespace
{
constexpr uint32_t MicrocodeBase = 0x300000;

uint32_t textAddress(Kiln::GBIFamily family, uint32_t flags)
{
  // Each family gets two 0x2000 slots, the odd one for flags. For example, family 3 with flags is
  // 0x300000 + 7 * 0x2000 = 0x30E000, and its data sits 0x1000 above the text.
  return MicrocodeBase + (uint32_t(family) * 2 + (flags != 0 ? 1 : 0)) * 0x2000;
}

const Kiln::GBIInfo& info(Kiln::GBIFamily family, uint32_t flags)
{
  // Built once on first use; any nonzero flags select the entry carrying SpecialMVP.
  static std::array<Kiln::GBIInfo, 2 * size_t(Kiln::GBIFamily::Count)> s_infos = []
  {
    std::array<Kiln::GBIInfo, 2 * size_t(Kiln::GBIFamily::Count)> infos{};
    for (uint32_t f = 0; f < uint32_t(Kiln::GBIFamily::Count); f++)
    {
      infos[f * 2] = {"Stand-in", Kiln::GBIFamily(f), 0, false};
      infos[f * 2 + 1] = {"Stand-in with flags", Kiln::GBIFamily(f), Kiln::GBIFlags::SpecialMVP, true};
    }
    return infos;
  }();
  return s_infos[uint32_t(family) * 2 + (flags != 0 ? 1 : 0)];
}

void noInterrupt() {}
} // namespace

FamilyFixture::FamilyFixture() : rdram(FamilyRDRAMSize, 0)
{
  for (uint32_t f = 2; f < uint32_t(Kiln::GBIFamily::Count); f++)
  {
    for (uint32_t flags : {0u, 1u})
    {
      const uint32_t text = textAddress(Kiln::GBIFamily(f), flags);
      // The seeds, 0x100 and 0x900 plus f * 2 + flags, differ per family and flags. Only the first
      // 0x800 text bytes and 0x400 data bytes go into the hashes.
      fillPattern(rdram, text, 0x1000, 0x100 + f * 2 + flags);
      fillPattern(rdram, text + 0x1000, 0x800, 0x900 + f * 2 + flags);
      const Kiln::GBIInfo* entry = &info(Kiln::GBIFamily(f), flags);
      database.text.push_back({0x800, hashRDRAM(rdram, text, 0x800), {entry}});
      database.data.push_back({0x400, hashRDRAM(rdram, text + 0x1000, 0x400), {entry}});
    }
  }
}

void FamilyFixture::SetUp()
{
  // Each test gets a fresh state over the constructor's RDRAM, with an interrupt callback that
  // does nothing.
  state = std::make_unique<Kiln::State>(rdram.data(), FamilyRDRAMSize, &miIntr, &noInterrupt);
  interpreter = std::make_unique<Kiln::DisplayListInterpreter>(database);
  interpreter->setState(state.get());
  state->submitter.setWorkload(&workload);
  workload.begin(0);
  state->rdp->setColorImage(0, 2, 320, ColorImageAddress);
}

void FamilyFixture::useFamily(Kiln::GBIFamily family, uint32_t flags)
{
  const uint32_t text = textAddress(family, flags);
  state->rsp->reset();
  interpreter->loadUCodeGBI(text, text + 0x1000, true);
  // These asserts confirm that the database lookup chose this family's entry.
  ASSERT_NE(interpreter->currentGBI, nullptr);
  ASSERT_EQ(interpreter->currentGBI->family, family);
}

void FamilyFixture::run(const DisplayListBuilder& builder)
{
  interpreter->processDisplayList(builder.start(), builder.list());
}

void FamilyFixture::storeHalf(uint32_t address, uint16_t value)
{
  KilnTest::storeHalf(rdram, address, value);
}

void FamilyFixture::storeMatrix(uint32_t address, const float (&values)[16])
{
  KilnTest::storeMatrix(rdram, address, values);
}

void FamilyFixture::storeVertex(uint32_t address, int16_t x, int16_t y, int16_t z, int16_t s, int16_t t, uint32_t rgba)
{
  KilnTest::storeVertex(rdram, address, x, y, z, s, t, rgba);
}

void FamilyFixture::storeViewport(uint32_t address, int16_t sx, int16_t sy, int16_t sz, int16_t tx, int16_t ty,
                                  int16_t tz)
{
  KilnTest::storeViewport(rdram, address, sx, sy, sz, tx, ty, tz);
}
} // namespace KilnTest
