// The translation driver and instruction translation, seen through the C text they produce.
#include "V64Orevad/translate.h"
#include "tests/V64Orevad/mips_encode.h"

#include <gtest/gtest.h>
#include <sstream>

namespace
{

using namespace mips;

// Test code is placed at this address, so the emitted labels and comments read 0x80001000 onward.
constexpr uint32_t kBase = 0x80001000;

// This holds the success flag, the generated C text, and what the translator printed to stdout and
// stderr.
struct Translation
{
  bool ok;
  std::string c;
  std::string out;
  std::string err;
};

// The translator's messages go to stdout and stderr, so both are captured around the call. statics
// defaults to an empty local list when the caller passes none.
Translation translate(const Builder& b, size_t function, std::vector<std::vector<uint32_t>>* statics = nullptr)
{
  std::ostringstream c;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::vector<std::vector<uint32_t>> none;
  const bool ok = V64Orevad::translate_function_to_c(b.context, function, c, statics ? *statics : none, false);
  Translation t{ok, c.str(), testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
  return t;
}

TEST(TranslateFunction, LayoutOfASmallFunction)
{
  // f: addiu v0, zero, 1; beql a0, zero, +2 (to the jr); addiu v0, v0, 2; jal g; nop; jr ra; nop
  // g: jr ra; nop
  const std::vector<uint32_t> words = {
      addiu(2, 0, 1), beql(4, 0, 3), addiu(2, 2, 2), jal(kBase + 0x1C), nop, jr(31), nop, jr(31), nop};
  // Judging by the calls below, function takes a byte offset from kBase and a length in words: f
  // has 7 words and g starts at 0x1C with 2.
  Builder b(kBase, words);
  b.function("f", 0, 7);
  b.function("g", 0x1C, 2);
  const Translation t = translate(b, 0);
  ASSERT_TRUE(t.ok) << t.err;
  // For the branch-likely, the delay slot is copied into the taken path, and skip_0 lets the
  // fall-through run it only when the branch is not taken. For the jal, the delay slot is emitted
  // before the call to g.
  EXPECT_EQ(t.c, "XRT_FUNC void f(uint8_t* rdram, xrt_context* ctx) {\n"
                 "    uint64_t hi = 0, lo = 0, result = 0;\n"
                 "    int c1cs = 0;\n"
                 "    // 0x80001000: addiu\tv0,zero,1\n"
                 "    ctx->r2 = ADD32(0, 0X1);\n"
                 "    // 0x80001004: beql\ta0,zero,L_80001014\n"
                 "    if (ctx->r4 == 0) {\n"
                 "        // 0x80001008: addiu\tv0,v0,2\n"
                 "        ctx->r2 = ADD32(ctx->r2, 0X2);\n"
                 "            goto L_80001014;\n"
                 "    }\n"
                 "    goto skip_0;\n"
                 "    // 0x80001008: addiu\tv0,v0,2\n"
                 "    ctx->r2 = ADD32(ctx->r2, 0X2);\n"
                 "    skip_0:\n"
                 "    // 0x8000100C: jal\t0x8000101C\n"
                 "    // 0x80001010: nop\n"
                 "\n"
                 "    g(rdram, ctx);\n"
                 "        goto after_0;\n"
                 "    // 0x80001010: nop\n"
                 "\n"
                 "    after_0:\n"
                 "L_80001014:\n"
                 "    // 0x80001014: jr\tra\n"
                 "    // 0x80001018: nop\n"
                 "\n"
                 "    return;\n"
                 "    // 0x80001018: nop\n"
                 "\n"
                 ";}\n");
}

TEST(TranslateFunction, BranchesLeavingTheFunction)
{
  // Function at kBase + 0x10; another function at kBase; kBase + 8 starts no function.
  std::vector<uint32_t> words(8, nop);
  words[0] = jr(31);
  // The target is the delay slot address plus offset × 4: 0x80001014 - 16 = 0x80001004. With -5
  // below it becomes 0x80001000.
  words[4] = beq(4, 0, -4); // to kBase + 0x04: below the function, where no function starts
  words[6] = jr(31);
  Builder b(kBase, words);
  b.function("first", 0, 2);
  const size_t f = b.function("f", 0x10, 4);
  const Translation bad = translate(b, f);
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.err.find("Unhandled branch in f at 0x80001010 to 0x80001004\n"), std::string::npos) << bad.err;
  // A failed function must not leave a label for an address outside itself.
  EXPECT_EQ(bad.c.find("L_80001004:"), std::string::npos) << "a label outside the function must not be placed";

  words[4] = beq(4, 0, -5); // to kBase, the start of "first"
  Builder tail(kBase, words);
  tail.function("first", 0, 2);
  const size_t g = tail.function("f", 0x10, 4);
  const Translation t = translate(tail, g);
  ASSERT_TRUE(t.ok) << t.err;
  // A branch to another function's start becomes a call to it followed by return, and stdout
  // reports the tail call.
  EXPECT_EQ(t.out, "Tail call in f to 0x80001000\n");
  EXPECT_NE(
      t.c.find(
          "    if (ctx->r4 == 0) {\n            // 0x80001014: nop\n\n    first(rdram, ctx);\n    return;\n    }\n"),
      std::string::npos)
      << t.c;

  // j below the function to an address that starts no function fails as well.
  words[4] = j(kBase + 8);
  Builder jb(kBase, words);
  jb.function("first", 0, 2);
  const Translation tj = translate(jb, jb.function("f", 0x10, 4));
  EXPECT_FALSE(tj.ok);
  EXPECT_NE(tj.err.find("Unhandled branch in f at 0x80001010 to 0x80001008\n"), std::string::npos);
}

TEST(TranslateFunction, LabelsAtTheFirstInstructionAndIdleLoops)
{
  // The bne loops back to 0x80001000 (0x80001008 - 8), which needs a label right after the
  // declarations. j to its own address at 0x8000100C is an idle loop.
  const std::vector<uint32_t> words = {addiu(4, 4, -1), bne(4, 0, -2), nop, j(kBase + 0xC), nop, jr(31), nop};
  Builder b(kBase, words);
  b.function("f", 0, 7);
  const Translation t = translate(b, 0);
  ASSERT_TRUE(t.ok) << t.err;
  EXPECT_NE(t.c.find("    int c1cs = 0;\nL_80001000:\n    // 0x80001000"), std::string::npos) << t.c;
  // An idle loop becomes pause_self after its label instead of a jump to itself.
  EXPECT_NE(t.c.find("L_8000100C:\n    // 0x8000100C: j\tL_8000100C\n    pause_self(rdram);\n"), std::string::npos)
      << t.c;
}

TEST(TranslateFunction, RefusedInstructionsNameThemselves)
{
  struct Case
  {
    uint32_t word;
    const char* message;
  };
  // Each case is a word the translator refuses, checked against the exact message it prints;
  // 0x0000000F is the sync encoding.
  const Case cases[] = {
      {teq(4, 5), "Unhandled instruction: teq\n"},
      {0x0000000F, "Unhandled instruction: sync\n"},
      {mfc0(4, 9), "Unhandled cop0 register in mfc0: 9\n"},
      {jalr(8, 25), "Invalid return address reg for jalr: f8\n"},
      {jal(0x80400000), "No function found for jal target: 0x80400000\n"},
  };
  for (const Case& c : cases)
  {
    Builder b(kBase, std::vector<uint32_t>{c.word, nop, jr(31), nop});
    b.function("f", 0, 4);
    const Translation t = translate(b, 0);
    EXPECT_FALSE(t.ok) << c.message;
    // Every refusal ends with the same line about clearing the output file.
    EXPECT_EQ(t.err, std::string(c.message) + "Error in recompiling f, clearing output file\n");
  }
}

TEST(TranslateFunction, CallTargets)
{
  // jal into the section where no function starts: a static function, recorded for the section.
  Builder b(kBase, std::vector<uint32_t>{jal(kBase + 0x10), nop, jr(31), nop, jr(31), nop});
  // jal kBase + 0x10 targets code inside the section that no registered function covers.
  b.function("f", 0, 4);
  // statics has one list per section, and the called address is recorded in list 0.
  std::vector<std::vector<uint32_t>> statics(1);
  const Translation t = translate(b, 0, &statics);
  ASSERT_TRUE(t.ok) << t.err;
  EXPECT_NE(t.c.find("static_0_80001010(rdram, ctx);"), std::string::npos);
  EXPECT_EQ(statics[0], std::vector<uint32_t>{kBase + 0x10});

  // With calls_through_lookup set, the same call goes through LOOKUP_FUNC by address, and stderr
  // stays empty.
  b.context.calls_through_lookup = true;
  const Translation lookup = translate(b, 0, &statics);
  EXPECT_NE(lookup.c.find("LOOKUP_FUNC(0x80001010)(rdram, ctx);"), std::string::npos);
  EXPECT_EQ(lookup.err, "");
}

TEST(TranslateFunction, EmptyBodyAndDivision)
{
  Builder b(kBase, std::vector<uint32_t>{div_(4, 5), mflo(2), jr(31), nop});
  b.function("f", 0, 4);
  const Translation t = translate(b, 0);
  ASSERT_TRUE(t.ok);
  // div reads both registers as signed 32-bit values and writes lo and hi through pointers.
  EXPECT_NE(t.c.find("    DIV(S32(ctx->r4), S32(ctx->r5), &lo, &hi);\n"), std::string::npos) << t.c;
  // With empty_body set, only the declarations remain, plus TRACE_ENTRY because trace_calls is on.
  b.context.functions[0].empty_body = true;
  b.context.trace_calls = true;
  EXPECT_EQ(translate(b, 0).c, "XRT_FUNC void f(uint8_t* rdram, xrt_context* ctx) {\n    uint64_t hi = 0, lo = 0, "
                               "result = 0;\n    int c1cs = 0;\n    TRACE_ENTRY()\n;}\n");
}

TEST(TranslateFunction, FloatChecksPrefixTheOperation)
{
  // mov.s $f2, $f4 (FR check only) and add.s $f0, $f2, $f4 (FR and NaN checks)
  const uint32_t add_s = (0x11u << 26) | (16u << 21) | (4u << 16) | (2u << 11) | (0u << 6) | 0;
  // add_s is built by hand: COP1 opcode 0x11, format 16 (single), ft 4, fs 2, fd 0 and function 0
  // (add).
  Builder b(kBase, std::vector<uint32_t>{mov_s(2, 4), add_s, jr(31), nop});
  b.function("f", 0, 4);
  const Translation t = translate(b, 0);
  ASSERT_TRUE(t.ok) << t.err;
  // Each register of the operation gets CHECK_FR, destination first. NAN_CHECK is applied only to
  // the add's sources, not to the move.
  EXPECT_NE(t.c.find("    CHECK_FR(ctx, 2);\n    CHECK_FR(ctx, 4);\n    ctx->f2.fl = ctx->f4.fl;\n"), std::string::npos)
      << t.c;
  EXPECT_NE(t.c.find("    CHECK_FR(ctx, 0);\n    CHECK_FR(ctx, 2);\n    CHECK_FR(ctx, 4);\n    NAN_CHECK(ctx->f2.fl); "
                     "NAN_CHECK(ctx->f4.fl); \n    ctx->f0.fl = ctx->f2.fl + ctx->f4.fl;\n"),
            std::string::npos)
      << t.c;
}

} // namespace

