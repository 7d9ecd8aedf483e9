// Runtime functions exported to mods: the return-value getters of hooks, the xrt heap, strings handed out
// in the game's byte order, and configuration getters without a value.
#include "libxrt/include/xrt/heap.h"
#include "libxrt/include/xrt/overlays.h"
#include "libxrt/include/xrt/rdram.h"
#include "libxrt/include/xrt/rdram_reservation.h"
#include "libxrt/include/xrt/registration.h"
#include "libxrt/src/mods/hooks.h"
#include "libxrt/src/mods/mods.h"

#include <gtest/gtest.h>
#include <thread>

namespace
{

gpr kseg0(std::uint32_t address)
{
  return static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(address)));
}

class ModExports : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    xrt::register_heap_exports();
    xrt::mods::register_config_exports();
    xrt::mods::register_hook_exports();
  }
  void SetUp() override
  {
    ASSERT_TRUE(m_rdram.reserve());
    xrt::init_heap(m_rdram.base(), 0x81000000u);
  }
  xrt_context call(const std::string& name, xrt_context ctx = {})
  {
    xrt_func* function = xrt::overlays::get_base_export(name);
    EXPECT_NE(function, nullptr) << name;
    if (function)
      function(m_rdram.base(), &ctx);
    return ctx;
  }
  std::string guest_string(gpr address)
  {
    std::string text;
    for (std::uint32_t offset = static_cast<std::uint32_t>(address) - 0x80000000u; m_rdram.base()[offset ^ 3]; ++offset)
      text.push_back(static_cast<char>(m_rdram.base()[offset ^ 3]));
    return text;
  }

  xrt::RdramReservation m_rdram;
};

// The hook's saved context for the getters: r2 = 0x00000000_FFFF8001, r3 = 5, f0/f1 a double's halves.
xrt_context s_seen[5];
void read_return_values(std::uint8_t* rdram, xrt_context* ctx)
{
  const char* names[] = {"xrthook_get_return_s64", "xrthook_get_return_u16", "xrthook_get_return_s16",
                         "xrthook_get_return_u8", "xrthook_get_return_double"};
  for (int i = 0; i < 5; ++i)
  {
    s_seen[i] = *ctx;
    xrt::overlays::get_base_export(names[i])(rdram, &s_seen[i]);
  }
}

TEST_F(ModExports, HookGettersReadTheSavedContextOfTheRunningHook)
{
  xrt::mods::reset_hook_slots(1);
  xrt::mods::add_hook_callback(0, 0, read_return_values);
  xrt_context ctx{};
  ctx.r2 = 0x00000000FFFF8001ull;
  ctx.r3 = 5;
  ctx.f0.u64 = 0x1111111122222222ull;
  ctx.f1.u64 = 0x3333333344444444ull;
  xrt::mods::run_hook(m_rdram.base(), &ctx, 0);
  xrt::mods::clear_hook_slots();
  EXPECT_EQ(s_seen[0].r2, 0xFFFFFFFFFFFF8001ull) << "s64: the low half of r2, sign-extended";
  EXPECT_EQ(s_seen[0].r3, 5u);
  EXPECT_EQ(s_seen[1].r2, 0x8001u);
  EXPECT_EQ(s_seen[2].r2, 0xFFFFFFFFFFFF8001ull);
  EXPECT_EQ(s_seen[3].r2, 0x01u);
  EXPECT_EQ(s_seen[4].f0.u32l, 0x22222222u);
  EXPECT_EQ(s_seen[4].f1.u32l, 0x44444444u);

  // A thread that never ran a hook reads zeros.
  xrt_context other{};
  other.r2 = 7;
  std::thread([&] { xrt::overlays::get_base_export("xrthook_get_return_s32")(m_rdram.base(), &other); }).join();
  EXPECT_EQ(other.r2, 0u);
}

TEST_F(ModExports, HeapBlocksAndStringsInTheGameByteOrder)
{
  xrt_context ctx{};
  ctx.r4 = 100;
  const xrt_context allocated = call("xrt_alloc", ctx);
  EXPECT_GE(static_cast<std::uint32_t>(allocated.r2), 0x81000000u);
  EXPECT_EQ(allocated.r2 >> 32, 0xFFFFFFFFu) << "a sign-extended KSEG0 address";
  ctx.r4 = allocated.r2;
  call("xrt_free", ctx);
  ctx.r4 = 0;
  call("xrt_free", ctx); // nothing

  xrt::set_config_path("/tmp/vesk-exports");
  const xrt_context folder = call("xrt_get_mod_folder_path");
  EXPECT_EQ(guest_string(folder.r2), "/tmp/vesk-exports/mods");
  ctx.r4 = folder.r2;
  call("xrt_free_config_string", ctx);
}

TEST_F(ModExports, ConfigGettersWithoutAValueGiveZero)
{
  // The id names no option of a mod that does not exist.
  xrt::store_u32(m_rdram.base(), 0x80100000u, 0x6E6F6E65); // "none"
  xrt::store_u32(m_rdram.base(), 0x80100004u, 0);
  xrt_context ctx{};
  ctx.r4 = kseg0(0x80100000u);
  ctx.r2 = 9;
  ctx.f0.d = 9.0;
  for (const char* name : {"xrt_get_config_u32", "xrt_get_config_double", "xrt_get_config_string"})
  {
    xrt_context result = ctx;
    xrt::overlays::get_extended_export(name)(m_rdram.base(), &result, 12345);
    EXPECT_EQ(result.r2, std::string(name) == "xrt_get_config_double" ? 9u : 0u) << name;
    EXPECT_EQ(result.f0.d, std::string(name) == "xrt_get_config_double" ? 0.0 : 9.0) << name;
  }
}

} // namespace
