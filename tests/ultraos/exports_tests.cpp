// Entry points called directly, the way translated code calls them: arguments in registers, results in v0/v1.
#include "tests/support/runtime/harness.h"
#include "ultraos/exports.h"
#include "ultraos/time.h"
#include "xrt/rdram.h"

#include <gtest/gtest.h>

namespace runtime_test
{
namespace
{

// Sign-extends a 32-bit value to a full register, the form the entry points take and return:
// 0x80000000 becomes 0xFFFFFFFF80000000, while 0x7FFFFFFF is unchanged.
gpr sx(std::uint32_t value)
{
  return static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
}

TEST(Exports, SixtyFourBitArithmetic)
{
  struct Case
  {
    // Called with no RDRAM, since these cases pass everything in registers.
    xrt_func* func;
    const char* name;
    // The operands and the expected result as whole 64-bit values.
    std::uint64_t a, b, result;
  };
  const Case cases[] = {
      {__ll_mul_xrt, "mul", 0x0000000100000000ull, 2, 0x0000000200000000ull},
      {__ll_mul_xrt, "mul wraps", 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull, 1},
      {__ull_div_xrt, "udiv", 0xFFFFFFFFFFFFFFFFull, 2, 0x7FFFFFFFFFFFFFFFull},
      {__ull_rem_xrt, "urem", 10, 3, 1},
      {__ll_div_xrt, "div negative", static_cast<std::uint64_t>(-7), 2, static_cast<std::uint64_t>(-3)},
      // Defined results where the host would trap.
      {__ll_div_xrt, "div by zero", 5, 0, static_cast<std::uint64_t>(-1)},
      {__ll_div_xrt, "negative div by zero", static_cast<std::uint64_t>(-5), 0, 1},
      {__ll_div_xrt, "most negative by -1", 0x8000000000000000ull, static_cast<std::uint64_t>(-1),
       0x8000000000000000ull},
      {__ull_div_xrt, "udiv by zero", 12345, 0, 0xFFFFFFFFFFFFFFFFull},
      {__ull_rem_xrt, "urem by zero", 7, 0, 7},
  };
  for (const Case& c : cases)
  {
    xrt_context ctx{};
    // Each 64-bit operand is split into its high word in r4 or r6 and its low word in r5 or r7,
    // each sign-extended. 0x0000000100000000 gives r4 = 1 and r5 = 0.
    ctx.r4 = sx(static_cast<std::uint32_t>(c.a >> 32));
    ctx.r5 = sx(static_cast<std::uint32_t>(c.a));
    ctx.r6 = sx(static_cast<std::uint32_t>(c.b >> 32));
    ctx.r7 = sx(static_cast<std::uint32_t>(c.b));
    c.func(nullptr, &ctx);
    // The result comes back split the same way: high word in r2, low word in r3.
    EXPECT_EQ(ctx.r2, sx(static_cast<std::uint32_t>(c.result >> 32))) << c.name;
    EXPECT_EQ(ctx.r3, sx(static_cast<std::uint32_t>(c.result))) << c.name;
  }
}

TEST(Exports, ResultExtension)
{
  std::uint8_t* rdram = test_rdram();
  xrt_context ctx{};

  // A priority of -1 comes back sign-extended.
  xrt::store_u32(rdram, 0x80190000 + 0x04, 0xFFFFFFFF);
  // r4 holds the thread's address; the priority stored at offset 4 is 0xFFFFFFFF.
  ctx.r4 = sx(0x80190000);
  osGetThreadPri_xrt(rdram, &ctx);
  EXPECT_EQ(ctx.r2, 0xFFFFFFFFFFFFFFFFull);

  // The count comes back zero-extended.
  ultraos::set_clock(&FakeClock::instance());
  // Fifty seconds in nanoseconds. The expected count is 50 times 46,875,000 ticks per second,
  // which is 2,343,750,000 = 0x8BB2C970.
  FakeClock::instance().advance_to(50000000000ull);
  osGetCount_xrt(rdram, &ctx);
  EXPECT_EQ(ctx.r2, 0x8BB2C970ull);
  osGetTime_xrt(rdram, &ctx);
  EXPECT_EQ(ctx.r2, 0u);
  // The 64-bit time is split into r2 and r3, and the low word in r3 is sign-extended, unlike the
  // count in r2.
  EXPECT_EQ(ctx.r3, 0xFFFFFFFF8BB2C970ull);

  struct Case
  {
    std::uint32_t address, physical;
  };
  // 0x80 and 0xA0 addresses map to the same physical address, while the other two pass through
  // unchanged. The results compare as zero-extended values, so 0xC0000000 must not come back
  // sign-extended.
  for (const Case& c : {Case{0x80123456, 0x00123456}, Case{0xA0123456, 0x00123456}, Case{0xC0000000, 0xC0000000},
                        Case{0x00400000, 0x00400000}})
  {
    ctx.r4 = sx(c.address);
    osVirtualToPhysical_xrt(rdram, &ctx);
    EXPECT_EQ(ctx.r2, c.physical) << std::hex << c.address;
  }
}

TEST(Exports, StubsLogTheirFirstThreeCalls)
{
  xrt_context ctx{};
  testing::internal::CaptureStderr();
  for (int i = 0; i < 5; ++i)
  {
    // r2 is preset to 77 so the check shows the stub overwrites it with 1 on every call.
    ctx.r2 = 77;
    __osCheckPackId_xrt(nullptr, &ctx);
    EXPECT_EQ(ctx.r2, 1u);
  }
  __osContAddressCrc_xrt(nullptr, &ctx);
  EXPECT_EQ(ctx.r2, 0u);
  // Five calls to __osCheckPackId print only three lines, while __osContAddressCrc logs its own
  // first call.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[vesk] stub __osCheckPackId called\n"
                                                    "[vesk] stub __osCheckPackId called\n"
                                                    "[vesk] stub __osCheckPackId called\n"
                                                    "[vesk] stub __osContAddressCrc called\n");
}

} // namespace
} // namespace runtime_test
