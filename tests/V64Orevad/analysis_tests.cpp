// Jump-table discovery and register tracking.
#include "V64Orevad/analysis.h"
#include "tests/V64Orevad/mips_encode.h"

#include <gtest/gtest.h>

namespace
{

using namespace mips;
using V64Orevad::JumpTable;

constexpr uint32_t kBase = 0x80001000;

// Decodes each word at its own address, vram + 4 * i, after word_to_host converts it from the
// stored order.
std::vector<V64Orevad::Instruction> decode_function(const V64Orevad::Function& f)
{
  std::vector<V64Orevad::Instruction> out;
  for (size_t i = 0; i < f.words.size(); i++)
    out.push_back(V64Orevad::decode(V64Orevad::word_to_host(f.words[i]), f.vram + static_cast<uint32_t>(4 * i)));
  return out;
}

// One analysis run: the return value, the tables found and what the analyzer printed on each
// stream.
struct Analysis
{
  bool ok;
  std::vector<JumpTable> tables;
  std::string out;
  std::string err;
};

Analysis analyze(const Builder& b, size_t function)
{
  Analysis a;
  const auto instrs = decode_function(b.context.functions[function]);
  // Both streams are captured around the call and read back after it, so tests can compare the
  // exact messages.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  a.ok = V64Orevad::analyze_function(b.context, b.context.functions[function], instrs, a.tables);
  a.out = testing::internal::GetCapturedStdout();
  a.err = testing::internal::GetCapturedStderr();
  return a;
}

// Function of 8 words at kBase, then its table at kBase + 0x20.
std::vector<uint32_t> with_table(std::vector<uint32_t> code, std::vector<uint32_t> table)
{
  // Padding with nop to 8 words puts the table at byte 0x20 every time; code longer than 8 words
  // would be cut.
  code.resize(8, nop);
  code.insert(code.end(), table.begin(), table.end());
  return code;
}

TEST(FunctionAnalysis, AbsoluteTablePatterns)
{
  // The table address 0x80001020 splits into hi 0x8000 and lo 0x1020; lo is below 0x8000, so its
  // sign extension in addiu needs no carry into hi.
  const uint32_t hi = (kBase + 0x20) >> 16;
  const int32_t lo = static_cast<int32_t>((kBase + 0x20) & 0xFFFF);
  // Three targets inside the function, then a zero that ends the table, which is why the expected
  // entries drop the last element.
  const std::vector<uint32_t> entries = {kBase + 0x14, kBase + 0x18, kBase + 0x1C, 0};
  struct Case
  {
    const char* what;
    std::vector<uint32_t> code;
    bool has_table;
  };
  // The third case adds lo through addiu and 4 more in the lw, so it loads from 0x80001024 and no
  // table is expected; the fourth routes the loaded target through or with r0 before jr.
  const Case cases[] = {
      {"lui addiu addu lw jr", {lui(4, hi), addiu(4, 4, lo), addu(4, 4, 2), lw(4, 0, 4), jr(4), nop}, true},
      {"offset folded into lw", {lui(4, hi), addu(4, 4, 2), lw(4, lo, 4), jr(4), nop}, true},
      {"addiu and lw offset", {lui(4, hi), addiu(4, 4, lo), addu(4, 4, 2), lw(4, 4, 4), jr(4), nop}, false},
      {"moved through or", {lui(4, hi), addiu(4, 4, lo), addu(4, 4, 2), lw(5, 0, 4), or_(6, 5, 0), jr(6), nop}, true},
  };
  for (const Case& c : cases)
  {
    Builder b(kBase, with_table(c.code, entries));
    b.function("f", 0, 8);
    const Analysis a = analyze(b, 0);
    EXPECT_TRUE(a.ok) << c.what;
    ASSERT_EQ(a.tables.size(), c.has_table ? 1u : 0u) << c.what;
    if (!c.has_table)
      continue;
    const JumpTable& t = a.tables[0];
    EXPECT_EQ(t.vram, kBase + 0x20) << c.what;
    EXPECT_EQ(t.addend_reg, 2u) << c.what;
    EXPECT_EQ(t.entries, std::vector<uint32_t>(entries.begin(), entries.end() - 1)) << c.what;
    // The image starts at kBase, so the expected rom value equals the table's offset of 0x20.
    EXPECT_EQ(t.rom, 0x20u) << c.what;
  }
}

TEST(FunctionAnalysis, TableStopsAtTheEndOfTheCodeImage)
{
  // Every word up to the end of the image is a valid target: the scan must stop at the image's end.
  const uint32_t hi = (kBase + 0x20) >> 16;
  const int32_t lo = static_cast<int32_t>((kBase + 0x20) & 0xFFFF);
  Builder b(kBase, with_table({lui(4, hi), addiu(4, 4, lo), addu(4, 4, 2), lw(4, 0, 4), jr(4), nop},
                              {kBase + 0x14, kBase + 0x18}));
  b.function("f", 0, 8);
  const Analysis a = analyze(b, 0);
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.tables.at(0).entries.size(), 2u);
}

TEST(FunctionAnalysis, EmptyTableFails)
{
  const uint32_t hi = (kBase + 0x20) >> 16;
  const int32_t lo = static_cast<int32_t>((kBase + 0x20) & 0xFFFF);
  // 0x12345678 is not an address in the function, so the table has no entries; the message names
  // the jr, the fifth word, at 0x80001010.
  Builder b(kBase, with_table({lui(4, hi), addiu(4, 4, lo), addu(4, 4, 2), lw(4, 0, 4), jr(4), nop}, {0x12345678}));
  b.function("f", 0, 8);
  const Analysis a = analyze(b, 0);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.out, "Failed to determine size of jump table at 0x80001020 for instruction at 0x80001010\n");
}

