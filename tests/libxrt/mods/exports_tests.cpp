// Runtime functions exported to mods: the return-value getters of hooks, the xrt heap, strings handed out
// in the game's byte order, and configuration getters without a value.
#include "libxrt/include/xrt/heap.h"
#include "libxrt/include/xrt/overlays.h"
#include "libxrt/include/xrt/rdram.h"
#include "libxrt/include/xrt/rdram_reservation.h"
#include "libxrt/include/xrt/registration.h"
#include "libxrt/src/mods/hooks.h"
#include "libxrt/src/mods/mods.h"
#include "tests/common/zip/zip_writer.h"
#include "tests/support/test_files.h"

#include <gtest/gtest.h>
#include <thread>

namespace
{

// Turns a 32-bit guest address into the register form the exports expect by sign-extending through
// int32_t, so 0x80100000 becomes 0xFFFFFFFF80100000.
gpr kseg0(std::uint32_t address)
{
  return static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(address)));
}

class ModExports : public ::testing::Test
{
protected:
  // Runs once for the whole suite, so every test can look up the heap, config and hook exports by
  // name without registering them again.
  static void SetUpTestSuite()
  {
    xrt::register_heap_exports();
    xrt::mods::register_config_exports();
    xrt::mods::register_hook_exports();
  }
  void SetUp() override
  {
    // Each test gets a fresh RDRAM reservation, and the test stops at once if it cannot be
    // reserved, because the heap and every guest string live inside it.
    ASSERT_TRUE(m_rdram.reserve());
    // The heap begins at 0x81000000, which is why the allocation test expects blocks at or above
    // that address.
    xrt::init_heap(m_rdram.base(), 0x81000000u);
  }
  // The mod's export with its index, r4 = the address of the text id stored at 0x80100000.
  xrt_context call_extended(const std::string& name, std::size_t mod_index, const std::string& id)
  {
    // The loop runs one index past the text to also write the terminating zero. XOR 3 places each
    // byte in the game's byte order within its 32-bit word, so for "up" the 'u' goes to offset
    // 0x100003, the 'p' to 0x100002 and the zero to 0x100001.
    for (std::size_t i = 0; i <= id.size(); ++i)
      m_rdram.base()[(0x00100000u + i) ^ 3] = i < id.size() ? static_cast<std::uint8_t>(id[i]) : 0;
    xrt_context ctx{};
    ctx.r4 = kseg0(0x80100000u);
    // The export is called without a null check, so the name must be one registered in
    // SetUpTestSuite. The mod index is passed as the third argument.
    xrt::overlays::get_extended_export(name)(m_rdram.base(), &ctx, mod_index);
    return ctx;
  }
  xrt_context call(const std::string& name, xrt_context ctx = {})
  {
    // A missing export fails the test through EXPECT_NE and is then skipped, so the caller gets
    // its own context back unchanged instead of a crash.
    xrt_func* function = xrt::overlays::get_base_export(name);
    EXPECT_NE(function, nullptr) << name;
    if (function)
      function(m_rdram.base(), &ctx);
    return ctx;
  }
  std::string guest_string(gpr address)
  {
    std::string text;
    // Drops the KSEG0 base from the low 32 bits of the register and reads bytes with the same XOR
    // 3 swizzle until a zero byte, reversing what call_extended writes.
    for (std::uint32_t offset = static_cast<std::uint32_t>(address) - 0x80000000u; m_rdram.base()[offset ^ 3]; ++offset)
      text.push_back(static_cast<char>(m_rdram.base()[offset ^ 3]));
    return text;
  }

  xrt::RdramReservation m_rdram;
};

