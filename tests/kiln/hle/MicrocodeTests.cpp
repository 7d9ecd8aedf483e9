/*
 * Tests how microcode in RDRAM is identified: the text and data segments are each looked up by
 * size and hash in a GBI database, and the manager returns its slot for a family that both
 * segments' candidate lists share. Most tests build small databases from hashRDRAM over the
 * fixture's own RDRAM, so a lookup can be made to match, disagree or fail. A failed lookup returns
 * nullptr and prints a report to stderr, which the tests capture and compare. The built-in
 * database rows and the DisplayList field readers are checked too.
 */
#include "kiln/hle/GBIManager.h"
#include "tests/kiln/hle/HleFixture.h"

#include <cstring>
#include <gmock/gmock.h>
#include <string>

namespace KilnTest
{
namespace
{
using Kiln::GBIFamily;

// Keeps the segment's own candidate order, so the comparisons below also check that order.
std::vector<std::string> names(const Kiln::GBISegment& segment)
{
  std::vector<std::string> result;
  for (const Kiln::GBIInfo* info : segment.candidates)
  {
    result.push_back(info->name);
  }
  return result;
}

// Linear search for the first row that has both the given size and the given hash; returns nullptr
// when none matches.
const Kiln::GBISegment* findEntry(const std::vector<Kiln::GBISegment>& table, uint32_t size, uint64_t hash)
{
  for (const Kiln::GBISegment& entry : table)
  {
    if (entry.size == size && entry.hash == hash)
    {
      return &entry;
    }
  }
  return nullptr;
}

struct TellingRow
{
  // Picks the table searched: true for db.text, false for db.data.
  bool text;
  uint32_t size;
  uint64_t hash;
  std::vector<std::string> candidates;
};

TEST(MicrocodeDatabase, HoldsTheTellingRows)
{
  const std::vector<TellingRow> rows = {
      {true, 0x1390, 0xCF55FAE288BFE48DULL, {"F3DEX2.fifo 2.08"}},
      {false, 0x420, 0x3D4CAB9C82AD3772ULL, {"F3DEX2.fifo 2.08"}},
      {true, 0x1430, 0x9A7772037D709388ULL, {"F3DEX 1.21", "F3DEX 1.23 (Variant)"}},
      {false, 0x800, 0x4B5FDED20C137EC1ULL, {"F3DEX 1.21", "F3DEX 1.21 (Variant)"}},
      {true, 0x18C0, 0x7F6DEA6A33FF67BDULL, {"S2DEX2.fifo 2.05", "S2DEX2.fifo 2.06", "S2DEX2.fifo 2.07"}},
      {false, 0x390, 0x47829093527F366BULL, {"S2DEX2.fifo 2.05"}},
      {true, 0x10B0, 0xE8028E4BC6529E6EULL, {"ZSortp 0.33"}},
  };
  const Kiln::GBIDatabase& db = Kiln::builtInGBIDatabase();
  for (const TellingRow& row : rows)
  {
    SCOPED_TRACE(row.candidates[0]);
    const Kiln::GBISegment* entry = findEntry(row.text ? db.text : db.data, row.size, row.hash);
    // ASSERT leaves the whole test, so rows after a missing one go unchecked.
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(names(*entry), row.candidates);
  }
}

// The cartridge's placeholder microcode, rebuilt as testcart/game/ucode.S lays it out.
void writePlaceholder(std::vector<uint8_t>& rdram, uint32_t address, const char* header, uint32_t headerBytes,
                      uint32_t words, uint32_t seed)
{
  // Bytes past the header string, up to headerBytes, are zero; a header longer than headerBytes is
  // cut off.
  for (uint32_t i = 0; i < headerBytes; i++)
  {
    storeByte(rdram, address + i, i < std::strlen(header) ? uint8_t(header[i]) : 0);
  }
  fillPattern(rdram, address + headerBytes, words * 4, seed);
}

class MicrocodeTest : public HleFixture
{
};

TEST_F(MicrocodeTest, TestCartridgeMicrocodeIsDetectedAsF3DEX2)
{
#ifndef KILN_TESTCART_UCODE
  GTEST_SKIP() << "built without the test cartridge's identity";
#endif
  const uint32_t text = 0x100000, data = 0x102000;
  // Text is 64 header bytes plus 1008 words, 64 + 4032 = 0x1000 bytes; data is 32 plus 248 words,
  // 32 + 992 = 0x400 bytes.
  writePlaceholder(rdram, text, "VESK3 graphics microcode placeholder, F3DEX2 family", 64, 1008, 0x46334458);
  writePlaceholder(rdram, data, "VESK3 F3DEX2 placeholder data", 32, 248, 0x44415441);
  Kiln::GBIManager manager;
  Kiln::GBI* gbi = manager.getGBIForRDRAM(rdram.data(), RDRAMSize, text, data);
  ASSERT_NE(gbi, nullptr);
  EXPECT_EQ(gbi->family, GBIFamily::F3DEX2);
  EXPECT_NE(gbi->handlers[0xFF], nullptr);
}

TEST_F(MicrocodeTest, LastSharedTextCandidateWinsAndFlagsFollowTheRecord)
{
  static const Kiln::GBIInfo s_plain{"plain", GBIFamily::F3DEX, Kiln::GBIFlags::NoN, false};
  static const Kiln::GBIInfo s_lit{"lit", GBIFamily::F3DEX, 0, true};
  Kiln::GBIDatabase db;
  // Both records appear in both segments in opposite orders; the result carries s_lit's point
  // lighting and zero flags, so the last shared candidate in text order decides.
  db.text = {{0x800, hashRDRAM(rdram, TextAddress, 0x800), {&s_plain, &s_lit}}};
  db.data = {{0x400, hashRDRAM(rdram, DataAddress, 0x400), {&s_lit, &s_plain}}};
  Kiln::GBIManager manager(db);
  Kiln::GBI* gbi = manager.getGBIForRDRAM(rdram.data(), RDRAMSize, TextAddress, DataAddress);
  ASSERT_NE(gbi, nullptr);
  EXPECT_TRUE(gbi->pointLighting);
  EXPECT_EQ(gbi->flags, 0u);
  // The returned pointer is the manager's own per-family slot.
  EXPECT_EQ(gbi, &manager.slot(GBIFamily::F3DEX));
}

TEST_F(MicrocodeTest, SegmentsThatShareNoMicrocodeAreRefused)
{
  static const Kiln::GBIInfo s_a{"a", GBIFamily::S2DEX2, 0, false};
  static const Kiln::GBIInfo s_b{"b", GBIFamily::F3DEX2, 0, false};
  Kiln::GBIDatabase db;
  // Text offers only S2DEX2 and data only F3DEX2, so the shared set is empty.
  db.text = {{0x800, hashRDRAM(rdram, TextAddress, 0x800), {&s_a}}};
  db.data = {{0x400, hashRDRAM(rdram, DataAddress, 0x400), {&s_b}}};
  Kiln::GBIManager manager(db);
  // Capture must start before the call so the whole message is compared.
  testing::internal::CaptureStderr();
  EXPECT_EQ(manager.getGBIForRDRAM(rdram.data(), RDRAMSize, TextAddress, DataAddress), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Unable to find a GBI that is shared between the text and data segment. Is the GBI database "
            "configured incorrectly?\n");
}

TEST_F(MicrocodeTest, UnknownMicrocodeReportsWhatItsDataSegmentNames)
{
  const uint32_t data = 0x200000;
  const char* name = "RSP SW Version: 2.0H, F3DEX 2.08\n";
  for (uint32_t i = 0; i < std::strlen(name); i++)
  {
    storeByte(rdram, data + 0x100 + i, uint8_t(name[i]));
  }
  storeWord(rdram, data + 0x410, 0x1000);
  storeByte(rdram, data + 0x414, 0x03);
  storeByte(rdram, data + 0x415, 0x8F);
  storeByte(rdram, data + 0x380, 0x07);
  storeByte(rdram, data + 0x381, 0xFF);
  Kiln::GBIManager manager;
  testing::internal::CaptureStderr();
  // The text address holds nothing the built-in database knows, so the report describes only what
  // the data segment shows.
  EXPECT_EQ(manager.getGBIForRDRAM(rdram.data(), RDRAMSize, 0x300000, data), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Unable to find a matching GBI in the current database. This game is not supported in HLE.\n"
            "Detected name in data: RSP SW Version: 2.0H, F3DEX 2.08\n"
            "Detected text size is 0x1390\n"
            "Estimated data size is 0x7FF\n");

  // Segments at the very end of RDRAM are hashed only as far as they reach.
  testing::internal::CaptureStderr();
  // Both segments start 8 bytes before the end, and the call must still return nullptr; stderr is
  // captured only to discard it.
  EXPECT_EQ(manager.getGBIForRDRAM(rdram.data(), RDRAMSize, RDRAMSize - 8, RDRAMSize - 8), nullptr);
  testing::internal::GetCapturedStderr();
}

TEST_F(MicrocodeTest, UnsupportedFamilyGetsOnlyTheRDPCommands)
{
  static const Kiln::GBIInfo s_unsupported{"unsupported", GBIFamily::Unsupported, 0, false};
  Kiln::GBIDatabase db;
  db.text = {{0x800, hashRDRAM(rdram, TextAddress, 0x800), {&s_unsupported}}};
  db.data = {{0x400, hashRDRAM(rdram, DataAddress, 0x400), {&s_unsupported}}};
  Kiln::GBIManager manager(db);
  Kiln::GBI* gbi = manager.getGBIForRDRAM(rdram.data(), RDRAMSize, TextAddress, DataAddress);
  // Unsupported still has its own slot, with some handlers filled and others left null as checked
  // below.
  ASSERT_EQ(gbi, &manager.slot(GBIFamily::Unsupported));
  EXPECT_EQ(gbi->family, GBIFamily::Unsupported);
  EXPECT_NE(gbi->handlers[0xF6], nullptr);
  EXPECT_EQ(gbi->handlers[0xDE], nullptr);
  EXPECT_EQ(gbi->handlers[0x36], nullptr);
}

TEST(DisplayListBits, ReadFieldsWithCountsModulo32)
{
  const Kiln::DisplayList command{0xF5123456, 0x89ABCDEF};
  // 0xF5123456 shifted right by 24 and masked to 8 bits is 0xF5; its low 12 bits are 0x456.
  EXPECT_EQ(command.w0Bits(24, 8), 0xF5u);
  EXPECT_EQ(command.w0Bits(0, 12), 0x456u);
  EXPECT_EQ(command.w1Bits(28, 4), 0x8u);
  // A shift of 32 acts as 0, so this returns the low 4 bits of 0x89ABCDEF, 0xF.
  EXPECT_EQ(command.w1Bits(32, 4), 0xFu);
  // A count of 32 acts as 0, giving an empty mask and so 0.
  EXPECT_EQ(command.w1Bits(0, 32), 0u);
}
} // namespace
} // namespace KilnTest
