// The C generator's text for each operation, and the contract macros that text relies on.
#include "V64Orevad/c_generator.h"
#include "V64Orevad/recompiler_context.h"
#include "xrt/recomp.h"

#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>

namespace
{

using namespace V64Orevad;
using O = OperandKind;
using U = UnaryKind;
using B = BinaryKind;

// Fills only the integer register fields and the immediate; every other field stays
// default-constructed.
InstructionFields fields(int rd, int rs, int rt, uint16_t imm = 0)
{
  InstructionFields f;
  f.rd = rd;
  f.rs = rs;
  f.rt = rt;
  f.imm16 = imm;
  return f;
}

InstructionFields float_fields(int fd, int fs, int ft)
{
  InstructionFields f;
  f.fd = fd;
  f.fs = fs;
  f.ft = ft;
  return f;
}

// Pairs the operands a and b with the unary modifiers ma and mb respectively.
BinaryOperation binary(B kind, O out, O a, O b, U ma = U::None, U mb = U::None)
{
  return BinaryOperation{kind, out, BinaryOperands{{ma, mb}, {a, b}}};
}

// Runs emit on a new generator writing to its own string stream, so no case sees another case's
// output.
std::string text(const std::function<void(CGenerator&)>& emit)
{
  std::ostringstream out;
  CGenerator g(out);
  emit(g);
  return out.str();
}

TEST(CGenerator, OperationText)
{
  RecompilerContext context;
  context.functions.resize(1);
  context.functions[0].name = "func_80001000";
  // One import, one event and one reference symbol at offset 0x40; the calls case resolves each by
  // index, the reference by section 2 and offset 0x40.
  context.imports.push_back(ImportSymbol{"imported", SectionImport, 0, true, 0});
  context.event_symbols.push_back(EventSymbol{"an_event"});
  context.reference_symbols.push_back(ReferenceSymbol{"game_func", 0, 0x40, true});
  // jr_vram names the addend variable, jr_addend_80001010, in the switch case.
  JumpTable table;
  table.vram = 0x80002000;
  table.jr_vram = 0x80001010;

  // Relocation types 5 and 6 are the standard MIPS ELF HI16 and LO16; the high part is a reference
  // and prints REF_RELOC_HI16, the low part prints RELOC_LO16 cast to int16_t.
  InstructionFields reloc_hi = fields(0, 0, 4, 0x8000);
  reloc_hi.reloc_type = 5;
  reloc_hi.reloc_is_reference = true;
  reloc_hi.reloc_section_index = 3;
  reloc_hi.reloc_target_offset = 0x10;
  InstructionFields reloc_lo = fields(0, 4, 4, 0);
  reloc_lo.reloc_type = 6;
  reloc_lo.reloc_section_index = 1;
  reloc_lo.reloc_target_offset = 0x20;

  struct Case
  {
    const char* what;
    std::function<void(CGenerator&)> emit;
    std::string expected;
  };
  // Signed immediates print sign-extended, so 0xFFF0 becomes -0X10 in sltiu and addiu, while ori's
  // ImmU16 keeps 0XFFF0. Reading r0 prints a literal 0, and a write to r0 prints nothing at all.
  const std::vector<Case> cases = {
      {"slt",
       [](CGenerator& g)
       { g.emit_binary_operation(binary(B::Less, O::Rd, O::Rs, O::Rt, U::ToSigned, U::ToSigned), fields(1, 4, 5)); },
       "ctx->r1 = SIGNED(ctx->r4) < SIGNED(ctx->r5) ? 1 : 0;\n"},
      {"sltiu",
       [](CGenerator& g)
       { g.emit_binary_operation(binary(B::Less, O::Rt, O::Rs, O::ImmS16, U::ToUnsigned), fields(0, 4, 2, 0xFFF0)); },
       "ctx->r2 = ctx->r4 < -0X10 ? 1 : 0;\n"},
      {"addiu negative",
       [](CGenerator& g)
       { g.emit_binary_operation(binary(B::Add32, O::Rt, O::Rs, O::ImmS16), fields(0, 5, 4, 0xFFF0)); },
       "ctx->r4 = ADD32(ctx->r5, -0X10);\n"},
      {"ori",
       [](CGenerator& g) { g.emit_binary_operation(binary(B::Or, O::Rt, O::Rs, O::ImmU16), fields(0, 5, 4, 0xFFF0)); },
       "ctx->r4 = ctx->r5 | 0XFFF0;\n"},
      {"nor", [](CGenerator& g) { g.emit_binary_operation(binary(B::Nor, O::Rd, O::Rs, O::Rt), fields(1, 2, 3)); },
       "ctx->r1 = ~(ctx->r2 | ctx->r3);\n"},
      {"sll",
       [](CGenerator& g)
       {
         // S32 wraps the shifted result to a sign-extended 32-bit value.
         InstructionFields f = fields(1, 0, 2);
         f.sa = 3;
         g.emit_binary_operation(binary(B::Sll32, O::Rd, O::Rt, O::Sa), f);
       },
       "ctx->r1 = S32(ctx->r2 << 3);\n"},
      {"dsll32",
       [](CGenerator& g)
       {
         // Sa32 prints the shift amount plus 32 rather than folding the sum.
         InstructionFields f = fields(1, 0, 2);
         f.sa = 3;
         g.emit_binary_operation(binary(B::Sll64, O::Rd, O::Rt, O::Sa32), f);
       },
       "ctx->r1 = ctx->r2 << (3 + 32);\n"},
      {"srlv",
       [](CGenerator& g)
       { g.emit_binary_operation(binary(B::Srl32, O::Rd, O::Rt, O::Rs, U::ToU32, U::Mask5), fields(1, 3, 2)); },
       "ctx->r1 = S32(U32(ctx->r2) >> (ctx->r3 & 31));\n"},
      {"addu from zero",
       [](CGenerator& g) { g.emit_binary_operation(binary(B::Add32, O::Rd, O::Rs, O::Rt), fields(1, 0, 2)); },
       "ctx->r1 = ADD32(0, ctx->r2);\n"},
      {"write to r0",
       [](CGenerator& g) { g.emit_binary_operation(binary(B::Add32, O::Rd, O::Rs, O::Rt), fields(0, 1, 2)); }, ""},
      {"lw",
       [](CGenerator& g)
       { g.emit_binary_operation(binary(B::LoadWord, O::Rt, O::Rs, O::ImmS16), fields(0, 29, 4, 0x10)); },
       "ctx->r4 = MEM_W(ctx->r29, 0X10);\n"},
      {"lwl",
       [](CGenerator& g)
       { g.emit_binary_operation(binary(B::LoadWordLeft, O::Rt, O::Rs, O::ImmS16), fields(0, 5, 4, 3)); },
       "ctx->r4 = do_lwl(rdram, ctx->r4, ctx->r5, 0X3);\n"},
      {"lwc1 odd",
       [](CGenerator& g)
       {
         // An odd register goes to f_odd, here at index (5 - 1) * 2 = 8, while an even one names
         // its own register, as mtc1 with f4 shows.
         InstructionFields f = fields(0, 29, 5, 0x10);
         f.ft = 5;
         g.emit_binary_operation(binary(B::LoadWord, O::FtU32L, O::Rs, O::ImmS16), f);
       },
       "ctx->f_odd[(5 - 1) * 2] = MEM_W(ctx->r29, 0X10);\n"},
      {"add.s",
       [](CGenerator& g) { g.emit_binary_operation(binary(B::AddFloat, O::Fd, O::Fs, O::Ft), float_fields(0, 2, 4)); },
       "ctx->f0.fl = ctx->f2.fl + ctx->f4.fl;\n"},
      {"mul.d",
       [](CGenerator& g)
       { g.emit_binary_operation(binary(B::MulDouble, O::FdDouble, O::FsDouble, O::FtDouble), float_fields(0, 2, 4)); },
       "ctx->f0.d = MUL_D(ctx->f2.d, ctx->f4.d);\n"},
      {"c.lt.s",
       [](CGenerator& g)
       { g.emit_binary_operation(binary(B::LessFloat, O::Cop1cs, O::Fs, O::Ft), float_fields(0, 12, 14)); },
       "c1cs = ctx->f12.fl < ctx->f14.fl;\n"},
      {"c.f.s",
       [](CGenerator& g)
       { g.emit_binary_operation(binary(B::False, O::Cop1cs, O::Fs, O::Ft), float_fields(0, 12, 14)); },
       "c1cs = 0;\n"},
      {"lui relocated",
       [&](CGenerator& g) {
         // reloc_hi replaces the immediate with the relocation text, keeping the shift and S32
         // wrap.
         g.emit_unary_operation(UnaryOperation{U::Lui, O::Rt, O::ImmU16}, reloc_hi);
       },
       "ctx->r4 = S32(REF_RELOC_HI16(3, 0X10) << 16);\n"},
      {"addiu relocated",
       [&](CGenerator& g) { g.emit_binary_operation(binary(B::Add32, O::Rt, O::Rs, O::ImmS16), reloc_lo); },
       "ctx->r4 = ADD32(ctx->r4, (int16_t)RELOC_LO16(1, 0X20));\n"},
      {"lui",
       [](CGenerator& g) {
         g.emit_unary_operation(UnaryOperation{U::Lui, O::Rt, O::ImmU16}, fields(0, 0, 8, 0x8000));
       },
       "ctx->r8 = S32(0X8000 << 16);\n"},
      {"mfc1 odd",
       [](CGenerator& g)
       {
         // fs 3 is odd, so the value comes from f_odd[4] and is cast to int32_t.
         InstructionFields f = fields(0, 0, 2);
         f.fs = 3;
         g.emit_unary_operation(UnaryOperation{U::ToInt32, O::Rt, O::FsU32L}, f);
       },
       "ctx->r2 = (int32_t)ctx->f_odd[(3 - 1) * 2];\n"},
      {"mtc1 even",
       [](CGenerator& g)
       {
         InstructionFields f = fields(0, 0, 2);
         f.fs = 4;
         g.emit_unary_operation(UnaryOperation{U::None, O::FsU32L, O::Rt}, f);
       },
       "ctx->f4.u32l = ctx->r2;\n"},
      {"mov.s moves the single only",
       [](CGenerator& g) {
         g.emit_unary_operation(UnaryOperation{U::None, O::Fd, O::Fs}, float_fields(2, 4, 0));
       },
       "ctx->f2.fl = ctx->f4.fl;\n"},
      {"round.w.s",
       [](CGenerator& g) {
         g.emit_unary_operation(UnaryOperation{U::RoundWFromS, O::FdU32L, O::Fs}, float_fields(0, 2, 0));
       },
       "ctx->f0.u32l = ROUND_W_S(ctx->f2.fl);\n"},
      {"ceil.w.d",
       [](CGenerator& g) {
         g.emit_unary_operation(UnaryOperation{U::CeilWFromD, O::FdU32L, O::FsDouble}, float_fields(0, 2, 0));
       },
       "ctx->f0.u32l = S32(ceil(ctx->f2.d));\n"},
      {"cvt.d.l",
       [](CGenerator& g) {
         g.emit_unary_operation(UnaryOperation{U::ConvertDFromL, O::FdDouble, O::FsU64}, float_fields(0, 2, 0));
       },
       "ctx->f0.d = CVT_D_L(ctx->f2.u64);\n"},
      {"mfhi",
       [](CGenerator& g) {
         g.emit_unary_operation(UnaryOperation{U::None, O::Rd, O::Hi}, fields(3, 0, 0));
       },
       "ctx->r3 = hi;\n"},
      {"sw",
       [](CGenerator& g) {
         // Stores print the offset first and the base second, the reverse of the load text.
         g.emit_store_operation(StoreOperation{StoreKind::StoreWord, O::Rt}, fields(0, 29, 4, 0x10));
       },
       "MEM_W(0X10, ctx->r29) = ctx->r4;\n"},
      {"sb zero",
       [](CGenerator& g) {
         // 0xFFFF is sign-extended to -0X1, and rt 0 stores the literal 0.
         g.emit_store_operation(StoreOperation{StoreKind::StoreByte, O::Rt}, fields(0, 29, 0, 0xFFFF));
       },
       "MEM_B(-0X1, ctx->r29) = 0;\n"},
      {"sd",
       [](CGenerator& g) {
         g.emit_store_operation(StoreOperation{StoreKind::StoreDoubleword, O::Rt}, fields(0, 29, 4, 0x10));
       },
       "SD(ctx->r4, 0X10, ctx->r29);\n"},
      {"swl",
       [](CGenerator& g) {
         g.emit_store_operation(StoreOperation{StoreKind::StoreWordLeft, O::Rt}, fields(0, 5, 4, 3));
       },
       "do_swl(rdram, 0X3, ctx->r5, ctx->r4);\n"},
      {"sdc1",
       [](CGenerator& g)
       {
         InstructionFields f = fields(0, 29, 2, 8);
         f.ft = 2;
         // A floating-point doubleword store uses SD on the register's u64 view.
         g.emit_store_operation(StoreOperation{StoreKind::StoreFloatDoubleword, O::FtU64}, f);
       },
       "SD(ctx->f2.u64, 0X8, ctx->r29);\n"},
      {"bltz",
       [](CGenerator& g)
       {
         // O::Zero prints a literal 0; bc1f and bc1t compare c1cs with zero and print as !c1cs and
         // c1cs.
         g.emit_branch_open(BranchCondition{B::Less, BinaryOperands{{U::ToSigned, U::None}, {O::Rs, O::Zero}}},
                            fields(0, 4, 0));
       },
       "if (SIGNED(ctx->r4) < 0) {\n"},
      {"bc1f",
       [](CGenerator& g)
       {
         g.emit_branch_open(BranchCondition{B::Equal, BinaryOperands{{U::None, U::None}, {O::Cop1cs, O::Zero}}},
                            fields(0, 0, 0));
       },
       "if (!c1cs) {\n"},
      {"bc1t",
       [](CGenerator& g)
       {
         g.emit_branch_open(BranchCondition{B::NotEqual, BinaryOperands{{U::None, U::None}, {O::Cop1cs, O::Zero}}},
                            fields(0, 0, 0));
       },
       "if (c1cs) {\n"},
      {"beq with r0",
       [](CGenerator& g) {
         // rt 0 is r0, so it prints as 0.
         g.emit_branch_open(BranchCondition{B::Equal, BinaryOperands{{U::None, U::None}, {O::Rs, O::Rt}}},
                            fields(0, 4, 0));
       },
       "if (ctx->r4 == 0) {\n"},
      {"head", [](CGenerator& g) { g.emit_function_head("func_80001000", 0); },
       "XRT_FUNC void func_80001000(uint8_t* rdram, xrt_context* ctx) {\n    uint64_t hi = 0, lo = 0, result = 0;\n    "
       "int c1cs = 0;\n"},
      {"tail", [](CGenerator& g) { g.emit_function_tail(); }, ";}\n"},
      {"calls",
       [&](CGenerator& g)
       {
         // Calls by address or register go through LOOKUP_FUNC; a local call by index prints
         // functions[0].name, and imports, events and references print their symbol names.
         g.emit_call_by_address(0x80001234);
         g.emit_call_by_register(25);
         g.emit_local_function_call(context, 0);
         g.emit_named_function_call("static_0_80001240");
         g.emit_reference_symbol_call(context, SectionImport, 0, 0);
         g.emit_reference_symbol_call(context, SectionEvent, 0, 0);
         g.emit_reference_symbol_call(context, 2, 0, 0x40);
       },
       "LOOKUP_FUNC(0x80001234)(rdram, ctx);\nLOOKUP_FUNC(ctx->r25)(rdram, ctx);\nfunc_80001000(rdram, ctx);\n"
       "static_0_80001240(rdram, ctx);\nimported(rdram, ctx);\nan_event(rdram, ctx);\ngame_func(rdram, ctx);\n"},
      {"labels",
       [](CGenerator& g)
       {
         // The goto is indented four spaces; the label and closing brace are not.
         g.emit_goto("L_80001000");
         g.emit_label("after_0");
         g.emit_branch_close();
       },
       "    goto L_80001000;\nafter_0:\n}\n"},
      {"switch",
       [&](CGenerator& g)
       {
         // The addend is saved under a name built from jr_vram, and the switch shifts it right by
         // 2 since each table entry is 4 bytes, so case 0 is the first entry.
         g.emit_jump_table_addend(table, 2);
         g.emit_switch_open(context, table, 4);
         g.emit_switch_case(0, "L_80001004");
         g.emit_switch_default_error(0x80001010, 0x80002000);
         g.emit_switch_close();
       },
       "gpr jr_addend_80001010 = ctx->r2;\nswitch (jr_addend_80001010 >> 2) {\ncase 0: goto L_80001004; break;\n"
       "default: switch_error(__func__, 0x80001010, 0x80002000);\n}\n"},
      {"services",
       [](CGenerator& g)
       {
         // emit_nan_check picks .d for true and .fl for false, and emit_do_break prints its
         // address in decimal, 0x80001000 being 2147487744. Several calls end without a newline,
         // so the next text runs on.
         g.emit_check_fr(4);
         g.emit_nan_check(4, true);
         g.emit_nan_check(5, false);
         g.emit_cop0_status_read(4);
         g.emit_cop0_status_write(4);
         g.emit_get_cop1_cs(2);
         g.emit_set_cop1_cs(2);
         g.emit_syscall(0x80001000);
         g.emit_do_break(0x80001000);
         g.emit_pause_self();
         g.emit_trigger_event(3);
         g.emit_comment("0x80001000: nop");
       },
       "CHECK_FR(ctx, 4);\n    NAN_CHECK(ctx->f4.d); NAN_CHECK(ctx->f5.fl); ctx->r4 = cop0_status_read(ctx);\n"
       "cop0_status_write(ctx, ctx->r4);ctx->r2 = get_cop1_cs();\nset_cop1_cs(ctx->r2);\n"
       "xrt_syscall_handler(rdram, ctx, 0x80001000);\ndo_break(2147487744);\npause_self(rdram);\n"
       "xrt_trigger_event(rdram, ctx, base_event_index + 3);\n// 0x80001000: nop\n"},
      {"mult and divide",
       [](CGenerator& g)
       {
         // 32-bit multiplies are written inline, widened to 64 bits and split into sign-extended
         // lo and hi; the 64-bit and divide forms call helpers, and addu writes nothing.
         g.emit_mult_div(InstrId::mult, 4, 5);
         g.emit_mult_div(InstrId::multu, 4, 5);
         g.emit_mult_div(InstrId::dmult, 4, 5);
         g.emit_mult_div(InstrId::dmultu, 4, 5);
         g.emit_mult_div(InstrId::div, 4, 5);
         g.emit_mult_div(InstrId::divu, 4, 0);
         g.emit_mult_div(InstrId::ddiv, 4, 5);
         g.emit_mult_div(InstrId::ddivu, 4, 5);
         g.emit_mult_div(InstrId::addu, 4, 5);
       },
       "result = S64(S32(ctx->r4)) * S64(S32(ctx->r5)); lo = S32(result >> 0); hi = S32(result >> 32);\n"
       "result = U64(U32(ctx->r4)) * U64(U32(ctx->r5)); lo = S32(result >> 0); hi = S32(result >> 32);\n"
       "DMULT(S64(ctx->r4), S64(ctx->r5), &lo, &hi);\nDMULTU(U64(ctx->r4), U64(ctx->r5), &lo, &hi);\n"
       "DIV(S32(ctx->r4), S32(ctx->r5), &lo, &hi);\nDIVU(U32(ctx->r4), U32(0), &lo, &hi);\n"
       "DDIV(S64(ctx->r4), S64(ctx->r5), &lo, &hi);\nDDIVU(U64(ctx->r4), U64(ctx->r5), &lo, &hi);\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(text(c.emit), c.expected) << c.what;

  RecompilerContext tracing;
  tracing.trace_calls = true;
  // trace_calls puts TRACE_RETURN before the return.
  EXPECT_EQ(text([&](CGenerator& g) { g.emit_return(tracing, 0); }), "TRACE_RETURN()\n    return;\n");
  EXPECT_EQ(text([&](CGenerator& g) { g.emit_return(context, 0); }), "return;\n");
}

TEST(CGenerator, RefusesWhatItCannotExpress)
{
  std::ostringstream out;
  CGenerator g(out);
  InstructionFields f = fields(0, 4, 4);
  // Type 4 is not among the relocations the generator prints, so it throws; that message ends in a
  // newline, while the store error's does not.
  f.reloc_type = 4;
  try
  {
    g.emit_binary_operation(binary(B::Add32, O::Rt, O::Rs, O::ImmS16), f);
    FAIL() << "no error";
  }
  catch (const std::runtime_error& e)
  {
    EXPECT_STREQ(e.what(), "Unexpected reloc type 4\n");
  }
  try
  {
    // StoreKind::Count reaches the generator's error path for store kinds.
    g.emit_store_operation(StoreOperation{StoreKind::Count, O::Rt}, fields(0, 4, 4));
    FAIL() << "no error";
  }
  catch (const std::runtime_error& e)
  {
    EXPECT_STREQ(e.what(), "Unhandled store op");
  }
}

// The contract macros on a small RDRAM: byte order, unaligned merges, 64-bit division and rounding.
class Contract : public testing::Test
{
protected:
  // Each test gets 64 zeroed bytes of RDRAM; kBase is 0x80000000 sign-extended to 64 bits, as a
  // register holds it.
  Contract() : m_memory(64, 0), rdram(m_memory.data()) {}
  std::vector<uint8_t> m_memory;
  uint8_t* rdram;
  static constexpr gpr kBase = 0xFFFFFFFF80000000ull;
};

TEST_F(Contract, ByteOrderAndUnalignedAccess)
{
  // Bytes sit at their address XOR 3 within each word, so byte 1 lands at index 2; halfwords use
  // XOR 2, so halfword 2 fills indices 0 and 1, low byte first.
  MEM_B(1, kBase) = 0x5A;
  EXPECT_EQ(m_memory[2], 0x5A);
  MEM_H(2, kBase) = 0x1234;
  EXPECT_EQ(m_memory[0], 0x34);
  EXPECT_EQ(m_memory[1], 0x12);
  // A doubleword keeps its high word at the lower address, so the word at 8 reads 0x01020304.
  SD(0x0102030405060708ull, 8, kBase);
  EXPECT_EQ(static_cast<uint32_t>(MEM_W(8, kBase)), 0x01020304u);
  EXPECT_EQ(LD(8, kBase), 0x0102030405060708ull);
  // lwl/lwr pairs read an unaligned word; swl/swr pairs write one.
  for (gpr offset = 8; offset < 12; offset++)
  {
    // Each offset from 8 to 11 reads an unaligned word with lwl at offset and lwr at offset + 3,
    // compared with the same four bytes assembled big-endian and sign-extended to 64 bits; swl and
    // swr then write a word at 24 + offset and its four bytes are checked.
    gpr r = 0;
    r = do_lwl(rdram, r, kBase, offset);
    r = do_lwr(rdram, r, kBase, offset + 3);
    uint32_t expected = 0;
    for (gpr i = 0; i < 4; i++)
      expected = (expected << 8) | MEM_BU(offset + i, kBase);
    EXPECT_EQ(r, static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(expected)))) << offset;
    do_swl(rdram, 24 + offset, kBase, 0xA1B2C3D4);
    do_swr(rdram, 27 + offset, kBase, 0xA1B2C3D4);
    for (gpr i = 0; i < 4; i++)
      EXPECT_EQ(MEM_BU(24 + offset + i, kBase), (0xA1B2C3D4u >> (24 - 8 * i)) & 0xFF) << offset;
  }
  // ldl at 9 and ldr at 16 read bytes 9 through 16: the seven from the SD, 0x02 to 0x08, then
  // whatever byte 16 holds.
  gpr d = 0;
  d = do_ldl(rdram, d, kBase, 9);
  d = do_ldr(rdram, d, kBase, 16);
  EXPECT_EQ(d, 0x0203040506070800ull | MEM_BU(16, kBase));
}

TEST_F(Contract, DefinedDivisionAndMultiplication)
{
  uint64_t lo = 0, hi = 0;
  // Division by zero leaves the dividend in hi and -1 in lo, or 1 for a negative dividend; the
  // most negative dividend over -1 gives itself with remainder 0; unsigned results are
  // sign-extended from 32 bits, so 0x80000000 becomes 0xFFFFFFFF80000000.
  DIV(7, 0, &lo, &hi);
  EXPECT_EQ(lo, ~0ull);
  EXPECT_EQ(hi, 7u);
  DIV(-7, 0, &lo, &hi);
  EXPECT_EQ(lo, 1u);
  EXPECT_EQ(hi, static_cast<uint64_t>(-7ll));
  DIV(INT32_MIN, -1, &lo, &hi);
  EXPECT_EQ(lo, static_cast<uint64_t>(static_cast<int64_t>(INT32_MIN)));
  EXPECT_EQ(hi, 0u);
  DIVU(0x80000000u, 0, &lo, &hi);
  EXPECT_EQ(lo, ~0ull);
  EXPECT_EQ(hi, 0xFFFFFFFF80000000ull);
  DDIV(-5, 0, &lo, &hi);
  EXPECT_EQ(lo, 1u);
  EXPECT_EQ(hi, static_cast<uint64_t>(-5ll));
  DDIV(INT64_MIN, -1, &lo, &hi);
  EXPECT_EQ(lo, 0x8000000000000000ull);
  EXPECT_EQ(hi, 0u);
  DDIVU(12, 0, &lo, &hi);
  EXPECT_EQ(lo, ~0ull);
  EXPECT_EQ(hi, 12u);
  // As a 128-bit product, -3 * 2^62 has low half 2^64 - 3 * 2^62 = 2^62 and an all-ones high half;
  // (2^64 - 1)^2 = 2^128 - 2^65 + 1 gives lo 1 and hi 2^64 - 2.
  DMULT(-3, 0x4000000000000000ll, &lo, &hi);
  EXPECT_EQ(lo, 0x4000000000000000ull);
  EXPECT_EQ(hi, ~0ull);
  DMULTU(~0ull, ~0ull, &lo, &hi);
  EXPECT_EQ(lo, 1u);
  EXPECT_EQ(hi, ~0ull - 1);
}

TEST_F(Contract, RoundingFollowsMipsRules)
{
  const struct
  {
    double in;
    int32_t out;
  } halves[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {-0.5, 0}, {-1.5, -2}, {-2.5, -2}, {2.4999, 2}, {-3.75, -4}};
  for (const auto& h : halves)
  {
    EXPECT_EQ(ROUND_W_D(h.in), h.out) << h.in;
    EXPECT_EQ(ROUND_W_S(static_cast<float>(h.in)), h.out) << h.in;
  }
  const uint32_t mode = get_cop1_cs();
  set_cop1_cs(0x01000003); // toward minus infinity; other bits are dropped
  EXPECT_EQ(get_cop1_cs(), 3u);
  // In mode 3, toward minus infinity, 2.5 converts to 2 and -2.5 to -3; mode 1 truncates toward
  // zero, so -2.7 gives -2.
  EXPECT_EQ(CVT_W_S(2.5f), 2);
  EXPECT_EQ(CVT_W_D(-2.5), -3);
  EXPECT_EQ(ROUND_W_D(2.5), 2); // round.w ignores the mode
  set_cop1_cs(1);
  EXPECT_EQ(CVT_W_D(-2.7), -2);
  // Restoring the saved mode keeps later tests from inheriting mode 1.
  set_cop1_cs(mode);
  // volatile forces each value to be loaded at run time, so the conversions happen inside
  // TRUNC_W_S and TRUNC_W_D; NaN and 3e9, outside int32_t's range, both give INT32_MIN.
  volatile float nan = NAN;
  volatile double big = 3e9;
  EXPECT_EQ(TRUNC_W_S(nan), INT32_MIN);
  EXPECT_EQ(TRUNC_W_D(big), INT32_MIN);
}

} // namespace