// The hook's saved context for the getters: r2 = 0x00000000_FFFF8001, r3 = 5, f0/f1 a double's halves.
xrt_context s_seen[5];
// Runs as the hook callback, while the hook's context is the saved one. Each getter works on its
// own copy of the incoming context, so no getter sees another's result, and s_seen[i] lines up
// with names[i].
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
  // One slot holds this callback, registered for mod index 0. The slots are cleared right after
  // run_hook, so later tests find no callback into this file.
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
  // The u16 getter keeps the low 16 bits, 0x8001, zero-extended. The s16 getter sign-extends the
  // same bits to 0xFFFFFFFFFFFF8001. The u8 getter keeps only 0x01.
  EXPECT_EQ(s_seen[1].r2, 0x8001u);
  EXPECT_EQ(s_seen[2].r2, 0xFFFFFFFFFFFF8001ull);
  EXPECT_EQ(s_seen[3].r2, 0x01u);
  // Only the low words of f0 and f1 are checked, and they hold the low halves of the two saved
  // doubles.
  EXPECT_EQ(s_seen[4].f0.u32l, 0x22222222u);
  EXPECT_EQ(s_seen[4].f1.u32l, 0x44444444u);

  // A thread that never ran a hook reads zeros.
  xrt_context other{};
  other.r2 = 7;
  // The getter runs on a new thread that has no saved hook context, so it overwrites the sentinel
  // 7 with 0. join() finishes the thread before the check reads `other`.
  std::thread([&] { xrt::overlays::get_base_export("xrthook_get_return_s32")(m_rdram.base(), &other); }).join();
  EXPECT_EQ(other.r2, 0u);
}

TEST_F(ModExports, HeapBlocksAndStringsInTheGameByteOrder)
{
  xrt_context ctx{};
  // r4 carries the requested block size.
  ctx.r4 = 100;
  const xrt_context allocated = call("xrt_alloc", ctx);
  EXPECT_GE(static_cast<std::uint32_t>(allocated.r2), 0x81000000u);
  // The high half being all ones shows that the returned block address came back in the same
  // sign-extended form that kseg0 builds.
  EXPECT_EQ(allocated.r2 >> 32, 0xFFFFFFFFu) << "a sign-extended KSEG0 address";
  ctx.r4 = allocated.r2;
  call("xrt_free", ctx);
  // Freeing address 0 is accepted and does nothing, so a call like this is harmless.
  ctx.r4 = 0;
  call("xrt_free", ctx); // nothing

  // The folder path is the config path with "/mods" appended. It is handed out as a guest string
  // and released with xrt_free_config_string, not xrt_free.
  xrt::set_config_path("/tmp/vesk-exports");
  const xrt_context folder = call("xrt_get_mod_folder_path");
  EXPECT_EQ(guest_string(folder.r2), "/tmp/vesk-exports/mods");
  ctx.r4 = folder.r2;
  call("xrt_free_config_string", ctx);
}

