// The live generator driven operation by operation: values against the generated-C contract, jump tables and
// their error exits, linking of calls after generation, hooks, and jump stubs.
#include "V64Orevad/live/live_generator.h"
#include "V64Orevad/recompiler_context.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace
{

using namespace V64Orevad;

// One recorded switch_error call, so tests can check which function and table reported.
struct SwitchErrorCall
{
  std::string function;
  uint32_t vram;
  uint32_t table;
};
// The handlers below record into these globals; SetUp clears all of them except the stub values.
std::vector<SwitchErrorCall> s_switch_errors;
std::vector<std::pair<uint64_t, size_t>> s_hook_calls;
uint64_t s_stub_value = 0;
xrt_context* s_stub_ctx = nullptr;
int s_host_calls = 0;

// Records instead of aborting, so a test can run out-of-range switches and keep going.
void record_switch_error(const char* function, uint32_t vram, uint32_t table)
{
  s_switch_errors.push_back({function, vram, table});
}

// Records r4 and the hook slot, so a test can tell entry and return hooks apart by argument value.
void record_hook(uint8_t*, xrt_context* ctx, size_t slot)
{
  s_hook_calls.emplace_back(ctx->r4, slot);
}

// Counts calls and adds 1 to r2, so two calls show up as a count of 2 and as r2 == 2.
void host_function(uint8_t*, xrt_context* ctx)
{
  s_host_calls++;
  ctx->r2 += 1;
}

// Has an effect different from host_function, so a test can tell which target a call reached.
void other_host_function(uint8_t*, xrt_context* ctx)
{
  ctx->r3 = 0x55;
}

// Captures the third argument and the context the stub passes on.
void stub_target(uint8_t*, xrt_context* ctx, uint64_t value)
{
  s_stub_value = value;
  s_stub_ctx = ctx;
}

// Only switch_error and run_hook are set; tests that emit other runtime calls set those inputs
// themselves.
LiveGeneratorInputs test_inputs()
{
  LiveGeneratorInputs inputs;
  inputs.switch_error = record_switch_error;
  inputs.run_hook = record_hook;
  return inputs;
}

class LiveGeneratorTest : public testing::Test
{
protected:
  // Each test starts with 64 KiB of zeroed RDRAM, a zeroed context and empty recordings.
  void SetUp() override
  {
    s_switch_errors.clear();
    s_hook_calls.clear();
    s_host_calls = 0;
    m_rdram.assign(0x10000, 0);
    std::memset(&m_ctx, 0, sizeof m_ctx);
    // Odd float registers live in the upper word of the even register.
    m_ctx.f_odd = reinterpret_cast<uint32_t*>(&m_ctx.f0.u64) + 1; // 32-register float mode
  }

  // Calls generated code directly on this fixture's RDRAM and context.
  void run(xrt_func* function) { function(m_rdram.data(), &m_ctx); }

  std::vector<uint8_t> m_rdram;
  xrt_context m_ctx;
  // An empty RecompilerContext, passed where emit calls need one.
  RecompilerContext m_context;
};

// Instruction fields with only rd, rs and rt set; floats below sets only fd, fs and ft.
InstructionFields registers(int rd, int rs, int rt)
{
  InstructionFields f;
  f.rd = rd;
  f.rs = rs;
  f.rt = rt;
  return f;
}

InstructionFields floats(int fd, int fs, int ft)
{
  InstructionFields f;
  f.fd = fd;
  f.fs = fs;
  f.ft = ft;
  return f;
}

// One function made of the operations `body` emits, ending in a return.
LiveGeneratorOutput one_function(const RecompilerContext& context, const std::function<void(LiveGenerator&)>& body,
                                 const LiveGeneratorInputs& inputs = test_inputs())
{
  // A generator with a single slot; the function is index 0 and its code is output.functions[0].
  LiveGenerator generator(1, inputs);
  generator.emit_function_head("only", 0);
  body(generator);
  // Every function ends with a return and then its tail before finish is called.
  generator.emit_return(context, 0);
  generator.emit_function_tail();
  return generator.finish();
}

// The values of the generated-C contract for the float-to-integer conversions.
int64_t c_conversion(UnaryKind kind, double x)
{
  // Single-precision kinds convert the float rounding of x, so 1e10 becomes a float still outside
  // the 32-bit range.
  const float f = static_cast<float>(x);
  // Uses the same conversion macros as generated C; ceil and floor kinds go through the C library
  // and then S32 or S64.
  switch (kind)
  {
  case UnaryKind::RoundWFromS:
    return ROUND_W_S(f);
  case UnaryKind::RoundWFromD:
    return ROUND_W_D(x);
  case UnaryKind::RoundLFromD:
    return ROUND_L_D(x);
  case UnaryKind::TruncateWFromS:
    return TRUNC_W_S(f);
  case UnaryKind::TruncateLFromD:
    return TRUNC_L_D(x);
  case UnaryKind::ConvertWFromS:
    return CVT_W_S(f);
  case UnaryKind::ConvertLFromD:
    return CVT_L_D(x);
  case UnaryKind::CeilWFromS:
    return S32(ceilf(f));
  case UnaryKind::FloorWFromD:
    return S32(floor(x));
  case UnaryKind::FloorLFromS:
    return S64(floorf(f));
  // No kind in the test table reaches this.
  default:
    return 0;
  }
}

TEST_F(LiveGeneratorTest, FloatToIntegerConversionsMatchTheGeneratedC)
{
  struct Kind
  {
    UnaryKind kind;
    bool double_input;
    bool wide_output;
  };
  // double_input selects FsDouble and f2.d as the source; wide_output selects FdU64 and a 64-bit
  // comparison.
  const Kind kinds[] = {
      {UnaryKind::RoundWFromS, false, false},  {UnaryKind::RoundWFromD, true, false},
      {UnaryKind::RoundLFromD, true, true},    {UnaryKind::TruncateWFromS, false, false},
      {UnaryKind::TruncateLFromD, true, true}, {UnaryKind::ConvertWFromS, false, false},
      {UnaryKind::ConvertLFromD, true, true},  {UnaryKind::CeilWFromS, false, false},
      {UnaryKind::FloorWFromD, true, false},   {UnaryKind::FloorLFromS, false, true},
  };
  // Halves round to even; NaN and out-of-range values give the integer-indefinite value.
  const double inputs[] = {2.5, 3.5, -2.5, -0.5, 0.75, -1.25, 1e10, std::numeric_limits<double>::quiet_NaN()};
  for (const Kind& k : kinds)
  {
    // The destination is f0 and the source is f2, through floats(0, 2, 0).
    const UnaryOperation op{k.kind, k.wide_output ? OperandKind::FdU64 : OperandKind::FdU32L,
                            k.double_input ? OperandKind::FsDouble : OperandKind::Fs};
    LiveGeneratorOutput output =
        one_function(m_context, [&](LiveGenerator& g) { g.emit_unary_operation(op, floats(0, 2, 0)); });
    ASSERT_TRUE(output.good);
    for (const double x : inputs)
    {
      // f0 is refilled before each run, so a conversion that writes nothing cannot pass on an
      // earlier run's result.
      m_ctx.f0.u64 = 0xDEADBEEFDEADBEEFull;
      if (k.double_input)
        m_ctx.f2.d = x;
      else
        m_ctx.f2.fl = static_cast<float>(x);
      run(output.functions[0]);
      const int64_t expected = c_conversion(k.kind, x);
      // A 32-bit result is compared as the signed low word of f0; a 64-bit result as all of f0.
      if (k.wide_output)
        EXPECT_EQ(static_cast<int64_t>(m_ctx.f0.u64), expected) << static_cast<int>(k.kind) << " of " << x;
      else
        EXPECT_EQ(static_cast<int32_t>(m_ctx.f0.u32l), expected) << static_cast<int>(k.kind) << " of " << x;
    }
  }
}

TEST_F(LiveGeneratorTest, FloatComparesMatchTheGeneratedCAlsoWhenUnordered)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Covers less, greater and equal, plus NaN on the left, the right and both sides.
  const std::pair<double, double> pairs[] = {{1, 2}, {2, 1}, {1, 1}, {nan, 1}, {1, nan}, {nan, nan}};
  struct Compare
  {
    BinaryKind single_kind;
    BinaryKind double_kind;
    // The expected condition is computed in double; every pair value is exact in float, so the
    // single-precision compares expect the same answer.
    std::function<bool(double, double)> c_value;
  };
  const Compare compares[] = {
      {BinaryKind::EqualFloat, BinaryKind::EqualDouble, [](double a, double b) { return a == b; }},
      {BinaryKind::LessFloat, BinaryKind::LessDouble, [](double a, double b) { return a < b; }},
      {BinaryKind::LessEqFloat, BinaryKind::LessEqDouble, [](double a, double b) { return a <= b; }},
      {BinaryKind::UnorderedFloat, BinaryKind::UnorderedDouble, [](double a, double b) { return isunordered(a, b); }},
      {BinaryKind::UnorderedEqualFloat, BinaryKind::UnorderedEqualDouble,
       [](double a, double b) { return !islessgreater(a, b); }},
      {BinaryKind::UnorderedLessFloat, BinaryKind::UnorderedLessDouble,
       [](double a, double b) { return !isgreaterequal(a, b); }},
      {BinaryKind::UnorderedLessEqFloat, BinaryKind::UnorderedLessEqDouble,
       [](double a, double b) { return !isgreater(a, b); }},
  };
  for (const Compare& c : compares)
  {
    for (const bool is_double : {false, true})
    {
      const BinaryKind kind = is_double ? c.double_kind : c.single_kind;
      const OperandKind a = is_double ? OperandKind::FsDouble : OperandKind::Fs;
      const OperandKind b = is_double ? OperandKind::FtDouble : OperandKind::Ft;
      LiveGeneratorOutput output = one_function(
          m_context,
          [&](LiveGenerator& g)
          {
            // The compare sets the FPU condition, and the move copies it into r2 so the test can
            // read it.
            g.emit_binary_operation({kind, OperandKind::Cop1cs, {{}, {a, b}}}, floats(0, 2, 4));
            g.emit_unary_operation({UnaryKind::None, OperandKind::Rd, OperandKind::Cop1cs}, registers(2, 0, 0));
          });
      ASSERT_TRUE(output.good);
      for (const auto& [x, y] : pairs)
      {
        if (is_double)
        {
          m_ctx.f2.d = x;
          m_ctx.f4.d = y;
        }
        else
        {
          m_ctx.f2.fl = static_cast<float>(x);
          m_ctx.f4.fl = static_cast<float>(y);
        }
        run(output.functions[0]);
        EXPECT_EQ(m_ctx.r2, c.c_value(x, y) ? 1u : 0u) << "kind " << static_cast<int>(kind) << " of " << x << ", " << y;
      }
    }
  }
}