namespace
{

TEST(TranslateFunction, RelocatedCallsAndImmediates)
{
  using V64Orevad::Reloc;
  // jal import; nop; jal event; nop; lui a0, 0 (HI16 to a base-game section); addiu a0, a0, 0 (LO16, local);
  // jr ra; nop
  Builder b(kBase, std::vector<uint32_t>{jal(0), nop, jal(0), nop, lui(4, 0), addiu(4, 4, 0), jr(31), nop});
  b.context.sections[0].relocatable = true;
  // The relocations mark the two jal words as a call to import 0 and a trigger of event 0, then
  // give the lui a HI16 and the addiu a local LO16.
  b.context.sections[0].relocs = {
      Reloc{kBase + 0x00, 0, 0, V64Orevad::SectionImport, 4, true},
      Reloc{kBase + 0x08, 0, 0, V64Orevad::SectionEvent, 4, true},
      Reloc{kBase + 0x10, 0x30, 1, 0, 5, true},
      Reloc{kBase + 0x14, 0x24, 0, 0, 6, false},
  };
  // Reference section 0 is not relocatable, so by default the HI16 aimed at it is dropped.
  b.context.reference_sections.push_back(V64Orevad::ReferenceSection{0x1000, 0, 0, false});
  b.context.imports.push_back(V64Orevad::ImportSymbol{"imported_func"});
  b.context.event_symbols.push_back(V64Orevad::EventSymbol{"my_event"});
  b.function("f", 0, 8);

  Translation t = translate(b, 0);
  ASSERT_TRUE(t.ok) << t.err;
  EXPECT_NE(t.c.find("    imported_func(rdram, ctx);\n        goto after_0;\n"), std::string::npos) << t.c;
  EXPECT_NE(t.c.find("    xrt_trigger_event(rdram, ctx, base_event_index + 0);\n        goto after_1;\n"),
            std::string::npos)
      << t.c;
  // The HI16 against a base-game section that is not relocatable is dropped; the local LO16 is kept.
  EXPECT_NE(t.c.find("ctx->r4 = S32(0X0 << 16);"), std::string::npos) << t.c;
  EXPECT_NE(t.c.find("ctx->r4 = ADD32(ctx->r4, (int16_t)RELOC_LO16(0, 0X24));"), std::string::npos) << t.c;

  // Treating reference sections as relocatable keeps the HI16 as RELOC_HI16 against section 0 with
  // offset 0x30.
  b.context.treat_reference_sections_as_relocatable = true;
  t = translate(b, 0);
  EXPECT_NE(t.c.find("ctx->r4 = S32(RELOC_HI16(0, 0X30) << 16);"), std::string::npos) << t.c;

  // With the addend check on, an import call whose relocation carries an offset is refused.
  b.context.sections[0].relocs[0].target_section_offset = 8;
  // With the addend check enabled, a nonzero target offset on the import's R_26 relocation is
  // refused with the message below.
  b.context.skip_r26_addend_check = false;
  t = translate(b, 0);
  EXPECT_FALSE(t.ok);
  EXPECT_EQ(t.err, "Function f uses a MIPS_R_26 addend, which is not supported yet\nError in recompiling f, clearing "
                   "output file\n");
}

} // namespace