TEST_F(ModExports, ConfigGettersConvertTheModsValues)
{
  vesk::test::TempFolder folder;
  std::filesystem::create_directories(folder / "mods");
  // The storage environment points mod configuration at the temporary folder, so no state from a
  // real config folder leaks in.
  xrt::config::set_storage_environment({folder.path(), folder / "mod_config", {0, 2, 0, ""}});
  // There is one option of each type. The defaults ±2.9 show truncation toward zero, and "b" is
  // the enum's second value.
  const std::string schema =
      R"("config_schema":{"options":[)"
      R"({"id":"down","name":"D","type":"Number","min":-10,"max":10,"precision":1,"percent":false,"default":-2.9},)"
      R"({"id":"up","name":"U","type":"Number","min":-10,"max":10,"precision":1,"percent":false,"default":2.9},)"
      R"({"id":"pick","name":"P","type":"Enum","options":["a","b"],"default":"b"},)"
      R"({"id":"text","name":"T","type":"String","default":"sixteen letters!"},)"
      R"({"id":"flag","name":"F","type":"Bool","default":true}]})";
  const std::string manifest = R"({"game_id":"export_game","id":"cfg","display_name":"Config mod","version":"1.2.3",)"
                               R"("authors":[],"minimum_xrt_version":"0.1.0",)" +
                               schema + "}";
  vesk::test::write_file(folder / "mods" / "cfg.vxm", vesk::test::make_zip({{"mod.json", manifest}}));
  std::size_t index = SIZE_MAX;
  {
    // The process-wide registry is only touched while holding mod_mutex. The mod index is looked
    // up by id because the scan decides where each mod lands.
    std::lock_guard lock(xrt::mods::mod_mutex);
    xrt::mods::ModRegistry& registry = xrt::mods::mod_registry();
    registry.register_game("export_game");
    registry.set_paths(folder / "mods.json", folder / "mod_config");
    registry.scan_mod_folder(folder / "mods");
    for (std::size_t i = 0; i < registry.num_opened_mods(); ++i)
      if (registry.opened_mod(i).mod_id == "cfg")
        index = i;
  }
  // The index stays SIZE_MAX if the package was not opened, and the test ends here before calling
  // getters with a bogus index.
  ASSERT_NE(index, SIZE_MAX);

  // Numbers toward zero, sign-extended; enum values as they are; a Bool as 0 or 1; a text gives 0.
  EXPECT_EQ(call_extended("xrt_get_config_u32", index, "up").r2, 2u);
  // -2.9 truncates to -2, which as a 32-bit value is 0xFFFFFFFE and is sign-extended to the full
  // 64 bits.
  EXPECT_EQ(call_extended("xrt_get_config_u32", index, "down").r2, 0xFFFFFFFFFFFFFFFEull);
  EXPECT_EQ(call_extended("xrt_get_config_u32", index, "pick").r2, 1u);
  EXPECT_EQ(call_extended("xrt_get_config_u32", index, "flag").r2, 1u);
  EXPECT_EQ(call_extended("xrt_get_config_u32", index, "text").r2, 0u);
  // The double getter returns the stored value exactly, and an enum as its index, here 1.0 for
  // "b".
  EXPECT_EQ(call_extended("xrt_get_config_double", index, "down").f0.d, -2.9);
  EXPECT_EQ(call_extended("xrt_get_config_double", index, "pick").f0.d, 1.0);
  EXPECT_EQ(call_extended("xrt_get_config_string", index, "flag").r2, 0u) << "no text, nothing allocated";
  // A 16-letter text takes a 32-byte block.
  const xrt_context first = call_extended("xrt_get_config_string", index, "text");
  // Each call allocates a new block that is not freed here, so the second block must lie at least
  // one 32-byte block past the first.
  const xrt_context second = call_extended("xrt_get_config_string", index, "text");
  EXPECT_EQ(guest_string(first.r2), "sixteen letters!");
  EXPECT_GE(static_cast<std::uint32_t>(second.r2) - static_cast<std::uint32_t>(first.r2), 32u);

  // The first output word starts at a known zero, so the version getter must write it for the
  // check to see 1.
  xrt::store_u32(m_rdram.base(), 0x80100100u, 0);
  xrt_context version{};
  // r4, r5 and r6 are three output addresses that receive the parts of "1.2.3" in order.
  version.r4 = kseg0(0x80100100u);
  version.r5 = kseg0(0x80100104u);
  version.r6 = kseg0(0x80100108u);
  xrt::overlays::get_extended_export("xrt_get_mod_version")(m_rdram.base(), &version, index);
  EXPECT_EQ(xrt::load_u32(m_rdram.base(), 0x80100100u), 1u);
  EXPECT_EQ(xrt::load_u32(m_rdram.base(), 0x80100104u), 2u);
  EXPECT_EQ(xrt::load_u32(m_rdram.base(), 0x80100108u), 3u);
}

TEST_F(ModExports, ConfigGettersWithoutAValueGiveZero)
{
  // The id names no option of a mod that does not exist.
  xrt::store_u32(m_rdram.base(), 0x80100000u, 0x6E6F6E65); // "none"
  xrt::store_u32(m_rdram.base(), 0x80100004u, 0);
  xrt_context ctx{};
  ctx.r4 = kseg0(0x80100000u);
  // The sentinels show which register each getter writes. The u32 and string getters clear r2 and
  // leave f0 at 9.0, while the double getter clears f0 and leaves r2 at 9.
  ctx.r2 = 9;
  ctx.f0.d = 9.0;
  for (const char* name : {"xrt_get_config_u32", "xrt_get_config_double", "xrt_get_config_string"})
  {
    xrt_context result = ctx;
    // 12345 is an index that no opened mod has.
    xrt::overlays::get_extended_export(name)(m_rdram.base(), &result, 12345);
    EXPECT_EQ(result.r2, std::string(name) == "xrt_get_config_double" ? 9u : 0u) << name;
    EXPECT_EQ(result.f0.d, std::string(name) == "xrt_get_config_double" ? 0.0 : 9.0) << name;
  }
}

} // namespace