// Covers division by zero for each divide, the overflowing INT32_MIN / -1 and INT64_MIN / -1
// divisions, and signed and unsigned multiplies.
TEST_F(LiveGeneratorTest, MultiplyAndDivideMatchTheGeneratedCIncludingDivisionByZero)
{
  struct Case
  {
    InstrId id;
    int64_t a;
    int64_t b;
  };
  const int64_t min64 = std::numeric_limits<int64_t>::min();
  const Case cases[] = {
      {InstrId::div, 7, 0},          {InstrId::div, -7, 0},       {InstrId::div, 0, 0},
      {InstrId::div, INT32_MIN, -1}, {InstrId::div, -100, 7},     {InstrId::divu, 7, 0},
      {InstrId::divu, -7, 0},        {InstrId::divu, -100, 7},    {InstrId::ddiv, min64, -1},
      {InstrId::ddiv, -5, 0},        {InstrId::ddiv, 5, -1},      {InstrId::ddiv, -100, 7},
      {InstrId::ddivu, -5, 0},       {InstrId::ddivu, -100, 7},   {InstrId::mult, -3, 0x7FFFFFFF},
      {InstrId::multu, -1, -1},      {InstrId::dmult, min64, -3}, {InstrId::dmultu, -1, -1},
  };
  for (const Case& c : cases)
  {
    LiveGeneratorOutput output =
        one_function(m_context,
                     [&](LiveGenerator& g)
                     {
                       // Operands are r4 and r5; lo is moved to r2 and hi to r3.
                       g.emit_mult_div(c.id, 4, 5);
                       g.emit_unary_operation({UnaryKind::None, OperandKind::Rd, OperandKind::Lo}, registers(2, 0, 0));
                       g.emit_unary_operation({UnaryKind::None, OperandKind::Rd, OperandKind::Hi}, registers(3, 0, 0));
                     });
    ASSERT_TRUE(output.good);
    m_ctx.r4 = static_cast<gpr>(c.a);
    m_ctx.r5 = static_cast<gpr>(c.b);
    run(output.functions[0]);
    uint64_t lo = 0, hi = 0;
    // The reference below works from the register values as the generated code sees them.
    const gpr a = m_ctx.r4, b = m_ctx.r5;
    uint64_t result = 0;
    switch (c.id)
    {
    case InstrId::div:
      DIV(S32(a), S32(b), &lo, &hi);
      break;
    case InstrId::divu:
      DIVU(U32(a), U32(b), &lo, &hi);
      break;
    case InstrId::ddiv:
      DDIV(S64(a), S64(b), &lo, &hi);
      break;
    case InstrId::ddivu:
      DDIVU(U64(a), U64(b), &lo, &hi);
      break;
    case InstrId::mult:
      // For -3 * 0x7FFFFFFF the product is 0xFFFFFFFE80000003: lo comes from the low half
      // 0x80000003, and hi from the high half 0xFFFFFFFE through S32.
      result = S64(S32(a)) * S64(S32(b));
      lo = S32(result >> 0);
      hi = S32(result >> 32);
      break;
    case InstrId::multu:
      // -1 as U32 is 0xFFFFFFFF, and its square is 0xFFFFFFFE00000001, giving halves 0x00000001
      // and 0xFFFFFFFE.
      result = U64(U32(a)) * U64(U32(b));
      lo = S32(result >> 0);
      hi = S32(result >> 32);
      break;
    case InstrId::dmult:
      DMULT(S64(a), S64(b), &lo, &hi);
      break;
    // dmultu is the only id in the table left for this branch.
    default:
      DMULTU(U64(a), U64(b), &lo, &hi);
      break;
    }
    EXPECT_EQ(m_ctx.r2, lo) << "lo of " << static_cast<int>(c.id) << " " << c.a << ", " << c.b;
    EXPECT_EQ(m_ctx.r3, hi) << "hi of " << static_cast<int>(c.id) << " " << c.a << ", " << c.b;
  }
}

