// Code sections, overlay loading and unloading, function lookup, patches and export registries.
#include "tests/support/runtime/harness.h"
#include "xrt/overlays.h"
#include "xrt/rdram.h"

#include <gtest/gtest.h>

namespace runtime_test
{
namespace
{

using namespace xrt::overlays;

void f_a(std::uint8_t*, xrt_context*) {}
void f_b(std::uint8_t*, xrt_context*) {}
void f_c(std::uint8_t*, xrt_context*) {}
void f_d(std::uint8_t*, xrt_context*) {}
void f_e(std::uint8_t*, xrt_context*) {}
void f_patch(std::uint8_t*, xrt_context*) {}

// Each entry pairs a function with its offset from its section's start; lookups match that offset
// exactly, so f_b answers at the main section's 0x80010000 + 0x40.
FunctionEntry s_main_funcs[] = {{f_a, 0x0, 0x40}, {f_b, 0x40, 0x40}};
FunctionEntry s_overlay1_funcs[] = {{f_c, 0x0, 0x20}, {f_d, 0x20, 0x20}};
FunctionEntry s_overlay2_funcs[] = {{f_e, 0x10, 0x20}};
// The one patch function sits 0x8 into its section, so with that section at 0x80801000 it answers
// at 0x80801008.
FunctionEntry s_patch_funcs[] = {{f_patch, 0x8, 0x10}};

class Overlays : public testing::Test
{
protected:
  void SetUp() override
  {
    // Registered out of ROM order; init sorts them.
    m_sections[0] = {0x2000, 0x80400000, 0x80, s_overlay1_funcs, 2, nullptr, 0, 1};
    // The last field is the slot in section_addresses that the tests read for this section: 0
    // here, 1 for the first overlay, 2 for the second.
    m_sections[1] = {0x1000, 0x80010000, 0x100, s_main_funcs, 2, nullptr, 0, 0};
    m_sections[2] = {0x2080, 0x80400080, 0x80, s_overlay2_funcs, 1, nullptr, 0, 2};
    // init_overlays sorts this array in place, which is why the first test finds the main section
    // at m_sections[0].
    register_overlays({m_sections, 3, 3}, {nullptr, 0});
    init_overlays();
  }

