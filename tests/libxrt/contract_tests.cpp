// The translated-code contract: status register, odd float registers, byte order, traps.
#include "tests/support/runtime/harness.h"
#include "xrt/arguments.h"
#include "xrt/rdram.h"
#include "xrt/recomp.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace runtime_test
{
namespace
{

xrt_context fresh_context()
{
  xrt_context ctx{};
  ctx.f_odd = &ctx.f0.u32l + 1;
  return ctx;
}

TEST(Contract, StatusWriteSwitchesTheOddRegisterView)
{
  xrt_context ctx = fresh_context();
  // FR clear: odd register 3 is the upper half of f2.
  ctx.f_odd[(3 - 1) * 2] = 0x12345678;
  EXPECT_EQ(ctx.f2.u64, 0x1234567800000000ull);

  cop0_status_write(&ctx, XRT_STATUS_FR);
  EXPECT_EQ(ctx.fr_mode, 1);
  EXPECT_EQ(ctx.status, XRT_STATUS_FR);
  ctx.f_odd[(3 - 1) * 2] = 0x9ABCDEF0;
  EXPECT_EQ(ctx.f3.u32l, 0x9ABCDEF0u);
  EXPECT_EQ(ctx.f2.u64, 0x1234567800000000ull);

  // Writing the stored value again changes nothing.
  cop0_status_write(&ctx, XRT_STATUS_FR);
  EXPECT_EQ(ctx.f_odd, &ctx.f1.u32l);

  cop0_status_write(&ctx, 0);
  EXPECT_EQ(ctx.fr_mode, 0);
  EXPECT_EQ(ctx.f_odd, &ctx.f0.u32l + 1);

  ctx.status = 0x80000000u;
  EXPECT_EQ(cop0_status_read(&ctx), 0xFFFFFFFF80000000ull);
}

// The traps print on standard output; the children send it to standard error so it can be matched. The
// children start afresh: a forked copy of this threaded process would report at exit on threads it lacks.
TEST(ContractDeathTest, TrapsPrintAndEndTheProcessWithStatusOne)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        dup2(2, 1);
        xrt_context ctx = fresh_context();
        cop0_status_write(&ctx, XRT_STATUS_FR | 0x1);
      },
      testing::ExitedWithCode(1), "^Unhandled status register bits changed: 0x00000001\n$");
  EXPECT_EXIT(
      {
        dup2(2, 1);
        switch_error("func_80001234", 0x80001250, 0x80090000);
      },
      testing::ExitedWithCode(1),
      "^Switch-case out of bounds in func_80001234 at 0x80001250 for jump table at 0x80090000\n$");
  EXPECT_EXIT(
      {
        dup2(2, 1);
        do_break(0x80001234);
      },
      testing::ExitedWithCode(1), "^Encountered break at original vram 0x80001234\n$");
  EXPECT_EXIT(get_function(static_cast<int32_t>(0x80FEDCBA)), testing::ExitedWithCode(1),
              "^Failed to find function at 0x80FEDCBA\n$");
}

TEST(Contract, ByteOrderOfGameMemory)
{
  std::uint8_t* rdram = test_rdram();
  xrt::store_u32(rdram, 0x80000000, 0);
  xrt::store_u8(rdram, 0x80000001, 0xAB);
  EXPECT_EQ(rdram[2], 0xAB);
  xrt::store_u32(rdram, 0x80000000, 0);
  xrt::store_u16(rdram, 0x80000002, 0xBEEF);
  EXPECT_EQ(rdram[0], 0xEF);
  EXPECT_EQ(rdram[1], 0xBE);
  xrt::store_u32(rdram, 0x80000004, 0x11223344);
  EXPECT_EQ(xrt::load_u8(rdram, 0x80000004), 0x11);
  EXPECT_EQ(xrt::load_u16(rdram, 0x80000006), 0x3344);

  // The generated-code macros see the same memory.
  const gpr base = 0xFFFFFFFF80000000ull;
  EXPECT_EQ(MEM_BU(4, base), 0x11);
  EXPECT_EQ(MEM_HU(6, base), 0x3344);
}

TEST(Contract, ArgumentsAndResults)
{
  std::uint8_t* rdram = test_rdram();
  xrt_context ctx{};
  ctx.r4 = 0xFFFFFFFF80001000ull;
  ctx.r29 = 0xFFFFFFFF80300000ull;
  xrt::store_u32(rdram, 0x80300010, 0x1234);
  xrt::store_u32(rdram, 0x80300014, 0x5678);
  EXPECT_EQ(xrt::first_argument_u32(rdram, &ctx), 0x80001000u);
  EXPECT_EQ(xrt::stack_argument_u32(rdram, &ctx, 0), 0x1234u);
  EXPECT_EQ(xrt::stack_argument_u32(rdram, &ctx, 1), 0x5678u);
  xrt::set_return_u32(&ctx, 0xFFFFFFFF);
  EXPECT_EQ(ctx.r2, 0xFFFFFFFFFFFFFFFFull);
}

} // namespace
} // namespace runtime_test