TEST_F(LiveGeneratorTest, SingleMovesAndWordLoadsWriteOnlyTheLowWord)
{
  // mov.s f2, f4 and lwc1 f6, 0(r4): the upper words (f3 and f7 in the 32-register float mode) are kept.
  LiveGeneratorOutput output = one_function(
      m_context,
      [&](LiveGenerator& g)
      {
        g.emit_unary_operation({UnaryKind::None, OperandKind::Fd, OperandKind::Fs}, floats(2, 4, 0));
        InstructionFields load = registers(0, 4, 0);
        load.ft = 6;
        g.emit_binary_operation(
            {BinaryKind::LoadWord, OperandKind::FtU32L, {{}, {OperandKind::Rs, OperandKind::ImmS16}}}, load);
      });
  ASSERT_TRUE(output.good);
  m_ctx.f2.u64 = 0x1111111122222222ull;
  // f4's low word 0x3F800000 is copied into f2, whose upper word 0x11111111 stays.
  m_ctx.f4.u64 = 0x333333333F800000ull;
  m_ctx.f6.u64 = 0x4444444455555555ull;
  m_ctx.r4 = static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(0x80000100)));
  const uint32_t word = 0x40490FDB;
  // The word is stored in host order at index 0x100, which r4's address 0x80000100 reaches with
  // offset 0.
  std::memcpy(m_rdram.data() + 0x100, &word, 4);
  run(output.functions[0]);
  EXPECT_EQ(m_ctx.f2.u64, 0x111111113F800000ull);
  EXPECT_EQ(m_ctx.f6.u64, 0x4444444440490FDBull);
}