  SectionEntry m_sections[3];
};

TEST_F(Overlays, InitSortsByRomAndRecordsLinkAddresses)
{
  EXPECT_EQ(m_sections[0].rom_addr, 0x1000u);
  EXPECT_EQ(m_sections[2].rom_addr, 0x2080u);
  // Before any load, each slot of section_addresses holds the link address of the section with
  // that index.
  EXPECT_EQ(section_addresses[0], 0x80010000u);
  EXPECT_EQ(section_addresses[1], 0x80400000u);
  EXPECT_EQ(section_addresses[2], 0x80400080u);
  EXPECT_EQ(get_sections_by_rom().at(0x2080), 2);
  EXPECT_EQ(get_section_ram_addr(1), 0x80400000u);
}

TEST_F(Overlays, LoadWholeSectionsOfARomRange)
{
  load_overlays(0x1000, 0x80010000, 0x100);
  EXPECT_EQ(get_function(static_cast<int32_t>(0x80010040)), f_b);

  // Only part of the first overlay: nothing of it is loaded.
  load_overlays(0x2000, 0x80500000, 0x40);
  EXPECT_EQ(section_addresses[1], 0x80400000u);

  // The range 0x2000..0x2100 covers both overlays whole; each lands at 0x80500000 plus its ROM
  // offset from 0x2000, so the second starts at 0x80500080 and f_e, 0x10 into it, answers at
  // 0x80500090.
  load_overlays(0x2000, 0x80500000, 0x100);
  EXPECT_EQ(get_function(static_cast<int32_t>(0x80500020)), f_d);
  EXPECT_EQ(get_function(static_cast<int32_t>(0x80500090)), f_e);
  EXPECT_EQ(section_addresses[1], 0x80500000u);
  EXPECT_EQ(section_addresses[2], 0x80500080u);
}

TEST_F(Overlays, UnloadLeavesTouchingSectionsAlone)
{
  load_overlays(0x2000, 0x80500000, 0x100);
  // [0x80500000, 0x80500080) holds exactly the first overlay; the second starts at its end.
  unload_overlays(0x80500000, 0x80);
  // Unloading sends the section's slot back to its link address.
  EXPECT_EQ(section_addresses[1], 0x80400000u);
  EXPECT_EQ(section_addresses[2], 0x80500080u);
  EXPECT_EQ(get_function(static_cast<int32_t>(0x80500090)), f_e);
  // A range starting where the second overlay ends leaves it too.
  unload_overlays(0x80500100, 0x80);
  EXPECT_EQ(get_function(static_cast<int32_t>(0x80500090)), f_e);
  // EXPECT_EXIT runs the call in a child process; looking up f_d, whose overlay was unloaded, ends
  // it with status 1.
  EXPECT_EXIT(get_function(static_cast<int32_t>(0x80500020)), testing::ExitedWithCode(1),
              "Failed to find function at 0x80500020");
}

TEST_F(Overlays, PartialUnloadIsFatal)
{
  load_overlays(0x2000, 0x80500000, 0x100);
  // The range 0x80500000..0x805000C0 covers the first overlay whole but only the first 0x40 bytes
  // of the second, and the message names that second one.
  EXPECT_EXIT(unload_overlays(0x80500000, 0xC0), testing::ExitedWithCode(1),
              "Cannot partially unload section\n  rom: 0x00002080 size: 0x00000080 loaded_addr: 0x80500080\n"
              "  unloaded_ram: 0x80500000 unloaded_size : 0x000000C0\n");
}

TEST_F(Overlays, LookupsBySectionAndRom)
{
  FunctionEntry entry{};
  // Section index 1 is the first overlay, where f_d starts 0x20 in; 0x10 falls inside f_c but
  // starts nothing, and 0x80 is the section's size.
  EXPECT_TRUE(get_func_entry_by_section_index(1, 0x20, entry));
  EXPECT_EQ(entry.func, f_d);
  EXPECT_FALSE(get_func_entry_by_section_index(1, 0x10, entry)) << "no function there";
  EXPECT_FALSE(get_func_entry_by_section_index(1, 0x80, entry)) << "past the section";
  EXPECT_FALSE(get_func_entry_by_section_index(3, 0, entry)) << "no such section";
  // The ROM address picks the section and the RAM address is taken against its address, here the
  // link address: 0x80400090 - 0x80400080 = 0x10, f_e's offset.
  EXPECT_EQ(get_func_by_section_rom(0x2080, 0x80400090), f_e);
  EXPECT_EQ(get_func_by_section_rom(0x3000, 0x80400090), nullptr);
  EXPECT_EQ(get_section_relocs(7).count, 0u);

  const ManualPatchSymbol symbols[] = {{0x8F000010, f_patch}, {0, nullptr}};
  register_manual_patch_symbols(symbols);
  EXPECT_EQ(get_func_by_section_index(manual_patch_section, 0x8F000010), f_patch);
  EXPECT_EQ(get_func_by_section_index(manual_patch_section, 0x90000000), nullptr);
  // The first registration is still in place, so the same list again is fatal; the expected text
  // is a regular expression, hence the escaped parentheses.
  EXPECT_EXIT(register_manual_patch_symbols(symbols), testing::ExitedWithCode(1),
              "Duplicate manual patch symbol address \\(syms.ld\\)!\nExiting with exit status '1'. Function "
              "xrt::overlays::register_manual_patch_symbols, at file runtime/libxrt/src/overlays:");
}

TEST_F(Overlays, FunctionOverrideReplacesTheEntry)
{
  load_overlays(0x1000, 0x80010000, 0x100);
  // 0x80010000 is where f_a of the loaded main section answers; the override takes its place.
  register_function_override(0x80010000, f_e);
  EXPECT_EQ(get_function(static_cast<int32_t>(0x80010000)), f_e);
}

TEST(OverlayPatches, PatchDataSectionsAndExports)
{
  const std::uint8_t data[] = {0x01, 0x02, 0x03, 0x04, 0x05};
  static SectionEntry patches[] = {{0x9000, 0x80801000, 0x100, s_patch_funcs, 1, nullptr, 0, 0}};
  // No overlay sections are registered, yet after init_overlays get_function still reaches the
  // patch section's function.
  register_patches(data, sizeof(data), patches, 1);
  register_overlays({nullptr, 0, 0}, {nullptr, 0});
  init_overlays();
  EXPECT_EQ(get_function(static_cast<int32_t>(0x80801008)), f_patch);

  std::uint8_t* rdram = test_rdram();
  // read_patch_data copies the registered bytes to the given address; they are checked one by one
  // with load_u8.
  read_patch_data(rdram, 0x80801000);
  for (std::uint32_t i = 0; i < sizeof(data); ++i)
  {
    EXPECT_EQ(xrt::load_u8(rdram, 0x80801000 + i), data[i]) << i;
  }
  EXPECT_EQ(get_patch_section_ram_addr(0), 0x80801000);
  // Index 1 is past the single patch section, so its ROM address reads as -1, and function 1 is
  // past its single entry.
  EXPECT_EQ(get_patch_section_rom_addr(1), -1);
  EXPECT_EQ(get_patch_func_entry(0, 0)->func, f_patch);
  EXPECT_EQ(get_patch_func_entry(0, 1), nullptr);

  const BaseExport exports[] = {{"patched", 0x80801008}, {"missing", 0x80801100}, {nullptr, 0}};
  register_base_exports(exports);
  EXPECT_EQ(get_base_export("patched"), f_patch);
  // 0x80801100 is one byte past the 0x100-byte patch section, so that export resolves to no
  // function.
  EXPECT_EQ(get_base_export("missing"), nullptr);

  register_base_export("xrt_alloc", f_a);
  register_base_export("xrt_alloc", f_b);
  // Registering a name twice keeps the first function.
  EXPECT_EQ(get_base_export("xrt_alloc"), f_a);

  const char* const events[] = {"on_frame", "on_save", "on_frame", nullptr};
  register_base_events(events);
  // Events are numbered by first appearance; the repeated on_frame keeps index 0 and adds nothing
  // to the count.
  EXPECT_EQ(get_base_event_index("on_save"), 1);
  EXPECT_EQ(get_base_event_index("on_frame"), 0);
  EXPECT_EQ(get_base_event_index("unknown"), -1);
  EXPECT_EQ(get_base_event_count(), 2u);
}

} // namespace
} // namespace runtime_test