TEST(FunctionAnalysis, StackSlotsAndTheirErrors)
{
  std::array<V64Orevad::RegisterTrack, 32> regs{};
  std::vector<V64Orevad::RegisterTrack> slots;
  std::vector<JumpTable> tables;
  const auto track = [&](uint32_t word)
  { return V64Orevad::track_register_states(V64Orevad::decode(word, kBase), tables, regs, slots, false); };
  // The first four instructions build 0x80000040 in r8, store it at sp + 0x14 and load it into r9,
  // so the tracked lui and addiu follow the value through the stack slot.
  ASSERT_TRUE(track(lui(8, 0x8000)));
  ASSERT_TRUE(track(addiu(8, 8, 0x40)));
  ASSERT_TRUE(track(sw(8, 0x14, 29)));
  ASSERT_TRUE(track(lw(9, 0x14, 29)));
  EXPECT_TRUE(regs[9].has_lui && regs[9].has_addiu);
  EXPECT_EQ(regs[9].lui_value, 0x80000000u);
  EXPECT_EQ(regs[9].addiu_offset, 0x40);
  // The slot at 0x14 is index 0x14 / 4 = 5, so the slot vector grows to six entries.
  EXPECT_EQ(slots.size(), 6u);
  ASSERT_TRUE(track(sw(8, 0, 4))); // other bases change nothing
  ASSERT_TRUE(track(jr(31)));
  EXPECT_TRUE(tables.empty());

  struct Bad
  {
    uint32_t word;
    const char* message;
  };
  // 0x12 (18) is not a multiple of four, and -4 lies below sp; each is rejected with its message
  // on stderr.
  const Bad bad[] = {{sw(8, 0x12, 29), "Invalid alignment on offset for sw to stack: 18\n"},
                     {lw(8, -4, 29), "Negative offset for lw from stack: -4\n"}};
  for (const Bad& b : bad)
  {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(track(b.word));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), b.message);
  }
}

TEST(FunctionAnalysis, AdduWithRegisterZero)
{
  std::array<V64Orevad::RegisterTrack, 32> regs{};
  std::vector<V64Orevad::RegisterTrack> slots;
  std::vector<JumpTable> tables;
  // r5 holds a tracked lui, so addu with r0 records r0 as the addend; r6 was never tracked, so the
  // second addu clears r4's state.
  V64Orevad::track_register_states(V64Orevad::decode(lui(5, 0x8000), kBase), tables, regs, slots, false);
  V64Orevad::track_register_states(V64Orevad::decode(addu(4, 5, 0), kBase), tables, regs, slots, false);
  EXPECT_TRUE(regs[4].has_addu);
  EXPECT_EQ(regs[4].addu_reg, 0);
  V64Orevad::track_register_states(V64Orevad::decode(addu(4, 6, 0), kBase), tables, regs, slots, false);
  EXPECT_FALSE(regs[4].has_lui || regs[4].has_addu);
}

TEST(FunctionAnalysis, GotRelativeTable)
{
  // Section vram kBase, gp = kBase + 0x100; GOT slot at gp + 0x18 holds 0x30; table at 0x40 + 0x30 + vram.
  std::vector<uint32_t> image(0x120 / 4, 0);
  // The code loads a GOT slot through gp (r28), adds the index in r8, loads the entry 0x40 past
  // that, and adds gp back before jr.
  const uint32_t code[] = {lw(25, 0x18, 28), addu(25, 25, 8), lw(25, 0x40, 25), addu(25, 25, 28), jr(25), nop};
  std::copy(std::begin(code), std::end(code), image.begin());
  image[(0x100 + 0x18) / 4] = 0x30;
  const uint32_t gp = kBase + 0x100;
  image[0x70 / 4] = kBase + 0x10 - gp; // entries are stored relative to gp
  image[0x74 / 4] = kBase + 0x14 - gp;
  Builder b(kBase, image);
  b.context.sections[0].gp_value = gp;
  b.function("f", 0, 8);
  const Analysis a = analyze(b, 0);
  ASSERT_TRUE(a.ok) << a.out << a.err;
  ASSERT_EQ(a.tables.size(), 1u);
  EXPECT_EQ(a.tables[0].vram, kBase + 0x70);
  EXPECT_EQ(a.tables[0].entries, (std::vector<uint32_t>{kBase + 0x10, kBase + 0x14}));
  EXPECT_EQ(a.tables[0].got_offset, 0x18u);
}

TEST(FunctionAnalysis, GotSlotOutsideTheImageFails)
{
  // gp + 0x7FF0 lies far past the six-word image, so the GOT slot cannot be read and the analysis
  // fails.
  const uint32_t code[] = {lw(25, 0x7FF0, 28), addu(25, 25, 8), lw(25, 0x40, 25), addu(25, 25, 28), jr(25), nop};
  Builder b(kBase, std::vector<uint32_t>(std::begin(code), std::end(code)));
  b.context.sections[0].gp_value = kBase + 0x100;
  b.function("f", 0, 6);
  const Analysis a = analyze(b, 0);
  EXPECT_FALSE(a.ok);
}

} // namespace