TEST_F(LiveGeneratorTest, RoundingModeSetAndReadBack)
{
  LiveGeneratorOutput output = one_function(m_context,
                                            [&](LiveGenerator& g)
                                            {
                                              g.emit_set_cop1_cs(4);
                                              g.emit_get_cop1_cs(2);
                                              // Setting 0 restores the host rounding mode, which
                                              // the last check confirms, so later tests run with
                                              // the default mode.
                                              g.emit_set_cop1_cs(0);
                                            });
  ASSERT_TRUE(output.good);
  // r4 holds 0x01000003, but r2 reads back 3: only the rounding-mode bits of the value set come
  // back.
  m_ctx.r4 = 0x01000003;
  run(output.functions[0]);
  EXPECT_EQ(m_ctx.r2, 3u);
  EXPECT_EQ(get_host_rounding_mode(), 0u);
}

// Two functions, each with a jump table of three cases that set r2 to 10 + the case.
struct SwitchFixture
{
  RecompilerContext context;
  JumpTable tables[2];

  // Table t sits at 0x80001800 + 0x40·t, its jr at 0x80001100 + 0x100·t and its cases at jr +
  // 0x10, 0x20 and 0x30; table 0's entries are 0x80001110, 0x80001120 and 0x80001130.
  explicit SwitchFixture(bool relocatable)
  {
    Section section;
    section.vram = 0x80001000;
    section.relocatable = relocatable;
    context.sections.push_back(section);
    for (int t = 0; t < 2; t++)
    {
      tables[t].vram = 0x80001800 + 0x40 * t;
      tables[t].jr_vram = 0x80001100 + 0x100 * t;
      tables[t].entries = {0x80001110u + 0x100 * t, 0x80001120u + 0x100 * t, 0x80001130u + 0x100 * t};
    }
  }

  // Each function switches on r4, has three case gotos and a default that reports the error, then
  // three labelled bodies that each set r2 and return.
  LiveGeneratorOutput generate(const LiveGeneratorInputs& inputs)
  {
    LiveGenerator generator(2, inputs);
    for (size_t t = 0; t < 2; t++)
    {
      generator.emit_function_head(t == 0 ? "first_function" : "second_function", t);
      // r4 holds an address within the table, not an index; table vram + 8 selects case 2.
      generator.emit_switch_open(context, tables[t], 4);
      for (int i = 0; i < 3; i++)
        generator.emit_switch_case(i, fmt_label(tables[t].entries[i]));
      // Out-of-range values report this function's jr address and table address.
      generator.emit_switch_default_error(tables[t].jr_vram, tables[t].vram);
      generator.emit_switch_close();
      for (int i = 0; i < 3; i++)
      {
        generator.emit_label(fmt_label(tables[t].entries[i]));
        generator.emit_binary_operation(
            {BinaryKind::Add64, OperandKind::Rt, {{}, {OperandKind::Zero, OperandKind::ImmS16}}},
            [&]
            {
              // rt = 2 with immediate 10 + i gives r2 = r0 + 10 + i for case i.
              InstructionFields f = registers(0, 0, 2);
              f.imm16 = static_cast<uint16_t>(10 + i);
              return f;
            }());
        generator.emit_return(context, t);
      }
      generator.emit_function_tail();
    }
    return generator.finish();
  }

  // Labels read L_ followed by eight hex digits, such as L_80001110.
  static std::string fmt_label(uint32_t vram)
  {
    char text[16];
    std::snprintf(text, sizeof text, "L_%08X", vram);
    return text;
  }
};

// Sign-extends a 32-bit address into a register value, as KSEG0 addresses are held.
gpr kseg0(uint32_t address)
{
  return static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(address)));
}

TEST_F(LiveGeneratorTest, JumpTablesJumpToTheirCasesAndReportOutOfRangeWithTheirOwnFunction)
{
  SwitchFixture fixture(false);
  LiveGeneratorOutput output = fixture.generate(test_inputs());
  ASSERT_TRUE(output.good);
  ASSERT_EQ(output.jump_tables.size(), 2u);
  for (size_t t = 0; t < 2; t++)
  {
    for (uint32_t i = 0; i < 3; i++)
    {
      m_ctx.r2 = 0;
      m_ctx.r4 = kseg0(fixture.tables[t].vram + 4 * i);
      run(output.functions[t]);
      EXPECT_EQ(m_ctx.r2, 10u + i) << "table " << t << " case " << i;
    }
  }
  EXPECT_TRUE(s_switch_errors.empty());

  // One past the end, and below the table.
  m_ctx.r2 = 0;
  // vram + 12 is one entry past the last of three; vram - 4 is just below table 1.
  m_ctx.r4 = kseg0(fixture.tables[0].vram + 12);
  run(output.functions[0]);
  m_ctx.r4 = kseg0(fixture.tables[1].vram - 4);
  run(output.functions[1]);
  // Neither out-of-range run reached a case, so r2 is still 0.
  EXPECT_EQ(m_ctx.r2, 0u);
  ASSERT_EQ(s_switch_errors.size(), 2u);
  EXPECT_EQ(s_switch_errors[0].function, "first_function");
  EXPECT_EQ(s_switch_errors[0].vram, fixture.tables[0].jr_vram);
  EXPECT_EQ(s_switch_errors[0].table, fixture.tables[0].vram);
  EXPECT_EQ(s_switch_errors[1].function, "second_function");
  EXPECT_EQ(s_switch_errors[1].vram, fixture.tables[1].jr_vram);
  EXPECT_EQ(s_switch_errors[1].table, fixture.tables[1].vram);
}

TEST_F(LiveGeneratorTest, RelocatableJumpTableFollowsItsSectionAfterGeneration)
{
  SwitchFixture fixture(true);
  // The generated code reads this array at run time, so changing it after generation moves the
  // table.
  int32_t section_addresses[1] = {0};
  LiveGeneratorInputs inputs = test_inputs();
  inputs.local_section_addresses = section_addresses;
  LiveGeneratorOutput output = fixture.generate(inputs);
  ASSERT_TRUE(output.good);
  // The section is placed 0x3000 bytes above its link address once the code exists.
  section_addresses[0] = static_cast<int32_t>(0x80004000u);
  m_ctx.r4 = kseg0(0x80004000u + 0x800 + 8);
  run(output.functions[0]);
  EXPECT_EQ(m_ctx.r2, 12u);
  // The link address 0x80001808 is now outside the moved table and reports exactly one error.
  m_ctx.r4 = kseg0(fixture.tables[0].vram + 8); // the link address is now outside the table
  run(output.functions[0]);
  EXPECT_EQ(s_switch_errors.size(), 1u);
}

TEST_F(LiveGeneratorTest, ImportAndReferenceCallsArePatchedAfterGeneration)
{
  LiveGeneratorOutput output = one_function(m_context,
                                            [&](LiveGenerator& g)
                                            {
                                              // Two calls to import 1 and one call to section 3 at
                                              // offset 0x40 give two import jumps under index 1
                                              // and one reference jump.
                                              g.emit_reference_symbol_call(m_context, SectionImport, 1, 0);
                                              g.emit_reference_symbol_call(m_context, 3, 0, 0x40);
                                              g.emit_reference_symbol_call(m_context, SectionImport, 1, 0);
                                            });
  ASSERT_TRUE(output.good);
  ASSERT_EQ(output.num_reference_jumps(), 1u);
  EXPECT_EQ(output.reference_jump_symbol(0), (std::pair<uint16_t, uint32_t>{3, 0x40}));
  EXPECT_EQ(output.import_jumps_by_index.count(1), 2u);
  // Import 0 has no calls, so binding it changes nothing.
  output.bind_import_jumps(0, reinterpret_cast<const void*>(&other_host_function)); // no calls: nothing
  output.bind_import_jumps(1, reinterpret_cast<const void*>(&host_function));
  output.set_reference_jump_target(0, reinterpret_cast<const void*>(&other_host_function));
  run(output.functions[0]);
  // host_function ran once per import call, raising r2 to 2; the reference call reached
  // other_host_function, setting r3.
  EXPECT_EQ(s_host_calls, 2);
  EXPECT_EQ(m_ctx.r2, 2u);
  EXPECT_EQ(m_ctx.r3, 0x55u);
}

TEST_F(LiveGeneratorTest, OutputIsRefusedForUnplacedTargets)
{
  // A local call to a function without code.
  {
    // Two slots, but only slot 0 gets code, so the call to slot 1 has no target.
    LiveGenerator generator(2, test_inputs());
    generator.emit_function_head("caller", 0);
    generator.emit_local_function_call(m_context, 1);
    generator.emit_return(m_context, 0);
    generator.emit_function_tail();
    EXPECT_FALSE(generator.finish().good);
  }
  // A goto to a label never placed.
  EXPECT_FALSE(one_function(m_context, [](LiveGenerator& g) { g.emit_goto("L_80000010"); }).good);
  // A block closed twice, and a call by name.
  EXPECT_FALSE(one_function(m_context, [](LiveGenerator& g) { g.emit_branch_close(); }).good);
  // The live generator refuses calls by name.
  EXPECT_FALSE(one_function(m_context, [](LiveGenerator& g) { g.emit_named_function_call("x"); }).good);
  // A goto before its label is pointed at it when the label is placed; a name placed again changes nothing.
  LiveGeneratorOutput output = one_function(m_context,
                                            [&](LiveGenerator& g)
                                            {
                                              // The goto jumps to L_1, past the import call, so
                                              // host_function never runs even though it is bound.
                                              // The second L_2 is ignored.
                                              g.emit_goto("L_1");
                                              g.emit_label("L_2");
                                              g.emit_reference_symbol_call(m_context, SectionImport, 0, 0);
                                              g.emit_label("L_1");
                                              g.emit_label("L_2");
                                            });
  ASSERT_TRUE(output.good);
  output.bind_import_jumps(0, reinterpret_cast<const void*>(&host_function));
  run(output.functions[0]);
  EXPECT_EQ(s_host_calls, 0);
}

TEST_F(LiveGeneratorTest, LocalCallsReachTheirFunctionsAndHooksGetTheirSlots)
{
  LiveGeneratorInputs inputs = test_inputs();
  // Function 1 gets entry hook slot 7 and return hook slot 9; function 0 has no hooks.
  inputs.entry_func_hooks = {{1, 7}};
  inputs.return_func_hooks = {{1, 9}};
  LiveGenerator generator(2, inputs);
  generator.emit_function_head("caller", 0);
  generator.emit_local_function_call(m_context, 1);
  generator.emit_return(m_context, 0);
  generator.emit_function_tail();
  generator.emit_function_head("callee", 1);
  InstructionFields f = registers(0, 4, 4);
  f.imm16 = 1;
  generator.emit_binary_operation({BinaryKind::Add32, OperandKind::Rt, {{}, {OperandKind::Rs, OperandKind::ImmS16}}},
                                  f);
  generator.emit_return(m_context, 1);
  generator.emit_function_tail();
  LiveGeneratorOutput output = generator.finish();
  ASSERT_TRUE(output.good);
  m_ctx.r4 = 5;
  run(output.functions[0]);
  // The callee added 1 to r4 and the change is visible after the caller returns.
  EXPECT_EQ(m_ctx.r4, 6u);
  // The entry hook sees the argument before the body, the return hook after it; the caller has none.
  EXPECT_EQ(s_hook_calls, (std::vector<std::pair<uint64_t, size_t>>{{5, 7}, {6, 9}}));
}

// Not cleared by SetUp; the test that uses it clears it itself.
std::vector<std::string> s_runtime_calls;

void record_event(uint8_t* rdram, xrt_context* ctx, uint32_t index)
{
  // Notes when the event call arrived without its rdram or ctx argument.
  s_runtime_calls.push_back("event " + std::to_string(index) + (rdram && ctx ? "" : " without arguments"));
}

void record_break(uint32_t vram)
{
  s_runtime_calls.push_back("break " + std::to_string(vram));
}

// Logs the address in decimal and returns host_function for any address.
xrt_func* lookup(int32_t vram)
{
  s_runtime_calls.push_back("lookup " + std::to_string(static_cast<uint32_t>(vram)));
  return host_function;
}

// A fixed status value, so the test can see it arrive in r5.
gpr status_read(xrt_context*)
{
  return 0x24000000;
}

TEST_F(LiveGeneratorTest, RuntimeCallsGetTheirArguments)
{
  s_runtime_calls.clear();
  LiveGeneratorInputs inputs = test_inputs();
  // Event 3 is offset by base index 10, giving "event 13".
  inputs.base_event_index = 10;
  inputs.trigger_event = record_event;
  inputs.do_break = record_break;
  inputs.get_function = lookup;
  inputs.cop0_status_read = status_read;
  LiveGeneratorOutput output = one_function(
      m_context,
      [&](LiveGenerator& g)
      {
        g.emit_trigger_event(3);
        g.emit_do_break(0x80001234);
        // Both calls go through lookup with 0x80004000 and 0x80005000, logged as 2147500032 and
        // 2147504128, and each runs host_function.
        g.emit_call_by_address(0x80004000);
        g.emit_call_by_register(4);
        g.emit_cop0_status_read(5);
      },
      inputs);
  ASSERT_TRUE(output.good);
  m_ctx.r4 = kseg0(0x80005000);
  run(output.functions[0]);
  EXPECT_EQ(s_runtime_calls,
            (std::vector<std::string>{"event 13", "break 2147488308", "lookup 2147500032", "lookup 2147504128"}));
  EXPECT_EQ(s_host_calls, 2);
  EXPECT_EQ(m_ctx.r5, 0x24000000u);
  // Code that reaches a syscall is refused: no handler is given.
  EXPECT_FALSE(one_function(m_context, [](LiveGenerator& g) { g.emit_syscall(0x80000000); }).good);
}

TEST(LiveJumpStub, PassesItsValueAsTheThirdArgumentAndReturnsToTheCaller)
{
  // The value has distinct nonzero upper and lower halves, so passing only 32 bits of it would not
  // match.
  JumpStub stub = create_jump_stub(reinterpret_cast<const void*>(&stub_target), 0x0000000500000003ull);
  ASSERT_NE(stub.entry, nullptr);
  xrt_context ctx{};
  uint8_t rdram[16] = {};
  stub.entry(rdram, &ctx);
  EXPECT_EQ(s_stub_value, 0x0000000500000003ull);
  EXPECT_EQ(s_stub_ctx, &ctx);
  // Freeing clears both the entry and code fields of the stub.
  free_jump_stub(stub);
  EXPECT_EQ(stub.entry, nullptr);
  EXPECT_EQ(stub.code, nullptr);
}

} // namespace
